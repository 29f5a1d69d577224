/*
 * Tests two checks of what lies under a mark drawn on a screenshot, both working in fractions of
 * the image size. For an arrow, the box round its head is derived from the two end points and the
 * content below it is measured; for a highlight, its own rectangle is measured. A busy area counts
 * against an arrow, whereas a blank one counts against a highlight. Both accept raw bytes or an
 * Image, and yield no result when there is nothing to measure.
 */
#include "TarnwickCore/framing/arrow_occlusion_policy.h"
#include "TarnwickCore/framing/highlight_sparsity_policy.h"

#include "helpers/synthetic_screens.h"
#include "platform/image/image.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick;
using fixtures::kWhite;
using fixtures::RgbaCanvas;

namespace {

// The expected values are decimal fractions and the actual ones come from floating-point steps, so
// a tiny tolerance absorbs rounding.
void expectRectNear(const CGRect& actual, const CGRect& expected, const char* what) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-12) << what;
  EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-12) << what;
  EXPECT_NEAR(actual.size.width, expected.size.width, 1e-12) << what;
  EXPECT_NEAR(actual.size.height, expected.size.height, 1e-12) << what;
}

// 200 x 400, white, with dark text rows over the upper third and a blank rest.
RgbaCanvas screenWithText() {
  RgbaCanvas screen(200, 400, kWhite);
  screen.textRows(10, 10, 180, 6, 4, 12, {20, 20, 30}, 2);
  return screen;
}

}  // namespace

TEST(ArrowOcclusionPolicy, HeadFootprint) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    CGPoint start, end;
    CGRect expected;
  };
  // The head is 0.35 of the arrow's length, held between 0.03 and 0.1, and its half width is 0.45
  // of that. Length 0.2 gives 0.07 and 0.0315, so the box is 0.063 wide. The floor does not rescue
  // an arrow of almost no length: 0.0001 yields an empty box.
  const Case cases[] = {
      // h = min(0.14, 0.1), half width 0.045, base centre (0.5, 0.5).
      {"long arrow", {0.2, 0.5}, {0.6, 0.5}, {0.5, 0.455, 0.1, 0.09}},
      // 0.35 x 0.05 is below the floor: h = 0.03, half width 0.0135.
      {"short arrow", {0.5, 0.5}, {0.55, 0.5}, {0.52, 0.4865, 0.03, 0.027}},
      {"length 0.2", {0.3, 0.2}, {0.3, 0.4}, {0.2685, 0.33, 0.063, 0.07}},
      // Pointing up past the top edge: clipped there.
      {"leaving the top", {0.5, 0.35}, {0.5, -0.05}, {0.455, 0, 0.09, 0.05}},
      {"outside the square", {0.5, 0.2}, {0.5, -0.5}, {}},
      {"start equals end", {0.4, 0.4}, {0.4, 0.4}, {}},
      {"length 0.0001", {0.4, 0.4}, {0.4001, 0.4}, {}},
      {"not a number", {nan, 0.4}, {0.4, 0.4}, {}},
  };
  for (const auto& c : cases) {
    expectRectNear(ArrowOcclusionPolicy::headFootprint(c.start, c.end), c.expected, c.what);
  }
  // A diagonal head: the box holds the tip and both barbs.
  const CGRect diagonal = ArrowOcclusionPolicy::headFootprint({0.2, 0.2}, {0.6, 0.6});
  // The barbs lie 0.045 to each side of the base, or about 0.032 along each axis. On the far side
  // they reach about 0.561, short of the tip at 0.6, so the tip sets that corner.
  const double base = 0.6 - 0.1 / std::sqrt(2.0);
  const double spread = 0.045 / std::sqrt(2.0);
  expectRectNear(diagonal, {base - spread, base - spread, 0.6 - base + spread, 0.6 - base + spread}, "diagonal");
}

