#include "TarnwickCore/framing/bleed_text_slice_policy.h"

#include "TarnwickCore/framing/measurement_raster.h"
#include "platform/image/image.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnwick::BleedTextSlicePolicy {
namespace {

constexpr double kInkStep = 0.08;        // a luma jump between neighbours larger than this is ink
constexpr double kDensityFloor = 0.04;   // a cut row at or below this density never crosses text
constexpr double kCrossingFactor = 1.8;  // ... nor one at or below this multiple of the window's median
constexpr double kCleanFactor = 0.5;     // a clean row has at most this multiple of the median

double crossingBound(double medianDensity) { return std::max(kDensityFloor, kCrossingFactor * medianDensity); }

// The cut row and the rows compared with it, on a raster of `height` rows.
struct Window {
  double cutFraction = 0;  // clamped to 0...1
  std::int64_t cut = 0;
  std::int64_t halfSize = 0;  // k, at least 1
  std::int64_t lo = 0;
  std::int64_t hi = 0;
};

Window windowFor(std::int64_t height, double cutFraction, double searchWindow) {
  Window window;
  const std::int64_t last = height - 1;
  window.cutFraction = std::clamp(cutFraction, 0.0, 1.0);
  window.cut = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::round(static_cast<double>(last) * window.cutFraction)), 0, last);
  // A window wider than the raster searches nothing more, so the half-size is capped there before it becomes an
  // integer.
  const double share = std::isnan(searchWindow) ? defaultSearchWindow : searchWindow;
  window.halfSize = static_cast<std::int64_t>(
      std::clamp(std::round(static_cast<double>(height) * share), 1.0, static_cast<double>(height)));
  window.lo = std::max<std::int64_t>(window.cut - window.halfSize, 0);
  window.hi = std::min<std::int64_t>(window.cut + window.halfSize, last);
  return window;
}

// Ink density of each of `count` raster rows starting at `rows`: the share of neighbouring pairs whose lumas differ
// by more than the ink step.
std::vector<double> inkDensities(const std::uint8_t* rows, std::size_t width, std::size_t count) {
  std::vector<double> densities(count);
  std::vector<double> luma(width);
  for (std::size_t y = 0; y < count; ++y) {
    const std::uint8_t* pixel = rows + y * width * 4;
    for (std::size_t x = 0; x < width; ++x, pixel += 4) {
      luma[x] = 0.2126 * measurement::unitValue[pixel[0]] + 0.7152 * measurement::unitValue[pixel[1]] +
                0.0722 * measurement::unitValue[pixel[2]];
    }
    std::size_t jumps = 0;
    for (std::size_t x = 0; x + 1 < width; ++x) jumps += std::fabs(luma[x] - luma[x + 1]) > kInkStep;
    densities[y] = static_cast<double>(jumps) / static_cast<double>(width - 1);
  }
  return densities;
}

// `densities` holds rows lo...hi of the window.
Assessment judge(const Window& window, const std::vector<double>& densities, std::int64_t height,
                 SearchDirection interiorDirection) {
  const auto densityOf = [&](std::int64_t row) { return densities[static_cast<std::size_t>(row - window.lo)]; };

  std::vector<double> sorted = densities;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  Assessment assessment{densityOf(window.cut), *middle, window.cutFraction, std::nullopt};
  if (!assessment.crossesText()) return assessment;

  const double cleanBound = kCleanFactor * assessment.medianDensity;
  const std::int64_t towardsInterior = interiorDirection == SearchDirection::interiorAbove ? -1 : 1;
  for (std::int64_t j = 1; j <= window.halfSize; ++j) {
    if (window.cut - j < window.lo && window.cut + j > window.hi) break;
    for (const std::int64_t candidate : {window.cut + towardsInterior * j, window.cut - towardsInterior * j}) {
      if (candidate < window.lo || candidate > window.hi) continue;
      if (densityOf(candidate) <= cleanBound) {
        assessment.suggestedFraction =
            static_cast<double>(candidate) / static_cast<double>(std::max<std::int64_t>(height - 1, 1));
        return assessment;
      }
    }
  }
  return assessment;
}

}  // namespace

bool Assessment::crossesText() const { return cutDensity > crossingBound(medianDensity); }

std::optional<Assessment> assessHorizontalCut(const Image& image, double cutFraction, double searchWindow,
                                              SearchDirection interiorDirection) {
  if (std::isnan(cutFraction)) return std::nullopt;
  const auto size = measurement::rasterSize(image.width(), image.height(), rasterMaxWidth, rasterMaxHeight);
  if (!size || size->width < 2) return std::nullopt;
  // Only the window's rows are ever compared, so only they are shrunk and measured.
  const Window window = windowFor(size->height, cutFraction, searchWindow);
  const auto band =
      measurement::rasterizeRows(image, *size, static_cast<int>(window.lo), static_cast<int>(window.hi));
  if (!band) return std::nullopt;
  const auto densities = inkDensities(band->rgba.data(), static_cast<std::size_t>(band->width),
                                      static_cast<std::size_t>(band->height));
  return judge(window, densities, size->height, interiorDirection);
}

std::optional<Assessment> assessHorizontalCut(std::span<const std::uint8_t> rgba, std::int64_t width,
                                              std::int64_t height, double cutFraction, double searchWindow,
                                              SearchDirection interiorDirection) {
  if (width < 2 || height < 1 || std::isnan(cutFraction)) return std::nullopt;
  std::int64_t pixelCount = 0;
  std::int64_t byteCount = 0;
  if (__builtin_mul_overflow(width, height, &pixelCount) || __builtin_mul_overflow(pixelCount, 4, &byteCount)) {
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(byteCount) > rgba.size()) return std::nullopt;

  const Window window = windowFor(height, cutFraction, searchWindow);
  const auto w = static_cast<std::size_t>(width);
  const auto densities = inkDensities(rgba.data() + static_cast<std::size_t>(window.lo) * w * 4, w,
                                      static_cast<std::size_t>(window.hi - window.lo + 1));
  return judge(window, densities, height, interiorDirection);
}

}  // namespace tarnwick::BleedTextSlicePolicy
