#include "TarnwickCore/framing/framing_solver.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Edge = FramingSolver::Edge;
using EdgeSet = FramingSolver::EdgeSet;
using Show = FramingSolver::Show;
using Place = FramingSolver::Place;

const FramingSolver::DeviceGeometry kDevice{{1000, 2000}, {50, 50, 900, 1900}, 150};

void expectRect(const CGRect& actual, const CGRect& expected, double tolerance = 1e-6) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, tolerance);
  EXPECT_NEAR(actual.origin.y, expected.origin.y, tolerance);
  EXPECT_NEAR(actual.size.width, expected.size.width, tolerance);
  EXPECT_NEAR(actual.size.height, expected.size.height, tolerance);
}

FramingSolver::Solution solve(Show show, CGSize canvas = {1000, 1000}, std::optional<double> margin = std::nullopt,
                              std::optional<Place> place = std::nullopt) {
  return FramingSolver::solve({show, margin, place}, canvas, kDevice);
}

TEST(FramingSolver, FullDeviceOnASquareCanvas) {
  auto s = solve(Show::fullDevice());
  EXPECT_DOUBLE_EQ(s.marginFraction, 0.12);
  EXPECT_NEAR(s.scale, 0.38, 1e-12);
  expectRect(s.deviceRect, {310, 120, 380, 760});
  EXPECT_TRUE(s.bleedEdges.empty());
  EXPECT_NEAR(s.margins[Edge::top], 120, 1e-9);
  EXPECT_NEAR(s.margins[Edge::bottom], 120, 1e-9);
  EXPECT_NEAR(s.margins[Edge::left], 310, 1e-9);
  EXPECT_NEAR(s.margins[Edge::right], 310, 1e-9);
  ASSERT_TRUE(s.visibleContentRect);
  expectRect(*s.visibleContentRect, {0, 0, 1, 1});
  EXPECT_NEAR(s.zoomEquivalent.scale, 0.38, 1e-12);
  EXPECT_DOUBLE_EQ(s.zoomEquivalent.focusX, 0.5);
  EXPECT_FALSE(s.requestedShowRect);
  EXPECT_TRUE(s.warnings.empty());
}

TEST(FramingSolver, TopHalfBleedsAtTheBottom) {
  auto s = solve(*Show::named("top-half"));
  EXPECT_EQ(s.bleedEdges, EdgeSet{Edge::bottom});
  EXPECT_DOUBLE_EQ(s.marginFraction, 0.15);
  EXPECT_NEAR(s.scale, 0.7, 1e-12);
  expectRect(s.deviceRect, {150, 150, 700, 1400});
  EXPECT_EQ(s.margins.count(Edge::bottom), 0u);
  EXPECT_NEAR(s.margins[Edge::top], 150, 1e-9);
  EXPECT_TRUE(s.warnings.empty());
}

TEST(FramingSolver, CenterOnWideCanvasAirsTheSides) {
  auto s = solve(*Show::named("center"), {1600, 900});
  EXPECT_EQ(s.bleedEdges, (EdgeSet{Edge::top, Edge::bottom}));
  EXPECT_DOUBLE_EQ(s.scale, 0.9473684210526315);
  ASSERT_GE(s.warnings.size(), 2u);
  EXPECT_EQ(s.warnings[0],
            "show cuts into content on the left side, but the composition leaves the whole device left edge visible "
            "\u2014 it was aired with the margin instead of bleeding.");
  EXPECT_NE(s.warnings[1].find("on the right side"), std::string::npos);
}

