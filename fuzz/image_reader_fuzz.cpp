// Image reading: any bytes through the decoder and the header reader. A decoded image stays within Image's
// limits, and when the header reader answers too it names the decoded size.
#include "fuzz/fuzz_support.h"
#include "platform/image/image_io.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = decodeImage(data, size);
  fuzz::MemoryFile file;
  file.writeAll(fuzz::bytes(data, size));
  const auto header = imageFilePixelSize(file.path());
  if (!image) return 0;
  const int width = image->width();
  const int height = image->height();
  if (width <= 0 || height <= 0 || width > Image::kMaxSide || height > Image::kMaxSide ||
      static_cast<std::int64_t>(width) * height > Image::kMaxPixels)
    __builtin_trap();
  if (header && (header->width != width || header->height != height)) __builtin_trap();
  return 0;
}
