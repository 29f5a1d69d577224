/*
 * Draws an image through an affine transform over premultiplied BGRA pixels, optionally limited or
 * knocked out by a coverage mask. warpOver inverts the transforms and builds each target row on
 * its own, stepping source and mask positions in 16.16 fixed point. A row takes the cheapest path
 * that fits: a direct composite for whole-pixel moves, a run sampler for opaque stretches that
 * need no mask, and a per-pixel loop for the rest. The bilinear samplers blend rows first and
 * columns second with the same truncation, so they must be changed together. Callers run
 * fullCoverageRuns beforehand and hand its vectors over in the WarpMask.
 */
#include "platform/image/warp.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/image/pixel_kernel.h"
#include "platform/util/parallel_for.h"

namespace tarnwick::image {
namespace {

constexpr double kOne = 65536.0;  // 16.16 fixed point

// Goes through memcpy because pixel addresses carry no alignment or aliasing promise for a 32-bit
// read. On the little-endian x86 targets these intrinsics need, blue is the low byte and alpha the
// high one, which is what the 0xFF000000 masks below rely on.
inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

bool finiteTransform(const CGAffineTransform& t) {
  return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
         std::isfinite(t.tx) && std::isfinite(t.ty);
}

// Besides a zero determinant this refuses one that overflowed to infinity although all six entries
// are finite, because the inverse would then be useless for stepping.
bool invertible(const CGAffineTransform& t) {
  const double det = t.a * t.d - t.b * t.c;
  return finiteTransform(t) && det != 0 && std::isfinite(det);
}

// The bound of 1e9 keeps the later casts to int in range and leaves room to add or subtract pixel
// coordinates. NaN fails the floor comparison, and infinity, which passes it, fails the bound.
bool isWholeTranslation(const CGAffineTransform& t) {
  return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == std::floor(t.tx) && t.ty == std::floor(t.ty) &&
         std::abs(t.tx) < 1e9 && std::abs(t.ty) < 1e9;
}

// Bilinear sampling of premultiplied BGRA; results are four 16-bit lanes (B, G, R, A) in the low half of a register.
struct Sampler {
  // Borrowed from the caller's view, so the pixels must outlive the sampler.
  const std::uint8_t* data;
  // Held in 64 bits because texel coordinates come from 64-bit 16.16 positions, which can lie far
  // outside the image before they are clamped or rejected.
  std::int64_t width, height;
  std::ptrdiff_t stride;
  bool pad;
  __m128i alphaOr;  // forces alpha to 255 for opaque sources

  // The slow, checked read. With pad a coordinate beyond an edge moves to the nearest edge pixel,
  // so x = -3 reads column 0; without it the result is zero.
  std::uint32_t texel(std::int64_t x, std::int64_t y) const {
    if (pad) {
      x = std::clamp<std::int64_t>(x, 0, width - 1);
      y = std::clamp<std::int64_t>(y, 0, height - 1);
    } else if (x < 0 || y < 0 || x >= width || y >= height) {
      return 0;
    }
    return load32(data + y * stride + x * 4);
  }

  // Pixels x0 and x0 + 1 of row y0 and of row y0 + 1, as two 64-bit halves.
  void pairs(std::int64_t x0, std::int64_t y0, __m128i& top, __m128i& bottom) const {
    // Both neighbours must be inside, since each load below takes eight bytes, two whole pixels,
    // from a row and from the one after it.
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < width && y0 + 1 < height) {
      const std::uint8_t* p = data + y0 * stride + x0 * 4;
      top = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      bottom = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride));
    } else {
      // _mm_set_epi32 lists the highest lane first, so texel x0 ends up lowest, the same layout
      // the eight-byte loads give.
      top = _mm_set_epi32(0, 0, static_cast<int>(texel(x0 + 1, y0)), static_cast<int>(texel(x0, y0)));
      bottom = _mm_set_epi32(0, 0, static_cast<int>(texel(x0 + 1, y0 + 1)), static_cast<int>(texel(x0, y0 + 1)));
    }
    top = _mm_or_si128(top, alphaOr);
    bottom = _mm_or_si128(bottom, alphaOr);
  }

  // Takes 16.16 positions: the integer part picks the left and upper texel, the top eight fraction
  // bits are the weight of the right and lower one. The shift rounds towards minus infinity, so
  // negative positions work too: -0.5 is -32768, which gives texel -1 and weight 128, halfway
  // between texels -1 and 0.
  __m128i sample(std::int64_t u, std::int64_t v) const {
    const __m128i zero = _mm_setzero_si128();
    __m128i top, bottom;
    pairs(u >> 16, v >> 16, top, bottom);
    const int wx = static_cast<int>((u >> 8) & 0xFF), wy = static_cast<int>((v >> 8) & 0xFF);
    top = _mm_unpacklo_epi8(top, zero);
    bottom = _mm_unpacklo_epi8(bottom, zero);
    // Each product stays below 65536 and the weights sum to 256, so the 16-bit lanes never overflow.
    const __m128i vertical = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(short(256 - wy))),
                                                          _mm_mullo_epi16(bottom, _mm_set1_epi16(short(wy)))),
                                            8);
    // The lower four lanes hold the left texel and the upper four the right one. The byte shift
    // brings the weighted right texel down onto the left. The upper lanes of the sum keep
    // leftovers of the right texel, so users of the result may read only the lower four.
    const __m128i left = _mm_mullo_epi16(vertical, _mm_set1_epi16(short(256 - wx)));
    const __m128i right = _mm_srli_si128(_mm_mullo_epi16(vertical, _mm_set1_epi16(short(wx))), 8);
    return _mm_srli_epi16(_mm_add_epi16(left, right), 8);
  }
};

struct MaskSampler {
  const Mask* mask = nullptr;
  std::int64_t width = 0, height = 0;