TEST(FramingSolver, BleedEpsilonAndCornerGiveUp) {
  EXPECT_TRUE(solve(Show::ofRect({0, 0, 1, 0.999})).bleedEdges.empty());
  auto s = solve(Show::ofRect({0, 0, 1, 0.99}));
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warnings[0],
            "corner no-crop zone: the cut on the device bottom edge fell inside the rounded-corner region, so the full "
            "bottom edge is shown with margin instead.");
  ASSERT_EQ(s.snaps.size(), 1u);
  EXPECT_EQ(s.snaps[0], (FramingSolver::CornerSnap{Edge::bottom, FramingSolver::CornerSnap::Resolution::fullEdge}));
  EXPECT_TRUE(s.bleedEdges.empty());
  EXPECT_NEAR(s.scale, 0.35, 1e-12);
  expectRect(s.deviceRect, {325, 150, 350, 700});
  EXPECT_DOUBLE_EQ(s.marginFraction, 0.15);
}

TEST(FramingSolver, ShowRectRepairs) {
  auto clamped = solve(Show::ofRect({-0.2, 0.1, 0.5, 0.5}));
  expectRect(*clamped.requestedShowRect, {0, 0.1, 0.3, 0.5});
  EXPECT_EQ(clamped.warnings.front(), "show rect extended beyond the device content (0...1) and was clamped to it.");

  auto outside = solve(Show::ofRect({2, 2, 1, 1}));
  expectRect(*outside.requestedShowRect, {0, 0, 1, 1});
  EXPECT_TRUE(outside.bleedEdges.empty());
  EXPECT_EQ(outside.warnings,
            std::vector<std::string>{"show rect lies entirely outside the device content (0...1) and was replaced with full-device."});

  auto sliver = solve(Show::ofRect({0.4, 0.5, 0.01, 0.3}));
  expectRect(*sliver.requestedShowRect, {0.395, 0.5, 0.02, 0.3}, 1e-9);
  EXPECT_EQ(sliver.warnings.front(),
            "show rect is a sliver (below 0.02 of the content) and was expanded to the minimum showable region.");
}

TEST(FramingSolver, MarginsAndPlaces) {
  EXPECT_DOUBLE_EQ(solve(Show::fullDevice(), {1000, 1000}, std::nullopt, Place::fromRect({0, 0, 1, 1})).marginFraction, 0);
  EXPECT_DOUBLE_EQ(solve(Show::fullDevice(), {1000, 1000}, std::nullopt, Place::named("left")).marginFraction, 0.12);

  struct Case {
    double margin;
    const char* warning;
  };
  const Case cases[] = {{0.6, "margin 0.60 was clamped to 0.45 (valid range 0...0.45)."},
                        {-0.1, "margin -0.10 was clamped to 0.00 (valid range 0...0.45)."}};
  for (const auto& c : cases) EXPECT_EQ(solve(Show::fullDevice(), {1000, 1000}, c.margin).warnings.front(), c.warning);

  auto narrow = solve(Show::fullDevice(), {1000, 1000}, 0.45, Place::fromRect({0.4, 0, 0.2, 1}));
  EXPECT_EQ(narrow.warnings.front(), "margin 0.45 leaves no room inside the place rect and was reduced to 0.10.");
  EXPECT_NEAR(narrow.marginFraction, 0.099, 1e-12);

  struct PlaceCase {
    CGRect place;
    const char* warning;
  };
  const PlaceCase places[] = {
      {{0.5, 0, 0.8, 1}, "place rect extended beyond the canvas and was clamped to it."},
      {{0.999, 0, 0.5, 1},
       "place rect lies (almost) entirely off the canvas and was ignored \u2014 the content is placed on the full canvas instead."},
      {{0.2, 0.2, 0.005, 0.5},
       "place rect is degenerate (a sliver of the canvas) and was ignored \u2014 the content is placed on the full canvas instead."},
  };
  for (const auto& c : places) {
    auto s = solve(Show::fullDevice(), {1000, 1000}, std::nullopt, Place::fromRect(c.place));
    ASSERT_FALSE(s.warnings.empty());
    EXPECT_EQ(s.warnings.front(), c.warning);
  }
  // The clamped place (500, 0, 500, 1000) holds the whole device.
  auto clamped = solve(Show::fullDevice(), {1000, 1000}, std::nullopt, Place::fromRect({0.5, 0, 0.8, 1}));
  EXPECT_GE(clamped.deviceRect.minX(), 500 - 1e-9);
}

