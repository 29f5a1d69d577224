#include "TarnwickCore/framing/sparse_content_policy.h"

#include "TarnwickCore/framing/measurement_raster.h"
#include "platform/image/image.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwick::SparseContentPolicy {
namespace {

constexpr int kLumaBins = 32;
constexpr double kLumaDifference = 0.1;  // a pixel this much brighter or darker than the background is content
constexpr double kColourfulness = 0.25;  // saturation from which a pixel reads as coloured

struct Bin {
  std::int64_t count = 0;
  double lumaSum = 0;
  double saturationSum = 0;
};

// The pixels a clipped region touches on a raster of width x height: columns x0 <= x < x1, rows y0 <= y < y1,
// at least one of each.
struct PixelWindow {
  std::int64_t x0, x1, y0, y1;
};

PixelWindow pixelWindow(const CGRect& clipped, std::int64_t width, std::int64_t height) {
  const auto span = [](double low, double high, std::int64_t extent) {
    const auto first = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(low * extent)), 0, extent - 1);
    const auto last =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(high * extent)), first + 1, extent);
    return std::pair{first, last};
  };
  const auto [x0, x1] = span(clipped.minX(), clipped.maxX(), width);
  const auto [y0, y1] = span(clipped.minY(), clipped.maxY(), height);
  return {x0, x1, y0, y1};
}

// Occupancy of the window's pixels; `rows` points at the raster row y0, rows are `width` pixels apart.
double occupancy(const std::uint8_t* rows, std::int64_t width, const PixelWindow& window) {
  // Two passes (background, then content) cost less than keeping every pixel's measures.
  const auto forEachPixel = [&](auto&& visit) {
    for (std::int64_t y = 0; y < window.y1 - window.y0; ++y) {
      const std::uint8_t* pixel = rows + static_cast<std::size_t>((y * width + window.x0) * 4);
      for (std::int64_t x = window.x0; x < window.x1; ++x, pixel += 4) {
        const double r = measurement::unitValue[pixel[0]];
        const double g = measurement::unitValue[pixel[1]];
        const double b = measurement::unitValue[pixel[2]];
        const double maxValue = std::max({r, g, b});
        const double saturation = maxValue > 0 ? (maxValue - std::min({r, g, b})) / maxValue : 0;
        visit(0.2126 * r + 0.7152 * g + 0.0722 * b, saturation);
      }
    }
  };

  std::array<Bin, kLumaBins> bins{};
  forEachPixel([&bins](double luma, double saturation) {
    Bin& bin = bins[static_cast<std::size_t>(std::min(static_cast<int>(luma * kLumaBins), kLumaBins - 1))];
    ++bin.count;
    bin.lumaSum += luma;
    bin.saturationSum += saturation;
  });

  // The darkest of the fullest bins is the background.
  const Bin& background =
      *std::max_element(bins.begin(), bins.end(), [](const Bin& a, const Bin& b) { return a.count < b.count; });
  const double backgroundLuma = background.lumaSum / static_cast<double>(background.count);
  const double backgroundSaturation = background.saturationSum / static_cast<double>(background.count);
  const bool greyBackground = backgroundSaturation < kColourfulness;

  std::int64_t content = 0;
  forEachPixel([&](double luma, double saturation) {
    content += std::fabs(luma - backgroundLuma) > kLumaDifference || (greyBackground && saturation >= kColourfulness);
  });
  const std::int64_t measured = (window.x1 - window.x0) * (window.y1 - window.y0);
  return static_cast<double>(content) / static_cast<double>(measured);
}

std::optional<CGRect> measurableRegion(const CGRect& region) {
  const auto clipped = measurement::clippedToUnitSquare(region);
  if (!clipped || !(clipped->width() > 0) || !(clipped->height() > 0)) return std::nullopt;
  return clipped;
}

}  // namespace

std::optional<Assessment> assess(const Image& image, const CGRect& region) {
  const auto size = measurement::rasterSize(image.width(), image.height(), rasterMaxWidth, rasterMaxHeight);
  const auto clipped = measurableRegion(region);
  if (!size || !clipped) return std::nullopt;
  // Only the rows the region touches are shrunk: each raster row averages its own source rows.
  const PixelWindow window = pixelWindow(*clipped, size->width, size->height);
  const auto band =
      measurement::rasterizeRows(image, *size, static_cast<int>(window.y0), static_cast<int>(window.y1 - 1));
  if (!band) return std::nullopt;
  return Assessment{occupancy(band->rgba.data(), size->width, window), *clipped};
}

std::optional<Assessment> assess(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height,
                                 const CGRect& region) {
  if (width <= 0 || height <= 0) return std::nullopt;
  std::int64_t pixelCount = 0;
  std::int64_t byteCount = 0;
  if (__builtin_mul_overflow(width, height, &pixelCount) || __builtin_mul_overflow(pixelCount, 4, &byteCount)) {
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(byteCount) > rgba.size()) return std::nullopt;
  const auto clipped = measurableRegion(region);
  if (!clipped) return std::nullopt;
  const PixelWindow window = pixelWindow(*clipped, width, height);
  const std::uint8_t* firstRow = rgba.data() + static_cast<std::size_t>(window.y0 * width * 4);
  return Assessment{occupancy(firstRow, width, window), *clipped};
}

CGRect visibleScreenRegion(double zoomLevel, double focusX, double focusY) {
  const double zoom = std::isfinite(zoomLevel) ? std::max(zoomLevel, 1.0) : 1.0;
  const double side = 1 / zoom;
  const double half = side / 2;
  const auto centre = [half](double focus) {
    return std::min(std::max(std::isfinite(focus) ? focus : 0.5, half), 1 - half);
  };
  return CGRect{centre(focusX) - half, centre(focusY) - half, side, side};
}

}  // namespace tarnwick::SparseContentPolicy
