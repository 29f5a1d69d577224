/*
 * Turns BGRA pixels into three planes, one luma byte per pixel and one byte of each chroma per 2 x
 * 2 block. The two entry points at the end hand ranges of row pairs to convertRowPairs, which runs
 * the row kernels and extends a source smaller than the target by its last column and row; a
 * larger source is cropped, never scaled. A pair of rows is the smallest unit of work, because
 * both rows feed one chroma row. Vector and scalar kernels must agree byte for byte, since a
 * single row can pass through several of them. Alpha is ignored throughout.
 */
#include "platform/image/yuv_conversion.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

#include "platform/image/pixel_kernel.h"
#include "platform/util/parallel_for.h"

namespace tarnwick::image {

namespace {

// BT.709 in 15-bit fixed point, scaled to the limited range (219 steps of luma, 224 of chroma). Each chroma row sums
// to zero, so that every grey has a chroma of exactly 128.
constexpr int kYR = 5983, kYG = 20127, kYB = 2032;
// Green is derived from the other two weights, giving -11094 here and -13072 below, so rounding
// cannot upset the zero sum. Every weight has to fit a signed 16-bit lane, as the vector kernels
// multiply them in that form.
constexpr int kUR = -3298, kUB = 14392, kUG = -(kUR + kUB);
constexpr int kVR = 14392, kVB = -1320, kVG = -(kVR + kVB);
// The black level of 16 plus one half, so that the right shift rounds to nearest. Black gives
// 540672 >> 15 = 16; white gives (255 * 28142 + 540672) >> 15 = 235.
constexpr int kLumaOffset = (16 << 15) + (1 << 14);
constexpr int kChromaOffset = (128 << 17) + (1 << 16);  // chroma of four summed pixels: two bits more

// The result stays within 16 to 235 for any byte inputs, so the narrowing cast loses nothing.
inline std::uint8_t luma(int r, int g, int b) {
  return static_cast<std::uint8_t>((kYR * r + kYG * g + kYB * b + kLumaOffset) >> 15);
}

// r, g, b: sums over a 2 x 2 block.
inline std::uint8_t chromaBlue(int r, int g, int b) {
  // The shift by 17 removes the 15 fraction bits and divides the four-pixel sum by 4, rounding
  // only once. A pure blue block, b = 1020, gives (14679840 + 16842752) >> 17 = 240; a yellow one,
  // r = g = 1020, gives 16. The offset therefore keeps the sum positive before the shift.
  return static_cast<std::uint8_t>((kUR * r + kUG * g + kUB * b + kChromaOffset) >> 17);
}
inline std::uint8_t chromaRed(int r, int g, int b) {
  return static_cast<std::uint8_t>((kVR * r + kVG * g + kVB * b + kChromaOffset) >> 17);
}

// [a0 + a1, a2 + a3, b0 + b1, b2 + b3]
inline __m128i pairSums(__m128i a, __m128i b) {
  // The casts to float only reinterpret bits; they give access to a shuffle that picks lanes from
  // two registers, and no float arithmetic takes place.
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Eight pixels at a time with the same integer arithmetic as the scalar form, so that both give the same bytes.
TARNWICK_PIXEL_KERNEL void lumaRow(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, int count) {
  const __m128i zero = _mm_setzero_si128();
  // Weights follow the byte order B, G, R, A, with 0 cancelling alpha. The multiply-add leaves two
  // partial sums per pixel, B with G and R with alpha, which pairSums then joins into one.
  const __m128i weights = _mm_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
  const __m128i offset = _mm_set1_epi32(kLumaOffset);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m128i p0 = load(in + x * 4), p1 = load(in + x * 4 + 16);
    const __m128i low = pairSums(_mm_madd_epi16(_mm_unpacklo_epi8(p0, zero), weights),
                                 _mm_madd_epi16(_mm_unpackhi_epi8(p0, zero), weights));
    const __m128i high = pairSums(_mm_madd_epi16(_mm_unpacklo_epi8(p1, zero), weights),
                                  _mm_madd_epi16(_mm_unpackhi_epi8(p1, zero), weights));
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, offset), 15),
                                          _mm_srai_epi32(_mm_add_epi32(high, offset), 15));
    // Writes exactly eight bytes, so the output never runs past count. The saturating packs change
    // nothing, as each value already lies within 16 to 235.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
  for (; x < count; ++x) {
    const std::uint8_t* p = in + x * 4;
    out[x] = luma(p[2], p[1], p[0]);
  }
}

