/*
 * Builds a zeroed coverage mask, refusing sizes Image would not allow before taking memory, and
 * fills it whole, row padding included.
 */
#include "platform/image/mask.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/image/image.h"

namespace tarnwick {

Mask::Mask(int width, int height) {
  if (!Image::sizeIsAllowed(width, height))
    throw std::length_error("A mask of " + std::to_string(width) + "x" + std::to_string(height) +
                            " pixels is larger than the renderer allows.");
  width_ = width;
  height_ = height;
  // Integer division rounds up: width 5 gives 8 / 4 * 4 = 8, width 8 stays 8.
  stride_ = (width + 3) / 4 * 4;
  // Widened before multiplying, so the product is not computed in int.
  bytes_.assign(static_cast<std::size_t>(stride_) * height, 0);
}

void Mask::fill(std::uint8_t value) { std::fill(bytes_.begin(), bytes_.end(), value); }

}  // namespace tarnwick
