/*
 * Checks the solver that picks a zoom scale and a focus point for a spotlight on an iPhone 17 Pro
 * mockup, given a focus region, a canvas ratio and a padding. One test compares exact solutions
 * and their warnings, the other checks the limits at very small and very large padding.
 */
#include "tarnwick_mcp/catalogue/spotlight_zoom.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The warnings are compared as whole strings and in order, so a changed word or a swapped pair
// fails the table below.
const char* const kSolved =
    "Solved spotlight focus to keep the near phone edge off the canvas edge while allowing the far edge to crop.";
const char* const kNearest =
    "Used the nearest valid spotlight focus because the requested breathing-room target could not be solved exactly "
    "for this canvas.";

TEST(SpotlightZoom, SolvesZoomAndFocusPerRatioAndBand) {
  struct Case {
    std::optional<std::string> region;
    AspectRatioPreset ratio;
    double padding;
    double zoom;
    double focusY;
    std::vector<std::string> warnings;
  };
  // The figures in the text are rounded to two decimals. The first is the zoom the padding asked
  // for, the second the cap for the ratio, here 1.65 for 1:1.
  const std::string reduced = "Reduced spotlight zoom from 1.69x to 1.65x to preserve visible side background.";
  // Centre rows keep focus 50 and get no focus warning. Top and bottom mirror each other: on the
  // square canvas 10.7077 and 89.2923 add up to 100. Where the target cannot be met, kNearest
  // follows kSolved, with the focus at an edge (0 or 100) or back at 50.
  const Case cases[] = {
      {std::nullopt, AspectRatioPreset::square, 0.14, 1.65, 50, {reduced}},
      {"center", AspectRatioPreset::square, 0.14, 1.65, 50, {reduced}},
      {"Upper Half", AspectRatioPreset::square, 0.14, 1.65, 10.707692336291075, {reduced, kSolved}},
      {"LOWER", AspectRatioPreset::square, 0.14, 1.65, 89.29230766370893, {reduced, kSolved}},
      {"middle", AspectRatioPreset::tall, 0.14, 1.3441745454545453, 50, {}},
      {"top", AspectRatioPreset::portrait, 0.18, 1.5233978181818182, 20.099434163421392, {kSolved}},
      {"top", AspectRatioPreset::appStoreIPhone, 0.14, 1.1981745454545456, 0, {kSolved, kNearest}},
      {"bottom_half", AspectRatioPreset::appStoreIPhone, 0.14, 1.1981745454545456, 100, {kSolved, kNearest}},
      {"top", AspectRatioPreset::nineSixteen, 0.14, 1.1981745454545456, 50, {kSolved, kNearest}},
      {"bottom", AspectRatioPreset::nineSixteen, 0.22, 1.44856, 50, {kSolved, kNearest}},
      {"top", AspectRatioPreset::sixteenNine, 0.18, 2.0, 10.519999917596579,
       {"Reduced spotlight zoom from 2.29x to 2.00x to preserve visible side background.", kSolved}},
  };
  for (const auto& c : cases) {
    const auto solution = solveSpotlightZoom(c.region, c.ratio, DeviceMockup::iPhone17Pro(), c.padding);
    const std::string name = c.region.value_or("none") + " " + std::string(rawValue(c.ratio));
    EXPECT_NEAR(solution.zoomScale, c.zoom, 1e-12) << name;
    // The region moves the focus only vertically, so the horizontal focus stays exactly in the
    // middle.
    EXPECT_EQ(solution.focusX, 50) << name;
    EXPECT_NEAR(solution.focusY, c.focusY, 1e-6) << name;
    EXPECT_EQ(solution.warnings, c.warnings) << name;
  }
}

TEST(SpotlightZoom, NeverBelowOneNorAboveTheCap) {
  // Without padding a 9:16 canvas is narrower than the zoomed device could ever be: both candidates fall below 1.
  const auto tight = solveSpotlightZoom(std::nullopt, AspectRatioPreset::nineSixteen, DeviceMockup::iPhone17Pro(), 0);
  // A zoom raised to 1 is not reported: the warning list stays empty.
  EXPECT_EQ(tight.zoomScale, 1);
  EXPECT_TRUE(tight.warnings.empty());
  for (AspectRatioPreset ratio : allAspectRatioPresets) {
    const auto roomy = solveSpotlightZoom("top", ratio, DeviceMockup::iPhone17Pro(), 0.45);
    EXPECT_GE(roomy.zoomScale, 1);
    // This is a loose bound shared by the ratios other than 16:9. Some have a lower cap of their
    // own, such as 1.65 for 1:1 in the table above.
    EXPECT_LE(roomy.zoomScale, ratio == AspectRatioPreset::sixteenNine ? 2.0 : 1.8) << rawValue(ratio);
    EXPECT_GE(roomy.focusY, 0);
    // A top region may pull the focus up from the middle, but never past it to the lower half.
    EXPECT_LE(roomy.focusY, 50);
  }
}

}  // namespace
}  // namespace tarnwick
