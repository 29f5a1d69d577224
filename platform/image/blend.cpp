/*
 * Composites premultiplied 8-bit BGRA images in place, one row at a time. blendOnto and
 * blendRowsOnto choose a row loop built for the mode, then spread the rows over threads; each
 * thread writes its own backdrop rows, so the pixels need no lock. Within a row, soft light over
 * opaque pixels is looked up in a shared table made on first use, and other visible pixels go
 * through blendFunction in floating point. The dissolve works apart from this, in integer
 * arithmetic.
 */
#include "platform/image/blend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/util/no_destructor.h"
#include "platform/util/parallel_for.h"

namespace tarnwick::image {
namespace {

void requireSameSize(const Image& a, const Image& b) {
  if (a.width() != b.width() || a.height() != b.height())
    throw std::invalid_argument("Blending needs two images of the same size.");
}

// Takes straight, not premultiplied, values. The pieces join without a step: at cs = 0.5 either
// formula returns cb, and at cb = 0.25 both the polynomial and the square root give 0.5.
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

// Clamps before converting, because a float outside the byte's range has no defined conversion.
// Adding 0.5 rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
inline std::uint8_t byteOf(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// Soft light over an opaque backdrop, the grain's case, reduces to Cb + (2·Sp − αs)·T(Cb), T being the
// function's upper or lower branch less Cb. Both inputs are bytes (n = 2·Sp − αs in byte units, and Cb), so every
// result is tabulated once: 766 × 256 bytes.
class SoftLightOverOpaque {
 public:
  SoftLightOverOpaque() : results_(766 * 256) {
    for (int n = -255; n <= 510; ++n) {
      const float k = n * (1 / 255.0f);
      for (int i = 0; i < 256; ++i) {
        const float cb = i / 255.0f;
        // k equals αs·(2·Cs − 1), so its sign tells which side of Cs = 0.5 the source is on
        // without dividing by alpha.
        const float t = k > 0 ? (cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb)) - cb : cb * (1 - cb);
        results_[static_cast<std::size_t>(n + 255) * 256 + i] = byteOf(cb + k * t);
      }
    }
  }
  // Blends the three colour bytes of s over those of b; b's alpha is 255 and stays so.
  void apply(std::uint8_t* b, const std::uint8_t* s) const {
    // The offset of 255 makes the row index non-negative: black at full alpha gives 0 − 255 + 255
    // = row 0, white at full alpha row 510. Any pair of bytes stays within the 766 rows.
    for (int c = 0; c < 3; ++c) b[c] = results_[static_cast<std::size_t>(2 * s[c] - s[3] + 255) * 256 + b[c]];
  }

 private:
  std::vector<std::uint8_t> results_;
};

// Concurrent first calls from row threads are fine: the language lets one construct the static
// while the others wait.
const SoftLightOverOpaque& softLightOverOpaque() {
  static NoDestructor<SoftLightOverOpaque> table;  // a still may be blending while the process exits
  return *table;
}

template <BlendMode mode>
void blendRowOnto(std::uint8_t* b, const std::uint8_t* s, int width) {
  const SoftLightOverOpaque* overOpaque = nullptr;
  if constexpr (mode == BlendMode::softLight) overOpaque = &softLightOverOpaque();
  for (int x = 0; x < width; ++x, b += 4, s += 4) {
    // A transparent source pixel leaves the backdrop alone, and skipping it keeps 1 / as below
    // finite.
    if (s[3] == 0) continue;
    if constexpr (mode == BlendMode::softLight) {
      if (b[3] == 255) {
        overOpaque->apply(b, s);
        continue;
      }
    }
    const float as = s[3] * (1 / 255.0f), ab = b[3] * (1 / 255.0f);
    const float ar = as + ab * (1 - as);
    const float inverseAs = 1 / as, inverseAb = ab > 0 ? 1 / ab : 0.0f;
    float out[3];
    for (int c = 0; c < 3; ++c) {
      const float sp = s[c] * (1 / 255.0f), bp = b[c] * (1 / 255.0f);  // premultiplied
      const float cs = sp * inverseAs, cb = bp * inverseAb;
      // (1 − αb)·Cs·αs + (1 − αs)·Cb·αb + αs·αb·B(Cb, Cs), in premultiplied form.
      out[c] = (1 - ab) * sp + (1 - as) * bp + as * ab * blendFunction(mode, cb, cs);
    }
    const std::uint8_t a8 = byteOf(ar);
    b[3] = a8;
    // Colour and alpha are rounded separately, so a colour could end above alpha; the minimum
    // keeps the pixel validly premultiplied.
    for (int c = 0; c < 3; ++c) b[c] = std::min(byteOf(out[c]), a8);
  }
}

using RowBlend = void (*)(std::uint8_t*, const std::uint8_t*, int);

RowBlend rowBlendFor(BlendMode mode) {
  switch (mode) {
    case BlendMode::normal: return blendRowOnto<BlendMode::normal>;
    case BlendMode::multiply: return blendRowOnto<BlendMode::multiply>;
    case BlendMode::screen: return blendRowOnto<BlendMode::screen>;
    case BlendMode::softLight: return blendRowOnto<BlendMode::softLight>;
  }
  return blendRowOnto<BlendMode::normal>;
}

}  // namespace

void blendOnto(Image& backdrop, const Image& source, BlendMode mode) {
  requireSameSize(backdrop, source);
  const RowBlend blendRow = rowBlendFor(mode);
  const int w = backdrop.width(), h = backdrop.height();
  parallel::forEach(h, 0, [&](int y) { blendRow(backdrop.row(y), source.row(y), w); });
}

// The buffer is reused for a whole chunk, so `source` must write every pixel of its row, or those
// of the row before show through.
void blendRowsOnto(Image& backdrop, const RowSource& source, BlendMode mode) {
  const RowBlend blendRow = rowBlendFor(mode);
  const int w = backdrop.width(), h = backdrop.height();
  parallel::forChunks(h, 0, [&](int first, int last, int) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
    for (int y = first; y < last; ++y) {
      source(y, row.data());
      blendRow(backdrop.row(y), row.data(), w);
    }
  });
}

void dissolve(Image& from, const Image& to, double t) {
  requireSameSize(from, to);
  t = std::clamp(t, 0.0, 1.0);
  if (t == 0) return;
  const int weight = static_cast<int>(std::lround(t * 256));  // 8.8 fixed point
  const int w = from.width(), h = from.height();
  parallel::forEach(h, 0, [&](int y) {
    std::uint8_t* a = from.row(y);
    const std::uint8_t* b = to.row(y);
    // At t = 1 the weight is 256 and the result is exactly b; at t = 0.5, going from 0 to 255
    // gives (255 · 128 + 128) >> 8 = 128. The same rounding for all channels keeps colours at or
    // below alpha.
    for (int i = 0; i < w * 4; ++i) a[i] = static_cast<std::uint8_t>(a[i] + (((b[i] - a[i]) * weight + 128) >> 8));
  });
}

}  // namespace tarnwick::image
