#pragma once
// An 8-bit coverage image (cairo's A8 layout: one byte a pixel, rows padded to a multiple of 4 bytes): 255 lets the
// content through, 0 hides it. Used for the screen mask and other soft cut-outs. Owns its pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {

class Mask {
 public:
  Mask() = default;
  // A mask of zeros; throws std::length_error past the limits of Image.
  Mask(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  bool empty() const { return width_ == 0 || height_ == 0; }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* row(int y) { return bytes_.data() + static_cast<std::size_t>(y) * stride_; }
  const std::uint8_t* row(int y) const { return bytes_.data() + static_cast<std::size_t>(y) * stride_; }
  std::uint8_t at(int x, int y) const { return row(y)[x]; }

  void fill(std::uint8_t value);

 private:
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tarnwick
