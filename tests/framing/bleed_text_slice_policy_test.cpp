/*
 * Tests whether a horizontal cut through a screen slices text, and which nearby row would do
 * better. A row's ink density is the share of neighbouring pixel pairs that jump in colour; the
 * density at the cut is compared with the median of a window of rows around it. The cut crosses
 * text when it exceeds both 0.04 and 1.8 times the median, and only then is a clean row suggested
 * from that window. Canvases with a set number of jumps per row give exact densities; the last
 * test uses drawn text bands and an Image.
 */
#include "TarnwickCore/framing/bleed_text_slice_policy.h"

#include "helpers/synthetic_screens.h"
#include "platform/image/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace tarnwick;
using fixtures::kWhite;
using fixtures::RgbaCanvas;
using Direction = BleedTextSlicePolicy::SearchDirection;

namespace {

// 101 pixels wide, so 100 neighbouring pairs: a row with n jumps has ink density n / 100. Unlisted rows get
// `otherJumps`.
RgbaCanvas densityRows(int height, int otherJumps, const std::map<int, int>& jumpsByRow) {
  RgbaCanvas canvas(101, height, kWhite);
  for (int y = 0; y < height; ++y) {
    const auto found = jumpsByRow.find(y);
    canvas.rowWithJumps(y, found == jumpsByRow.end() ? otherJumps : found->second);
  }
  return canvas;
}

std::optional<BleedTextSlicePolicy::Assessment> assess(const RgbaCanvas& canvas, double cut, double window,
                                                       Direction direction) {
  return BleedTextSlicePolicy::assessHorizontalCut(canvas.bytes(), canvas.width(), canvas.height(), cut, window,
                                                   direction);
}

}  // namespace

TEST(BleedTextSlicePolicy, CutThroughUniformBackground) {
  const auto assessment = assess(RgbaCanvas(50, 80, {30, 60, 90}), 0.5, 0.05, Direction::interiorAbove);
  ASSERT_TRUE(assessment);
  EXPECT_EQ(*assessment, (BleedTextSlicePolicy::Assessment{0, 0, 0.5, std::nullopt}));
  EXPECT_FALSE(assessment->crossesText());
}

