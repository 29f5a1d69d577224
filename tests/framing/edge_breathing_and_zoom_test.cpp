#include "TarnwickCore/framing/edge_breathing_policy.h"
#include "TarnwickCore/framing/manual_zoom_policy.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using P = EdgeBreathingPolicy;
using Edge = P::Edge;
using EdgeSet = P::EdgeSet;

// A rect on a 1000 x 1000 canvas (y up) with the given overshoots; 0 where none.
CGRect withOvershoots(double top, double bottom, double left, double right) {
  const double x0 = -left, x1 = 1000 + right, y0 = -bottom, y1 = 1000 + top;
  return {x0, y0, x1 - x0, y1 - y0};
}

TEST(EdgeBreathing, CroppedAndEffectiveBleedEdges) {
  const CGSize canvas{1000, 1000};
  EXPECT_TRUE(P::croppedEdges({100, 100, 500, 901}, canvas, 1).empty());  // exactly 1 pt over the top
  struct Case {
    CGRect rect;
    EdgeSet cropped, effective;
  };
  const Case cases[] = {
      {withOvershoots(30, -10, 30, -10), {Edge::top, Edge::left}, {Edge::top, Edge::left}},
      {withOvershoots(10, 40, 5, 5), {Edge::top, Edge::bottom, Edge::left, Edge::right}, {Edge::bottom}},
      {withOvershoots(3, -10, 20, 25), {Edge::top, Edge::left, Edge::right}, {Edge::right, Edge::top}},
      {{100, 100, 200, 200}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(P::croppedEdges(c.rect, canvas, 1), c.cropped);
    EXPECT_EQ(P::effectiveBleedEdges(c.rect, canvas, 1), c.effective);
  }
  EXPECT_FALSE(P::edgeFromRawValue("Top"));
  EXPECT_EQ(P::edgeFromRawValue("left"), Edge::left);
  EXPECT_EQ(P::Snap::directionFromRawValue("out"), P::Snap::Direction::out);
  EXPECT_EQ(P::Snap::directionFromRawValue("in"), P::Snap::Direction::in);
  EXPECT_FALSE(P::Snap::directionFromRawValue("In"));

  P::Solution two;
  two.bleedEdges = {Edge::top, Edge::left};
  EXPECT_FALSE(two.bleedEdge());
}

class EdgeBreathingSolve : public ::testing::Test {
 protected:
  const CGSize canvas{1000, 1000};
  // At zoom 2 the device passes the top by 100 with 300 on each side and 200 below; it grows about its centre.
  P::DeviceRectSource source = [](double z) {
    const double w = 200 * z, h = 450 * z, cx = 500, cy = 650;
    return CGRect(cx - w / 2, cy - h / 2, w, h);
  };
};

TEST_F(EdgeBreathingSolve, WorkedExamples) {
  ASSERT_EQ(source(2), CGRect(300, 200, 400, 900));
  auto fixed = P::solve(canvas, P::Air::fixed(100), 2, 40, source);
  EXPECT_TRUE(fixed.contentTransform.isIdentity());
  EXPECT_EQ(fixed.bleedEdges, EdgeSet{Edge::top});
  EXPECT_EQ(fixed.airEdges, (EdgeSet{Edge::bottom, Edge::left, Edge::right}));
  EXPECT_EQ(fixed.bleedEdge(), Edge::top);

  auto equal = P::solve(canvas, P::Air::equidistant(50, 400), 2, 40, source);
  const double ke = 500.0 / 600.0;
  EXPECT_NEAR(equal.scaleFactor, ke, 1e-12);
  EXPECT_NEAR(*equal.derivedBreathing, 1000.0 / 3, 1e-9);
  EXPECT_TRUE(equal.marginsEqualized);
  EXPECT_NEAR(equal.contentTransform.ty, (1 - ke) * 1000, 1e-9);
  EXPECT_NEAR(equal.contentTransform.tx, (1000 - ke * 1000) / 2, 1e-9);

  auto capped = P::solve(canvas, P::Air::equidistant(50, 300), 2, 40, source);
  EXPECT_DOUBLE_EQ(capped.scaleFactor, 0.875);
  EXPECT_TRUE(capped.cappedAtMaximum);
  EXPECT_DOUBLE_EQ(*capped.derivedBreathing, 300);
}

TEST_F(EdgeBreathingSolve, EarlyResults) {
  for (double breathing : {0.0, -20.0}) {
    auto none = P::solve(canvas, breathing, 2, 40, source);
    EXPECT_EQ(none.outcome, P::Outcome::applied);
    EXPECT_TRUE(none.contentTransform.isIdentity());
    EXPECT_TRUE(none.bleedEdges.empty() && none.airEdges.empty());
  }

  auto inside = P::solve(canvas, P::Air::fixed(50), 2, 40, [](double) { return CGRect(100, 100, 300, 300); });
  EXPECT_EQ(inside.outcome, P::Outcome::nothingCropped);
  EXPECT_TRUE(inside.contentTransform.isIdentity());
  EXPECT_EQ(inside.deviceRectBefore, CGRect(100, 100, 300, 300));
  EXPECT_EQ(inside.deviceRectBefore, inside.deviceRectAfter);

  auto huge = P::solve(canvas, P::Air::fixed(5000), 2, 40, source);
  EXPECT_DOUBLE_EQ(huge.scaleFactor, 0.05);
}

TEST_F(EdgeBreathingSolve, WideDeviceKeepsFullScale) {
  auto s = P::solve(canvas, P::Air::equidistant(50, 400), 2, 40, [](double) { return CGRect(100, 300, 800, 900); });
  EXPECT_DOUBLE_EQ(s.scaleFactor, 1);
  EXPECT_FALSE(s.marginsEqualized || s.usedMinimumFloor || s.cappedAtMaximum);
  EXPECT_DOUBLE_EQ(*s.derivedBreathing, 100);
}

TEST_F(EdgeBreathingSolve, CornerSnapPicksTheNearestClearZoom) {
  // At zoom 1.6 the top is cut by 10 pt, inside the clearance 1.1 * 1.6 * 40 = 70.4: snap out or in.
  auto s = P::solve(canvas, P::Air::fixed(40), 1.6, 40, source);
  ASSERT_EQ(s.snaps.size(), 1u);
  EXPECT_EQ(s.snaps[0].edge, Edge::top);
  EXPECT_DOUBLE_EQ(s.snaps[0].fromScale, 1.6);
  EXPECT_FALSE(s.residualCornerViolation);
  EXPECT_TRUE(P::cornerViolatingEdges(source(s.zoomScale), canvas, s.zoomScale, 40, 1).empty());
  if (s.snaps[0].direction == P::Snap::Direction::out) {
    EXPECT_TRUE(s.bleedEdges.empty());  // flush: the fitted composition applies
  }
}

// Sources whose top cut lies in the corner zone (r = 40) at the requested zoom.
TEST_F(EdgeBreathingSolve, CornerSnapsAtTheZoomLimits) {
  // Zoom 1: cut 10 against a clearance of 44. Only a deeper zoom is tried: the cut 225 z - 215 meets 44 z at 215 / 181.
  auto atOne = P::solve(canvas, P::Air::fixed(40), 1, 40, [](double z) {
    return CGRect(500 - 100 * z, 785 - 225 * z, 200 * z, 450 * z);
  });
  ASSERT_EQ(atOne.snaps.size(), 1u);
  EXPECT_EQ(atOne.snaps[0].direction, P::Snap::Direction::in);
  EXPECT_EQ(atOne.snaps[0].edge, Edge::top);
  EXPECT_NEAR(atOne.snaps[0].toScale, 215.0 / 181, 1e-9);
  EXPECT_NEAR(atOne.zoomScale, 215.0 / 181, 1e-9);
  EXPECT_EQ(atOne.bleedEdges, EdgeSet{Edge::top});

  // Zoom 4: cut 10 against a clearance of 176. Only a shallower zoom is tried: the top is flush at 3.8, where nothing
  // bleeds, so the device is fitted and centred with air on all four edges.
  auto atFour = P::solve(canvas, P::Air::fixed(40), 4, 40, [](double z) {
    return CGRect(500 - 25 * z, 810 - 50 * z, 50 * z, 100 * z);
  });
  ASSERT_EQ(atFour.snaps.size(), 1u);
  EXPECT_EQ(atFour.snaps[0].direction, P::Snap::Direction::out);
  EXPECT_EQ(atFour.snaps[0].edge, Edge::top);
  EXPECT_DOUBLE_EQ(atFour.snaps[0].fromScale, 4);
  EXPECT_NEAR(atFour.zoomScale, 3.8, 1e-9);
  EXPECT_TRUE(atFour.bleedEdges.empty());
  EXPECT_EQ(atFour.airEdges, EdgeSet::all());
  EXPECT_FALSE(atFour.residualCornerViolation);
}

TEST_F(EdgeBreathingSolve, EqualCandidatesFollowTheEdgeOrder) {
  // A square on the diagonal: the top and right cuts are the same number at every zoom, so their candidates tie and
  // the top's, generated first, wins.
  auto s = P::solve(canvas, P::Air::fixed(40), 2, 40, [](double z) {
    const double origin = 710 - 150 * z, side = 300 * z;
    return CGRect(origin, origin, side, side);
  });
  ASSERT_EQ(s.snaps.size(), 1u);
  EXPECT_EQ(s.snaps[0].edge, Edge::top);
  EXPECT_EQ(s.snaps[0].direction, P::Snap::Direction::out);
  EXPECT_NEAR(s.snaps[0].toScale, 29.0 / 15, 1e-9);
}

TEST(ManualZoomPolicy, Resolve) {
  using M = ManualZoomPolicy;
  EXPECT_EQ(M::resolve(3, 1.45, false), (M::Resolution{3, 1.45, false, true}));
  EXPECT_EQ(M::resolve(3, 1.45, true), (M::Resolution{3, 3, false, false}));
  EXPECT_EQ(M::resolve(6, 2, true), (M::Resolution{6, 4, true, false}));
  EXPECT_EQ(M::resolve(0.5, 2, false), (M::Resolution{0.5, 1, true, false}));
  EXPECT_EQ(M::resolve(0.5, 0.5, false), (M::Resolution{0.5, 1, true, false}));
  EXPECT_EQ(M::resolve(6, 5, false), (M::Resolution{6, 4, true, false}));  // a cap of 5 is 4
  EXPECT_DOUBLE_EQ(M::resolve(3, 5, false).appliedScale, 3);
  EXPECT_EQ(M::resolve(3, 0.5, false), (M::Resolution{3, 1, false, true}));  // a cap of 0.5 is 1
  struct Case {
    double requested, applied;
    bool reportable;
  };
  const Case cases[] = {{2, 1.95, false}, {2, 1.8, true}, {4, 3.8, true}, {0, 1, true}, {0, 0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(M::divergenceIsReportable(c.requested, c.applied), c.reportable) << c.requested;
    EXPECT_EQ((M::Resolution{c.requested, c.applied, false, false}.isReportable()), c.reportable) << c.requested;
  }
}

TEST(ManualZoomPolicy, SafeCompositionCaps) {
  struct Case {
    AspectRatioPreset ratio;
    double cap;
  };
  const Case cases[] = {{AspectRatioPreset::sixteenNine, 2.0}, {AspectRatioPreset::square, 1.65},
                        {AspectRatioPreset::fourThree, 1.8},   {AspectRatioPreset::nineSixteen, 1.45},
                        {AspectRatioPreset::appStoreIPhone, 1.45}, {AspectRatioPreset::tall, 1.55},
                        {AspectRatioPreset::portrait, 1.55}};
  for (const auto& c : cases) EXPECT_EQ(ManualZoomPolicy::safeCompositionCap(c.ratio), c.cap) << rawValue(c.ratio);
}

TEST(ManualZoomPolicy, CapSummary) {
  EXPECT_EQ(ManualZoomPolicy::capSummary([](AspectRatioPreset r) { return std::string(rawValue(r)); }),
            "1.45 on 9:16/App Store, 1.55 on 3:4/4:5, 1.65 on 1:1, 1.8 on 4:3, 2.0 on 16:9");
}

}  // namespace
}  // namespace tarnwick
