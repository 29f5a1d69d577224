#pragma once
// Arrows and highlights laid over a styled screenshot, their JSON form, the annotation constants and clamps, and the
// arrow geometry (size metrics and the filled, tapered outline).
//
// The records carry no marker of their space: tool inputs and the sidecar echo are device-content-normalized, the
// styler's output and the renderer's configuration canvas-normalized ((0, 0) top-left, (1, 1) bottom-right, y
// down). Arrow thickness and length limits are in annotation points: one point is the renderer's annotation scale,
// max(0.75, shorter canvas side / 760) output pixels. Everything here is a plain value or a pure function.
#include "TarnwickCore/model/codable_color.h"
#include "platform/geometry/geometry.h"
#include "platform/util/uuid.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

enum class ScreenshotArrowTipStyle { filled, open, none };  // raw values "Filled", "Open", "None"

std::string_view rawValue(ScreenshotArrowTipStyle style);
// Exact and case-sensitive.
std::optional<ScreenshotArrowTipStyle> arrowTipStyleFromRawValue(std::string_view text);
inline constexpr std::array<ScreenshotArrowTipStyle, 3> kAllArrowTipStyles{
    ScreenshotArrowTipStyle::filled, ScreenshotArrowTipStyle::open, ScreenshotArrowTipStyle::none};

namespace ScreenshotAnnotationDefaults {

inline constexpr double highlightMaskOpacity = 0.75;
inline constexpr double highlightCornerRadius = 0.02;  // fraction of the canvas's shorter side
inline constexpr double highlightPadding = 0.018;      // normalized units on every side
inline constexpr double maxHighlightPadding = 0.25;
inline constexpr double highlightEdgeMargin = 0.02;    // padding stops this far inside the unit square
inline constexpr double arrowThickness = 9;            // annotation points
inline constexpr double minArrowThickness = 2;
inline constexpr double maxArrowThickness = 14;

double clampedArrowThickness(double thickness);
// Shortest arrow (points) the renderer draws, and the shortest the styler accepts without a warning.
double minimumArrowRenderLength(double thickness);
double minimumArrowCommitLength(double thickness);
// The stroke to draw (points): short arrows get a proportionally thinner stroke, never below 45% or 2.
double renderedArrowThickness(double thickness, double length);
// Open-head size from the drawn stroke width and the arrow length, both in one unit.
double arrowHeadLength(double renderedThickness, double length);
double arrowHeadWidth(double renderedThickness, double length);

struct PaddedHighlight {
  CGRect rect;
  bool edgeLimited = false;  // the padding was cut short on some side to keep a dim margin off the screen edge
};
CGRect paddedHighlightRect(const CGRect& rect, double padding);
// Grows the rect by `padding`, holding padded edges at the edge margin (never past the rect's own edges, never
// outside the unit square). Padding <= 0 or NaN, or a result that would be empty, gives the rect unchanged.
PaddedHighlight paddedHighlightRectClampingEdges(const CGRect& rect, double padding);

}  // namespace ScreenshotAnnotationDefaults

struct ScreenshotArrowAnnotation {
  UUID id;
  CGPoint start;  // tail
  CGPoint end;    // tip: what the arrow points at
  CodableColor color;
  double thickness = ScreenshotAnnotationDefaults::arrowThickness;  // points; kept in 2...14 except by direct writes
  ScreenshotArrowTipStyle tipStyle = ScreenshotArrowTipStyle::filled;

  // Stores the clamped thickness.
  ScreenshotArrowAnnotation(UUID id, CGPoint start, CGPoint end, CodableColor color, double thickness,
                            ScreenshotArrowTipStyle tipStyle);

  bool operator==(const ScreenshotArrowAnnotation&) const = default;

  // "start" and "end" required; a missing id gets a fresh one, colour 8B5CF6, thickness 9 (clamped), tip filled.
  // Throws json::DecodingError.
  static ScreenshotArrowAnnotation fromJSON(const json::Json& value);
  static CodableColor defaultColor();  // 8B5CF6, opaque
};
// All six keys; the thickness clamped.
json::Json toJSON(const ScreenshotArrowAnnotation& arrow);

struct ScreenshotHighlightMask {
  UUID id;
  CGRect rect;  // the bright window, stored unclamped

  // Ids equal and rects equal after standardizing.
  bool operator==(const ScreenshotHighlightMask& other) const { return id == other.id && rect.equalToRect(other.rect); }

  // Both keys required. Throws json::DecodingError.
  static ScreenshotHighlightMask fromJSON(const json::Json& value);
};
json::Json toJSON(const ScreenshotHighlightMask& highlight);

// A closed outline of straight and quadratic segments in the drawing's pixel space, to be filled with the non-zero
// winding rule.
struct ArrowOutlinePath {
  enum class Kind { moveTo, lineTo, quadCurveTo, closeSubpath };
  struct Element {
    Kind kind;
    CGPoint point;    // end point; unused for closeSubpath
    CGPoint control;  // quadCurveTo only
    bool operator==(const Element&) const = default;
  };
  std::vector<Element> elements;

  bool empty() const { return elements.empty(); }
};

// The cubic control points tracing the same curve as the quadratic from `from` via `control` to `to`, for drawing
// libraries without quadratic segments.
std::pair<CGPoint, CGPoint> cubicControlPoints(CGPoint from, CGPoint control, CGPoint to);

namespace ScreenshotArrowGeometry {

struct Metrics {  // pixels of the drawing space
  double tailWidth = 0;
  double headJoinWidth = 0;
  double headWidth = 0;
  double headLength = 0;  // from the tip back to the barbs
};

// `length` in pixels, `thickness` in points, `scale` in pixels per point.
Metrics metrics(double length, double thickness, double scale);

// The tapered arrow from tail `start` to tip `end` as a rounded seven-corner outline (tip, two barbs, two head-join
// points, a round tail). Arrows shorter than a pixel are measured as one pixel; nothing divides by zero.
ArrowOutlinePath filledPath(CGPoint start, CGPoint end, double thickness, double scale);

}  // namespace ScreenshotArrowGeometry
}  // namespace tarnwick
