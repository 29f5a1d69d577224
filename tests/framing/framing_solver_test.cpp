/*
 * Checks how a show region, an optional margin and an optional place become a device rect on a
 * canvas, along with the edges that bleed, the edges that get air, and warnings. The solver first
 * repairs the inputs, then fits the device, and then adjusts cuts that fall in the rounded
 * corners, so warnings are expected in that order. Nearly all solves share one device geometry,
 * which lets the expected numbers be worked out by hand. The remaining tests cover name lookup,
 * the geometry of a mockup, and conversion to and from zoom values.
 */
#include "TarnwickCore/framing/framing_solver.h"

#include "TarnwickCore/model/device_mockup.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Edge = FramingSolver::Edge;
using EdgeSet = FramingSolver::EdgeSet;
using Show = FramingSolver::Show;
using Place = FramingSolver::Place;

// A 1000 x 2000 body with a 50 pt border around 900 x 1900 of content, and a corner radius of 150.
// A content fraction f therefore lies at 50 + f * 1900 down the body, and the numbers below rest
// on this.
const FramingSolver::DeviceGeometry kDevice{{1000, 2000}, {50, 50, 900, 1900}, 150};

// The looser default suits rects that went through several multiplications; callers pass a tighter
// tolerance for rects in content fractions.
void expectRect(const CGRect& actual, const CGRect& expected, double tolerance = 1e-6) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, tolerance);
  EXPECT_NEAR(actual.origin.y, expected.origin.y, tolerance);
  EXPECT_NEAR(actual.size.width, expected.size.width, tolerance);
  EXPECT_NEAR(actual.size.height, expected.size.height, tolerance);
}

// An empty margin lets the solver pick its default, which depends on the show region and the
// place, so it is not the same as passing 0.
FramingSolver::Solution solve(Show show, CGSize canvas = {1000, 1000}, std::optional<double> margin = std::nullopt,
                              std::optional<Place> place = std::nullopt) {
  return FramingSolver::solve({show, margin, place}, canvas, kDevice);
}

TEST(FramingSolver, FullDeviceOnASquareCanvas) {
  // The margin is 0.12 * 1000 = 120, leaving 760 in height. The scale is 760 / 2000 = 0.38, the
  // width 380, and centring puts x at (1000 - 380) / 2 = 310.
  auto s = solve(Show::fullDevice());
  EXPECT_DOUBLE_EQ(s.marginFraction, 0.12);
  EXPECT_NEAR(s.scale, 0.38, 1e-12);
  expectRect(s.deviceRect, {310, 120, 380, 760});
  EXPECT_TRUE(s.bleedEdges.empty());
  EXPECT_EQ(s.airEdges, EdgeSet::all());
  EXPECT_NEAR(s.margins[Edge::top], 120, 1e-9);
  EXPECT_NEAR(s.margins[Edge::bottom], 120, 1e-9);
  EXPECT_NEAR(s.margins[Edge::left], 310, 1e-9);
  EXPECT_NEAR(s.margins[Edge::right], 310, 1e-9);
  ASSERT_TRUE(s.visibleContentRect);
  expectRect(*s.visibleContentRect, {0, 0, 1, 1});
  EXPECT_NEAR(s.zoomEquivalent.scale, 0.38, 1e-12);
  EXPECT_DOUBLE_EQ(s.zoomEquivalent.focusX, 0.5);
  EXPECT_DOUBLE_EQ(s.zoomEquivalent.focusY, 0.5);
  // A full-device request has no show rect of its own, so the field stays empty, while the visible
  // content is still reported.
  EXPECT_FALSE(s.requestedShowRect);
  EXPECT_TRUE(s.warnings.empty());
}

