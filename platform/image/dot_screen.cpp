#include "platform/image/dot_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/util/parallel_for.h"

namespace tarnwick::image {

Image dotScreen(const Image& source, double width, double angle, double sharpness, CGPoint center) {
  Image out(source.width(), source.height());
  if (source.empty() || !(width > 0)) return out;
  constexpr double kTwoPi = 6.283185307179586;
  const double f = kTwoPi / width;
  const double cs = std::cos(-angle), sn = std::sin(-angle);
  // The screen function's steepest slope is about 2.2 / width per pixel; this gain makes the edge ~1 px wide.
  const double gain = std::max(1.0, std::clamp(sharpness, 0.0, 1.0) * width / 2.2);
  const int w = source.width(), h = source.height();
  parallel::forEach(h, 0, [&](int y) {
    const std::uint8_t* s = source.row(y);
    std::uint8_t* d = out.row(y);
    const double py = y + 0.5 - center.y;
    for (int x = 0; x < w; ++x, s += 4, d += 4) {
      const double px = x + 0.5 - center.x;
      const double u = px * cs - py * sn, v = px * sn + py * cs;
      // Kept inside 0.03...0.97 so that pure white has no dots and pure black no gaps.
      const double screen = 0.5 + 0.235 * (std::cos(u * f) + std::cos(v * f));
      // Luminance of the pixel over white paper.
      const double lum = (0.2126 * s[2] + 0.7152 * s[1] + 0.0722 * s[0] + (255 - s[3])) / 255.0;
      const double value = std::clamp((lum - screen) * gain + 0.5, 0.0, 1.0);
      const auto g = static_cast<std::uint8_t>(value * 255.0 + 0.5);
      d[0] = d[1] = d[2] = g;
      d[3] = 255;
    }
  });
  return out;
}

}  // namespace tarnwick::image