  // Outside the mask there is no coverage, so a mask's border fades to nothing over one mask pixel
  // when it is sampled.
  std::uint32_t at(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return mask->row(static_cast<int>(y))[x];
  }
  // Bilinear coverage from 0 to 255, at positions in the same 16.16 form as the colour sampler's.
  std::uint32_t sample(std::int64_t u, std::int64_t v) const {
    const std::int64_t x0 = u >> 16, y0 = v >> 16;
    std::uint32_t a, b, c, d;
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < width && y0 + 1 < height) {
      const std::uint8_t* p = mask->row(static_cast<int>(y0)) + x0;
      a = p[0], b = p[1], c = p[mask->stride()], d = p[mask->stride() + 1];
    } else {
      a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
    }
    // The four bytes AND to 255 only if each is 255, and OR to 0 only if each is 0. Both shortcuts
    // return what the full sum would, for instance 255 · 256 · 256 >> 16 = 255, and spare the
    // multiplications over the flat inside and outside of a shape.
    if ((a & b & c & d) == 255) return 255;
    if ((a | b | c | d) == 0) return 0;
    const auto wx = static_cast<std::uint32_t>((u >> 8) & 0xFF), wy = static_cast<std::uint32_t>((v >> 8) & 0xFF);
    // Neither step is shifted down before the end, so only one truncation happens. The largest
    // total, 255 · 65536, fits 32 bits easily.
    const std::uint32_t top = a * (256 - wx) + b * wx, bottom = c * (256 - wx) + d * wx;
    return (top * (256 - wy) + bottom * wy) >> 16;
  }
};

// Stretches 0..255 to 0..256 so that a shift by 8 can replace a division: 255 becomes 256 and
// leaves a value unchanged, 128 becomes 129, and values below 128 stay as they are.
inline std::uint32_t to256(std::uint32_t v255) { return v255 + (v255 >> 7); }

// Rounded p / 255 per 16-bit lane, for products of two bytes. Exact where it matters: 255 · (255 − α) / 255 is
// 255 − α, so anything laid over an opaque pixel leaves it opaque.
inline __m128i divideBy255(__m128i product) {
  // Adding 128 rounds, and adding the sum's own high byte corrects dividing by 256 instead of 255.
  // For 255 · 127 = 32385 the steps are 32513, then 32513 + 127 = 32640, then 32640 >> 8 = 127.
  // The largest product, 65025, reaches 65407, so the unsigned lanes never wrap.
  const __m128i t = _mm_add_epi16(product, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// out = s over out, s in 16-bit lanes.
inline void over(std::uint8_t* out, __m128i s) {
  // Lane 3 is alpha. An opaque pixel replaces the target outright, without reading it.
  const auto alpha = static_cast<std::uint32_t>(_mm_extract_epi16(s, 3));
  if (alpha == 255) {
    store32(out, static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(s, s))));
    return;
  }
  // All lanes are tested, not just alpha, because a premultiplied pixel with zero alpha but some
  // colour still adds light. The upper half may hold leftovers from sampling; an empty pixel that
  // misses this exit for that reason goes through the blend, which gives the target back
  // unchanged.
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(s, _mm_setzero_si128())) == 0xFFFF) return;
  const __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(load32(out))), _mm_setzero_si128());
  const __m128i kept = divideBy255(_mm_mullo_epi16(d, _mm_set1_epi16(short(255 - alpha))));
  const __m128i r = _mm_add_epi16(s, kept);
  // The pack saturates, so a channel whose sum passes 255, as happens when colour exceeds alpha,
  // stops at 255 instead of wrapping into its neighbour.
  store32(out, static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(r, r))));
}

// out = src over out for n pixels of two aligned rows, four at a time; the same arithmetic as `over`.
void overRow(std::uint8_t* out, const std::uint8_t* src, int n, bool opaque) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaOr = opaque ? _mm_set1_epi32(static_cast<int>(0xFF000000u)) : zero;
  const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i k255 = _mm_set1_epi16(255);
  int i = 0;
  for (; i + 4 <= n; i += 4, out += 16, src += 16) {
    const __m128i s = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), alphaOr);
    const __m128i alphas = _mm_and_si128(s, alphaMask);
    // Four opaque pixels are stored as they are. With `opaque` set the OR above has already made
    // every alpha 255, so each group of four leaves here.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alphas, alphaMask)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, zero)) == 0xFFFF) continue;
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    auto half = [&](__m128i s16, __m128i d16) {
      // Copies lane 3 of each of the two pixels, its alpha, over all four of that pixel's lanes,
      // so one subtraction yields 255 − α for every channel.
      const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
      const __m128i kept = divideBy255(_mm_mullo_epi16(d16, _mm_sub_epi16(k255, a)));
      return _mm_add_epi16(s16, kept);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
  }
  // The last zero to three pixels go one at a time, since a four-pixel load or store would run
  // past the end of the row.
  for (; i < n; ++i, out += 4, src += 4)
    over(out, _mm_unpacklo_epi8(_mm_or_si128(_mm_cvtsi32_si128(static_cast<int>(load32(src))), alphaOr), zero));
}

}  // namespace

// Rounds outwards, so pixels the rectangle only touches are included: x from 1.2 to 3.5 gives
// columns 1 to 4, the end not included. A rectangle wholly beyond one side clamps to the same
// value at both ends and comes out empty.
PixelRect coveringPixels(const CGRect& rect, int width, int height) {
  const CGRect r = rect.standardized();
  if (!std::isfinite(r.minX()) || !std::isfinite(r.minY()) || !std::isfinite(r.maxX()) || !std::isfinite(r.maxY()))
    return {};
  // The clamp happens while the value is still a double, because converting a double outside int's
  // range is undefined.
  auto clampTo = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(hi))); };
  return {clampTo(std::floor(r.minX()), width), clampTo(std::floor(r.minY()), height),
          clampTo(std::ceil(r.maxX()), width), clampTo(std::ceil(r.maxY()), height)};
}

