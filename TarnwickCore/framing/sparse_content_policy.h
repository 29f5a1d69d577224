#pragma once
// Occupancy: how much of a region of a screenshot holds content rather than background. The most common brightness
// in the region is taken as the background, and the pixels that stand out from it (by brightness, or by colour on
// a grey background) count as content. Regions are unit rects of the image, (0, 0) top-left, y downwards.
// Pure functions; an input that cannot be measured gives no assessment.
#include "platform/geometry/geometry.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

class Image;

namespace SparseContentPolicy {

inline constexpr double sparseOccupancyThreshold = 0.3;

// The raster the image is shrunk to before measuring.
inline constexpr int rasterMaxWidth = 96;
inline constexpr int rasterMaxHeight = 256;

struct Assessment {
  double occupancy = 0;  // 0...1, content pixels / measured pixels
  CGRect region;         // the requested region clipped to the unit square

  bool isSparse() const { return occupancy < sparseOccupancyThreshold; }
  bool operator==(const Assessment& other) const {
    return occupancy == other.occupancy && region.equalToRect(other.region);
  }
};

// Shrinks the image to at most 96 x 256 pixels (transparent parts black), then measures the region on that copy.
std::optional<Assessment> assess(const Image& image, const CGRect& region);

// Measures every pixel of the region on a raster of four bytes per pixel (red, green, blue, ignored), rows top
// first, width x 4 bytes per row. Nothing for a non-positive size, a buffer shorter than width x height x 4 bytes,
// or a region that misses the unit square or has coordinates that are not finite.
std::optional<Assessment> assess(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height,
                                 const CGRect& region);

// The unit rect of the screen that stays visible under a centred zoom on a focus point; a zoom below 1 (or not a
// finite number) shows the whole screen, a focus coordinate that is not finite counts as the centre.
CGRect visibleScreenRegion(double zoomLevel, double focusX, double focusY);

}  // namespace SparseContentPolicy
}  // namespace tarnwick
