#pragma once
// Fills: a flat colour, and a linear gradient between two points (colours held beyond either end, as Core Image's
// linear gradient does), dithered with a fixed pixel hash so that long, gentle gradients on large canvases show
// no bands. Points are in pixels, x right, y down; pixel centres lie at half-integers.
#include <cstdint>

#include "platform/geometry/geometry.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/image.h"

namespace tarnwick::image {

void fillColor(Image& image, const Rgba& color);

void fillLinearGradient(Image& image, CGPoint start, CGPoint end, const Rgba& startColor, const Rgba& endColor);

// A well-mixed 32-bit hash of two integer coordinates and a seed; the noise source of dithering and film grain.
inline std::uint32_t hashCoordinates(std::int64_t x, std::int64_t y, std::uint32_t seed) {
  std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                    (static_cast<std::uint64_t>(y) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^ seed;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

// The same noise for pixel-rate loops: the coordinates' full mix is taken once per row (`noiseRowKey`), and each
// pixel adds only 32-bit arithmetic, which the compiler vectorises.
inline std::uint32_t noiseRowKey(std::int64_t y, std::uint32_t seed) { return hashCoordinates(0, y, seed); }
// A well-mixed bijection of 32 bits (two multiply-xorshift rounds).
inline std::uint32_t mix32(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}
inline std::uint32_t noiseInRow(std::uint32_t rowKey, std::uint32_t x) { return mix32(rowKey ^ (x * 0x9E3779B9u)); }

}  // namespace tarnwick::image
