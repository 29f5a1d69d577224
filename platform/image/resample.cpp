#include "platform/image/resample.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/image/pixel_kernel.h"
#include "platform/util/parallel_for.h"

namespace tarnwick::image {
namespace {

constexpr std::int64_t kWeightOne = 65536;  // a target pixel's whole footprint

// The source pixels (first, count) one target pixel reads along an axis, with their weights in `weights`.
struct Taps {
  std::vector<std::int32_t> first, count, offset;
  std::vector<std::uint32_t> weights;
};

// Target pixel t covers [t, t + 1), which is [(t − shift)·k, (t + 1 − shift)·k) in the source, k = 1 / scale ≥ 1.
Taps tapsFor(int targetLength, int sourceLength, double scale, double shift, ResampleEdge edge) {
  Taps taps;
  taps.first.resize(targetLength), taps.count.resize(targetLength), taps.offset.resize(targetLength);
  const double k = 1 / scale;
  for (int t = 0; t < targetLength; ++t) {
    double s0 = (t - shift) * k, s1 = (t + 1 - shift) * k;
    if (edge == ResampleEdge::pad) {
      // Whatever lies beyond an edge reads the edge pixel: move the footprint inside, keeping its width.
      if (s1 > sourceLength) s0 -= s1 - sourceLength, s1 = sourceLength;
      if (s0 < 0) s1 += -s0, s0 = 0;
      s1 = std::min<double>(s1, sourceLength);
    }
    const double c0 = std::clamp<double>(s0, 0, sourceLength), c1 = std::clamp<double>(s1, 0, sourceLength);
    taps.offset[t] = static_cast<std::int32_t>(taps.weights.size());
    if (!(c1 > c0)) {
      taps.first[t] = 0, taps.count[t] = 0;
      continue;
    }
    const int i0 = static_cast<int>(std::floor(c0)), i1 = std::min(static_cast<int>(std::ceil(c1)), sourceLength);
    taps.first[t] = i0, taps.count[t] = i1 - i0;
    // Weights by overlap; rounding leftovers go to the largest so a fully covered pixel sums to exactly one.
    // Padded, every pixel is fully covered, even one whose footprint is wider than the whole source.
    const double norm = edge == ResampleEdge::pad ? c1 - c0 : k;
    const std::int64_t total = std::llround((c1 - c0) / norm * kWeightOne);
    std::int64_t sum = 0;
    std::size_t largest = taps.weights.size();
    for (int i = i0; i < i1; ++i) {
      const double overlap = std::min<double>(i + 1, c1) - std::max<double>(i, c0);
      const auto w = static_cast<std::uint32_t>(std::llround(overlap / norm * kWeightOne));
      if (w > (largest < taps.weights.size() ? taps.weights[largest] : 0)) largest = taps.weights.size();
      taps.weights.push_back(w);
      sum += w;
    }
    if (largest < taps.weights.size())
      taps.weights[largest] = static_cast<std::uint32_t>(std::max<std::int64_t>(0, taps.weights[largest] + total - sum));
  }
  return taps;
}

// Target rows [first, last): the source rows each covers are summed first (whole rows, a loop the compiler
// vectorises, kept at 8 extra bits), then each target pixel sums its columns of that one row.
TARNWICK_PIXEL_KERNEL
void resampleRows(PixelsView target, ConstPixelsView source, const Taps& rows, const Taps& columns,
                  const std::vector<float>& columnWeights, int columnFrom, std::size_t spanValues, int first,
                  int last) {
  std::vector<std::uint32_t> sum(spanValues);
  std::vector<std::uint16_t> rowSum(spanValues);
  for (int y = first; y < last; ++y) {
    std::fill(sum.begin(), sum.end(), 0u);
    const std::uint32_t* w = rows.weights.data() + rows.offset[y];
    for (int i = 0; i < rows.count[y]; ++i) {
      const std::uint8_t* in =
          source.data + static_cast<std::ptrdiff_t>(rows.first[y] + i) * source.stride + columnFrom * 4;
      const std::uint32_t weight = w[i];
      for (std::size_t v = 0; v < spanValues; ++v) sum[v] += weight * in[v];
    }
    for (std::size_t v = 0; v < spanValues; ++v) rowSum[v] = static_cast<std::uint16_t>((sum[v] + 128) >> 8);

    // Four channels at a time in single precision: sums stay below 65536, well inside its exact range.
    std::uint8_t* out = target.data + static_cast<std::ptrdiff_t>(y) * target.stride;
    const __m128i zero = _mm_setzero_si128();
    for (int x = 0; x < target.width; ++x, out += 4) {
      __m128 acc = _mm_setzero_ps();
      const std::uint16_t* p = rowSum.data() + static_cast<std::ptrdiff_t>(columns.first[x] - columnFrom) * 4;
      const float* cw = columnWeights.data() + columns.offset[x];
      for (int i = 0; i < columns.count[x]; ++i, p += 4) {
        const __m128i values = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_cvtepi32_ps(values), _mm_set1_ps(cw[i])));
      }
      const __m128i rounded = _mm_cvtps_epi32(_mm_mul_ps(acc, _mm_set1_ps(1.0f / 256)));
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rounded, zero), zero);
      const auto pixel = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
      std::memcpy(out, &pixel, 4);
    }
  }
}

}  // namespace

bool resampleArea(PixelsView target, ConstPixelsView source, const CGAffineTransform& toTarget, ResampleEdge edge) {
  const double sx = toTarget.a, sy = toTarget.d;
  if (toTarget.b != 0 || toTarget.c != 0 || !(sx > 0 && sx <= 1) || !(sy > 0 && sy <= 1) ||
      !std::isfinite(toTarget.tx) || !std::isfinite(toTarget.ty) || std::abs(toTarget.tx) > 1e9 ||
      std::abs(toTarget.ty) > 1e9)
    return false;
  if (target.width <= 0 || target.height <= 0 || !target.data) return true;
  if (source.width <= 0 || source.height <= 0 || !source.data) {
    for (int y = 0; y < target.height; ++y)
      std::fill_n(target.data + static_cast<std::ptrdiff_t>(y) * target.stride, target.width * 4, std::uint8_t{0});
    return true;
  }
  const Taps columns = tapsFor(target.width, source.width, sx, toTarget.tx, edge);
  const Taps rows = tapsFor(target.height, source.height, sy, toTarget.ty, edge);
  std::vector<float> columnWeights(columns.weights.size());
  for (std::size_t i = 0; i < columnWeights.size(); ++i) columnWeights[i] = columns.weights[i] * (1.0f / kWeightOne);

  int columnFrom = source.width, columnTo = 0;
  for (int t = 0; t < target.width; ++t)
    if (columns.count[t] > 0)
      columnFrom = std::min(columnFrom, columns.first[t]), columnTo = std::max(columnTo, columns.first[t] + columns.count[t]);
  const std::size_t spanValues = static_cast<std::size_t>(std::max(columnTo - columnFrom, 0)) * 4;
  parallel::forChunks(target.height, 0, [&](int first, int last, int) {
    resampleRows(target, source, rows, columns, columnWeights, columnFrom, spanValues, first, last);
  });
  return true;
}

}  // namespace tarnwick::image