TEST(FramingSolver, TopHalfBleedsAtTheBottom) {
  // With a bleeding edge the default margin is 0.15. The height would allow 850 / (50 + 950) =
  // 0.85, but the width allows only 700 / 1000 = 0.7, and the smaller scale wins. The device then
  // reaches down to 1550 on a canvas of 1000.
  auto s = solve(*Show::named("top-half"));
  EXPECT_EQ(s.bleedEdges, EdgeSet{Edge::bottom});
  EXPECT_DOUBLE_EQ(s.marginFraction, 0.15);
  EXPECT_NEAR(s.scale, 0.7, 1e-12);
  expectRect(s.deviceRect, {150, 150, 700, 1400});
  // A bleeding edge has no entry at all instead of a zero. This is checked with count because
  // operator[] on a map would add the entry.
  EXPECT_EQ(s.margins.count(Edge::bottom), 0u);
  EXPECT_NEAR(s.margins[Edge::top], 150, 1e-9);
  EXPECT_NEAR(s.margins[Edge::left], 150, 1e-9);
  EXPECT_NEAR(s.margins[Edge::right], 150, 1e-9);
  EXPECT_TRUE(s.warnings.empty());
}

TEST(FramingSolver, CenterOnWideCanvasAirsTheSides) {
  // The region is half the content height, 950 pt, and fills the canvas: 900 / 950 = 0.947. The
  // whole device is then about 947 wide on a canvas of 1600, so its sides cannot bleed although
  // the region cuts into them.
  auto s = solve(*Show::named("center"), {1600, 900});
  EXPECT_EQ(s.bleedEdges, (EdgeSet{Edge::top, Edge::bottom}));
  EXPECT_DOUBLE_EQ(s.scale, 0.9473684210526315);
  EXPECT_EQ(s.warnings,
            (std::vector<std::string>{
                "show cuts into content on the left side, but the composition leaves the whole device left edge "
                "visible \u2014 it was aired with the margin instead of bleeding.",
                "show cuts into content on the right side, but the composition leaves the whole device right edge "
                "visible \u2014 it was aired with the margin instead of bleeding."}));
}

TEST(FramingSolver, BleedEpsilonAndCornerGiveUp) {
  // A cut of 0.001 of the content is treated as no cut, so rounding in a caller's rect does not
  // make an edge bleed.
  EXPECT_TRUE(solve(Show::ofRect({0, 0, 1, 0.999})).bleedEdges.empty());
  // The cut lies at 50 + 0.99 * 1900 = 1931, only 69 pt from the bottom and so among the corners.
  // The edge is given up and the whole device fitted: 700 / 2000 = 0.35. The margin stays at the
  // 0.15 of a bleeding show rather than dropping to 0.12.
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
  // Clamping cuts off the part outside instead of shifting the rect: x from -0.2 to 0.3 becomes 0
  // to 0.3. requestedShowRect holds the repaired rect, not the caller's.
  auto clamped = solve(Show::ofRect({-0.2, 0.1, 0.5, 0.5}));
  expectRect(*clamped.requestedShowRect, {0, 0.1, 0.3, 0.5});
  EXPECT_EQ(clamped.warnings.front(), "show rect extended beyond the device content (0...1) and was clamped to it.");

  auto outside = solve(Show::ofRect({2, 2, 1, 1}));
  expectRect(*outside.requestedShowRect, {0, 0, 1, 1});
  EXPECT_TRUE(outside.bleedEdges.empty());
  EXPECT_EQ(outside.warnings,
            std::vector<std::string>{"show rect lies entirely outside the device content (0...1) and was replaced with full-device."});

  // The width grows from 0.01 to 0.02 about its centre 0.405, so x moves to 0.395; the height is
  // large enough and stays.
  auto sliver = solve(Show::ofRect({0.4, 0.5, 0.01, 0.3}));
  expectRect(*sliver.requestedShowRect, {0.395, 0.5, 0.02, 0.3}, 1e-9);
  // Only the first warning is compared, because the repair is reported before anything the fitting
  // may add.
  EXPECT_EQ(sliver.warnings.front(),
            "show rect is a sliver (below 0.02 of the content) and was expanded to the minimum showable region.");
}

