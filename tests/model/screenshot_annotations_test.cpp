/*
 * Checks how arrows and highlight masks are read and written as JSON, and the arithmetic behind
 * drawing them: length limits, head sizes, highlight padding and the outline of a filled arrow.
 * Arrow thickness is clamped on construction, on reading and on writing, but not when the member
 * is assigned. The metrics feed the outline: the corner positions expected there follow from the
 * first metrics row. Many results are compared exactly, so even reordering a multiplication can
 * fail a test.
 */
#include "TarnwickCore/model/screenshot_annotations.h"

#include "platform/geometry/geometry_json.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick;
using json::Json;
namespace D = ScreenshotAnnotationDefaults;
namespace G = ScreenshotArrowGeometry;

TEST(ArrowTipStyle, RawValuesMatchExactly) {
  EXPECT_EQ(arrowTipStyleFromRawValue("Filled"), ScreenshotArrowTipStyle::filled);
  EXPECT_EQ(arrowTipStyleFromRawValue("Open"), ScreenshotArrowTipStyle::open);
  EXPECT_EQ(arrowTipStyleFromRawValue("None"), ScreenshotArrowTipStyle::none);
  // Other letter case is refused, and an empty text does not mean "None".
  for (const char* text : {"filled", "OPEN", "none", ""}) EXPECT_FALSE(arrowTipStyleFromRawValue(text)) << text;
}

TEST(ArrowAnnotation, ReadingAppliesDefaultsAndClamps) {
  // An absent key and a null one must give the same defaults.
  const char* minimal[] = {
      R"({"start": [0.1, 0.2], "end": [0.5, 0.6]})",
      R"({"start": [0.1, 0.2], "end": [0.5, 0.6], "thickness": null, "color": null, "id": null, "tipStyle": null})",
  };
  for (const char* text : minimal) {
    const auto arrow = ScreenshotArrowAnnotation::fromJSON(Json::parse(text));
    EXPECT_EQ(arrow.start, (CGPoint{0.1, 0.2}));
    EXPECT_EQ(arrow.end, (CGPoint{0.5, 0.6}));
    EXPECT_EQ(arrow.color, (CodableColor{139 / 255.0, 92 / 255.0, 246 / 255.0, 1}));
    EXPECT_EQ(arrow.thickness, 9);
    EXPECT_EQ(arrow.tipStyle, ScreenshotArrowTipStyle::filled);
  }
  // Without an id, each reading makes a new one, so the same text read twice gives two unequal
  // arrows.
  EXPECT_NE(ScreenshotArrowAnnotation::fromJSON(Json::parse(minimal[0])).id,
            ScreenshotArrowAnnotation::fromJSON(Json::parse(minimal[0])).id);

  struct Case {
    double thickness;
    double read;
  };
  // Thickness is held between 2 and 14: 30 becomes 14, 0 and -5 become 2, and 7.5 passes
  // unchanged.
  for (const Case& c : {Case{30, 14}, Case{0, 2}, Case{-5, 2}, Case{7.5, 7.5}}) {
    Json value = Json::parse(minimal[0]);
    value["thickness"] = c.thickness;
    EXPECT_EQ(ScreenshotArrowAnnotation::fromJSON(value).thickness, c.read) << c.thickness;
  }
}

TEST(ArrowAnnotation, ReadingFails) {
  // Only absent or null members get defaults. One that is present but unusable fails the whole
  // arrow, and that includes an empty tip style or a malformed id. Both ends are required, and
  // each must be an array of two numbers, not an object with x and y.
  const char* bad[] = {
      R"({"start": [0.1, 0.2]})",
      R"({"end": [0.1, 0.2]})",
      R"({"start": [0.1, 0.2], "end": [0.5, 0.6], "tipStyle": "filled"})",
      R"({"start": [0.1, 0.2], "end": [0.5, 0.6], "tipStyle": ""})",
      R"({"start": [0.1, 0.2], "end": [0.5, 0.6], "thickness": "9"})",
      R"({"start": [0.1, 0.2], "end": [0.5, 0.6], "id": "nope"})",
      R"({"start": {"x": 0.1, "y": 0.2}, "end": [0.5, 0.6]})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(ScreenshotArrowAnnotation::fromJSON(Json::parse(text)), json::DecodingError) << text;
  }
}