// Finds for each mask row the half-open column range of coverage 255, kept only if it is one
// unbroken run. A row 0, 255, 255, 40 gives 1 and 3; a row 255, 40, 255 gives the empty range 0
// and 0, as does a row with no 255 at all. Users may treat everything inside a range as full but
// must not read an empty range as a lack of full pixels.
void fullCoverageRuns(const Mask& mask, std::vector<std::int32_t>& start, std::vector<std::int32_t>& end) {
  start.assign(static_cast<std::size_t>(mask.height()), 0);
  end.assign(static_cast<std::size_t>(mask.height()), 0);
  // Each row writes only its own two elements of vectors sized beforehand, so the threads need no
  // lock.
  parallel::forEach(mask.height(), 0, [&](int y) {
    const std::uint8_t* row = mask.row(y);
    int first = -1, last = -1;
    for (int x = 0; x < mask.width(); ++x)
      if (row[x] == 255) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) return;  // no full coverage on this row
    bool contiguous = true;
    // The first pass found only the outermost full pixels; this one looks for a gap between them.
    for (int x = first; x <= last && contiguous; ++x) contiguous = row[x] == 255;
    if (contiguous) start[static_cast<std::size_t>(y)] = first, end[static_cast<std::size_t>(y)] = last + 1;
  });
}

namespace {

// Bilinear sampling along one target row of a transform that keeps rows as rows: the two source rows and their
// weight are fixed, only x moves.
// Two texels of each of two rows (16-bit lanes, texel pairs side by side) blended with the rows' weights.
inline __m128i blendRows(__m128i top, __m128i bottom, __m128i wy0, __m128i wy1) {
  // wy0 and wy1 sum to 256, so the largest lane is 255 · 256 = 65280 and fits. Truncating here,
  // before the blend across, is part of the result: another order or a rounding step would make
  // the row paths differ from Sampler::sample.
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, wy0), _mm_mullo_epi16(bottom, wy1)), 8);
}

// Two neighbouring texels (16-bit lanes) blended across at weight wx (of 256); the pixel lands in the low lanes.
inline __m128i blendAcross(__m128i pair, int wx) {
  const __m128i left = _mm_mullo_epi16(pair, _mm_set1_epi16(short(256 - wx)));
  const __m128i right = _mm_srli_si128(_mm_mullo_epi16(pair, _mm_set1_epi16(short(wx))), 8);
  return _mm_srli_epi16(_mm_add_epi16(left, right), 8);
}

// Holds what stays constant along a target row, so sample has only the horizontal position to
// handle. Its row pointers are valid only after prepare has returned true for that row.
struct RowSampler {
  const Sampler* sampler;
  const std::uint8_t* top = nullptr;
  const std::uint8_t* bottom = nullptr;
  __m128i wy0 = _mm_setzero_si128(), wy1 = _mm_setzero_si128();

  // False when the row needs the general sampler (transparent edge with a source row out of range).
  bool prepare(std::int64_t v) {
    const std::int64_t y0 = v >> 16, h = sampler->height;
    const int wy = static_cast<int>((v >> 8) & 0xFF);
    wy0 = _mm_set1_epi16(short(256 - wy));
    wy1 = _mm_set1_epi16(short(wy));
    // The lower row must exist even when its weight is 0, because both rows are always loaded.
    if (y0 >= 0 && y0 + 1 < h) {
      top = sampler->data + y0 * sampler->stride;
      bottom = top + sampler->stride;
      return true;
    }
    if (!sampler->pad) return false;
    // The two rows are clamped separately: above the image both become row 0, and at the last row
    // of a ten-row source, y0 = 9, both become row 9.
    top = sampler->data + std::clamp<std::int64_t>(y0, 0, h - 1) * sampler->stride;
    bottom = sampler->data + std::clamp<std::int64_t>(y0 + 1, 0, h - 1) * sampler->stride;
    return true;
  }

  __m128i sample(std::int64_t u) const {
    const __m128i zero = _mm_setzero_si128();
    const std::int64_t x0 = u >> 16, w = sampler->width;
    __m128i t, b;
    if (x0 >= 0 && x0 + 1 < w) {
      t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + x0 * 4));
      b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom + x0 * 4));
    } else {
      // Edge reads follow Sampler::texel in x alone; prepare has already settled the rows.
      auto at = [&](const std::uint8_t* row, std::int64_t x) -> int {
        if (sampler->pad) return static_cast<int>(load32(row + std::clamp<std::int64_t>(x, 0, w - 1) * 4));
        return (x < 0 || x >= w) ? 0 : static_cast<int>(load32(row + x * 4));
      };
      t = _mm_set_epi32(0, 0, at(top, x0 + 1), at(top, x0));
      b = _mm_set_epi32(0, 0, at(bottom, x0 + 1), at(bottom, x0));
    }
    t = _mm_unpacklo_epi8(_mm_or_si128(t, sampler->alphaOr), zero);
    b = _mm_unpacklo_epi8(_mm_or_si128(b, sampler->alphaOr), zero);
    // Same weights, order and truncation as Sampler::sample, so a pixel looks the same whether or
    // not its row qualified for this sampler.
    return blendAcross(blendRows(t, b, wy0, wy1), static_cast<int>((u >> 8) & 0xFF));
  }
};

