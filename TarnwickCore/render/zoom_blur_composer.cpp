/*
 * Lays an image over a target and blurs it more with distance from a focus point. composeOver
 * drives it: it picks a reduction factor, averages the image down into reduced_, box-blurs that
 * copy in place, then samples it back, mixes it with the sharp pixel and blends the result over
 * the target. The steps depend on that order, because each call overwrites reduced_ and the
 * scratch in lines_. Work is split by rows or columns, and each index writes only its own.
 */
#include "TarnwickCore/render/zoom_blur_composer.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/util/parallel_for.h"

namespace tarnwick {
namespace {

// Goes through memcpy because a byte pointer promises no alignment for a 32-bit read.
inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One box pass of radius r along a line of n pixels `step` bytes apart, edges clamped, through `scratch`.
void boxLine(std::uint8_t* line, int n, std::ptrdiff_t step, int r, std::uint8_t* scratch) {
  // The pass writes its results in place, while later pixels still need their unblurred
  // neighbours, so the line is copied out first.
  for (int i = 0; i < n; ++i) std::memcpy(scratch + i * 4, line + i * step, 4);
  const std::uint32_t width = 2 * r + 1;
  std::uint32_t sum[4] = {};
  auto at = [&](int i) { return scratch + std::clamp(i, 0, n - 1) * 4; };
  // The window starts centred on pixel 0. With r = 2 the clamped indices -2, -1 and 0 count that
  // pixel three times.
  for (int i = -r; i <= r; ++i)
    for (int c = 0; c < 4; ++c) sum[c] += at(i)[c];
  for (int i = 0; i < n; ++i) {
    std::uint8_t* out = line + i * step;
    for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + width / 2) / width);
    const std::uint8_t* enter = at(i + r + 1);
    const std::uint8_t* leave = at(i - r);
    // The difference can be negative and wraps when added to the unsigned sum; the result is still
    // right because the true sum is never below zero.
    for (int c = 0; c < 4; ++c) sum[c] += enter[c] - leave[c];
  }
}

}  // namespace

// Doubles the factor while sigma would still span at least 1.5 reduced pixels afterwards. For
// sigma 10, 10 / 4 = 2.5 allows 4, but 10 / 8 = 1.25 stops there, so the result is 4.
int ZoomBlurComposer::reductionFor(double sigma) {
  int factor = 2;
  while (factor < 16 && sigma / (factor * 2) >= 1.5) factor *= 2;
  return factor;
}

void ZoomBlurComposer::reduce(const Image& sharp, int f) {
  // Rounded up, so a partial block at the right or bottom edge still gets a pixel: 1001 columns at
  // factor 4 give 251.
  const int w = (sharp.width() + f - 1) / f, h = (sharp.height() + f - 1) / f;
  const std::size_t largest = static_cast<std::size_t>((sharp.width() + 1) / 2) * ((sharp.height() + 1) / 2) * 4;
  if (reduced_.bytes.size() < largest) reduced_.bytes.resize(largest);
  reduced_.width = w, reduced_.height = h, reduced_.stride = w * 4;
  const __m128i zero = _mm_setzero_si128();
  parallel::forEach(h, 0, [&](int j) {
    const int y0 = j * f, y1 = std::min(y0 + f, sharp.height());
    std::uint8_t* out = reduced_.row(j);
    for (int i = 0; i < w; ++i) {
      const int x0 = i * f, x1 = std::min(x0 + f, sharp.width());
      // At most 16 × 16 samples of 255 per channel: the sums fit 16-bit lanes.
      __m128i sum = zero;
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* p = sharp.row(y) + x0 * 4;
        int x = x0;
        for (; x + 1 < x1; x += 2, p += 8)
          sum = _mm_add_epi16(sum, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero));
        // A block of odd width ends in a single pixel, loaded alone so that nothing beyond the
        // block is added or read.
        if (x < x1) sum = _mm_add_epi16(sum, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(load32(p))), zero));
      }
      // The register holds separate sums for even and odd columns; folding the upper half down
      // leaves the block's total in lanes 0 to 3.
      sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
      alignas(16) std::uint16_t lanes[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
      // Counts the pixels really summed, so cut-off edge blocks are not darkened.
      const std::uint32_t n = static_cast<std::uint32_t>((x1 - x0) * (y1 - y0));
      for (int c = 0; c < 4; ++c) out[i * 4 + c] = static_cast<std::uint8_t>((lanes[c] + n / 2) / n);
    }
  });
}

