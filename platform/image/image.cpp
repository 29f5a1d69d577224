/*
 * Checks sizes against the limits, allocates rows without padding and makes explicit copies.
 */
#include "platform/image/image.h"

#include <stdexcept>
#include <string>

namespace tarnwick {

// Two sides at the limit would give 268,435,456 pixels, so the area needs its own check.
bool Image::sizeIsAllowed(int width, int height) {
  return width >= 0 && height >= 0 && width <= kMaxSide && height <= kMaxSide &&
         static_cast<std::int64_t>(width) * height <= kMaxPixels;
}

Image::Image(int width, int height) {
  // Checked first, so the stride cannot overflow; zero sides pass.
  if (!sizeIsAllowed(width, height))
    throw std::length_error("An image of " + std::to_string(width) + "x" + std::to_string(height) +
                            " pixels is larger than the renderer allows.");
  width_ = width;
  height_ = height;
  stride_ = width * 4;
  pixels_ = image::PixelBuffer(static_cast<std::size_t>(stride_) * height);
}

Image Image::clone() const {
  Image copied;
  copied.width_ = width_;
  copied.height_ = height_;
  copied.stride_ = stride_;
  copied.pixels_ = pixels_.copy();
  return copied;
}

}  // namespace tarnwick
