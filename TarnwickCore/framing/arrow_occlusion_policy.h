#pragma once
// Judges the pixels under an arrow's head before the arrow is drawn: when a quarter or more of them read as content
// (occupancy, as SparseContentPolicy measures it), the head is likely to cover its target or the text naming it.
// Points are unit coordinates of the screenshot, (0, 0) top-left, y downwards. Pure functions; an arrow or image
// that cannot be measured gives no assessment.
#include "platform/geometry/geometry.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

class Image;

namespace ArrowOcclusionPolicy {

inline constexpr double occlusionOccupancyThreshold = 0.25;

struct Assessment {
  double occupancy = 0;  // 0...1
  CGRect region;         // the head footprint that was measured

  bool isOccluding() const { return occupancy >= occlusionOccupancyThreshold; }
  bool operator==(const Assessment& other) const {
    return occupancy == other.occupancy && region.equalToRect(other.region);
  }
};

// The box around the triangle the arrow head covers, clipped to the unit square; the zero rect when the arrow is
// 0.0001 long or shorter, has coordinates that are not finite, or its head lies outside the unit square.
CGRect headFootprint(const CGPoint& start, const CGPoint& end);

// Crops the image to the footprint's whole pixels, shrinks the crop to at most 96 pixels wide and measures all of it.
std::optional<Assessment> assess(const Image& image, const CGPoint& start, const CGPoint& end);

// Measures the footprint directly on a raster laid out as SparseContentPolicy's.
std::optional<Assessment> assess(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height,
                                 const CGPoint& start, const CGPoint& end);

}  // namespace ArrowOcclusionPolicy
}  // namespace tarnwick