TEST(ArrowAnnotation, WritesAllKeysWithTheClampedThickness) {
  const UUID id = *UUID::parse("00000000-0000-4000-8000-000000000001");
  ScreenshotArrowAnnotation arrow(id, {0.1, 0.2}, {0.3, 0.4}, CodableColor{1, 0, 0, 1}, 40,
                                  ScreenshotArrowTipStyle::open);
  EXPECT_EQ(arrow.thickness, 14);
  arrow.thickness = 20;  // a direct write is not clamped...
  EXPECT_EQ(arrow.thickness, 20);
  const Json written = toJSON(arrow);  // ...but the writer clamps
  // The text is compared as a whole, which also fixes the alphabetical key order and points
  // written as arrays.
  EXPECT_EQ(json::compactText(written),
            R"({"color":{"alpha":1,"blue":0,"green":0,"red":1},"end":[0.3,0.4],)"
            R"("id":"00000000-0000-4000-8000-000000000001","start":[0.1,0.2],"thickness":14,"tipStyle":"Open"})");
  // The JSON holds 14 while the arrow still holds 20, so the member is brought in line before the
  // two are compared.
  arrow.thickness = 14;
  EXPECT_EQ(ScreenshotArrowAnnotation::fromJSON(written), arrow);
}

TEST(HighlightMask, JSONAndEquality) {
  const UUID id = UUID::random();
  const ScreenshotHighlightMask mask{id, {0.1, 0.2, 0.3, 0.4}};
  EXPECT_EQ(ScreenshotHighlightMask::fromJSON(toJSON(mask)), mask);
  // These fractions are sums of powers of two, so standardising the flipped rectangle is exact:
  // 0.5 - 0.25 is 0.25 and 0.625 - 0.125 is 0.5. Decimal values such as 0.1 could differ in the
  // last bit.
  const ScreenshotHighlightMask exact{id, {0.25, 0.5, 0.25, 0.125}};
  EXPECT_EQ(exact, (ScreenshotHighlightMask{id, {0.5, 0.625, -0.25, -0.125}}));  // same standardized rect
  EXPECT_NE(mask, (ScreenshotHighlightMask{UUID::random(), {0.1, 0.2, 0.3, 0.4}}));
  // Unlike an arrow, a mask without an id is refused rather than given a new one.
  EXPECT_THROW(ScreenshotHighlightMask::fromJSON(Json{{"id", id.uuidString()}}), json::DecodingError);
  EXPECT_THROW(ScreenshotHighlightMask::fromJSON(Json{{"rect", toJSON(mask.rect)}}), json::DecodingError);
}

TEST(AnnotationDefaults, ArrowLengthLimits) {
  struct Case {
    double thickness, render, commit;
  };
  // The limits are 1.15 and 1.8 times the clamped thickness, but at least 12 and 18. A thickness
  // of 9 would give 10.35 and 16.2, so the floors apply, and 20 gives the same as 14. The commit
  // limit is the larger one, so an arrow can be long enough to draw but too short to keep.
  const Case cases[] = {
      {9, 12, 18}, {12, 13.799999999999999, 21.6}, {14, 16.099999999999998, 25.2}, {20, 16.099999999999998, 25.2},
      {0, 12, 18},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(D::minimumArrowRenderLength(c.thickness), c.render) << c.thickness;
    EXPECT_EQ(D::minimumArrowCommitLength(c.thickness), c.commit) << c.thickness;
  }
}

TEST(AnnotationDefaults, RenderedThicknessAndOpenHead) {
  struct Case {
    double thickness, length, rendered;
  };
  // Short arrows are drawn thinner: a third of the length, at most the full thickness and at least
  // 0.45 of it. For thickness 9, a length of 30 would allow 10 and gives 9, 13.5 gives 4.5, and 5
  // would give 1.67 but is raised to 4.05.
  const Case cases[] = {{9, 30, 9}, {9, 13.5, 4.5}, {9, 5, 4.05}, {3, 6, 2}, {14, 20, 6.666666666666666}};
  for (const auto& c : cases) {
    EXPECT_EQ(D::renderedArrowThickness(c.thickness, c.length), c.rendered) << c.thickness << " " << c.length;
  }
  EXPECT_EQ(D::arrowHeadLength(9, 200), 28.8);
  EXPECT_EQ(D::arrowHeadWidth(9, 200), 23.849999999999998);
  // A long arrow has a head 3.2 times its thickness, as in 28.8 for 9. For thickness 4 that would
  // be 12.8, longer than the whole arrow of 10, so the length caps the head at 8 and its width at
  // 7.
  EXPECT_EQ(D::arrowHeadLength(4, 10), 8);
  EXPECT_EQ(D::arrowHeadWidth(4, 10), 7);
}

