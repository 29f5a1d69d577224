#pragma once
// Core Graphics' affine transform in double precision: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
// `t1.concatenating(t2)` applies t1 first, then t2, as CGAffineTransformConcat does.
#include <cmath>

#include "platform/geometry/geometry.h"

namespace tarnwick {

struct CGAffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static constexpr CGAffineTransform identity() { return {}; }
  static constexpr CGAffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static constexpr CGAffineTransform makeTranslation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static CGAffineTransform makeRotation(double radians) {
    const double cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
  }

  bool isIdentity() const { return *this == identity(); }

  constexpr CGAffineTransform concatenating(const CGAffineTransform& t) const {
    return {a * t.a + b * t.c,         a * t.b + b * t.d,         c * t.a + d * t.c,
            c * t.b + d * t.d,         tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
  }
  constexpr CGAffineTransform scaledBy(double sx, double sy) const {
    return makeScale(sx, sy).concatenating(*this);
  }
  constexpr CGAffineTransform translatedBy(double x, double y) const {
    return makeTranslation(x, y).concatenating(*this);
  }

  // The inverse, or the transform unchanged when it cannot be inverted (as CGAffineTransformInvert does).
  CGAffineTransform inverted() const {
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return *this;
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
  }

  constexpr CGPoint apply(CGPoint p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

  // The bounding box of the transformed rect (CGRectApplyAffineTransform).
  CGRect apply(const CGRect& r) const {
    const CGPoint p[4] = {apply(CGPoint{r.minX(), r.minY()}), apply(CGPoint{r.maxX(), r.minY()}),
                          apply(CGPoint{r.minX(), r.maxY()}), apply(CGPoint{r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const auto& q : p) {
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
  }

  bool operator==(const CGAffineTransform&) const = default;
};

}  // namespace tarnwick