TEST(ArrowOcclusionPolicy, HeadOverTextOccludesHeadOverBlankDoesNot) {
  const RgbaCanvas screen = screenWithText();
  const Image image = screen.toImage();
  struct Case {
    const char* what;
    CGPoint start, end;
    bool occluding;
  };
  // The first arrow is 0.6 long, so its head spans 0.2 to 0.3 of the height, rows 80 to 120 of
  // 400, among the text.
  const Case cases[] = {
      {"into the text rows", {0.5, 0.8}, {0.5, 0.2}, true},
      {"onto blank paper", {0.2, 0.9}, {0.6, 0.7}, false},
  };
  for (const auto& c : cases) {
    const auto onRaster = ArrowOcclusionPolicy::assess(screen.bytes(), screen.width(), screen.height(), c.start, c.end);
    const auto onImage = ArrowOcclusionPolicy::assess(image, c.start, c.end);
    ASSERT_TRUE(onRaster) << c.what;
    ASSERT_TRUE(onImage) << c.what;
    EXPECT_EQ(onRaster->isOccluding(), c.occluding) << c.what << " " << onRaster->occupancy;
    EXPECT_EQ(onImage->isOccluding(), c.occluding) << c.what << " " << onImage->occupancy;
    if (!c.occluding) {
      EXPECT_EQ(onImage->occupancy, 0.0) << c.what;
    }
    // The footprint, not the crop, is reported.
    const CGRect footprint = ArrowOcclusionPolicy::headFootprint(c.start, c.end);
    EXPECT_EQ(onImage->region, footprint) << c.what;
    EXPECT_EQ(onRaster->region, footprint) << c.what;
  }
}

TEST(ArrowOcclusionPolicy, NoAssessmentWithoutAHeadOrPixels) {
  const RgbaCanvas screen = screenWithText();
  const Image image = screen.toImage();
  EXPECT_FALSE(ArrowOcclusionPolicy::assess(image, {0.5, 0.5}, {0.5, 0.5}));
  EXPECT_FALSE(ArrowOcclusionPolicy::assess(image, {0.5, 0.2}, {0.5, -0.5}));
  EXPECT_FALSE(ArrowOcclusionPolicy::assess(Image(), {0.2, 0.5}, {0.6, 0.5}));
  EXPECT_FALSE(ArrowOcclusionPolicy::assess(screen.bytes(), screen.width(), 0, {0.2, 0.5}, {0.6, 0.5}));
  EXPECT_FALSE(ArrowOcclusionPolicy::assess(screen.bytes(), screen.width(), screen.height(), {0.5, 0.5}, {0.5, 0.5}));
}

TEST(ArrowOcclusionPolicy, QuarterIsOccluding) {
  // The limit itself already occludes; nextafter gives the closest double below it, which must
  // not.
  EXPECT_TRUE((ArrowOcclusionPolicy::Assessment{0.25, {}}.isOccluding()));
  EXPECT_FALSE((ArrowOcclusionPolicy::Assessment{std::nextafter(0.25, 0.0), {}}.isOccluding()));
}

TEST(HighlightSparsityPolicy, BlankHighlightIsSparseTextHighlightIsNot) {
  const RgbaCanvas screen = screenWithText();
  const Image image = screen.toImage();

  // Starts at 0.6 and is 0.6 wide, so it runs past the right edge and is cut to width 0.4.
  const auto blank = HighlightSparsityPolicy::assess(image, {0.6, 0.6, 0.6, 0.3});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->occupancy, 0.0);
  EXPECT_TRUE(blank->isSparse());
  expectRectNear(blank->region, {0.6, 0.6, 0.4, 0.3}, "clipped highlight");

  const auto text = HighlightSparsityPolicy::assess(screen.bytes(), screen.width(), screen.height(),
                                                    {0.05, 0.025, 0.9, 0.28});
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->isSparse()) << text->occupancy;

  EXPECT_FALSE(HighlightSparsityPolicy::assess(image, {1.5, 0, 0.2, 0.2}));
  // Here the limit falls on the other side: 0.15 itself is not sparse, and the closest double
  // below it is.
  EXPECT_FALSE((HighlightSparsityPolicy::Assessment{0.15, {}}.isSparse()));
  EXPECT_TRUE((HighlightSparsityPolicy::Assessment{std::nextafter(0.15, 0.0), {}}.isSparse()));
}