TEST(BleedTextSlicePolicy, CleanRowSearch) {
  // 209 rows, cut 0.5: row 104; k = round(10.45) = 10, window rows 94...114.
  struct Case {
    const char* what;
    int otherJumps;
    std::map<int, int> rows;
    Direction direction;
    double cutDensity, medianDensity;
    std::optional<double> suggested;
  };
  // A row is clean at no more than half the median: 5 jumps give 0.05 against a median of 0.1.
  // When rows on both sides are equally near, the direction picks the side, but it does not rule
  // out the other: row 100 is found although the search prefers below. Rows 93 and 115 lie one
  // step outside the window, and the last case gets no suggestion because its cut does not cross.
  const Case cases[] = {
      {"only row 100 is clean", 10, {{104, 30}, {100, 5}}, Direction::interiorBelow, 0.3, 0.1, 100.0 / 208},
      {"clean on both sides, interior above", 10, {{104, 30}, {103, 5}, {105, 5}}, Direction::interiorAbove, 0.3,
       0.1, 103.0 / 208},
      {"clean on both sides, interior below", 10, {{104, 30}, {103, 5}, {105, 5}}, Direction::interiorBelow, 0.3,
       0.1, 105.0 / 208},
      {"nothing clean in the window", 10, {{104, 30}, {93, 0}, {115, 0}}, Direction::interiorAbove, 0.3, 0.1,
       std::nullopt},
      // 1.8 x 0.02 is below the floor 0.04, so 0.05 crosses; clean needs at most 0.01.
      {"density floor", 2, {{104, 5}, {102, 2}, {107, 1}}, Direction::interiorAbove, 0.05, 0.02, 107.0 / 208},
      {"not crossing", 10, {{104, 18}, {103, 0}}, Direction::interiorAbove, 0.18, 0.1, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto assessment = assess(densityRows(209, c.otherJumps, c.rows), 0.5, 0.05, c.direction);
    ASSERT_TRUE(assessment) << c.what;
    EXPECT_DOUBLE_EQ(assessment->cutDensity, c.cutDensity) << c.what;
    EXPECT_DOUBLE_EQ(assessment->medianDensity, c.medianDensity) << c.what;
    EXPECT_EQ(assessment->cutFraction, 0.5) << c.what;
    EXPECT_EQ(assessment->suggestedFraction, c.suggested) << c.what;
    EXPECT_EQ(assessment->crossesText(), c.cutDensity > std::max(0.04, 1.8 * c.medianDensity)) << c.what;
  }
}

TEST(BleedTextSlicePolicy, CutPositionAndWindowLimits) {
  const RgbaCanvas rows = densityRows(60, 0, {{0, 10}, {1, 40}, {2, 20}, {3, 30}, {59, 50}});
  struct Case {
    const char* what;
    double cut, window;
    double cutFraction, cutDensity, medianDensity;
  };
  // Cuts outside 0 to 1 are clamped, and the window is clipped to the canvas. With window 0 just
  // rows 0 and 1 remain, 0.1 and 0.4, and the upper value is the median. The endless window takes
  // in all 60 rows, 55 of them blank, so the median is 0.
  const Case cases[] = {
      // r = 0, k = round(60 x 0.05) = 3: rows 0..3 sort to 0.1, 0.2, 0.3, 0.4, the median is index 2.
      {"below 0 measures row 0", -0.2, 0.05, 0, 0.1, 0.3},
      {"above 1 measures the last row", 1.7, 0.05, 1, 0.5, 0},
      {"window 0 still holds a row each side", 0.0, 0, 0, 0.1, 0.4},
      {"window not a number is the default", 0.0, std::nan(""), 0, 0.1, 0.3},
      {"endless window", 0.0, HUGE_VAL, 0, 0.1, 0},
  };
  for (const auto& c : cases) {
    const auto assessment = assess(rows, c.cut, c.window, Direction::interiorAbove);
    ASSERT_TRUE(assessment) << c.what;
    EXPECT_EQ(assessment->cutFraction, c.cutFraction) << c.what;
    EXPECT_DOUBLE_EQ(assessment->cutDensity, c.cutDensity) << c.what;
    EXPECT_DOUBLE_EQ(assessment->medianDensity, c.medianDensity) << c.what;
  }
}

TEST(BleedTextSlicePolicy, AtTheTopEdgeOnlyRowsBelowAreCandidates) {
  // Cut at row 0 crosses; above it there is nothing, so interior-above still finds row 2 below.
  const RgbaCanvas rows = densityRows(60, 10, {{0, 60}, {1, 20}, {2, 0}});
  // The window holds rows 0 to 3 with a median of 0.2, so clean means at most 0.1. Row 1 at 0.2
  // fails and row 2 is the nearest that passes.
  const auto assessment = assess(rows, 0, 0.05, Direction::interiorAbove);
  ASSERT_TRUE(assessment);
  EXPECT_TRUE(assessment->crossesText());
  EXPECT_EQ(assessment->suggestedFraction, 2.0 / 59);
}

TEST(BleedTextSlicePolicy, NoAssessmentWhenNothingCanBeMeasured) {
  const RgbaCanvas canvas(4, 4, kWhite);
  const auto& bytes = canvas.bytes();
  EXPECT_FALSE(BleedTextSlicePolicy::assessHorizontalCut(bytes, 1, 4, 0.5));
  EXPECT_FALSE(BleedTextSlicePolicy::assessHorizontalCut(bytes, 4, 0, 0.5));
  // One byte short of the 64 that 4 x 4 RGBA pixels need.
  EXPECT_FALSE(BleedTextSlicePolicy::assessHorizontalCut(std::span(bytes).first(63), 4, 4, 0.5));
  // A cut that is not a number is refused, unlike such a window, which falls back to the default.
  EXPECT_FALSE(BleedTextSlicePolicy::assessHorizontalCut(bytes, 4, 4, std::nan("")));
  EXPECT_FALSE(BleedTextSlicePolicy::assessHorizontalCut(Image(), 0.5));
  EXPECT_FALSE(BleedTextSlicePolicy::assessHorizontalCut(Image(1, 50), 0.5));  // one pixel wide
}

TEST(BleedTextSlicePolicy, ScreenshotCutThroughAStripeAndBetweenStripes) {
  // 256 x 600 shrinks 2:1 to 128 x 300: text bands of 7 raster rows every 16 rows (20...26, 36...42, ... 84...90).
  RgbaCanvas screen(256, 600, kWhite);
  screen.textRows(16, 40, 224, 14, 18, 16, {25, 25, 35}, 2);
  const Image image = screen.toImage();

  struct Case {
    Direction direction;
    double suggested;  // the nearest paper row on the interior side
  };
  for (const auto& c : {Case{Direction::interiorAbove, 83.0 / 299}, Case{Direction::interiorBelow, 91.0 / 299}}) {
    // Row 87 is the middle of the band 84 to 90, four rows from paper either way, so the direction
    // decides. The window covers rows 72 to 102, of which 13 are text and 18 paper, which is why
    // the median is 0.
    const auto through = BleedTextSlicePolicy::assessHorizontalCut(image, 87.0 / 299, 0.05, c.direction);
    ASSERT_TRUE(through);
    EXPECT_TRUE(through->crossesText());
    EXPECT_GT(through->cutDensity, 0.8);
    EXPECT_EQ(through->medianDensity, 0.0);
    EXPECT_EQ(through->suggestedFraction, c.suggested);
  }

  // Row 95 is the middle of the gap between the bands that start at 84 and 100.
  const auto between = BleedTextSlicePolicy::assessHorizontalCut(image, 95.0 / 299);
  ASSERT_TRUE(between);
  EXPECT_EQ(between->cutDensity, 0.0);
  EXPECT_FALSE(between->crossesText());
  EXPECT_FALSE(between->suggestedFraction);
}
