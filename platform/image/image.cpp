#include "platform/image/image.h"

#include "platform/util/parallel_for.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace tarnwick {

namespace {

// Below this, waking other threads costs more than clearing here.
constexpr std::size_t kParallelClearBytes = 1 << 20;

}  // namespace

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
  pixels_.resize(static_cast<std::size_t>(stride_) * height);
  // Clearing is also the first touch of the pages: spread over the cores, so are their faults.
  const std::size_t rowBytes = static_cast<std::size_t>(stride_);
  if (pixels_.size() < kParallelClearBytes) {
    std::memset(pixels_.data(), 0, pixels_.size());
    return;
  }
  parallel::forChunks(height, 0, [&](int first, int last, int) {
    std::memset(pixels_.data() + first * rowBytes, 0, static_cast<std::size_t>(last - first) * rowBytes);
  });
}

}  // namespace tarnwick