// Four 2 x 2 blocks at a time, as lumaRow.
TARNWICK_PIXEL_KERNEL void chromaRow(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom,
                                     std::uint8_t* __restrict u, std::uint8_t* __restrict v, int pairs) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i blueWeights = _mm_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
  const __m128i redWeights = _mm_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
  const __m128i offset = _mm_set1_epi32(kChromaOffset);
  int x = 0;
  for (; x + 4 <= pairs; x += 4) {
    const __m128i t0 = load(top + x * 8), t1 = load(top + x * 8 + 16);
    const __m128i b0 = load(bottom + x * 8), b1 = load(bottom + x * 8 + 16);
    // Columns summed over the two rows, as 16-bit channels: two pixels per register.
    const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(t0, zero), _mm_unpacklo_epi8(b0, zero));
    const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(t0, zero), _mm_unpackhi_epi8(b0, zero));
    const __m128i s2 = _mm_add_epi16(_mm_unpacklo_epi8(t1, zero), _mm_unpacklo_epi8(b1, zero));
    const __m128i s3 = _mm_add_epi16(_mm_unpackhi_epi8(t1, zero), _mm_unpackhi_epi8(b1, zero));
    // The first pairSums completes each pixel's weighted sum and the second adds horizontal
    // neighbours, leaving four block sums in order. Weighting after the two rows are added is
    // exact, because a column sum of at most 510 still fits its 16-bit lane.
    auto blocks = [&](__m128i weights) {
      const __m128i pixels01 = pairSums(_mm_madd_epi16(s0, weights), _mm_madd_epi16(s1, weights));
      const __m128i pixels23 = pairSums(_mm_madd_epi16(s2, weights), _mm_madd_epi16(s3, weights));
      return _mm_srai_epi32(_mm_add_epi32(pairSums(pixels01, pixels23), offset), 17);
    };
    // Blue chroma takes the low four words and red the high four, so after packing bytes 0-3
    // belong to u and bytes 4-7 to v.
    const __m128i words = _mm_packs_epi32(blocks(blueWeights), blocks(redWeights));
    const __m128i bytes = _mm_packus_epi16(words, words);
    const int blue = _mm_cvtsi128_si32(bytes), red = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
    std::memcpy(u + x, &blue, 4);
    std::memcpy(v + x, &red, 4);
  }
  for (; x < pairs; ++x) {
    const std::uint8_t* a = top + x * 8;
    const std::uint8_t* c = bottom + x * 8;
    // Offsets 0 and 4 are the same channel of two neighbouring pixels, as a pixel is four bytes.
    const int b = a[0] + a[4] + c[0] + c[4];
    const int g = a[1] + a[5] + c[1] + c[5];
    const int r = a[2] + a[6] + c[2] + c[6];
    u[x] = chromaBlue(r, g, b);
    v[x] = chromaRed(r, g, b);
  }
}