void ZoomBlurComposer::blurReduced(int rx, int ry) {
  const int w = reduced_.width, h = reduced_.height;
  // Long enough for a row or a column, since both directions share the scratch; slot selects each
  // worker's own part.
  const std::size_t lineBytes = static_cast<std::size_t>(std::max(w, h)) * 4;
  const auto threads = static_cast<std::size_t>(parallel::threadLimit());
  if (lines_.size() < lineBytes * threads) lines_.resize(lineBytes * threads);
  for (int pass = 0; pass < 3; ++pass) {
    // A radius of 0 is a box one pixel wide, which changes nothing, so that direction is skipped.
    if (rx > 0) {
      parallel::forChunks(h, 0, [&](int first, int last, int slot) {
        for (int y = first; y < last; ++y)
          boxLine(reduced_.row(y), w, 4, rx, lines_.data() + lineBytes * static_cast<std::size_t>(slot));
      });
    }
    if (ry > 0) {
      parallel::forChunks(w, 0, [&](int first, int last, int slot) {
        for (int x = first; x < last; ++x)
          boxLine(reduced_.row(0) + x * 4, h, reduced_.stride, ry,
                  lines_.data() + lineBytes * static_cast<std::size_t>(slot));
      });
    }
  }
}

void ZoomBlurComposer::composeOver(Image& target, const Image& sharp, double sigmaX, double sigmaY,
                                   const Ramp& ramp) {
  if (target.empty() || sharp.width() != target.width() || sharp.height() != target.height()) return;
  // One factor serves both axes, so the smaller sigma decides; otherwise the reduction alone could
  // blur that axis too much.
  const int f = reductionFor(std::min(sigmaX, sigmaY));
  reduce(sharp, f);
  // What the reduction and the bilinear read-back already blur is taken off the box passes.
  auto boxRadius = [f](double sigma) {
    // Variances add up: averaging f pixels contributes (f² - 1) / 12 and the bilinear read-back f²
    // / 6. Three boxes of radius r have variance r² + r, which is solved for r below. Sigma 10 at
    // f = 4 leaves 96.08, so s is 2.45 reduced pixels and r is 2.
    const double left = std::max(sigma * sigma - (f * f - 1) / 12.0 - f * f / 6.0, 0.0);
    const double s = std::sqrt(left) / f;
    return static_cast<int>(std::lround((std::sqrt(4 * s * s + 1) - 1) / 2));
  };
  blurReduced(boxRadius(sigmaX), boxRadius(sigmaY));

  // The floor on band avoids a division by zero when both radii are equal.
  const double r0 = ramp.clearRadius, r1 = ramp.featherRadius, band = std::max(r1 - r0, 1e-9);
  const double r0Squared = r0 * r0, r1Squared = r1 * r1;
  const std::int64_t smallW = reduced_.width, smallH = reduced_.height;
  // Positions in the reduced copy are 16.16 fixed point. The factor is a power of two up to 16, so
  // the step is exact and does not drift along a row.
  const std::int64_t du = std::llround(65536.0 / f);
  const __m128i zero = _mm_setzero_si128();
  parallel::forEach(target.height(), 0, [&](int y) {
    std::uint8_t* out = target.row(y);
    const std::uint8_t* a = sharp.row(y);
    const double dy = (y + 0.5 - ramp.centre.y) / ramp.pixelsPerUnitY;
    // The blurred copy's rows around this one and the weight between them.
    const std::int64_t v = std::llround(((y + 0.5) / f - 0.5) * 65536.0);
    const std::int64_t j0 = std::clamp<std::int64_t>(v >> 16, 0, smallH - 1);
    const std::int64_t j1 = std::clamp<std::int64_t>((v >> 16) + 1, 0, smallH - 1);
    // Weights are in 1/256. At f = 4, y = 2 lies at 0.125, so row 0 is mixed with 32/256 of row 1.
    // Above the first row's centre both indices clamp to row 0 and the weight is set to 0.
    const int wy = (v >> 16) < 0 ? 0 : static_cast<int>((v >> 8) & 0xFF);
    const std::uint8_t* b0 = reduced_.row(static_cast<int>(j0));
    const std::uint8_t* b1 = reduced_.row(static_cast<int>(j1));
    // Each pair of weights adds up to 256, so a mix is at most 255 * 256 = 65280 and fits an
    // unsigned 16-bit lane.
    const __m128i wy0 = _mm_set1_epi16(short(256 - wy)), wy1 = _mm_set1_epi16(short(wy));
    // Columns of this row within the feather radius, and within the clear radius; only the band between needs the
    // distance of each pixel.
    const double cx = ramp.centre.x - 0.5, sx = ramp.pixelsPerUnitX;
    // Empty spans leave the whole row fully blurred. The ramp span is rounded outwards and the
    // clear span inwards, so a pixel near either edge gets the exact distance test.
    int rampFrom = 0, rampTo = 0, clearFrom = 0, clearTo = 0;
    if (dy * dy < r1Squared) {
      const double h1 = std::sqrt(r1Squared - dy * dy) * sx;
      rampFrom = static_cast<int>(std::clamp(std::floor(cx - h1), 0.0, double(target.width())));
      rampTo = static_cast<int>(std::clamp(std::ceil(cx + h1) + 1, 0.0, double(target.width())));
    }
    if (dy * dy < r0Squared) {
      const double h0 = std::sqrt(r0Squared - dy * dy) * sx;
      clearFrom = static_cast<int>(std::clamp(std::ceil(cx - h0) + 1, 0.0, double(target.width())));
      clearTo = static_cast<int>(std::clamp(std::floor(cx + h0), 0.0, double(target.width())));
    }
    std::int64_t u = std::llround((0.5 / f - 0.5) * 65536.0);
    for (int x = 0; x < target.width(); ++x, u += du) {
      int w = 256;
      if (x >= clearFrom && x < clearTo) {
        w = 0;
      } else if (x >= rampFrom && x < rampTo) {
        const double dx = (x + 0.5 - ramp.centre.x) / sx;
        const double d2 = dx * dx + dy * dy;
        if (d2 <= r0Squared) {
          w = 0;
        } else if (d2 < r1Squared) {
          // With radii 100 and 200, a pixel at distance 150 gets weight 128, half sharp and half
          // blurred.
          w = static_cast<int>(std::clamp((std::sqrt(d2) - r0) / band, 0.0, 1.0) * 256 + 0.5);
        }
      }
      __m128i s = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(load32(a + x * 4))), zero);
      if (w > 0) {
        const std::int64_t i = u >> 16;
        const int wx = i < 0 ? 0 : static_cast<int>((u >> 8) & 0xFF);
        __m128i top, bottom;
        // Inside the row one 8-byte load fetches both neighbours. At the ends they are clamped and
        // loaded singly, so no read leaves the row.
        if (i >= 0 && i + 1 < smallW) {
          top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b0 + i * 4)), zero);
          bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b1 + i * 4)), zero);
        } else {
          const std::int64_t i0 = std::clamp<std::int64_t>(i, 0, smallW - 1), i1 = std::clamp<std::int64_t>(i + 1, 0, smallW - 1);
          top = _mm_unpacklo_epi8(
              _mm_set_epi32(0, 0, static_cast<int>(load32(b0 + i1 * 4)), static_cast<int>(load32(b0 + i0 * 4))), zero);
          bottom = _mm_unpacklo_epi8(
              _mm_set_epi32(0, 0, static_cast<int>(load32(b1 + i1 * 4)), static_cast<int>(load32(b1 + i0 * 4))), zero);
        }
        const __m128i vertical =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, wy0), _mm_mullo_epi16(bottom, wy1)), 8);
        // The left neighbour sits in the low half and the right one in the high half, which is
        // shifted down before the two weighted values are added.
        const __m128i blurred = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(vertical, _mm_set1_epi16(short(256 - wx))),
                          _mm_srli_si128(_mm_mullo_epi16(vertical, _mm_set1_epi16(short(wx))), 8)),
            8);
        s = w == 256 ? blurred
                     : _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s, _mm_set1_epi16(short(256 - w))),
                                                    _mm_mullo_epi16(blurred, _mm_set1_epi16(short(w)))),
                                      8);
      }
      const auto alpha = static_cast<std::uint32_t>(_mm_extract_epi16(s, 3));
      // A fully zero pixel leaves the target alone. With zero alpha but some colour it still goes
      // on, because the blend adds colour as already multiplied by alpha.
      if (alpha == 0 && _mm_movemask_epi8(_mm_cmpeq_epi16(s, zero)) == 0xFFFF) continue;
      if (alpha != 255) {
        const __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(load32(out + x * 4))), zero);
        // Rounded d · (255 − α) / 255: exact for an opaque backdrop, which stays opaque.
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(d, _mm_set1_epi16(short(255 - alpha))), _mm_set1_epi16(128));
        s = _mm_add_epi16(s, _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8));
      }
      const auto p = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(s, s)));
      std::memcpy(out + x * 4, &p, 4);
    }
  });
}

}  // namespace tarnwick