TEST(FramingSolver, MarginsAndPlaces) {
  // An explicit place rect is taken as exact, so its default margin is 0. A named place keeps the
  // usual defaults: 0.12 for the full device and 0.15 with a bleeding edge.
  EXPECT_DOUBLE_EQ(solve(Show::fullDevice(), {1000, 1000}, std::nullopt, Place::fromRect({0, 0, 1, 1})).marginFraction, 0);
  EXPECT_DOUBLE_EQ(solve(Show::fullDevice(), {1000, 1000}, std::nullopt, Place::named("left")).marginFraction, 0.12);
  EXPECT_DOUBLE_EQ(solve(*Show::named("top-half"), {1000, 1000}, std::nullopt, Place::named("left")).marginFraction, 0.15);

  struct Case {
    double margin;
    const char* warning;
  };
  const Case cases[] = {{0.6, "margin 0.60 was clamped to 0.45 (valid range 0...0.45)."},
                        {-0.1, "margin -0.10 was clamped to 0.00 (valid range 0...0.45)."}};
  for (const auto& c : cases) EXPECT_EQ(solve(Show::fullDevice(), {1000, 1000}, c.margin).warnings.front(), c.warning);

  // The place is 200 pt wide, so 450 pt on each side cannot fit. The margin drops to 0.099, or 99
  // pt a side, which leaves 2 pt for the device; the warning prints this with two decimals as
  // 0.10.
  auto narrow = solve(Show::fullDevice(), {1000, 1000}, 0.45, Place::fromRect({0.4, 0, 0.2, 1}));
  EXPECT_EQ(narrow.warnings.front(), "margin 0.45 leaves no room inside the place rect and was reduced to 0.10.");
  EXPECT_NEAR(narrow.marginFraction, 0.099, 1e-12);

  // With no margin (explicit place) the device fills the place rect it ends up with: the clamped (500, 0, 500, 1000),
  // or the whole canvas.
  struct PlaceCase {
    CGRect place;
    const char* warning;
    CGRect deviceRect;
  };
  // The second rect is clamped to a width of 0.001, and the third lies inside the canvas but is
  // only 0.005 wide; each has its own warning. An ignored rect still leaves the margin at 0, so
  // the 1:2 device fills the canvas height and is centred at x = 250.
  const PlaceCase places[] = {
      {{0.5, 0, 0.8, 1}, "place rect extended beyond the canvas and was clamped to it.", {500, 0, 500, 1000}},
      {{0.999, 0, 0.5, 1},
       "place rect lies (almost) entirely off the canvas and was ignored \u2014 the content is placed on the full canvas instead.",
       {250, 0, 500, 1000}},
      {{0.2, 0.2, 0.005, 0.5},
       "place rect is degenerate (a sliver of the canvas) and was ignored \u2014 the content is placed on the full canvas instead.",
       {250, 0, 500, 1000}},
  };
  for (const auto& c : places) {
    auto s = solve(Show::fullDevice(), {1000, 1000}, std::nullopt, Place::fromRect(c.place));
    EXPECT_EQ(s.warnings, std::vector<std::string>{c.warning});
    expectRect(s.deviceRect, c.deviceRect);
  }
}

TEST(FramingSolver, AppStoreReferenceLayoutDeepensTheBottomCut) {
  // The width gives 0.89 * 1320 / 1000 = 1.175. The place is 2208 high, so the cut falls at 2208 /
  // 1.175 = 1880, which is 120 from the bottom and inside the clearance of 1.1 * 150 = 165.
  // Zooming to 2208 / (2000 - 165) = 1.2035 moves the cut just clear of it.
  auto s = solve(Show::ofRect({0, 0, 1, 0.93}), {1320, 2868}, std::nullopt, Place::fromRect({0.055, 0.23, 0.89, 0.77}));
  EXPECT_EQ(s.bleedEdges, EdgeSet{Edge::bottom});
  EXPECT_DOUBLE_EQ(s.marginFraction, 0);
  EXPECT_NEAR(s.scale, 1.2035, 5e-4);
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warnings[0],
            "corner no-crop zone: the cut on the device bottom edge fell inside the rounded-corner region, so the framing "
            "zoomed slightly deeper (scale 1.17 -> 1.20) so the cut lands on the straight body.");
  EXPECT_EQ(s.snaps,
            (std::vector<FramingSolver::CornerSnap>{{Edge::bottom, FramingSolver::CornerSnap::Resolution::deepened}}));
}

