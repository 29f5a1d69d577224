/*
 * Works out the box around an arrow's head and has SparseContentPolicy measure how much content
 * lies in it. Both assess overloads start from headFootprint and stop at a zero rect. The image
 * overload crops to the box and shrinks the crop before measuring, while the raster overload
 * measures the box in place, so their occupancies for one picture can differ slightly.
 */
#include "TarnwickCore/framing/arrow_occlusion_policy.h"

#include "TarnwickCore/framing/measurement_raster.h"
#include "TarnwickCore/framing/sparse_content_policy.h"
#include "platform/image/image.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::ArrowOcclusionPolicy {
namespace {

constexpr double kMinimumArrowLength = 0.0001;
constexpr double kHeadLengthShare = 0.35;  // of the arrow's length
constexpr double kMinimumHeadLength = 0.03;
constexpr double kMaximumHeadLength = 0.1;
constexpr double kHalfWidthShare = 0.45;  // of the head's length

bool hasArea(const CGRect& rect) { return rect.width() > 0 && rect.height() > 0; }

}  // namespace

CGRect headFootprint(const CGPoint& start, const CGPoint& end) {
  const double dx = end.x - start.x;
  const double dy = end.y - start.y;
  const double length = std::hypot(dx, dy);
  // The direction below is divided by this length, so a degenerate arrow has to leave here.
  // Infinite or NaN coordinates show up as a length that is not finite.
  if (!std::isfinite(length) || !(length > kMinimumArrowLength)) return CGRect{};

  const double ux = dx / length;
  const double uy = dy / length;
  const double share = kHeadLengthShare * length;
  // The head is 0.03 long for arrows up to about 0.086 and 0.1 from about 0.286. In between, a
  // length of 0.2 gives a head of 0.07 and a half-width of 0.0315.
  const double head = share <= kMinimumHeadLength ? kMinimumHeadLength : std::min(share, kMaximumHeadLength);
  const double halfWidth = kHalfWidthShare * head;
  const CGPoint base{end.x - ux * head, end.y - uy * head};
  const CGPoint left{base.x - uy * halfWidth, base.y + ux * halfWidth};
  const CGPoint right{base.x + uy * halfWidth, base.y - ux * halfWidth};

  const double minX = std::min({end.x, left.x, right.x});
  const double minY = std::min({end.y, left.y, right.y});
  const double maxX = std::max({end.x, left.x, right.x});
  const double maxY = std::max({end.y, left.y, right.y});
  return measurement::clippedToUnitSquare(CGRect{minX, minY, maxX - minX, maxY - minY}).value_or(CGRect{});
}

std::optional<Assessment> assess(const Image& image, const CGPoint& start, const CGPoint& end) {
  const CGRect footprint = headFootprint(start, end);
  if (!hasArea(footprint) || image.empty()) return std::nullopt;

  // The footprint in pixels, widened to whole pixels.
  const double width = image.width();
  const double height = image.height();
  // Rounding outwards keeps partly covered pixels: 333.3 to 400.2 becomes 333 to 401. A footprint
  // thinner than one pixel still leaves something to crop.
  const double left = std::floor(footprint.minX() * width);
  const double top = std::floor(footprint.minY() * height);
  const double right = std::ceil(footprint.maxX() * width);
  const double bottom = std::ceil(footprint.maxY() * height);
  const measurement::PixelRect crop{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                                    static_cast<int>(bottom - top)};

  const auto raster = measurement::rasterize(image, crop, SparseContentPolicy::rasterMaxWidth,
                                             SparseContentPolicy::rasterMaxHeight);
  if (!raster) return std::nullopt;
  // The raster is already the footprint, so the whole of it is the region; passing the footprint
  // again would crop twice.
  const auto measured = SparseContentPolicy::assess(raster->rgba, raster->width, raster->height, CGRect{0, 0, 1, 1});
  if (!measured) return std::nullopt;
  // The region is reported in the screenshot's unit coordinates, not the crop's.
  return Assessment{measured->occupancy, footprint};
}

std::optional<Assessment> assess(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height,
                                 const CGPoint& start, const CGPoint& end) {
  const CGRect footprint = headFootprint(start, end);
  if (!hasArea(footprint)) return std::nullopt;
  const auto measured = SparseContentPolicy::assess(rgba, width, height, footprint);
  if (!measured) return std::nullopt;
  return Assessment{measured->occupancy, footprint};
}

}  // namespace tarnwick::ArrowOcclusionPolicy