#ifdef TARNWICK_HAS_AVX2_KERNELS
// lumaRow and chromaRow with the same integer arithmetic, twice as many pixels a step. Sums of neighbouring 32-bit
// lanes come out of _mm256_hadd_epi32 interleaved by 128-bit lane; one permute puts them back in pixel order.
TARNWICK_AVX2 inline __m256i pixels16(const std::uint8_t* p) {
  // Reads 16 bytes, four pixels, and widens them in order across both 128-bit lanes, which
  // unpacking a 256-bit register would not do.
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TARNWICK_AVX2 void lumaRowAVX2(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, int count) {
  const __m256i weights = _mm256_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
  const __m256i offset = _mm256_set1_epi32(kLumaOffset);
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    const std::uint8_t* p = in + x * 4;
    // Lanes of the sums: pixels [0 1 4 5 | 2 3 6 7] and [8 9 12 13 | 10 11 14 15].
    const __m256i first = _mm256_hadd_epi32(_mm256_madd_epi16(pixels16(p), weights),
                                            _mm256_madd_epi16(pixels16(p + 16), weights));
    const __m256i second = _mm256_hadd_epi32(_mm256_madd_epi16(pixels16(p + 32), weights),
                                             _mm256_madd_epi16(pixels16(p + 48), weights));
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_srai_epi32(_mm256_add_epi32(first, offset), 15), order);
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_srai_epi32(_mm256_add_epi32(second, offset), 15), order);
    // a: pixels 0-7, b: 8-15; packing works per 128-bit lane, so the lanes are put side by side first.
    const __m256i words =
        _mm256_packs_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31));
    const __m256i bytes = _mm256_packus_epi16(words, words);
    // Each 128-bit lane holds its eight bytes twice, so quadwords 0 and 2 are the ones to keep;
    // 0x08 moves them side by side into the low half.
    const __m256i ordered = _mm256_permute4x64_epi64(bytes, 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(ordered));
  }
  // The narrower kernel finishes the row: with count = 29, 16 pixels are done here, then 8 in its
  // vector loop and 5 in its scalar loop.
  lumaRow(in + x * 4, out + x, count - x);
}

TARNWICK_AVX2 void chromaRowAVX2(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom,
                                 std::uint8_t* __restrict u, std::uint8_t* __restrict v, int pairs) {
  const __m256i blueWeights =
      _mm256_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
  const __m256i redWeights =
      _mm256_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
  const __m256i offset = _mm256_set1_epi32(kChromaOffset);
  // Undoes the lane order of the block sums: taking lanes 0, 4, 1, 5 and so on from [0 2 4 6 | 1 3
  // 5 7] yields blocks 0 to 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 8 <= pairs; x += 8) {
    // Sixteen pixels of each row, summed over the rows: four pixels per register, in order.
    __m256i s[4];
    for (int k = 0; k < 4; ++k)
      s[k] = _mm256_add_epi16(pixels16(top + x * 8 + k * 16), pixels16(bottom + x * 8 + k * 16));
    // Per pixel sums, then per block: two rounds of pairing leave the blocks in lanes [0 2 4 6 | 1 3 5 7].
    const __m256i blue = _mm256_hadd_epi32(
        _mm256_hadd_epi32(_mm256_madd_epi16(s[0], blueWeights), _mm256_madd_epi16(s[1], blueWeights)),
        _mm256_hadd_epi32(_mm256_madd_epi16(s[2], blueWeights), _mm256_madd_epi16(s[3], blueWeights)));
    const __m256i red = _mm256_hadd_epi32(
        _mm256_hadd_epi32(_mm256_madd_epi16(s[0], redWeights), _mm256_madd_epi16(s[1], redWeights)),
        _mm256_hadd_epi32(_mm256_madd_epi16(s[2], redWeights), _mm256_madd_epi16(s[3], redWeights)));
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_srai_epi32(_mm256_add_epi32(blue, offset), 17), order);
    const __m256i r = _mm256_permutevar8x32_epi32(_mm256_srai_epi32(_mm256_add_epi32(red, offset), 17), order);
    // Pairing the low halves of b and r, then their high halves, makes the lane-wise pack put all
    // eight blue values in the lower lane and all eight red in the upper.
    const __m256i words =
        _mm256_packs_epi32(_mm256_permute2x128_si256(b, r, 0x20), _mm256_permute2x128_si256(b, r, 0x31));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x), _mm_srli_si128(_mm256_castsi256_si128(bytes), 8));
  }
  chromaRow(top + x * 8, bottom + x * 8, u + x, v + x, pairs - x);
}
#endif

// Writes what the kernels produce for black pixels: luma 16 and both chromas 128.
void fillBlack(const YUV420View& target) {
  for (int y = 0; y < target.height; ++y) std::memset(target.planes[0] + y * target.strides[0], 16, target.width);
  for (int y = 0; y < target.height / 2; ++y) {
    std::memset(target.planes[1] + y * target.strides[1], 128, target.width / 2);
    std::memset(target.planes[2] + y * target.strides[2], 128, target.width / 2);
  }
}

