#include "platform/image/blend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tarnwick::image {
namespace {

void requireSameSize(const Image& a, const Image& b) {
  if (a.width() != b.width() || a.height() != b.height())
    throw std::invalid_argument("Blending needs two images of the same size.");
}

inline float softLight(float cb, float cs) {
  if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
  const float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
  return cb + (2 * cs - 1) * (d - cb);
}

inline float blendFunction(BlendMode mode, float cb, float cs) {
  switch (mode) {
    case BlendMode::normal: return cs;
    case BlendMode::multiply: return cb * cs;
    case BlendMode::screen: return cb + cs - cb * cs;
    case BlendMode::softLight: return softLight(cb, cs);
  }
  return cs;
}

inline std::uint8_t byteOf(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

}  // namespace

void blendOnto(Image& backdrop, const Image& source, BlendMode mode) {
  requireSameSize(backdrop, source);
  const int w = backdrop.width(), h = backdrop.height();
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    std::uint8_t* b = backdrop.row(y);
    const std::uint8_t* s = source.row(y);
    for (int x = 0; x < w; ++x, b += 4, s += 4) {
      if (s[3] == 0) continue;
      const float as = s[3] / 255.0f, ab = b[3] / 255.0f;
      const float ar = as + ab * (1 - as);
      float out[3];
      for (int c = 0; c < 3; ++c) {
        const float sp = s[c] / 255.0f, bp = b[c] / 255.0f;  // premultiplied
        const float cs = sp / as;
        const float cb = ab > 0 ? bp / ab : 0.0f;
        // (1 − αb)·Cs·αs + (1 − αs)·Cb·αb + αs·αb·B(Cb, Cs), in premultiplied form.
        out[c] = (1 - ab) * sp + (1 - as) * bp + as * ab * blendFunction(mode, cb, cs);
      }
      const std::uint8_t a8 = byteOf(ar);
      b[3] = a8;
      for (int c = 0; c < 3; ++c) b[c] = std::min(byteOf(out[c]), a8);
    }
  }
}

void dissolve(Image& from, const Image& to, double t) {
  requireSameSize(from, to);
  t = std::clamp(t, 0.0, 1.0);
  if (t == 0) return;
  const int weight = static_cast<int>(std::lround(t * 256));  // 8.8 fixed point
  const int w = from.width(), h = from.height();
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    std::uint8_t* a = from.row(y);
    const std::uint8_t* b = to.row(y);
    for (int i = 0; i < w * 4; ++i) a[i] = static_cast<std::uint8_t>(a[i] + (((b[i] - a[i]) * weight + 128) >> 8));
  }
}

}  // namespace tarnwick::image
