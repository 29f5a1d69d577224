/*
 * Checks the measure of how much of a screen region differs from its background, and the verdict
 * of sparseness drawn from it. Small canvases with countable pixels pin down the arithmetic, and
 * larger screenshots exercise the path through the shrunken copy. A region is given in fractions
 * of the screen, clipped to the unit square and widened to whole pixels before counting. Input
 * that cannot be measured yields an empty optional, which differs from an occupancy of 0.
 */
#include "TarnwickCore/framing/sparse_content_policy.h"

#include "TarnwickCore/framing/measurement_raster.h"
#include "helpers/synthetic_screens.h"
#include "platform/image/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarnwick;
using fixtures::kBlack;
using fixtures::kWhite;
using fixtures::Rgb;
using fixtures::RgbaCanvas;

namespace {

constexpr CGRect kWhole{0, 0, 1, 1};

// A missing assessment fails the check but does not stop the test. The -1 returned then lies
// outside the possible range of a share, so the caller's comparison fails too.
double occupancy(const RgbaCanvas& canvas, const CGRect& region = kWhole) {
  const auto assessment = SparseContentPolicy::assess(canvas.bytes(), canvas.width(), canvas.height(), region);
  EXPECT_TRUE(assessment);
  return assessment ? assessment->occupancy : -1;
}

}  // namespace

TEST(SparseContentPolicy, OccupancyOfSmallRasters) {
  const Rgb midGrey{128, 128, 128};
  const Rgb mutedRed{204, 115, 115};  // (0.8, 0.45, 0.45): luma near mid-grey's, saturation 0.4375

  RgbaCanvas uniform(10, 10, {40, 120, 200});
  EXPECT_EQ(occupancy(uniform), 0.0);

  RgbaCanvas fifthBlack(10, 10, kWhite);
  // Each row gets two black pixels, at y % 5 and five further on, which makes 20 of 100. The
  // slanted pattern spreads them evenly over all columns.
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; x += 5) fifthBlack.set(x + y % 5, y, kBlack);
  }
  EXPECT_EQ(occupancy(fifthBlack), 0.2);

  // Equal counts: the darker bin is the background.
  RgbaCanvas halves(10, 10, kWhite);
  halves.fill(0, 0, 5, 10, kBlack);
  EXPECT_EQ(occupancy(halves), 0.5);

  // Colour on a grey background counts although its brightness is close.
  RgbaCanvas colourOnGrey(10, 10, midGrey);
  // Three rows of ten are 30 of 100 pixels. Judged by brightness alone they would pass for
  // background and the result would be 0.
  colourOnGrey.fill(0, 0, 10, 3, mutedRed);
  EXPECT_DOUBLE_EQ(occupancy(colourOnGrey), 0.3);

  // On a coloured background only brightness counts: grey and another red of similar luma are background.
  RgbaCanvas onColour(10, 10, mutedRed);
  onColour.fill(0, 0, 10, 2, midGrey);
  onColour.fill(0, 2, 10, 2, {190, 120, 110});
  // Only this row differs enough in brightness, giving 10 of 100. If colour counted here as well,
  // the two grey rows would raise the result.
  onColour.fill(0, 9, 10, 1, kBlack);
  EXPECT_DOUBLE_EQ(occupancy(onColour), 0.1);
}

TEST(SparseContentPolicy, MeasuresTheWholePixelsTheRegionTouches) {
  RgbaCanvas halves(10, 10, kWhite);
  halves.fill(0, 0, 5, 10, kBlack);
  // Columns 0 to 4 are all black, so within this region black is the background. The background is
  // found inside the region, not over the whole canvas.
  EXPECT_EQ(occupancy(halves, {0, 0, 0.5, 1}), 0.0);
  // The region spans 4.5 to 5.5 in pixels and is widened outwards to one black and one white
  // column, hence one half.
  EXPECT_EQ(occupancy(halves, {0.45, 0, 0.1, 1}), 0.5);  // columns 4 and 5
  EXPECT_EQ(occupancy(halves, {0.51, 0.5, 0.001, 0.001}), 0.0);  // one pixel at least

  // The assessment reports the clipped region, 0.9 to 1, not the one asked for. The tolerance is
  // needed because 1 - 0.9 is not exactly 0.1 in floating point.
  const auto corner = SparseContentPolicy::assess(halves.bytes(), 10, 10, {0.9, 0.9, 0.5, 0.5});
  ASSERT_TRUE(corner);
  EXPECT_NEAR(corner->region.origin.x, 0.9, 1e-12);
  EXPECT_NEAR(corner->region.size.width, 0.1, 1e-12);
  EXPECT_NEAR(corner->region.size.height, 0.1, 1e-12);
}

