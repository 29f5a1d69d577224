#include "platform/image/image.h"

#include <stdexcept>
#include <string>

namespace tarnwick {

bool Image::sizeIsAllowed(int width, int height) {
  return width >= 0 && height >= 0 && width <= kMaxSide && height <= kMaxSide &&
         static_cast<std::int64_t>(width) * height <= kMaxPixels;
}

Image::Image(int width, int height) {
  if (!sizeIsAllowed(width, height))
    throw std::length_error("An image of " + std::to_string(width) + "x" + std::to_string(height) +
                            " pixels is larger than the renderer allows.");
  width_ = width;
  height_ = height;
  stride_ = width * 4;
  pixels_.assign(static_cast<std::size_t>(stride_) * height, 0);
}

}  // namespace tarnwick
