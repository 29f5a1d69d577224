#pragma once
// Core Graphics' plain geometry values in double precision: points, sizes and rects. A rect may have a negative
// width or height; the min/max readers see its standardized extent, as CGRectGetMinX and friends do.
#include <algorithm>

namespace tarnwick {

struct CGPoint {
  double x = 0;
  double y = 0;
  bool operator==(const CGPoint&) const = default;
};

struct CGSize {
  double width = 0;
  double height = 0;
  bool operator==(const CGSize&) const = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;

  constexpr CGRect() = default;
  constexpr CGRect(CGPoint origin, CGSize size) : origin(origin), size(size) {}
  constexpr CGRect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

  double minX() const { return std::min(origin.x, origin.x + size.width); }
  double minY() const { return std::min(origin.y, origin.y + size.height); }
  double maxX() const { return std::max(origin.x, origin.x + size.width); }
  double maxY() const { return std::max(origin.y, origin.y + size.height); }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  double width() const { return maxX() - minX(); }
  double height() const { return maxY() - minY(); }

  // The same rect with a non-negative width and height.
  CGRect standardized() const { return {minX(), minY(), width(), height()}; }

  // Memberwise equality (CGRect's ==); compare standardized rects with equalToRect.
  bool operator==(const CGRect&) const = default;
  // CGRectEqualToRect: equal position and size after standardizing.
  bool equalToRect(const CGRect& other) const { return standardized() == other.standardized(); }
};

}  // namespace tarnwick
