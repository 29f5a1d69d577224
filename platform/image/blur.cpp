#include "platform/image/blur.h"


#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "platform/image/pixel_kernel.h"
#include "platform/util/parallel_for.h"

namespace tarnwick::image {
namespace {

// The extended box B = (1 − α)·Box(l) + α·Box(l + 1), Box(m) being 2m + 1 ones. B³ expands into four products of
// plain boxes, Box(l)^a·Box(l+1)^b with a + b = 3, and each plain box is a difference of a running sum:
// Box(m) f = D_m S f with D_m g(i) = g(i + m) − g(i − m − 1). So B³ f = Σ weight_ab · (D_l^a D_{l+1}^b) S³ f, where
// each bracket is a handful of integer taps on the third running sum S³: exact in 64-bit integers.
struct Kernel {
  // Each tap adds (+1) or subtracts (−1) one value of S³; a coefficient of 3 is three taps, so the inner loops are
  // plain integer additions.
  struct Tap {
    int offset;
    int sign;
  };
  std::vector<Tap> taps[4];  // for (a, b) = (3, 0), (2, 1), (1, 2), (0, 3)
  double weight[4] = {};    // binomial · (1 − α)^a · α^b / N³
  int minOffset = 0, maxOffset = 0;
};

Kernel kernelForSigma(double sigma) {
  const double v = sigma * sigma / 3.0;  // variance of one of the three boxes
  const int l = static_cast<int>(std::floor((std::sqrt(1.0 + 12.0 * v) - 1.0) / 2.0));
  const double dl = l;
  double alpha = (2 * dl + 1) * (v - dl * (dl + 1) / 3.0) / (2.0 * ((dl + 1) * (dl + 1) - v));
  alpha = std::clamp(alpha, 0.0, 1.0);
  const double norm = 2 * dl + 1 + 2 * alpha;
  const double n3 = norm * norm * norm;
  Kernel k;
  const double binomial[4] = {1, 3, 3, 1};
  for (int b = 0; b < 4; ++b) {
    const int a = 3 - b;
    std::map<int, int> taps{{0, 1}};
    auto apply = [&taps](int m) {
      std::map<int, int> next;
      for (const auto& [o, c] : taps) next[o + m] += c, next[o - m - 1] -= c;
      taps.swap(next);
    };
    for (int i = 0; i < a; ++i) apply(l);
    for (int i = 0; i < b; ++i) apply(l + 1);
    for (const auto& [o, c] : taps)
      for (int r = 0; r < std::abs(c); ++r) k.taps[b].push_back({o, c > 0 ? 1 : -1});
    k.weight[b] = binomial[b] * std::pow(1 - alpha, a) * std::pow(alpha, b) / n3;
  }
  k.minOffset = -3 * (l + 2);
  k.maxOffset = 3 * (l + 1);
  return k;
}

inline std::uint8_t toByte(double v) {
  const double r = v + 0.5;
  return r <= 0 ? 0 : r >= 255 ? 255 : static_cast<std::uint8_t>(r);
}

constexpr int kLanes = 64;

// Blurs `lanes` (at most kLanes) independent lines of `n` samples at once: lane k of sample i is read through
// `load(i, k)`, and `store(i, values)` receives the blurred lanes of sample i. `table` holds the third running sum
// over the line extended by the kernel's reach on both sides, (n + reach) · kLanes values. Unsigned arithmetic may
// wrap: each result is a small integer combination whose true value fits, so it comes out exact all the same.
template <typename Load, typename Store>
void blurLines(int n, int lanes, const Kernel& kernel, BlurEdge edge, std::uint64_t* table, Load load, Store store) {
  std::uint64_t s1[kLanes] = {}, s2[kLanes] = {}, s3[kLanes] = {};
  std::uint64_t first[kLanes] = {}, last[kLanes] = {};
  if (edge == BlurEdge::clamp) {
    for (int k = 0; k < lanes; ++k) first[k] = load(0, k), last[k] = load(n - 1, k);
  }
  const int extended = n + kernel.maxOffset - kernel.minOffset;
  std::uint64_t* row = table;
  auto accumulate = [&](const std::uint64_t* v) {
    for (int k = 0; k < kLanes; ++k) s1[k] += v[k], s2[k] += s1[k], s3[k] += s2[k], row[k] = s3[k];
    row += kLanes;
  };
  // Running sums may start anywhere: the differences below cancel any polynomial of degree two or less.
  for (int j = kernel.minOffset; j < 0; ++j) accumulate(first);
  std::uint64_t v[kLanes] = {};
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < lanes; ++k) v[k] = load(j, k);
    accumulate(v);
  }
  for (int j = n; j < extended + kernel.minOffset; ++j) accumulate(last);

