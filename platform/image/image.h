#pragma once
// Our image type: premultiplied BGRA8 rows, cairo's ARGB32 layout on little-endian machines (byte order B, G, R, A),
// which is also what the video encoder takes. Owns its pixels; cheap to move, explicit to copy.
#include <cstddef>
#include <cstdint>

#include "platform/image/pixel_buffer.h"

namespace tarnwick {

class Image {
 public:
  Image() = default;
  // A transparent image; throws std::length_error for sizes past the limits below.
  Image(int width, int height);

  // Refuse canvases no tool needs, before any allocation.
  static constexpr int kMaxSide = 16384;
  static constexpr std::int64_t kMaxPixels = 100'000'000;
  static bool sizeIsAllowed(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }  // bytes per row, a multiple of 4 (cairo-compatible)
  bool empty() const { return width_ == 0 || height_ == 0; }

  std::uint8_t* data() { return pixels_.data(); }
  const std::uint8_t* data() const { return pixels_.data(); }
  std::uint8_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * stride_; }
  const std::uint8_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * stride_; }
  // Pointer to the 4 bytes (B, G, R, A) of a pixel.
  std::uint8_t* pixel(int x, int y) { return row(y) + x * 4; }
  const std::uint8_t* pixel(int x, int y) const { return row(y) + x * 4; }

  Image clone() const;
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

 private:
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  image::PixelBuffer pixels_;
};

}  // namespace tarnwick
