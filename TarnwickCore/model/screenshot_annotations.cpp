/*
 * Defines the size limits, JSON form and outline geometry of arrows and highlights drawn on
 * screenshots. Arrow thickness passes through one clamp wherever it matters: in the constructor,
 * in the size rules, in the metrics and when written as JSON. For a filled arrow, filledPath asks
 * metrics for the head and tail sizes, places seven corners along the arrow's axis and lets
 * roundedPolygon turn them into path elements. Highlight padding works in coordinates where the
 * screenshot is a square from 0 to 1.
 */
#include "TarnwickCore/model/screenshot_annotations.h"

#include "platform/geometry/geometry_json.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarnwick {

using json::Json;

// These strings are the JSON form of the style, so changing one makes existing data with the old
// text fail to decode.
std::string_view rawValue(ScreenshotArrowTipStyle style) {
  switch (style) {
    case ScreenshotArrowTipStyle::filled: return "Filled";
    case ScreenshotArrowTipStyle::open: return "Open";
    case ScreenshotArrowTipStyle::none: return "None";
  }
  return "Filled";
}

std::optional<ScreenshotArrowTipStyle> arrowTipStyleFromRawValue(std::string_view text) {
  // Searching through rawValue keeps both directions on one table. The match is exact: "filled"
  // finds nothing.
  for (ScreenshotArrowTipStyle style : kAllArrowTipStyles) {
    if (rawValue(style) == text) return style;
  }
  return std::nullopt;
}

namespace ScreenshotAnnotationDefaults {

double clampedArrowThickness(double thickness) {
  // std::max(2, NaN) is 2, so a NaN thickness clamps to the minimum.
  return std::min(maxArrowThickness, std::max(minArrowThickness, thickness));
}

double minimumArrowRenderLength(double thickness) { return std::max(12.0, 1.15 * clampedArrowThickness(thickness)); }

// At the same thickness this is larger than the minimum render length, so an arrow long enough to
// be committed is also long enough to be rendered. For a clamped thickness of 8 the two are 18 and
// 12, as the fixed floors win over 14.4 and 9.2.
double minimumArrowCommitLength(double thickness) { return std::max(18.0, 1.8 * clampedArrowThickness(thickness)); }

double renderedArrowThickness(double thickness, double length) {
  const double t = clampedArrowThickness(thickness);
  // Arrows shorter than k are drawn thinner in proportion, down to 45 percent and not below 2.
  // With t = 6, k is 24: length 12 gives 3 and length 6 gives 2.7. At length k the ratio is 1, so
  // the thickness does not jump there.
  const double k = std::max(3 * t, 24.0);
  if (length >= k) return t;
  return std::max(2.0, t * std::max(0.45, length / k));
}

double arrowHeadLength(double renderedThickness, double length) {
  // The head grows with the arrow up to a cap set by the thickness. For thickness 4, length 20
  // gives 9.6, while length 100 would give 48 and is held at 14.
  return std::min(std::max(0.48 * length, 8.0), std::max(3.2 * renderedThickness, 14.0));
}

double arrowHeadWidth(double renderedThickness, double length) {
  // Same scheme as the head length: for thickness 4, length 10 gives 7, from the thickness floor,
  // and length 100 is held at 15.
  return std::min(std::max(0.58 * length, 1.75 * renderedThickness), std::max(2.65 * renderedThickness, 15.0));
}

CGRect paddedHighlightRect(const CGRect& rect, double padding) {
  return paddedHighlightRectClampingEdges(rect, padding).rect;
}

PaddedHighlight paddedHighlightRectClampingEdges(const CGRect& rect, double padding) {
  // Written as a negation so that a NaN padding also returns the rect unchanged.
  if (!(padding > 0)) return {rect, false};
  const double m = highlightEdgeMargin;
  const double grownMinX = rect.minX() - padding;
  const double grownMinY = rect.minY() - padding;
  const double grownMaxX = rect.maxX() + padding;
  const double grownMaxY = rect.maxY() + padding;

  // Hold each padded edge at the margin, but never pull it in past the rect's own edge or push it off the square.
  const double x0 = std::max(0.0, std::min(rect.minX(), std::max(m, grownMinX)));
  const double y0 = std::max(0.0, std::min(rect.minY(), std::max(m, grownMinY)));
  const double x1 = std::min(1.0, std::max(rect.maxX(), std::min(1 - m, grownMaxX)));
  const double y1 = std::min(1.0, std::max(rect.maxY(), std::min(1 - m, grownMaxY)));
  // A rect outside the square can collapse here: with minX 1.2 and padding 0.1, x0 is 1.1 but x1
  // is capped at 1. Such a rect comes back as it was given.
  if (x1 <= x0 || y1 <= y0) return {rect, false};

  constexpr double kTolerance = 1e-9;
  // Compares with the growth clipped to the square, so an edge that got all the way to the border
  // does not count as limited, while one stopped at the margin does. The tolerance absorbs
  // rounding.
  const bool edgeLimited = x0 > std::max(grownMinX, 0.0) + kTolerance || y0 > std::max(grownMinY, 0.0) + kTolerance ||
                           x1 < std::min(grownMaxX, 1.0) - kTolerance || y1 < std::min(grownMaxY, 1.0) - kTolerance;
  return {CGRect{x0, y0, x1 - x0, y1 - y0}, edgeLimited};
}

}  // namespace ScreenshotAnnotationDefaults

