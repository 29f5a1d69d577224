/*
 * Folds a picture into one 64-bit value, seeded with its size and mixed row by row, so the order
 * of the rows counts.
 */
#include "tests/helpers/pixel_hash.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace tarnwick::fixtures {

std::uint64_t hashPixels(const std::uint8_t* data, int width, int height, int stride) {
  const std::hash<std::string_view> rowHash;
  std::uint64_t hash = static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint32_t>(height);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const char*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    // Takes only width * 4 bytes, so padding up to the stride never changes the result.
    hash = hash * 0x100000001b3ULL ^ rowHash(std::string_view(row, static_cast<std::size_t>(width) * 4));
  }
  return hash;
}

}  // namespace tarnwick::fixtures