// Opaque content where every pixel is covered, one target row at a time: each source column is blended between the
// row's two source rows once, then neighbouring columns across, through the blends RowSampler::sample uses. A
// downscaled row reads each column for more than one pixel, so this does about half the work.
TARNWICK_PIXEL_KERNEL void sampleOpaqueRun(const RowSampler& row, std::int64_t u, std::int64_t du, int count,
                                           int firstColumn, int lastColumn, std::uint8_t* out,
                                           std::vector<std::uint16_t>& columns) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = row.sampler->alphaOr;
  const int n = lastColumn - firstColumn + 1;
  // The caller's scratch buffer, resized for each run so that its memory is reused. A column takes
  // four 16-bit lanes, and two spare columns follow the last one.
  columns.resize(static_cast<std::size_t>(n + 2) * 4);
  std::uint16_t* blended = columns.data();
  const std::uint8_t* top = row.top + static_cast<std::ptrdiff_t>(firstColumn) * 4;
  const std::uint8_t* bottom = row.bottom + static_cast<std::ptrdiff_t>(firstColumn) * 4;
  // ORs alpha in before widening. An alpha of 255 in both rows stays 255 through both blends, as
  // 255 · 256 >> 8 = 255, which is why the finished pixels can be stored without blending them
  // over the target.
  auto blend = [&](__m128i t, __m128i b) {
    t = _mm_unpacklo_epi8(_mm_or_si128(t, alpha), zero);
    b = _mm_unpacklo_epi8(_mm_or_si128(b, alpha), zero);
    return blendRows(t, b, row.wy0, row.wy1);
  };
  auto pair = [](const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  auto single = [](const std::uint8_t* p) { return _mm_cvtsi32_si128(static_cast<int>(load32(p))); };
  int c = 0;
  for (; c + 4 <= n; c += 4) {  // four columns: two blends from one load of each row
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + c * 4));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + c * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blended + c * 4), blend(t, b));
    const __m128i upper = blend(_mm_srli_si128(t, 8), _mm_srli_si128(b, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blended + c * 4 + 8), upper);
  }
  for (; c + 2 <= n; c += 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blended + c * 4), blend(pair(top + c * 4), pair(bottom + c * 4)));
  }
  // A lone last column is read as four bytes and written as eight, so neither source row is read
  // beyond lastColumn.
  for (; c < n; ++c) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(blended + c * 4), blend(single(top + c * 4), single(bottom + c * 4)));
  }
  // Across: two pixels per step, each from its pair of blended columns.
  const std::int64_t origin = static_cast<std::int64_t>(firstColumn) << 16;
  // Positions count from the source's first column but the buffer starts at firstColumn. With
  // firstColumn 10, position 12.5 is 2.5 columns in, so it reads buffer columns 2 and 3 with
  // weight 128. The load spans two columns, so lastColumn must include the right neighbour of the
  // last sample.
  auto across = [&](std::int64_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blended + ((at - origin) >> 16) * 4));
    return blendAcross(v, static_cast<int>((at >> 8) & 0xFF));
  };
  int i = 0;
  for (; i + 2 <= count; i += 2, u += 2 * du) {
    const __m128i both = _mm_unpacklo_epi64(across(u), across(u + du));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * 4), _mm_packus_epi16(both, both));
  }
  // An odd count leaves one pixel, written as four bytes so that its right-hand neighbour is
  // untouched.
  if (i < count) {
    const __m128i s = across(u);
    store32(out + i * 4, static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(s, s))));
  }
}

#ifdef TARNWICK_HAS_AVX2_KERNELS
// For each group of four pixels of a run: where their column pairs start in the blended row (16-bit elements from
// its first column) and their weights spread over the lanes of two registers.
struct AcrossPlan {
  std::int64_t start = -1;  // the run's first position, 16.16, from its first column
  std::int64_t step = 0;
  // A real run has zero or more groups, so -1 makes the first comparison on each thread fail and
  // fills the plan.
  int groups = -1;
  std::vector<std::int32_t> offsets;  // four per group
  std::vector<std::int16_t> weights;  // thirty-two per group
};
#endif