TEST(SparseContentPolicy, NoAssessmentWhenNothingCanBeMeasured) {
  RgbaCanvas canvas(4, 4, kWhite);
  const auto& bytes = canvas.bytes();
  const double nan = std::nan("");
  // The spans only view `bytes`, so the canvas has to outlive the table.
  struct Case {
    const char* what;
    std::span<const std::uint8_t> rgba;
    std::int64_t width, height;
    CGRect region;
  };
  // The short buffer holds 63 of the 64 bytes that 4 x 4 pixels need. In the last row width *
  // height * 4 exceeds 64 bits, so the size check must not rely on a product that has wrapped.
  const Case cases[] = {
      {"zero width", bytes, 0, 4, kWhole},
      {"negative height", bytes, 4, -1, kWhole},
      {"short buffer", std::span(bytes).first(4 * 4 * 4 - 1), 4, 4, kWhole},
      {"region beside the square", bytes, 4, 4, {1.2, 0, 0.1, 1}},
      {"region of zero width", bytes, 4, 4, {0.5, 0, 0, 1}},
      {"region on the edge", bytes, 4, 4, {1, 0, 0.5, 1}},
      {"region not a number", bytes, 4, 4, {nan, 0, 0.5, 1}},
      {"overflowing size", bytes, std::numeric_limits<std::int64_t>::max(), 2, kWhole},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(SparseContentPolicy::assess(c.rgba, c.width, c.height, c.region)) << c.what;
  }
  EXPECT_FALSE(SparseContentPolicy::assess(Image(), kWhole));
}

TEST(SparseContentPolicy, SparseBelowThreshold) {
  // The limit is exclusive: exactly 0.3 is not sparse, while the next smaller double is.
  EXPECT_FALSE((SparseContentPolicy::Assessment{0.3, kWhole}.isSparse()));
  EXPECT_TRUE((SparseContentPolicy::Assessment{std::nextafter(0.3, 0.0), kWhole}.isSparse()));
  // Equality treats the regions as rectangles, not as four numbers: a start at (1, 1) with size -1
  // covers the same unit square.
  EXPECT_EQ((SparseContentPolicy::Assessment{0.2, {0, 0, 1, 1}}),
            (SparseContentPolicy::Assessment{0.2, {1, 1, -1, -1}}));
}

TEST(SparseContentPolicy, VisibleScreenRegionUnderZoom) {
  const double nan = std::nan("");
  struct Case {
    double zoom, focusX, focusY;
    CGRect expected;
  };
  // The visible side is 1 / zoom, centred on the focus and pushed back inside the screen. At zoom
  // 4 and focus 0.95 the side is 0.25, and the start of 0.825 is moved to 0.75. A zoom below 1 or
  // NaN shows everything, and a NaN focus means the centre.
  const Case cases[] = {
      {2, 0.1, 0.5, {0, 0.25, 0.5, 0.5}},
      {0.5, 0.9, 0.9, {0, 0, 1, 1}},
      {4, 0.5, 0.95, {0.375, 0.75, 0.25, 0.25}},
      {nan, 0.2, 0.2, {0, 0, 1, 1}},
      {2, nan, nan, {0.25, 0.25, 0.5, 0.5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SparseContentPolicy::visibleScreenRegion(c.zoom, c.focusX, c.focusY), c.expected) << c.zoom;
  }
}

TEST(SparseContentPolicy, ScreenshotWithBlankTopAndTextBelow) {
  // 400 x 800: blank upper half, rows of dark text in the lower half, measured on a 96 x 192 copy.
  RgbaCanvas screen(400, 800, kWhite);
  screen.textRows(20, 420, 360, 12, 8, 18, {30, 30, 40}, 3);
  const Image image = screen.toImage();

  // The upper half ends at row 96 of the copy, while the text starts at 420 * 0.24 = 100.8, so
  // averaging cannot carry any of it into this region.
  const auto blank = SparseContentPolicy::assess(image, {0, 0, 1, 0.5});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->occupancy, 0.0);
  EXPECT_TRUE(blank->isSparse());

  // In source pixels this covers columns 20 to 380 and rows 440 to 760, which lies within the
  // lower half that holds the text.
  const auto text = SparseContentPolicy::assess(image, {0.05, 0.55, 0.9, 0.4});
  ASSERT_TRUE(text);
  EXPECT_GT(text->occupancy, 0.5);
  EXPECT_FALSE(text->isSparse());

  // A transparent screenshot is measured over black: uniform, so empty.
  const auto clear = SparseContentPolicy::assess(Image(50, 50), kWhole);
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->occupancy, 0.0);
}

TEST(SparseContentPolicy, ScreenshotMeasureEqualsTheMeasureOnItsShrunkCopy) {
  RgbaCanvas screen(300, 700, kWhite);
  screen.textRows(10, 50, 280, 9, 7, 30, {200, 40, 60}, 2);
  screen.fill(40, 560, 120, 90, {30, 120, 220});
  const Image image = screen.toImage();
  // The copy has to be made with the policy's own limits. With others the two sides would count
  // different pixels.
  const auto copy = measurement::rasterize(image, SparseContentPolicy::rasterMaxWidth,
                                           SparseContentPolicy::rasterMaxHeight);
  ASSERT_TRUE(copy);
  // Besides the whole screen these cover an ordinary part, a region that runs past the corner and
  // must be clipped, and one narrower than a pixel of the copy.
  const CGRect regions[] = {kWhole, {0.1, 0.05, 0.3, 0.2}, {0.8, 0.9, 0.5, 0.5}, {0.2, 0.8, 0.01, 0.001}};
  for (const CGRect& region : regions) {
    EXPECT_EQ(SparseContentPolicy::assess(image, region),
              SparseContentPolicy::assess(copy->rgba, copy->width, copy->height, region))
        << region.origin.x << ", " << region.origin.y;
  }
}
