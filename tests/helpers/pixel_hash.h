#pragma once
// A hash of a picture's pixels, to tell two decoded frames apart without keeping them.
#include <cstdint>

namespace tarnwick::fixtures {

// Of `height` rows of `width` BGRA pixels, `stride` bytes apart.
std::uint64_t hashPixels(const std::uint8_t* data, int width, int height, int stride);

}  // namespace tarnwick::fixtures