#ifdef TARNWICK_HAS_AVX2_KERNELS
// sampleOpaqueRun with the same arithmetic, four columns and four pixels a step: the row blend widened to 256 bits,
// and the blend across done for two pixels per multiply, with each pixel's weights spread from one register.
TARNWICK_AVX2 void sampleOpaqueRunAVX2(const RowSampler& row, std::int64_t u, std::int64_t du, int count,
                                       int firstColumn, int lastColumn, std::uint8_t* out,
                                       std::vector<std::uint16_t>& columns) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = row.sampler->alphaOr;
  const int n = lastColumn - firstColumn + 1;
  columns.resize(static_cast<std::size_t>(n + 2) * 4);
  std::uint16_t* blended = columns.data();
  const std::uint8_t* top = row.top + static_cast<std::ptrdiff_t>(firstColumn) * 4;
  const std::uint8_t* bottom = row.bottom + static_cast<std::ptrdiff_t>(firstColumn) * 4;
  const __m256i wy0 = _mm256_broadcastsi128_si256(row.wy0), wy1 = _mm256_broadcastsi128_si256(row.wy1);
  int c = 0;
  for (; c + 4 <= n; c += 4) {
    const __m128i t8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + c * 4));
    const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + c * 4));
    // The widening keeps the four pixels in order across the full register, where a 256-bit unpack
    // would work in each half separately, so the result can be stored as four consecutive columns.
    const __m256i t = _mm256_cvtepu8_epi16(_mm_or_si128(t8, alpha)), b = _mm256_cvtepu8_epi16(_mm_or_si128(b8, alpha));
    const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(t, wy0), _mm256_mullo_epi16(b, wy1)), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blended + c * 4), v);
  }
  for (; c < n; ++c) {
    const __m128i t8 = _mm_cvtsi32_si128(static_cast<int>(load32(top + c * 4)));
    const __m128i b8 = _mm_cvtsi32_si128(static_cast<int>(load32(bottom + c * 4)));
    const __m128i t = _mm_unpacklo_epi8(_mm_or_si128(t8, alpha), zero), b = _mm_unpacklo_epi8(_mm_or_si128(b8, alpha), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(blended + c * 4), blendRows(t, b, row.wy0, row.wy1));
  }
  // Positions relative to the first column fit 32 bits (the caller keeps rows narrower than 32768 columns). Where
  // each group of four pixels reads and with which weights depends only on the run's start within its first
  // column, its step and its length, which most rows of a frame share: worked out once per such run and thread.
  const std::int64_t origin = static_cast<std::int64_t>(firstColumn) << 16;
  const int groups = count / 4;
  thread_local AcrossPlan plan;
  // These three values fix the whole plan. Anything else that comes to affect the offsets or
  // weights must be compared here too, or a run would reuse another run's plan.
  if (plan.start != u - origin || plan.step != du || plan.groups != groups) {
    plan.start = u - origin, plan.step = du, plan.groups = groups;
    plan.offsets.resize(static_cast<std::size_t>(groups) * 4);
    plan.weights.resize(static_cast<std::size_t>(groups) * 32);
    // The narrowing holds because the caller requires du below 2^28, which also keeps 4 · step
    // below 2^30.
    const auto step = static_cast<std::int32_t>(du);
    __m128i rel = _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(u - origin)),
                                _mm_setr_epi32(0, step, 2 * step, 3 * step));
    const __m128i step4 = _mm_set1_epi32(4 * step);
    const __m128i byteMask = _mm_set1_epi32(0xFF), full = _mm_set1_epi32(256);
    // 16-bit lanes [256 - w0, 256 - w1, 256 - w2, 256 - w3, w0, w1, w2, w3] spread to four copies of each pair.
    const __m256i spread01 = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9,  //
                                              2, 3, 2, 3, 2, 3, 2, 3, 10, 11, 10, 11, 10, 11, 10, 11);
    const __m256i spread23 = _mm256_setr_epi8(4, 5, 4, 5, 4, 5, 4, 5, 12, 13, 12, 13, 12, 13, 12, 13,  //
                                              6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    for (int g = 0; g < groups; ++g, rel = _mm_add_epi32(rel, step4)) {
      const __m128i w = _mm_and_si128(_mm_srli_epi32(rel, 8), byteMask);
      // The pack puts the four left weights in the lower lanes and the four right weights in the
      // upper ones. The broadcast repeats them in both halves because the byte shuffle cannot
      // reach from one half into the other.
      const __m256i weights = _mm256_broadcastsi128_si256(_mm_packs_epi32(_mm_sub_epi32(full, w), w));
      // Whole columns times four lanes: a relative position of 2.5 columns gives column 2 and
      // offset 8.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(plan.offsets.data() + g * 4),
                       _mm_slli_epi32(_mm_srli_epi32(rel, 16), 2));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan.weights.data() + g * 32),
                          _mm256_shuffle_epi8(weights, spread01));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(plan.weights.data() + g * 32 + 16),
                          _mm256_shuffle_epi8(weights, spread23));
    }
  }
  // Packing works in each half separately and leaves pixels 0 and 2 in the lower half, 1 and 3 in
  // the upper. Picking 32-bit elements 0, 4, 1, 5 restores the order 0, 1, 2, 3.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
  const std::int32_t* offsets = plan.offsets.data();
  const std::int16_t* weights = plan.weights.data();
  for (int g = 0; g < groups; ++g, offsets += 4, weights += 32) {
    auto pair = [blended](std::int32_t at) { return reinterpret_cast<const __m128i*>(blended + at); };
    const __m128i p0 = _mm_loadu_si128(pair(offsets[0])), p1 = _mm_loadu_si128(pair(offsets[1]));
    const __m128i p2 = _mm_loadu_si128(pair(offsets[2])), p3 = _mm_loadu_si128(pair(offsets[3]));
    const __m256i pair01 = _mm256_inserti128_si256(_mm256_castsi128_si256(p0), p1, 1);
    const __m256i pair23 = _mm256_inserti128_si256(_mm256_castsi128_si256(p2), p3, 1);
    // Each half of the register is one pixel: its left texel times 256 − w beside its right texel
    // times w. The shift by eight bytes below adds the two within that half.
    const __m256i m01 = _mm256_mullo_epi16(pair01, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights)));
    const __m256i m23 = _mm256_mullo_epi16(pair23, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 16)));
    const __m256i s01 = _mm256_srli_epi16(_mm256_add_epi16(m01, _mm256_bsrli_epi128(m01, 8)), 8);
    const __m256i s23 = _mm256_srli_epi16(_mm256_add_epi16(m23, _mm256_bsrli_epi128(m23, 8)), 8);
    const __m256i packed = _mm256_packus_epi16(_mm256_unpacklo_epi64(s01, s23), _mm256_setzero_si256());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + g * 16),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(packed, order)));
  }
  int i = groups * 4;
  // Moves the position past the grouped pixels; the zero to three left over use the 128-bit blend
  // with the same arithmetic.
  u += static_cast<std::int64_t>(i) * du;
  for (; i < count; ++i, u += du) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blended + ((u - origin) >> 16) * 4));
    const __m128i s = blendAcross(v, static_cast<int>((u >> 8) & 0xFF));
    store32(out + i * 4, static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(s, s))));
  }
}
#endif

// The first x in [from, to) at which the 16.16 position u0 + (x − from)·du reaches `limit` (du > 0).
int firstReaching(std::int64_t u0, std::int64_t du, std::int64_t limit, int from, int to) {
  if (u0 >= limit) return from;
  // Division rounded up. From -1.5 with a step of 1 towards 0 it gives 2 steps, since the
  // positions are -1.5, -0.5 and 0.5. If the limit lies beyond the range, the result is `to`.
  const std::int64_t steps = (limit - u0 + du - 1) / du;
  return static_cast<int>(std::min<std::int64_t>(from + steps, to));
}

}  // namespace