// Target row pairs [firstPair, lastPair) from a non-empty source.
void convertRowPairs(ConstPixelsView source, const YUV420View& target, int firstPair, int lastPair) {
  const int columns = std::min(target.width, source.width);
  // Pairs of columns that lie wholly inside the source; the rest repeat its last column.
  const int innerPairs = columns / 2;
  // Rows below the source repeat its last one. With a source height of 5, pair 2 reads row 4
  // twice. A height of 0 would give index -1, hence the need for a non-empty source.
  auto sourceRow = [&](int y) {
    return source.data + static_cast<std::ptrdiff_t>(std::min(y, source.height - 1)) * source.stride;
  };
  for (int pair = firstPair; pair < lastPair; ++pair) {
    const std::uint8_t* rows[2] = {sourceRow(pair * 2), sourceRow(pair * 2 + 1)};
    for (int k = 0; k < 2; ++k) {
      std::uint8_t* out = target.planes[0] + static_cast<std::ptrdiff_t>(pair * 2 + k) * target.strides[0];
#ifdef TARNWICK_HAS_AVX2_KERNELS
      // Checked at run time on top of the build-time switch; the choice affects speed only, not
      // the bytes written.
      if (cpuHasAVX2()) {
        lumaRowAVX2(rows[k], out, columns);
      } else
#endif
      {
        lumaRow(rows[k], out, columns);
      }
      // Fills the luma to the right of a narrower source with the value of its last pixel in this
      // row.
      if (columns < target.width) {
        const std::uint8_t* edge = rows[k] + static_cast<std::ptrdiff_t>(source.width - 1) * 4;
        std::memset(out + columns, luma(edge[2], edge[1], edge[0]), static_cast<std::size_t>(target.width - columns));
      }
    }
    std::uint8_t* u = target.planes[1] + static_cast<std::ptrdiff_t>(pair) * target.strides[1];
    std::uint8_t* v = target.planes[2] + static_cast<std::ptrdiff_t>(pair) * target.strides[2];
#ifdef TARNWICK_HAS_AVX2_KERNELS
    if (cpuHasAVX2()) {
      chromaRowAVX2(rows[0], rows[1], u, v, innerPairs);
    } else
#endif
    {
      chromaRow(rows[0], rows[1], u, v, innerPairs);
    }
    // Covers the block that straddles the source's right edge and those beyond it. With a source
    // width of 5 and a target width of 8, innerPairs is 2; block 2 reads columns 4 and 4, and so
    // does block 3.
    for (int x = innerPairs; x < target.width / 2; ++x) {
      int b = 0, g = 0, r = 0;
      for (const std::uint8_t* row : rows) {
        for (int column : {x * 2, x * 2 + 1}) {
          const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(std::min(column, source.width - 1)) * 4;
          b += p[0], g += p[1], r += p[2];
        }
      }
      u[x] = chromaBlue(r, g, b);
      v[x] = chromaRed(r, g, b);
    }
  }
}

bool isEmpty(ConstPixelsView source) { return source.width <= 0 || source.height <= 0 || !source.data; }

}  // namespace

// An empty source paints the whole target black. Otherwise row pairs are converted in parallel,
// which needs no locking because each pair writes its own two luma rows and one row in each chroma
// plane.
void convertToYUV420(ConstPixelsView source, const YUV420View& target) {
  if (target.width <= 0 || target.height <= 0) return;
  if (isEmpty(source)) return fillBlack(target);
  parallel::forChunks(target.height / 2, 8, [&](int first, int last, int) {
    convertRowPairs(source, target, first, last);
  });
}

// Converts one band on the calling thread and, unlike convertToYUV420, leaves the target untouched
// when the source is empty. Both bounds are halved rounding down, so bands that share a bound
// neither repeat nor skip a pair: [0, 5) and [5, 10) become pairs [0, 2) and [2, 5).
void convertRowsToYUV420(ConstPixelsView source, const YUV420View& target, int firstRow, int lastRow) {
  if (target.width <= 0 || target.height <= 0 || isEmpty(source)) return;
  convertRowPairs(source, target, std::max(firstRow, 0) / 2, std::min(lastRow, target.height) / 2);
}

}  // namespace tarnwick::image