TEST(FramingSolver, TopLeftAirsTheRightEdge) {
  // The height limits the scale to 850 / (50 + 950) = 0.85. At that scale the device is 850 wide
  // and, with 150 of margin on the left, cannot pass the right side of the canvas.
  auto s = solve(*Show::named("top-left"));
  EXPECT_EQ(s.bleedEdges, EdgeSet{Edge::bottom});
  EXPECT_EQ(s.warnings, std::vector<std::string>{
                            "show cuts into content on the right side, but the composition leaves the whole device "
                            "right edge visible \u2014 it was aired with the margin instead of bleeding."});
}

// The top cut is deepened; the bottom cut, still in its corner zone at the deeper scale and less than half way
// through it, is given up, which undoes the deepening and leaves the top cut in its corner zone again.
TEST(FramingSolver, CornerRuleMeetingAnEdgeTwiceStops) {
  // The top cut lies at 50 + 0.055 * 1900 = 154.5, short of the 165 clearance, and the bottom cut
  // 69 from its edge. Deepening moves each by about 10.5, which clears the top but brings the
  // bottom only to 79.5, under half of 165.
  auto s = solve(Show::ofRect({0, 0.055, 1, 0.935}));
  ASSERT_EQ(s.warnings.size(), 3u);
  EXPECT_EQ(s.warnings[0],
            "corner no-crop zone: the cut on the device top edge fell inside the rounded-corner region, so the framing "
            "zoomed slightly deeper (scale 0.56 -> 0.57) so the cut lands on the straight body.");
  EXPECT_EQ(s.warnings[1],
            "corner no-crop zone: the cut on the device bottom edge fell inside the rounded-corner region, so the full "
            "bottom edge is shown with margin instead.");
  EXPECT_EQ(s.warnings[2],
            "corner no-crop zone: the cut on the device top edge still falls inside the rounded-corner region and no "
            "nearby solve resolves it \u2014 adjust the show rect so the cut clears the corners.");
  // The deepening of the top edge is not listed, since the refit after giving up the bottom edge
  // undid it. Its warning stays, so warnings tell what was tried and snaps what holds in the
  // result.
  EXPECT_EQ(s.snaps,
            (std::vector<FramingSolver::CornerSnap>{{Edge::bottom, FramingSolver::CornerSnap::Resolution::fullEdge}}));
  // The layout the loop stopped on: the top-bleeding refit into the 150 pt margin.
  EXPECT_EQ(s.bleedEdges, EdgeSet{Edge::top});
  EXPECT_NEAR(s.scale, 850 / (2000 - (50 + 0.055 * 1900)), 1e-12);
}

