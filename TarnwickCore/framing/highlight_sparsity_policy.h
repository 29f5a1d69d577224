#pragma once
// Judges a highlight rectangle before it is drawn: when fewer than 15 % of its pixels read as content (occupancy, as
// SparseContentPolicy measures it), dimming everything around a near-blank window reads as a disabled feature.
// Rects are unit rects of the screenshot. Pure functions; a rect or image that cannot be measured gives nothing.
#include "platform/geometry/geometry.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

class Image;

namespace HighlightSparsityPolicy {

inline constexpr double sparseOccupancyThreshold = 0.15;

struct Assessment {
  double occupancy = 0;  // 0...1
  CGRect region;         // the highlight rect clipped to the unit square

  bool isSparse() const { return occupancy < sparseOccupancyThreshold; }
  bool operator==(const Assessment& other) const {
    return occupancy == other.occupancy && region.equalToRect(other.region);
  }
};

// SparseContentPolicy::assess with the rect as region, judged by this threshold.
std::optional<Assessment> assess(const Image& image, const CGRect& rect);
std::optional<Assessment> assess(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height,
                                 const CGRect& rect);

}  // namespace HighlightSparsityPolicy
}  // namespace tarnwick
