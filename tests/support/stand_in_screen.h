/*
 * Makes the pixels of a simulated device screen, either drawn from plain rectangles or decoded
 * from a PNG, and writes such pixels back out as a PNG. Picture links the three functions: RGBA
 * rows from top to bottom with no padding, so a row is width times four bytes. Drawing keeps no
 * state, so the same size and phase give the same pixels. Reading and writing go through libpng's
 * simplified API and report failure as an empty optional or false.
 */
#pragma once
// The screen of a stand-in simulator, shared by the stand-in xcrun (screenshots) and its recorder (video):
// a drawn app screen, or a PNG a test put in the state folder.
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

namespace stand_in {

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};

// A plausible app screen: status bar, a header, cards and text bars. `phase` scrolls the content for video.
inline Picture drawScreen(int width, int height, double phase) {
  Picture p{width, height, std::vector<unsigned char>(static_cast<size_t>(width) * height * 4)};
  auto fill = [&](int x0, int y0, int x1, int y1, unsigned r, unsigned g, unsigned b) {
    // Cards scroll partly off the picture, so each rectangle is cut to its bounds before any pixel
    // address is formed from it.
    x0 = std::max(0, x0), y0 = std::max(0, y0), x1 = std::min(width, x1), y1 = std::min(height, y1);
    for (int y = y0; y < y1; ++y) {
      unsigned char* row = &p.rgba[(static_cast<size_t>(y) * width + x0) * 4];
      for (int x = x0; x < x1; ++x, row += 4) {
        row[0] = static_cast<unsigned char>(r), row[1] = static_cast<unsigned char>(g);
        row[2] = static_cast<unsigned char>(b), row[3] = 255;
      }
    }
  };
  const int unit = std::max(1, width / 40);
  fill(0, 0, width, height, 242, 242, 247);
  // Content moves six units per unit of phase and wraps after 30 units, two card steps. At width
  // 590 a unit is 14, so phase 1 scrolls 84 pixels and phase 5 is back at 0.
  const int scroll = static_cast<int>(phase * unit * 6) % (unit * 30);
  const unsigned palette[][3] = {{0, 122, 255}, {52, 199, 89}, {255, 149, 0}, {175, 82, 222}, {255, 59, 48}};
  for (int card = 0; card < 12; ++card) {
    const int top = unit * 14 + card * unit * 15 - scroll;
    fill(unit * 2, top, width - unit * 2, top + unit * 13, 255, 255, 255);
    const unsigned* c = palette[card % 5];
    fill(unit * 3, top + unit, unit * 11, top + unit * 9, c[0], c[1], c[2]);
    fill(unit * 13, top + unit * 2, width - unit * 6, top + unit * 4, 28, 28, 30);
    fill(unit * 13, top + unit * 6, width - unit * 12, top + unit * 7, 142, 142, 147);
  }
  // Drawn after the cards so that those scrolled upwards pass behind the header.
  fill(0, 0, width, unit * 12, 249, 249, 249);
  fill(unit * 2, unit * 6, unit * 18, unit * 10, 0, 0, 0);
  fill(unit * 3, unit, unit * 7, unit * 3, 0, 0, 0);
  fill(width - unit * 8, unit, width - unit * 3, unit * 3, 0, 0, 0);
  return p;
}

inline std::optional<Picture> readPNG(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // Must be set before PNG_IMAGE_SIZE, which depends on it; libpng converts other colour types to
  // these four bytes per pixel.
  image.format = PNG_FORMAT_RGBA;
  Picture p{static_cast<int>(image.width), static_cast<int>(image.height),
            std::vector<unsigned char>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return p;
}

inline bool writePNG(const Picture& p, const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(p.width);
  image.height = static_cast<png_uint_32>(p.height);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, p.rgba.data(), 0, nullptr) != 0;
}

}  // namespace stand_in