TEST(FramingSolver, AppStoreReferenceLayoutDeepensTheBottomCut) {
  auto s = solve(Show::ofRect({0, 0, 1, 0.93}), {1320, 2868}, std::nullopt, Place::fromRect({0.055, 0.23, 0.89, 0.77}));
  EXPECT_EQ(s.bleedEdges, EdgeSet{Edge::bottom});
  EXPECT_DOUBLE_EQ(s.marginFraction, 0);
  EXPECT_NEAR(s.scale, 1.2035, 5e-4);
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warnings[0],
            "corner no-crop zone: the cut on the device bottom edge fell inside the rounded-corner region, so the framing "
            "zoomed slightly deeper (scale 1.17 -> 1.20) so the cut lands on the straight body.");
  ASSERT_EQ(s.snaps.size(), 1u);
  EXPECT_EQ(s.snaps[0].resolution, FramingSolver::CornerSnap::Resolution::deepened);
}

TEST(FramingSolver, TopLeftAirsTheRightEdge) {
  auto s = solve(*Show::named("top-left"));
  EXPECT_EQ(s.bleedEdges, EdgeSet{Edge::bottom});
  EXPECT_NE(s.warnings.front().find("on the right side"), std::string::npos);
}

TEST(FramingSolver, NamesNormalise) {
  EXPECT_EQ(Show::named("  Top_Left "), Show::ofRect({0, 0, 0.6, 0.5}));
  EXPECT_EQ(Show::named("top left corner"), Show::ofRect({0, 0, 0.6, 0.5}));
  for (const char* n : {"Full Device", "full_device", "DEVICE", "full"}) EXPECT_EQ(Show::named(n), Show::fullDevice()) << n;
  EXPECT_FALSE(Show::named("middle"));
  EXPECT_FALSE(Show::named(""));
  auto place = Place::named(" Bottom Bleed");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->rect, CGRect(0, 0.23, 1, 0.77));
  EXPECT_FALSE(place->isExplicitRect);
  EXPECT_EQ(place->name, "bottom-bleed");
  EXPECT_FALSE(Place::named("centre"));
  EXPECT_EQ(Place::fromRect({0.5, -0.2, 0.8, 0.3}).rect, CGRect(0.5, -0.2, 0.8, 0.3));
}

TEST(FramingSolver, LegacyZoomConversions) {
  struct Case {
    double z, fx, fy;
    CGRect rect;
  };
  const Case cases[] = {{1, 0.9, 0.9, {0, 0, 1, 1}}, {0.5, 0.1, 0.2, {0, 0, 1, 1}}, {2, 0.5, 0.5, {0.25, 0.25, 0.5, 0.5}},
                        {2, 0.9, 0.1, {0.5, 0, 0.5, 0.5}}};
  for (const auto& c : cases) expectRect(FramingSolver::showRect(c.z, c.fx, c.fy), c.rect);
  EXPECT_DOUBLE_EQ(FramingSolver::showRect(20, 0.5, 0.5).size.width, 0.125);
  EXPECT_EQ(FramingSolver::legacyZoom({0.25, 0.25, 0.5, 0.5}), (FramingSolver::LegacyZoom{2, 0.5, 0.5}));
  EXPECT_DOUBLE_EQ(FramingSolver::legacyZoom({0, 0, 0.1, 0.05}).scale, 8);
  EXPECT_DOUBLE_EQ(FramingSolver::legacyZoom({0, 0, 1.2, 0.5}).scale, 1);
}

TEST(FramingSolver, ContentTransform) {
  FramingSolver::Solution s;
  s.deviceRect = {10, 20, 400, 800};
  EXPECT_EQ(s.contentTransform({100, 50, 200, 400}, 1000), (CGAffineTransform{2, 0, 0, 2, -190, 80}));
  EXPECT_TRUE(s.contentTransform({100, 50, 0, 400}, 1000).isIdentity());
}

}  // namespace
}  // namespace tarnwick