  double out[kLanes];
  for (int i = 0; i < n; ++i) {
    const std::uint64_t* base = table + static_cast<std::size_t>(i - kernel.minOffset) * kLanes;
    for (int k = 0; k < kLanes; ++k) out[k] = 0;
    for (int t = 0; t < 4; ++t) {
      if (kernel.weight[t] == 0) continue;
      std::uint64_t acc[kLanes] = {};
      for (const auto& tap : kernel.taps[t]) {
        const std::uint64_t* src = base + static_cast<std::ptrdiff_t>(tap.offset) * kLanes;
        if (tap.sign > 0) {
          for (int k = 0; k < kLanes; ++k) acc[k] += src[k];
        } else {
          for (int k = 0; k < kLanes; ++k) acc[k] -= src[k];
        }
      }
      const double w = kernel.weight[t];
      for (int k = 0; k < kLanes; ++k) out[k] += w * static_cast<double>(static_cast<std::int64_t>(acc[k]));
    }
    store(i, out);
  }
}

// Keeps each colour channel at or below alpha after rounding, as premultiplied pixels must be.
inline void storePixel(std::uint8_t* p, const double* v) {
  const std::uint8_t alpha = toByte(v[3]);
  p[0] = std::min(toByte(v[0]), alpha);
  p[1] = std::min(toByte(v[1]), alpha);
  p[2] = std::min(toByte(v[2]), alpha);
  p[3] = alpha;
}

std::size_t tableSize(int n, const Kernel& kernel) {
  return static_cast<std::size_t>(n + kernel.maxOffset - kernel.minOffset) * kLanes;
}

// Rows in bands of 16: the lanes are 16 rows × 4 channels, so both axes run the same wide inner loops.
void blurRows(Image& image, const Kernel& kernel, BlurEdge edge, BlurWorkspace& ws) {
  const int w = image.width(), h = image.height();
  const int bands = (h + 15) / 16;
  parallel::forChunks(bands, 0, [&](int first, int last, int slot) {
    auto& table = ws.forThread(slot);
    if (table.size() < tableSize(w, kernel)) table.resize(tableSize(w, kernel));
    for (int band = first; band < last; ++band) {
      const int y0 = band * 16;
      const int rows = std::min(16, h - y0);
      std::uint8_t* base = image.row(y0);
      const std::size_t stride = image.stride();
      blurLines(
          w, rows * 4, kernel, edge, table.data(),
          [base, stride](int i, int k) { return std::uint64_t{base[(k >> 2) * stride + i * 4 + (k & 3)]}; },
          [base, stride, rows](int i, const double* v) {
            for (int r = 0; r < rows; ++r) storePixel(base + r * stride + i * 4, v + r * 4);
          });
    }
  });
}

// Columns in strips of 16 pixels: the lanes are 16 pixels × 4 channels of one row.
void blurColumns(Image& image, const Kernel& kernel, BlurEdge edge, BlurWorkspace& ws) {
  const int w = image.width(), h = image.height();
  const int strips = (w + 15) / 16;
  parallel::forChunks(strips, 0, [&](int first, int last, int slot) {
    auto& table = ws.forThread(slot);
    if (table.size() < tableSize(h, kernel)) table.resize(tableSize(h, kernel));
    for (int s = first; s < last; ++s) {
      const int x0 = s * 16;
      const int lanes = std::min(16, w - x0) * 4;
      std::uint8_t* base = image.row(0) + x0 * 4;
      const std::size_t stride = image.stride();
      blurLines(
          h, lanes, kernel, edge, table.data(),
          [base, stride](int i, int k) { return std::uint64_t{base[i * stride + k]}; },
          [base, stride, lanes](int i, const double* v) {
            for (int k = 0; k < lanes; k += 4) storePixel(base + i * stride + k, v + k);
          });
    }
  });
}

