#pragma once
// Image files: reading the first image of a PNG or JPEG into our premultiplied BGRA Image, the pixel size of an
// image file without decoding it, and writing an Image as a PNG. The format is recognised from the file's
// content, not its extension. Reading answers nothing for a missing, unreadable, damaged or oversized file (or
// throws, saying which, through decodeImageFile); writing throws.
#include "platform/image/image.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarnwick {

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// A PNG could not be written (encoder failure, disk full, rename refused). The temporary file is gone by then.
class ImageWriteError : public std::runtime_error {
 public:
  explicit ImageWriteError(const std::filesystem::path& destination, const std::string& reason);
  const std::filesystem::path& destination() const { return destination_; }

 private:
  std::filesystem::path destination_;
};

// A file that holds no decodable PNG or JPEG: missing, unreadable, another format, corrupt or truncated. A JPEG
// counts as corrupt when libjpeg reports damaged entropy-coded data (a bad code, a segment or the file ending
// early, a wrong restart marker, stray bytes before a marker other than fill between header segments), which it
// would otherwise patch over with grey or garbage; its notes on odd but intact streams (an unknown Adobe
// transform or JFIF version, unusual SOS parameters) are not failures.
class ImageDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The header claims a size Image does not allow (Image::sizeIsAllowed). Found from the header alone, before any
// pixel memory is taken.
class ImageTooLargeError : public ImageDecodeError {
 public:
  explicit ImageTooLargeError(PixelSize size);
  const PixelSize& size() const { return size_; }

 private:
  PixelSize size_;
};

// The first image of a PNG or JPEG file, colour converted to 8-bit sRGB-ish BGRA and premultiplied. Grey, palette,
// 16-bit and interlaced PNGs and grey/RGB/CMYK JPEGs are accepted. Throws ImageTooLargeError when the header
// claims more than Image allows, ImageDecodeError for any other file that cannot be decoded.
Image decodeImageFile(const std::filesystem::path& path);

// The same, with nothing for any file decodeImageFile refuses.
std::optional<Image> readImageFile(const std::filesystem::path& path);

// The same, from bytes in memory.
std::optional<Image> decodeImage(const void* data, std::size_t size);

// Width and height from the file's header, without decoding the pixels. Nothing when unreadable.
std::optional<PixelSize> imageFilePixelSize(const std::filesystem::path& path);

// How a PNG is compressed: the zlib level (0...9) and the row filters the encoder may choose from (PNG_FILTER_*
// bits: 0x08 none, 0x10 sub, 0x20 up, 0x40 average, 0x80 Paeth; with several, each row takes the one whose bytes
// have the smallest sum of absolute values). The default was chosen by measuring styled 1600 px screenshots
// (bench/screenshot_tool_bench.cpp): level 2 with the "up" filter encodes a grainy gradient look several times
// faster than zlib's default level 6 for about a tenth more bytes; higher levels buy a few percent for several
// times the time, because grain is noise, and choosing the filter per row saves about 1 % for more work a row.
struct PngEncoding {
  int compressionLevel = 2;
  int filters = 0x20;
};

// Writes the image as an 8-bit PNG (un-premultiplied): RGB when every pixel is opaque (App Store Connect refuses
// screenshots that carry an alpha channel), RGBA otherwise. Missing parent folders are created first (a failure
// there throws std::filesystem::filesystem_error and writes nothing). The bytes go to a temporary file in the
// destination's folder, which is flushed and then renamed over the destination, so a reader never sees a partial
// file and a failed write leaves the previous file untouched. Throws ImageWriteError on any other failure.
void writePNG(const Image& image, const std::filesystem::path& destination, const PngEncoding& encoding = {});

// The PNG encoding of the image, in memory (png::encode, on all cores).
std::string encodePNG(const Image& image, const PngEncoding& encoding = {});

}  // namespace tarnwick