TEST(FramingSolver, NamesNormalise) {
  // Names are trimmed and lowered, and blanks and underscores become hyphens, so these spellings
  // meet the same table entry.
  EXPECT_EQ(Show::named("  Top_Left "), Show::ofRect({0, 0, 0.6, 0.5}));
  EXPECT_EQ(Show::named("top left corner"), Show::ofRect({0, 0, 0.6, 0.5}));
  for (const char* n : {"Full Device", "full_device", "DEVICE", "full"}) EXPECT_EQ(Show::named(n), Show::fullDevice()) << n;
  EXPECT_FALSE(Show::named("middle"));
  EXPECT_FALSE(Show::named(""));
  auto place = Place::named(" Bottom Bleed");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->rect, CGRect(0, 0.23, 1, 0.77));
  EXPECT_FALSE(place->isExplicitRect);
  // The place keeps the normalised name, not the text passed in. The false flag above is what
  // keeps the default margin of a named place from being 0.
  EXPECT_EQ(place->name, "bottom-bleed");
  EXPECT_FALSE(Place::named("centre"));
  // fromRect stores the rect unchanged even where it leaves the canvas; clamping and its warning
  // belong to solve, which knows the canvas.
  const Place explicitPlace = Place::fromRect({0.5, -0.2, 0.8, 0.3});
  EXPECT_EQ(explicitPlace.rect, CGRect(0.5, -0.2, 0.8, 0.3));
  EXPECT_TRUE(explicitPlace.isExplicitRect);
  EXPECT_FALSE(explicitPlace.name);
}

TEST(FramingSolver, NamedRegionsAndPlaces) {
  struct Case {
    const char* name;
    CGRect rect;
  };
  // The thirds are written as divisions because the rects are compared exactly, and a rounded
  // decimal would not match. The names ending in "-corner" are aliases with the same rects as the
  // shorter ones.
  const Case regions[] = {
      {"top-half", {0, 0, 1, 0.5}},           {"bottom-half", {0, 0.5, 1, 0.5}},
      {"left-half", {0, 0, 0.5, 1}},          {"right-half", {0.5, 0, 0.5, 1}},
      {"top-third", {0, 0, 1, 1.0 / 3}},      {"bottom-third", {0, 2.0 / 3, 1, 1.0 / 3}},
      {"center", {0.2, 0.25, 0.6, 0.5}},      {"top-left", {0, 0, 0.6, 0.5}},
      {"top-right", {0.4, 0, 0.6, 0.5}},      {"bottom-left", {0, 0.5, 0.6, 0.5}},
      {"bottom-right", {0.4, 0.5, 0.6, 0.5}}, {"top-left-corner", {0, 0, 0.6, 0.5}},
      {"top-right-corner", {0.4, 0, 0.6, 0.5}}, {"bottom-left-corner", {0, 0.5, 0.6, 0.5}},
      {"bottom-right-corner", {0.4, 0.5, 0.6, 0.5}},
  };
  // Comparing the sizes closes the check in the other direction: a region added to the solver
  // fails here until it is listed above.
  EXPECT_EQ(Show::namedShowRegions().size(), std::size(regions));
  for (const auto& c : regions) EXPECT_EQ(Show::named(c.name), Show::ofRect(c.rect)) << c.name;
  // These names resolve to the full-device show, which is not a rect, so they must stay out of the
  // table of regions.
  for (const char* name : {"full-device", "device", "full"}) {
    EXPECT_EQ(Show::named(name), Show::fullDevice()) << name;
    EXPECT_EQ(Show::namedShowRegions().count(name), 0u) << name;
  }

  const Case places[] = {{"center", {0, 0, 1, 1}}, {"left", {0, 0, 0.5, 1}},   {"right", {0.5, 0, 0.5, 1}},
                         {"top", {0, 0, 1, 0.5}},  {"bottom", {0, 0.5, 1, 0.5}}, {"bottom-bleed", {0, 0.23, 1, 0.77}}};
  EXPECT_EQ(Place::namedPlaceRects().size(), std::size(places));
  for (const auto& c : places) EXPECT_EQ(Place::named(c.name), (Place{c.rect, false, c.name})) << c.name;
  EXPECT_EQ(Place::center(), *Place::named("center"));

  using Resolution = FramingSolver::CornerSnap::Resolution;
  // Raw values must survive a round trip, and reading them is case-sensitive, unlike the lookup of
  // region and place names.
  for (Resolution r : {Resolution::deepened, Resolution::fullEdge})
    EXPECT_EQ(FramingSolver::CornerSnap::resolutionFromRawValue(FramingSolver::CornerSnap::rawValue(r)), r);
  EXPECT_EQ(FramingSolver::CornerSnap::rawValue(Resolution::fullEdge), "fullEdge");
  EXPECT_FALSE(FramingSolver::CornerSnap::resolutionFromRawValue("fulledge"));
}

