#pragma once
// Arithmetic on stream ticks that crafted timestamps cannot overflow.
#include <cstdint>
#include <limits>

namespace tarnwick::video {

constexpr std::int64_t kTickMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kTickMin = std::numeric_limits<std::int64_t>::min();

// `a + b` and `a - b`, held at the int64 limits instead of overflowing.
inline std::int64_t saturatedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kTickMax : kTickMin;
  return sum;
}

inline std::int64_t saturatedSub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kTickMax : kTickMin;
  return difference;
}

}  // namespace tarnwick::video