ScreenshotArrowAnnotation::ScreenshotArrowAnnotation(UUID id, CGPoint start, CGPoint end, CodableColor color,
                                                     double thickness, ScreenshotArrowTipStyle tipStyle)
    : id(id),
      start(start),
      end(end),
      color(color),
      thickness(ScreenshotAnnotationDefaults::clampedArrowThickness(thickness)),
      tipStyle(tipStyle) {}

CodableColor ScreenshotArrowAnnotation::defaultColor() { return CodableColor::fromHex("8B5CF6"); }

ScreenshotArrowAnnotation ScreenshotArrowAnnotation::fromJSON(const Json& value) {
  json::requireObject(value, "an arrow annotation");
  const Json* idValue = json::optionalMember(value, "id");
  // An arrow without an id gets a new random one on each read, so decoding the same JSON twice
  // gives arrows with different ids.
  const UUID id = idValue ? json::uuidValue(*idValue, "id") : UUID::random();
  const CGPoint start = pointFromJSON(json::requiredMember(value, "start"), "start");
  const CGPoint end = pointFromJSON(json::requiredMember(value, "end"), "end");
  const Json* colorValue = json::optionalMember(value, "color");
  const CodableColor color = colorValue ? CodableColor::fromJSON(*colorValue) : defaultColor();
  const Json* thicknessValue = json::optionalMember(value, "thickness");
  const double thickness =
      thicknessValue ? json::numberValue(*thicknessValue, "thickness") : ScreenshotAnnotationDefaults::arrowThickness;
  ScreenshotArrowTipStyle tipStyle = ScreenshotArrowTipStyle::filled;
  if (const Json* tipValue = json::optionalMember(value, "tipStyle")) {
    const auto parsed = arrowTipStyleFromRawValue(json::stringValue(*tipValue, "tipStyle"));
    // An absent style means filled, but an unknown one is an error and is not silently replaced.
    if (!parsed) {
      throw json::DecodingError(json::DecodingError::Kind::dataCorrupted,
                                "The value of \"tipStyle\" is not an arrow tip style (\"Filled\", \"Open\" or \"None\").");
    }
    tipStyle = *parsed;
  }
  // The constructor clamps the thickness, so an out-of-range number in the JSON is accepted and
  // pulled into range.
  return ScreenshotArrowAnnotation(id, start, end, color, thickness, tipStyle);
}

Json toJSON(const ScreenshotArrowAnnotation& arrow) {
  return Json{{"id", json::uuidJSON(arrow.id)},
              {"start", toJSON(arrow.start)},
              {"end", toJSON(arrow.end)},
              {"color", toJSON(arrow.color)},
              {"thickness", ScreenshotAnnotationDefaults::clampedArrowThickness(arrow.thickness)},
              {"tipStyle", std::string(rawValue(arrow.tipStyle))}};
}

ScreenshotHighlightMask ScreenshotHighlightMask::fromJSON(const Json& value) {
  json::requireObject(value, "a highlight mask");
  // Unlike an arrow, a mask must bring its own id; none is made up for it.
  return {json::requiredUUID(value, "id"), rectFromJSON(json::requiredMember(value, "rect"), "rect")};
}

Json toJSON(const ScreenshotHighlightMask& highlight) {
  return Json{{"id", json::uuidJSON(highlight.id)}, {"rect", toJSON(highlight.rect)}};
}

std::pair<CGPoint, CGPoint> cubicControlPoints(CGPoint from, CGPoint control, CGPoint to) {
  // Moving each end two thirds of the way to the quadratic control point gives a cubic with
  // exactly the same shape. From (0, 0) over (3, 3) to (6, 0), the control points are (2, 2) and
  // (4, 2).
  constexpr double k = 2.0 / 3.0;
  return {{from.x + k * (control.x - from.x), from.y + k * (control.y - from.y)},
          {to.x + k * (control.x - to.x), to.y + k * (control.y - to.y)}};
}

