#include "helpers/image_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <algorithm>
#include <vector>

namespace tarnwick::fixtures {

Image makePatternImage(int width, int height, int minAlpha) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int r = (x * 255) / std::max(1, width - 1);
      const int g = (y * 255) / std::max(1, height - 1);
      const int b = ((x + y) * 97) % 256;
      const int a = 255 - ((255 - minAlpha) * x) / std::max(1, width - 1);
      auto* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>((b * a + 127) / 255);
      p[1] = static_cast<std::uint8_t>((g * a + 127) / 255);
      p[2] = static_cast<std::uint8_t>((r * a + 127) / 255);
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
  return image;
}

std::string encodeJPEG(const Image& image, int quality, bool grey) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);  // a test fixture: the default error handler may end the process
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(image.width());
  info.image_height = static_cast<JDIMENSION>(image.height());
  info.input_components = grey ? 1 : 4;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> greyRow(static_cast<std::size_t>(image.width()));
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    JSAMPROW row;
    if (grey) {
      for (int x = 0; x < image.width(); ++x) greyRow[x] = image.pixel(x, y)[1];
      row = greyRow.data();
    } else {
      row = const_cast<std::uint8_t*>(image.row(y));
    }
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

int maxByteDifference(const Image& a, const Image& b) {
  if (a.width() != b.width() || a.height() != b.height()) return 255;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int i = 0; i < a.width() * 4; ++i) worst = std::max(worst, std::abs(int{a.row(y)[i]} - int{b.row(y)[i]}));
  return worst;
}

}  // namespace tarnwick::fixtures