// Box-averages blocks of fx × fy pixels (partial blocks at the right and bottom average what they hold).
void shrink(const Image& image, int fx, int fy, Image& out) {
  const int w = (image.width() + fx - 1) / fx, h = (image.height() + fy - 1) / fy;
  if (out.width() != w || out.height() != h) out = Image(w, h);
  parallel::forEach(h, 0, [&](int y) {
    const int y0 = y * fy, y1 = std::min(y0 + fy, image.height());
    std::uint8_t* d = out.row(y);
    int x = 0;
    if (fx == 2 && fy == 2 && y1 - y0 == 2) {
      // Whole 2 × 2 blocks, the common case, in a loop the compiler vectorises.
      const std::uint8_t* a = image.row(y0);
      const std::uint8_t* b = image.row(y0 + 1);
      const int whole = image.width() / 2;
      for (int i = 0; i < whole * 4; ++i) {
        const int k = (i / 4) * 8 + i % 4;
        d[i] = static_cast<std::uint8_t>((a[k] + a[k + 4] + b[k] + b[k + 4] + 2) >> 2);
      }
      x = whole;
    }
    for (; x < w; ++x) {
      const int x0 = x * fx, x1 = std::min(x0 + fx, image.width());
      unsigned sum[4] = {0, 0, 0, 0};
      for (int yy = y0; yy < y1; ++yy) {
        const std::uint8_t* p = image.row(yy) + x0 * 4;
        for (int xx = x0; xx < x1; ++xx, p += 4) sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
      }
      const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 4; ++c) d[x * 4 + c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  });
}

struct EnlargeTap {
  int left, right, weight;
};

// Small rows [first, last) widened to the full width, kept at 8 extra bits.
TARNWICK_PIXEL_KERNEL
void widenRows(const Image& small, const std::vector<EnlargeTap>& taps, std::uint16_t* widened, int first, int last) {
  const int w = static_cast<int>(taps.size());
  const std::size_t rowValues = static_cast<std::size_t>(w) * 4;
  for (int y = first; y < last; ++y) {
    const std::uint8_t* r = small.row(y);
    std::uint16_t* out = widened + rowValues * y;
    for (int x = 0; x < w; ++x, out += 4) {
      const EnlargeTap t = taps[x];
      for (int c = 0; c < 4; ++c)
        out[c] = static_cast<std::uint16_t>(r[t.left + c] * (256 - t.weight) + r[t.right + c] * t.weight);
    }
  }
}

// Output rows [first, last), each a straight blend of two widened rows, a loop the compiler vectorises.
TARNWICK_PIXEL_KERNEL
void blendWidenedRows(const std::uint16_t* widened, int sh, int fy, Image& image, int first, int last) {
  const std::size_t rowValues = static_cast<std::size_t>(image.width()) * 4;
  for (int y = first; y < last; ++y) {
    const double sy = std::clamp((y + 0.5) / fy - 0.5, 0.0, sh - 1.0);
    const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, sh - 1);
    const std::uint32_t wy = static_cast<std::uint32_t>((sy - y0) * 256 + 0.5);
    const std::uint16_t* top = widened + rowValues * y0;
    const std::uint16_t* bottom = widened + rowValues * y1;
    std::uint8_t* d = image.row(y);
    for (std::size_t i = 0; i < rowValues; ++i)
      d[i] = static_cast<std::uint8_t>((top[i] * (256 - wy) + bottom[i] * wy + 32768) >> 16);
  }
}