TEST(AnnotationDefaults, PaddedHighlights) {
  struct Case {
    CGRect rect;
    double padding;
    CGRect expected;
    bool edgeLimited;
  };
  // Padding grows each side but stops 0.02 short of the edge of the unit square: 0.05 - 0.05 would
  // be 0 and becomes 0.02. A side already nearer than that, such as x 0.01, stays put. Both cases
  // set edgeLimited. A rectangle that crosses the edge is cut at 0 without the flag. One wholly
  // outside is returned unchanged, as is any rectangle when the padding is 0 or NaN.
  const Case cases[] = {
      {{0.4, 0.4, 0.2, 0.2}, 0, {0.4, 0.4, 0.2, 0.2}, false},
      {{-0.1, 0.5, 1.3, 0.2}, 0, {-0.1, 0.5, 1.3, 0.2}, false},
      {{-0.1, 0.5, 1.3, 0.2}, NAN, {-0.1, 0.5, 1.3, 0.2}, false},
      {{0.4, 0.4, 0.2, 0.2}, 0.018, {0.382, 0.382, 0.236, 0.236}, false},
      {{0.01, 0.4, 0.2, 0.2}, 0.018, {0.01, 0.382, 0.218, 0.236}, true},
      {{0.05, 0.4, 0.2, 0.2}, 0.05, {0.02, 0.35, 0.28, 0.3}, true},
      {{-0.1, 0.4, 0.3, 0.2}, 0.018, {0, 0.382, 0.218, 0.236}, false},
      {{0.9, 0.4, 0.05, 0.2}, 0.05, {0.85, 0.35, 0.13, 0.3}, true},
      {{1.2, 0.4, 0.2, 0.2}, 0.018, {1.2, 0.4, 0.2, 0.2}, false},
  };
  for (const auto& c : cases) {
    const auto padded = D::paddedHighlightRectClampingEdges(c.rect, c.padding);
    EXPECT_NEAR(padded.rect.origin.x, c.expected.origin.x, 1e-12) << c.rect.origin.x << " p " << c.padding;
    EXPECT_NEAR(padded.rect.origin.y, c.expected.origin.y, 1e-12) << c.rect.origin.x << " p " << c.padding;
    EXPECT_NEAR(padded.rect.size.width, c.expected.size.width, 1e-12) << c.rect.origin.x << " p " << c.padding;
    EXPECT_NEAR(padded.rect.size.height, c.expected.size.height, 1e-12) << c.rect.origin.x << " p " << c.padding;
    EXPECT_EQ(padded.edgeLimited, c.edgeLimited) << c.rect.origin.x << " p " << c.padding;
    // The shorter call must give the identical rectangle, only without the flag.
    EXPECT_EQ(D::paddedHighlightRect(c.rect, c.padding), padded.rect);
  }
}

TEST(ArrowGeometry, Metrics) {
  struct Case {
    double length, thickness, scale;
    G::Metrics expected;
  };
  // Expected values are rounded, hence the tolerances. Widths grow from the tail to the join and
  // then to the head, which gives the arrow its taper.
  const Case cases[] = {
      {100, 3, 1, {1.4175, 4.2075, 11.925, 12.9375}},
      {200, 9, 1, {5.34588, 15.8679, 44.9733, 48.7918}},
  };
  for (const auto& c : cases) {
    const auto m = G::metrics(c.length, c.thickness, c.scale);
    EXPECT_NEAR(m.tailWidth, c.expected.tailWidth, 1e-5) << c.length;
    EXPECT_NEAR(m.headJoinWidth, c.expected.headJoinWidth, 1e-4) << c.length;
    EXPECT_NEAR(m.headWidth, c.expected.headWidth, 1e-4) << c.length;
    EXPECT_NEAR(m.headLength, c.expected.headLength, 1e-4) << c.length;
  }
  // A scale at or below 0.001 only floors the point length; widths use the given scale.
  const auto zero = G::metrics(100, 3, 0);
  EXPECT_EQ(zero.tailWidth, 0);
  EXPECT_EQ(zero.headWidth, 0);
  const auto negative = G::metrics(100, 3, -1);
  // Only a finite length is required for a negative scale; no particular value is promised.
  EXPECT_TRUE(std::isfinite(negative.headLength));
}