TEST(FramingSolver, DeviceGeometryOfAMockup) {
  DeviceMockup mockup = DeviceMockup::iPhone17Pro();
  // The left and top insets differ on purpose, so the results below show which of them is used.
  mockup.screenRect = {60, 40, 1200, 2600};
  const auto bare = FramingSolver::DeviceGeometry::from(mockup, false);
  // Without the bezel the device is the screen alone, moved to the origin, and keeps the screen's
  // corner radius.
  EXPECT_EQ(bare, (FramingSolver::DeviceGeometry{{1200, 2600}, {0, 0, 1200, 2600}, mockup.screenCornerRadius}));
  const auto bezelled = FramingSolver::DeviceGeometry::from(mockup, true);
  // With the bezel the outer radius grows by the inset of 60 and not by the 40 at the top.
  EXPECT_EQ(bezelled, (FramingSolver::DeviceGeometry{mockup.frameSize, {60, 40, 1200, 2600}, mockup.screenCornerRadius + 60}));
}

TEST(FramingSolver, LegacyZoomConversions) {
  struct Case {
    double z, fx, fy;
    CGRect rect;
  };
  // The rect has sides of 1 / z, and a zoom of 1 or less shows everything wherever the focus is.
  // For zoom 2 at (0.9, 0.1) the origin would be (0.65, -0.15) and is moved to (0.5, 0) to stay
  // inside.
  const Case cases[] = {{1, 0.9, 0.9, {0, 0, 1, 1}}, {0.5, 0.1, 0.2, {0, 0, 1, 1}}, {2, 0.5, 0.5, {0.25, 0.25, 0.5, 0.5}},
                        {2, 0.9, 0.1, {0.5, 0, 0.5, 0.5}}};
  for (const auto& c : cases) expectRect(FramingSolver::showRect(c.z, c.fx, c.fy), c.rect);
  // Zoom is capped at 8, so 20 gives a side of 1 / 8 = 0.125. The way back has the same limits: a
  // width of 0.1 would mean 10 and gives 8.
  EXPECT_DOUBLE_EQ(FramingSolver::showRect(20, 0.5, 0.5).size.width, 0.125);
  EXPECT_EQ(FramingSolver::legacyZoom({0.25, 0.25, 0.5, 0.5}), (FramingSolver::LegacyZoom{2, 0.5, 0.5}));
  EXPECT_DOUBLE_EQ(FramingSolver::legacyZoom({0, 0, 0.1, 0.05}).scale, 8);
  // A width of 1.2 would give a zoom below 1 and is raised to 1; the height of 0.5, which alone
  // would mean 2, does not decide.
  EXPECT_DOUBLE_EQ(FramingSolver::legacyZoom({0, 0, 1.2, 0.5}).scale, 1);
}

TEST(FramingSolver, ContentTransform) {
  FramingSolver::Solution s;
  s.deviceRect = {10, 20, 400, 800};
  // Maps the source rect onto deviceRect, which counts y downwards, in a space where y points up.
  // The scale is 400 / 200 = 2 and tx is 10 - 2 * 100 = -190. The bottom of the device lies at
  // 1000 - 20 - 800 = 180, so ty is 180 - 2 * 50 = 80.
  EXPECT_EQ(s.contentTransform({100, 50, 200, 400}, 1000), (CGAffineTransform{2, 0, 0, 2, -190, 80}));
  // A source without width has no scale, so the identity is returned instead of a division by
  // zero.
  EXPECT_TRUE(s.contentTransform({100, 50, 0, 400}, 1000).isIdentity());
}

}  // namespace
}  // namespace tarnwick
