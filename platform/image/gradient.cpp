/*
 * Overwrites an image with a flat colour or a linear gradient, without blending over what was
 * there. Colours are premultiplied before anything else, so the gradient interpolates
 * premultiplied values. `fillLinearGradient` works out the colour difference and the step per
 * pixel once, then hands chunks of rows to `gradientRows`. The noise depends on pixel position and
 * a fixed seed, so the split into chunks does not affect the result.
 */
#include "platform/image/gradient.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/image/pixel_kernel.h"
#include "platform/util/parallel_for.h"

namespace tarnwick::image {
namespace {

constexpr std::uint32_t kDitherSeed = 0x5EED0D17u;

struct Premultiplied {
  float b, g, r, a;  // 0...255
};

// Results stay fractional for the dither to use: red 1 at alpha 0.5 gives 127.5.
Premultiplied premultiplied(const Rgba& c) {
  const float a = static_cast<float>(std::clamp(c.alpha, 0.0, 1.0));
  auto ch = [a](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)) * a * 255.0f; };
  return {ch(c.blue), ch(c.green), ch(c.red), a * 255.0f};
}

// The cast truncates, so the noise decides the rounding: 100.25 becomes 101 for about a quarter of
// the pixels and 100 for the rest, which keeps the average.
inline std::uint32_t ditheredByte(float v, float noise) {
  return static_cast<std::uint32_t>(std::clamp(v + noise, 0.0f, 255.0f));
}

}  // namespace

// Rounds to nearest without dither, so every pixel gets the same four bytes.
void fillColor(Image& image, const Rgba& color) {
  const Premultiplied p = premultiplied(color);
  const std::uint8_t px[4] = {static_cast<std::uint8_t>(p.b + 0.5f), static_cast<std::uint8_t>(p.g + 0.5f),
                              static_cast<std::uint8_t>(p.r + 0.5f), static_cast<std::uint8_t>(p.a + 0.5f)};
  const int w = image.width(), h = image.height();
  parallel::forEach(h, 0, [&](int y) {
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < w; ++x) std::copy(px, px + 4, row + x * 4);
  });
}

namespace {

// Rows [first, last) of the gradient; the position along it moves by a fixed step per pixel of a row.
TARNWICK_PIXEL_KERNEL
void gradientRows(Image& image, CGPoint start, double dx, double dy, double len2, float step, const Premultiplied& c0,
                  const Premultiplied& d, int first, int last) {
  // Position is the pixel centre projected onto the start-end line, 0 at the start and 1 at the
  // end. From (0, 0) to (100, 0), the first pixel sits at 0.005 and the step is 0.01.
  const int w = image.width();
  for (int y = first; y < last; ++y) {
    std::uint8_t* row = image.row(y);
    const auto rowStart =
        static_cast<float>(len2 > 0 ? ((0.5 - start.x) * dx + (y + 0.5 - start.y) * dy) / len2 : 0.0);
    const std::uint32_t rowKey = noiseRowKey(y, kDitherSeed);
    for (int x = 0; x < w; ++x) {
      // Computed from x instead of summed along the row, so rounding errors do not pile up; the
      // clamp holds the end colours.
      const float f = std::clamp(rowStart + static_cast<float>(x) * step, 0.0f, 1.0f);
      // Uniform noise of one step in [0, 1) replaces the rounding offset.
      const float noise = (noiseInRow(rowKey, static_cast<std::uint32_t>(x)) >> 8) * (1.0f / 16777216.0f);
      // All four channels share one noise value, so equal channels round alike and greys get no
      // coloured specks. Alpha comes first because it caps the colours.
      const std::uint32_t a = ditheredByte(c0.a + d.a * f, noise);
      const std::uint32_t r = std::min<std::uint32_t>(ditheredByte(c0.r + d.r * f, noise), a);
      const std::uint32_t g = std::min<std::uint32_t>(ditheredByte(c0.g + d.g * f, noise), a);
      const std::uint32_t b = std::min<std::uint32_t>(ditheredByte(c0.b + d.b * f, noise), a);
      const std::uint32_t pixel = b | g << 8 | r << 16 | a << 24;  // B, G, R, A in memory (little-endian)
      std::memcpy(row + static_cast<std::ptrdiff_t>(x) * 4, &pixel, 4);
    }
  }
}

}  // namespace

void fillLinearGradient(Image& image, CGPoint start, CGPoint end, const Rgba& startColor, const Rgba& endColor) {
  const Premultiplied c0 = premultiplied(startColor), c1 = premultiplied(endColor);
  const Premultiplied d{c1.b - c0.b, c1.g - c0.g, c1.r - c0.r, c1.a - c0.a};
  const double dx = end.x - start.x, dy = end.y - start.y;
  const double len2 = dx * dx + dy * dy;
  // Coinciding points give a step and row start of 0, filling with the start colour.
  const auto step = static_cast<float>(len2 > 0 ? dx / len2 : 0.0);
  parallel::forChunks(image.height(), 0, [&](int first, int last, int) {
    gradientRows(image, start, dx, dy, len2, step, c0, d, first, last);
  });
}

}  // namespace tarnwick::image