namespace ScreenshotArrowGeometry {
namespace {

struct Corner {
  CGPoint point;
  double radius;
};

CGPoint along(CGPoint p, double distance, CGPoint direction) {
  return {p.x + distance * direction.x, p.y + distance * direction.y};
}

// Rounds every corner of the closed polygon with a quadratic curve cut back by at most the corner's radius (and at
// most half of each adjoining side).
ArrowOutlinePath roundedPolygon(const std::vector<Corner>& corners) {
  ArrowOutlinePath path;
  if (corners.size() < 3) return path;
  const std::size_t count = corners.size();
  // The cut and unit direction from `c` toward `other`; a near-zero side still gets a finite direction.
  auto cut = [](const Corner& c, CGPoint other) {
    const CGPoint delta{other.x - c.point.x, other.y - c.point.y};
    const double distance = std::hypot(delta.x, delta.y);
    // Taking at most half the side lets the cuts of two neighbouring corners meet in the middle
    // but never overlap.
    if (distance >= 0.001) return std::pair{std::min(distance / 2, c.radius), CGPoint{delta.x / distance, delta.y / distance}};
    // Dividing by the fixed 0.001 avoids a division by zero; for coinciding points the direction
    // is simply (0, 0).
    return std::pair{std::min(0.0005, c.radius), CGPoint{delta.x / 0.001, delta.y / 0.001}};
  };
  for (std::size_t i = 0; i < count; ++i) {
    const Corner& c = corners[i];
    // Adding count before subtracting 1 keeps the unsigned index from wrapping at corner 0, whose
    // predecessor is the last corner.
    const CGPoint previous = corners[(i + count - 1) % count].point;
    const CGPoint next = corners[(i + 1) % count].point;
    const auto [a, towardPrevious] = cut(c, previous);
    const auto [b, towardNext] = cut(c, next);
    const CGPoint entry = along(c.point, a, towardPrevious);
    // Each corner adds a line to the start of its curve and then the curve, with the corner itself
    // as control point. The straight sides arise from the next corner's line, and the last one
    // from closing the path.
    path.elements.push_back({i == 0 ? ArrowOutlinePath::Kind::moveTo : ArrowOutlinePath::Kind::lineTo, entry, {}});
    path.elements.push_back({ArrowOutlinePath::Kind::quadCurveTo, along(c.point, b, towardNext), c.point});
  }
  path.elements.push_back({ArrowOutlinePath::Kind::closeSubpath, {}, {}});
  return path;
}

}  // namespace

Metrics metrics(double length, double thickness, double scale) {
  const double t = ScreenshotAnnotationDefaults::clampedArrowThickness(thickness);
  const double safeScale = scale <= 0.001 ? 0.001 : scale;
  const double lengthPoints = std::max(1.0, length / safeScale);
  // The factor is 1 at 433 points and stops changing below about 130 and above about 541 points,
  // so very short or long arrows keep usable proportions.
  const double g = std::clamp(lengthPoints / 433, 0.3, 1.25);
  // Linear up to 4 and slower beyond: thickness 8 gives about 1.68, not 2. Both branches give 1 at
  // 4, so there is no jump.
  const double f = t <= 4 ? t / 4 : std::pow(t / 4, 0.75);
  const double u = g * f * scale;  // the given scale, not the floored one

  Metrics m;
  // Order matters: the join width needs the head width, and the head length needs the join width.
  // Length 433, thickness 4 and scale 1 make u = 1 and give head width 53, join 18.7, tail 6.3 and
  // head length 57.5.
  m.headWidth = std::max(std::min(0.5 * length, 53 * u), 4 * scale);
  m.headJoinWidth = std::min(0.62 * m.headWidth, 18.7 * u);
  m.tailWidth = std::max(6.3 * u, 1.2 * scale);
  m.headLength = std::max(std::min(0.42 * length, 57.5 * u), 1.1 * m.headJoinWidth);
  return m;
}

ArrowOutlinePath filledPath(CGPoint start, CGPoint end, double thickness, double scale) {
  // The floor of 1 avoids a division by zero when start and end coincide; d is then (0, 0) and the
  // corners collapse onto that point.
  const double length = std::max(std::hypot(end.x - start.x, end.y - start.y), 1.0);
  const CGPoint d{(end.x - start.x) / length, (end.y - start.y) / length};
  const CGPoint n{-d.y, d.x};
  const Metrics m = metrics(length, thickness, scale);
  const double hl = m.headLength;
  const double hw = m.headWidth;
  const double hj = m.headJoinWidth;
  const double tw = m.tailWidth;

  // With a head length of 57.5, the barbs sit 57.5 behind the tip and the join 47.15 behind it.
  const CGPoint base = along(end, -hl, d);
  const CGPoint join = along(base, 0.18 * hl, d);  // the barbs sweep back past the join
  const double barbRadius = std::max(0.05 * hw, 0.75);
  // The corners run from the tip down one side to the tail and back up the other; any other order
  // would make the outline cross itself. The tail radius is half the tail width, so its two curves
  // meet in the middle and form a round end.
  const std::vector<Corner> corners{
      {end, std::max(0.08 * hl, 1.0)},
      {along(base, -hw / 2, n), barbRadius},
      {along(join, -hj / 2, n), 1},
      {along(start, -tw / 2, n), tw / 2},
      {along(start, tw / 2, n), tw / 2},
      {along(join, hj / 2, n), 1},
      {along(base, hw / 2, n), barbRadius},
  };
  return roundedPolygon(corners);
}

}  // namespace ScreenshotArrowGeometry
}  // namespace tarnwick