TEST(ArrowGeometry, HorizontalArrowOutline) {
  const ArrowOutlinePath path = G::filledPath({0, 0}, {100, 0}, 3, 1);
  // Seven corners with two elements each, a move or line up to the corner and a curve around it,
  // plus the closing element make 15.
  ASSERT_EQ(path.elements.size(), 15u);
  EXPECT_EQ(path.elements.front().kind, ArrowOutlinePath::Kind::moveTo);
  EXPECT_EQ(path.elements.back().kind, ArrowOutlinePath::Kind::closeSubpath);

  struct Corner {
    CGPoint point;
    double radius;
  };
  // Corners run from the tip along one side to the tail and back along the other. They follow from
  // the metrics for length 100 and thickness 3: the head begins at 100 - 12.9375 = 87.0625, and
  // half its width of 11.925 is 5.9625. The tail's half width, 0.70875, comes from 1.4175.
  const Corner corners[] = {
      {{100, 0}, 1.035},           {{87.0625, -5.9625}, 0.75}, {{89.39125, -2.10375}, 1}, {{0, -0.70875}, 0.70875},
      {{0, 0.70875}, 0.70875},     {{89.39125, 2.10375}, 1},   {{87.0625, 5.9625}, 0.75},
  };
  for (int i = 0; i < 7; ++i) {
    const auto& entry = path.elements[2 * i];
    const auto& curve = path.elements[2 * i + 1];
    EXPECT_EQ(entry.kind, i == 0 ? ArrowOutlinePath::Kind::moveTo : ArrowOutlinePath::Kind::lineTo);
    EXPECT_EQ(curve.kind, ArrowOutlinePath::Kind::quadCurveTo);
    // The corner itself is the control point, so the curve bends towards it without touching it.
    EXPECT_NEAR(curve.control.x, corners[i].point.x, 1e-9) << i;
    EXPECT_NEAR(curve.control.y, corners[i].point.y, 1e-9) << i;
    // Entry and exit lie the corner's cut away from it (the sides here are all longer than twice the radius).
    const double entryCut = std::hypot(entry.point.x - curve.control.x, entry.point.y - curve.control.y);
    const double exitCut = std::hypot(curve.point.x - curve.control.x, curve.point.y - curve.control.y);
    EXPECT_NEAR(entryCut, corners[i].radius, 1e-9) << i;
    EXPECT_NEAR(exitCut, corners[i].radius, 1e-9) << i;
  }
  // The tail corners are only 1.4175 apart: each cut is capped at half of that side, so the tail is a half circle.
  EXPECT_NEAR(path.elements[7].point.y, 0.0, 1e-9);
}

TEST(ArrowGeometry, CoincidentEndsGiveAFiniteDegenerateOutline) {
  // With both ends on one point the arrow has no direction, and dividing by its length would
  // spread NaN through the outline.
  const ArrowOutlinePath path = G::filledPath({50, 50}, {50, 50}, 9, 2);
  ASSERT_FALSE(path.empty());
  for (const auto& e : path.elements) {
    // Control points are checked on moves and lines too, so they need a finite value even where
    // they are not used.
    EXPECT_TRUE(std::isfinite(e.point.x) && std::isfinite(e.point.y) && std::isfinite(e.control.x) &&
                std::isfinite(e.control.y));
  }
}

TEST(ArrowGeometry, CubicControlPointsOfAQuadratic) {
  // Each cubic control point lies two thirds of the way from an end to the quadratic one. From (0,
  // 0) towards (3, 3) that is (2, 2), and from (6, 0) it is (4, 2).
  const auto [c1, c2] = cubicControlPoints({0, 0}, {3, 3}, {6, 0});
  EXPECT_EQ(c1, (CGPoint{2, 2}));
  EXPECT_EQ(c2, (CGPoint{4, 2}));
}
