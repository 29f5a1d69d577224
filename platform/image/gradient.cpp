#include "platform/image/gradient.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarnwick::image {
namespace {

constexpr std::uint32_t kDitherSeed = 0x5EED0D17u;

struct Premultiplied {
  float b, g, r, a;  // 0...255
};

Premultiplied premultiplied(const Rgba& c) {
  const float a = static_cast<float>(std::clamp(c.alpha, 0.0, 1.0));
  auto ch = [a](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)) * a * 255.0f; };
  return {ch(c.blue), ch(c.green), ch(c.red), a * 255.0f};
}

inline std::uint8_t ditheredByte(float v, float noise) {
  const float r = v + noise;
  return r <= 0.f ? 0 : r >= 255.f ? 255 : static_cast<std::uint8_t>(r);
}

}  // namespace

void fillColor(Image& image, const Rgba& color) {
  const Premultiplied p = premultiplied(color);
  const std::uint8_t px[4] = {static_cast<std::uint8_t>(p.b + 0.5f), static_cast<std::uint8_t>(p.g + 0.5f),
                              static_cast<std::uint8_t>(p.r + 0.5f), static_cast<std::uint8_t>(p.a + 0.5f)};
  const int w = image.width(), h = image.height();
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < w; ++x) std::copy(px, px + 4, row + x * 4);
  }
}

void fillLinearGradient(Image& image, CGPoint start, CGPoint end, const Rgba& startColor, const Rgba& endColor) {
  const Premultiplied c0 = premultiplied(startColor), c1 = premultiplied(endColor);
  const double dx = end.x - start.x, dy = end.y - start.y;
  const double len2 = dx * dx + dy * dy;
  const int w = image.width(), h = image.height();
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = image.row(y);
    const double py = y + 0.5 - start.y;
    const std::uint32_t rowKey = noiseRowKey(y, kDitherSeed);
    for (int x = 0; x < w; ++x, p += 4) {
      double t = len2 > 0 ? ((x + 0.5 - start.x) * dx + py * dy) / len2 : 0.0;
      const float f = static_cast<float>(std::clamp(t, 0.0, 1.0));
      // Uniform noise of one step in [0, 1) replaces the rounding offset.
      const float noise = (noiseInRow(rowKey, static_cast<std::uint32_t>(x)) >> 8) * (1.0f / 16777216.0f);
      const std::uint8_t a = ditheredByte(c0.a + (c1.a - c0.a) * f, noise);
      p[3] = a;
      p[2] = std::min(ditheredByte(c0.r + (c1.r - c0.r) * f, noise), a);
      p[1] = std::min(ditheredByte(c0.g + (c1.g - c0.g) * f, noise), a);
      p[0] = std::min(ditheredByte(c0.b + (c1.b - c0.b) * f, noise), a);
    }
  }
}

}  // namespace tarnwick::image