// Bilinear enlargement of `small` by (fx, fy) back over `image`, pixel centres aligned, edges held, in two passes:
// each small row is widened once, and every output row is then a blend of two widened rows.
void enlargeInto(const Image& small, int fx, int fy, Image& image) {
  const int w = image.width(), h = image.height();
  const int sw = small.width(), sh = small.height();
  std::vector<EnlargeTap> taps(static_cast<std::size_t>(w));
  for (int x = 0; x < w; ++x) {
    const double sx = std::clamp((x + 0.5) / fx - 0.5, 0.0, sw - 1.0);
    const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, sw - 1);
    taps[x] = {x0 * 4, x1 * 4, static_cast<int>((sx - x0) * 256 + 0.5)};
  }
  std::vector<std::uint16_t> widened(static_cast<std::size_t>(w) * 4 * sh);
  parallel::forChunks(sh, 0, [&](int first, int last, int) { widenRows(small, taps, widened.data(), first, last); });
  parallel::forChunks(h, 0, [&](int first, int last, int) {
    blendWidenedRows(widened.data(), sh, fy, image, first, last);
  });
}

// Radii from this many pixels on are blurred on a reduced copy: the result is smooth at that scale, so box
// averaging down and bilinear enlarging back lose nothing visible, and the work shrinks with the square of the
// reduction.
constexpr double kReduceFrom = 3.0;
constexpr double kReducedSigma = 1.5;

int reductionFor(double sigma) {
  return sigma >= kReduceFrom ? std::max(2, static_cast<int>(sigma / kReducedSigma)) : 1;
}

// The deviation left to blur after box averaging over f pixels, which already spreads by (f² − 1) / 12.
double reducedSigma(double sigma, int f) {
  if (f == 1) return sigma;
  return std::sqrt(std::max(sigma * sigma - (double(f) * f - 1) / 12.0, 0.25)) / f;
}

void blurDirect(Image& image, double sigmaX, double sigmaY, BlurEdge edge, BlurWorkspace& ws) {
  ws.reserveThreads(parallel::threadLimit());
  if (sigmaX > 0) blurRows(image, kernelForSigma(sigmaX), edge, ws);
  if (sigmaY > 0) blurColumns(image, kernelForSigma(sigmaY), edge, ws);
}

}  // namespace

Image boxReduce(const Image& image, int fx, int fy) {
  Image out;
  if (!image.empty()) shrink(image, std::max(fx, 1), std::max(fy, 1), out);
  return out;
}

double maximumBlurSigma(int width, int height) { return std::hypot(double(width), double(height)); }

int blurReduction(double sigma) { return reductionFor(sigma > 0 ? sigma : 0); }

void blurReducedInto(Image& reduced, int fx, int fy, double sigmaX, double sigmaY, BlurEdge edge, Image& target,
                     BlurWorkspace* workspace) {
  if (reduced.empty() || target.empty()) return;
  const double cap = maximumBlurSigma(target.width(), target.height());
  sigmaX = sigmaX > 0 ? std::min(sigmaX, cap) : 0;
  sigmaY = sigmaY > 0 ? std::min(sigmaY, cap) : 0;
  BlurWorkspace local;
  blurDirect(reduced, sigmaX > 0 ? reducedSigma(sigmaX, fx) : 0, sigmaY > 0 ? reducedSigma(sigmaY, fy) : 0, edge,
             workspace ? *workspace : local);
  enlargeInto(reduced, fx, fy, target);
}

void gaussianBlur(Image& image, double sigmaX, double sigmaY, BlurEdge edge, BlurWorkspace* workspace) {
  if (image.empty()) return;
  const double cap = maximumBlurSigma(image.width(), image.height());
  sigmaX = sigmaX > 0 ? std::min(sigmaX, cap) : 0;
  sigmaY = sigmaY > 0 ? std::min(sigmaY, cap) : 0;
  if (sigmaX == 0 && sigmaY == 0) return;
  BlurWorkspace local;
  BlurWorkspace& ws = workspace ? *workspace : local;
  const int fx = reductionFor(sigmaX), fy = reductionFor(sigmaY);
  if (fx == 1 && fy == 1) {
    blurDirect(image, sigmaX, sigmaY, edge, ws);
    return;
  }
  Image& small = ws.reduced();
  shrink(image, fx, fy, small);
  blurDirect(small, sigmaX > 0 ? reducedSigma(sigmaX, fx) : 0, sigmaY > 0 ? reducedSigma(sigmaY, fy) : 0, edge, ws);
  enlargeInto(small, fx, fy, image);
}

}  // namespace tarnwick::image