// Target columns within [x0, x1) of row y that the mask surely covers in full, as a half-open
// range; {x0, x0} means none is known. It relies on the vectors from fullCoverageRuns and gives up
// without them, or when their length differs from the mask's height.
std::pair<int, int> fullyCoveredColumns(const WarpMask& mask, int y, int x0, int x1) {
  const std::pair<int, int> none{x0, x0};
  if (!mask.mask || mask.mask->empty() || !mask.fullRunStart || !mask.fullRunEnd || x1 <= x0) return none;
  const auto rows = static_cast<std::size_t>(mask.mask->height());
  if (mask.fullRunStart->size() != rows || mask.fullRunEnd->size() != rows) return none;
  int from = x0, to = x0;
  if (isWholeTranslation(mask.toTarget)) {
    const int mdx = static_cast<int>(mask.toTarget.tx), my = y - static_cast<int>(mask.toTarget.ty);
    if (my < 0 || my >= mask.mask->height()) return none;
    // Mask column plus offset is the target column. The second clamp starts at `from`, so an empty
    // run stays empty instead of turning negative.
    from = std::clamp((*mask.fullRunStart)[static_cast<std::size_t>(my)] + mdx, x0, x1);
    to = std::clamp((*mask.fullRunEnd)[static_cast<std::size_t>(my)] + mdx, from, x1);
  } else {
    // The same positions warpOver steps through.
    if (!invertible(mask.toTarget)) return none;
    const CGAffineTransform inv = mask.toTarget.inverted();
    // Only an upright, unmirrored mask keeps one pair of mask rows for the whole target row and
    // moves rightwards through it, which the search for the ends depends on.
    if (inv.b != 0 || inv.c != 0 || !(inv.a > 0)) return none;
    const CGPoint m = inv.apply(CGPoint{x0 + 0.5, y + 0.5});
    const std::int64_t mu0 = std::llround((m.x - 0.5) * kOne), my = std::llround((m.y - 0.5) * kOne) >> 16;
    const auto mdu = static_cast<std::int64_t>(std::llround(inv.a * kOne));
    // A bilinear sample reads row my and the one below, so both must exist.
    if (my < 0 || my + 1 >= mask.mask->height()) return none;
    const auto r = static_cast<std::size_t>(my);
    // The stretch full in both rows, shortened by one because a sample at column c also reads c +
    // 1. Runs [10, 50) and [12, 48) give a = 12 and b = 47: positions from 12 up to but not
    // including 47 read columns 12 to 47.
    const std::int64_t a = std::max((*mask.fullRunStart)[r], (*mask.fullRunStart)[r + 1]);
    const std::int64_t b = std::min((*mask.fullRunEnd)[r], (*mask.fullRunEnd)[r + 1]) - 1;
    if (b <= a) return none;
    from = firstReaching(mu0, mdu, a << 16, x0, x1);
    to = std::max(from, firstReaching(mu0, mdu, b << 16, x0, x1));
  }
  // One column is given up at each end, so 10 to 15 becomes 11 to 14, and a stretch of two or
  // fewer leaves nothing. This allows for rounding: warpOver steps from its own region's left
  // edge, which may not be this x0.
  if (to - from <= 2) return none;
  return {from + 1, to - 1};
}

// Composites the source over the target inside `region`, changing no pixel outside it. Nothing is
// drawn if the region or source is empty or a transform that is needed cannot be inverted. Without
// a mask the source is drawn everywhere it reaches; otherwise the mask either scales it or, in
// knockout mode, removes it where coverage is full.
void warpOver(PixelsView target, PixelRect region, const WarpSource& source, const WarpMask& mask) {
  region.x0 = std::max(region.x0, 0), region.y0 = std::max(region.y0, 0);
  region.x1 = std::min(region.x1, target.width), region.y1 = std::min(region.y1, target.height);
  if (region.empty() || source.pixels.width <= 0 || source.pixels.height <= 0 || !source.pixels.data) return;
  if (!invertible(source.toTarget)) return;
  const CGAffineTransform inv = source.toTarget.inverted();
  const Sampler sampler{source.pixels.data,
                        source.pixels.width,
                        source.pixels.height,
                        source.pixels.stride,
                        source.edge == WarpSource::Edge::pad,
                        source.opaque ? _mm_set1_epi32(static_cast<int>(0xFF000000u)) : _mm_setzero_si128()};
  // With inv.b zero, moving along a target row never changes the source row, the condition
  // RowSampler depends on.
  const bool sourceRowsStay = inv.b == 0;
  // A move by whole pixels samples exactly one source pixel per target pixel.
  const bool exact = isWholeTranslation(source.toTarget);
  const int sdx = exact ? static_cast<int>(source.toTarget.tx) : 0, sdy = exact ? static_cast<int>(source.toTarget.ty) : 0;

  const bool masked = mask.mask != nullptr;
  const bool knockout = masked && mask.mode == WarpMask::Mode::knockout;
  const bool noCoverage = masked && mask.mask->empty();
  // An empty mask covers nothing: a normal mask then hides everything, while a knockout removes
  // nothing and the source is drawn whole.
  if (noCoverage && !knockout) return;
  bool aligned = false;
  int mdx = 0, mdy = 0;
  CGAffineTransform maskInv;
  MaskSampler maskSampler;
  if (masked && !noCoverage) {
    if (isWholeTranslation(mask.toTarget)) {
      aligned = true;
      mdx = static_cast<int>(mask.toTarget.tx), mdy = static_cast<int>(mask.toTarget.ty);
    } else {
      if (!invertible(mask.toTarget)) return;
      maskInv = mask.toTarget.inverted();
    }
    maskSampler = {mask.mask, mask.mask->width(), mask.mask->height()};
  }
  // The recorded runs serve only where they can be mapped to one target column range per row: a
  // whole-pixel offset, or an upright, unmirrored scale.
  const bool runs = masked && !noCoverage && mask.fullRunStart && mask.fullRunEnd &&
                    mask.fullRunStart->size() == static_cast<std::size_t>(mask.mask->height()) &&
                    mask.fullRunEnd->size() == static_cast<std::size_t>(mask.mask->height()) &&
                    (aligned || (maskInv.b == 0 && maskInv.c == 0 && maskInv.a > 0));

  // Rounding the step can be off by half of 1/65536 per pixel, at most about 0.008 source pixels
  // after 1000 columns. Every row computes its start afresh, so the error does not build up from
  // row to row.
  const auto du = static_cast<std::int64_t>(std::llround(inv.a * kOne));
  const auto dv = static_cast<std::int64_t>(std::llround(inv.b * kOne));
  const auto mdu = static_cast<std::int64_t>(std::llround(maskInv.a * kOne));
  const auto mdv = static_cast<std::int64_t>(std::llround(maskInv.b * kOne));
  // Small regions (an island, a tap) are not worth waking the other threads for.
  const bool parallel = static_cast<std::int64_t>(region.width()) * region.height() > 32768;

  // Writes only to row y of the target and otherwise reads shared values that no longer change, so
  // rows may run in any order and on different threads.
  auto compositeRow = [&](int y) {
    std::uint8_t* out = target.data + static_cast<std::ptrdiff_t>(y) * target.stride;
    // Maps the pixel's centre, then subtracts half to count from texel centres. At twice the size,
    // target column 0 maps to 0.25 and so to position -0.25, which weighs column 0 by 192 of 256
    // and column -1 by the other 64.
    const CGPoint start = inv.apply(CGPoint{region.x0 + 0.5, y + 0.5});
    const std::int64_t u0 = std::llround((start.x - 0.5) * kOne), v0 = std::llround((start.y - 0.5) * kOne);
    RowSampler row{&sampler};
    const bool rowFast = sourceRowsStay && row.prepare(v0);

    std::int64_t mu0 = 0, mv0 = 0;
    const std::uint8_t* maskRow = nullptr;
    int fullFrom = region.x0, fullTo = region.x0;  // target columns known to have full coverage
    if (masked && aligned) {
      const int my = y - mdy;
      if (my >= 0 && my < mask.mask->height()) {
        maskRow = mask.mask->row(my);
        if (runs) {
          fullFrom = std::clamp((*mask.fullRunStart)[my] + mdx, region.x0, region.x1);
          fullTo = std::clamp((*mask.fullRunEnd)[my] + mdx, fullFrom, region.x1);
        }
      } else if (!knockout) {
        // In knockout mode the row goes on with maskRow null, which the loop reads as coverage 0
        // and therefore draws.
        return;  // no coverage on this row
      }
    } else if (masked && !noCoverage) {
      const CGPoint m = maskInv.apply(CGPoint{region.x0 + 0.5, y + 0.5});
      mu0 = std::llround((m.x - 0.5) * kOne), mv0 = std::llround((m.y - 0.5) * kOne);
      const std::int64_t my = mv0 >> 16;
      if (runs && my >= 0 && my + 1 < mask.mask->height()) {
        // Both mask rows must be full at both columns a sample reads.
        const auto r = static_cast<std::size_t>(my);
        const std::int64_t a = std::max((*mask.fullRunStart)[r], (*mask.fullRunStart)[r + 1]);
        const std::int64_t b = std::min((*mask.fullRunEnd)[r], (*mask.fullRunEnd)[r + 1]) - 1;
        if (b > a) {
          fullFrom = firstReaching(mu0, mdu, a << 16, region.x0, region.x1);
          fullTo = std::max(fullFrom, firstReaching(mu0, mdu, b << 16, region.x0, region.x1));
        }
      }
    }

    // A whole-pixel move composites straight from the source rows over the stretches known to need it in full.
    if (exact && (!masked || (knockout && runs && aligned && maskRow))) {
      const int sy = y - sdy;
      // The source's own extent in target columns. A padded source fails the test below, since it
      // must also fill the columns beyond that extent.
      const int from = std::max(region.x0, sdx), to = std::min<std::int64_t>(region.x1, sdx + sampler.width);
      if (sy >= 0 && sy < sampler.height && from < to && !sampler.pad) {
        const std::uint8_t* src = sampler.data + static_cast<std::ptrdiff_t>(sy) * sampler.stride;
        auto composite = [&](int a, int b) {
          a = std::max(a, from), b = std::min(b, to);
          if (a < b) overRow(out + static_cast<std::ptrdiff_t>(a) * 4, src + static_cast<std::ptrdiff_t>(a - sdx) * 4, b - a, source.opaque);
        };
        if (!masked) {
          composite(region.x0, region.x1);
        } else if (fullTo > fullFrom) {
          // The fully covered stretch is what the knockout removes, so only the parts to its left
          // and right are drawn.
          composite(region.x0, fullFrom);
          composite(fullTo, region.x1);
        } else {
          composite(region.x0, region.x1);
        }
        return;
      }
      if (!masked && (sy < 0 || sy >= sampler.height) && !sampler.pad) return;
    }

    // Opaque content over a stretch that needs no mask is sampled a row at a time; the loop below skips it.
    int runFrom = region.x1, runTo = region.x1;
    // Knockout is left out because its full stretch is the part not to draw. A whole-pixel move
    // needs no blending, and the run samplers need one source row pair and a position that moves
    // rightwards.
    if (rowFast && source.opaque && !exact && !knockout && dv == 0 && du > 0) {
      // Narrowed to the columns whose two samples lie inside the source.
      int from = masked ? fullFrom : region.x0, to = masked ? fullTo : region.x1;
      if (to > from) {
        const std::int64_t uStart = u0 + static_cast<std::int64_t>(from - region.x0) * du;
        const int inside = firstReaching(uStart, du, 0, from, to);
        // The end is found before `from` changes, because uStart is the position of the old
        // `from`. The limit is width − 1 since a sample also reads the next column: with 100
        // columns, positions below 99 read no further than column 99.
        to = firstReaching(uStart, du, static_cast<std::int64_t>(sampler.width - 1) << 16, from, to);
        from = inside;
      }
      const std::int64_t uFrom = u0 + static_cast<std::int64_t>(from - region.x0) * du;
      const std::int64_t uLast = uFrom + static_cast<std::int64_t>(to - 1 - from) * du;
      if (to > from && uFrom >= 0 && (uLast >> 16) + 1 < sampler.width) {
        // One buffer per thread, kept between rows, so most rows need no new allocation and
        // threads never share it.
        thread_local std::vector<std::uint16_t> columns;
        const int firstColumn = static_cast<int>(uFrom >> 16), lastColumn = static_cast<int>(uLast >> 16) + 1;
#ifdef TARNWICK_HAS_AVX2_KERNELS
        // These limits keep the AVX2 version's 32-bit positions in range: 32000 columns times
        // 65536 is below 2^31, and a step under 2^28 is less than 4096 source columns per pixel.
        // Other runs take the SSE version, which steps in 64 bits and gives the same pixels.
        if (cpuHasAVX2() && lastColumn - firstColumn < 32000 && du < (std::int64_t{1} << 28)) {
          sampleOpaqueRunAVX2(row, uFrom, du, to - from, firstColumn, lastColumn,
                              out + static_cast<std::ptrdiff_t>(from) * 4, columns);
        } else
#endif
        {
          sampleOpaqueRun(row, uFrom, du, to - from, firstColumn, lastColumn,
                          out + static_cast<std::ptrdiff_t>(from) * 4, columns);
        }
        runFrom = from, runTo = to;
      }
    }

    std::int64_t u = u0, v = v0, mu = mu0, mv = mv0;
    // The positions advance in the loop header so that `continue` moves them too; a skipped pixel
    // must still count as a step.
    for (int x = region.x0; x < region.x1; ++x, u += du, v += dv, mu += mdu, mv += mdv) {
      if (x == runFrom) {
        // For a run from 10 to 20 the skip is 9, which puts x at 19, and the header then moves it
        // to 20 with all four positions in step.
        const int skip = runTo - 1 - x;  // the loop's own step adds the last one
        x += skip, u += skip * du, v += skip * dv, mu += skip * mdu, mv += skip * mdv;
        continue;
      }
      std::uint32_t coverage = 255;
      if (masked) {
        if (x >= fullFrom && x < fullTo) {
          if (knockout) {
            const int skip = fullTo - 1 - x;  // the loop's own step adds the last one
            x += skip, u += skip * du, v += skip * dv, mu += skip * mdu, mv += skip * mdv;
            continue;
          }
        } else if (aligned) {
          const int mx = x - mdx;
          coverage = (maskRow && mx >= 0 && mx < mask.mask->width()) ? maskRow[mx] : 0;
        } else if (!noCoverage) {
          coverage = maskSampler.sample(mu, mv);
        } else {
          coverage = 0;
        }
        // A knockout has no soft edge: only coverage 255 removes a pixel, and one with coverage
        // 200 is drawn at full strength.
        if (knockout) {
          if (coverage == 255) continue;
          coverage = 255;
        } else if (coverage == 0) {
          continue;
        }
      }
      __m128i s;
      if (exact) {
        const std::uint32_t p = sampler.texel(x - sdx, y - sdy);
        s = _mm_unpacklo_epi8(_mm_or_si128(_mm_cvtsi32_si128(static_cast<int>(p)), sampler.alphaOr),
                              _mm_setzero_si128());
      } else {
        s = rowFast ? row.sample(u) : sampler.sample(u, v);
      }
      // Colour is premultiplied, so all four channels, alpha included, shrink by the same factor.
      // Coverage 128 turns an alpha of 255 into 255 · 129 >> 8 = 128.
      if (coverage != 255) s = _mm_srli_epi16(_mm_mullo_epi16(s, _mm_set1_epi16(short(to256(coverage)))), 8);
      over(out + static_cast<std::ptrdiff_t>(x) * 4, s);
    }
  };
  if (parallel) {
    parallel::forEach(region.height(), 0, [&](int i) { compositeRow(region.y0 + i); });
  } else {
    for (int y = region.y0; y < region.y1; ++y) compositeRow(y);
  }
}

// Overwrites the area common to both top-left corners, alpha included, without blending. The rows
// go through memcpy on several threads, so the two views must not overlap.
void copyPixels(PixelsView target, ConstPixelsView source) {
  const int rows = std::min(target.height, source.height);
  // A negative width becomes 0 before the conversion to an unsigned size, where it would turn into
  // a huge byte count.
  const std::size_t bytes = static_cast<std::size_t>(std::max(0, std::min(target.width, source.width))) * 4;
  if (rows <= 0 || bytes == 0) return;
  parallel::forEach(rows, 0, [&](int y) {
    std::memcpy(target.data + static_cast<std::ptrdiff_t>(y) * target.stride,
                source.data + static_cast<std::ptrdiff_t>(y) * source.stride, bytes);
  });
}

}  // namespace tarnwick::image
