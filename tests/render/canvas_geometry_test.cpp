/*
 * Pins down the arithmetic that places a device and its video on an export canvas: canvas size,
 * content origin, screen window, zoom and the mapping from content to canvas fractions. Placement
 * works with y counted upward, while normalized points count it downward, so many expectations
 * hold a flip. Later tests cover the sizes that film grain and halftone work at, and the rule for
 * when grain is left out.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "TarnwickCore/render/film_grain_generator.h"
#include "TarnwickCore/render/grain_policy.h"
#include "TarnwickCore/render/halftone_generator.h"

using namespace tarnwick;
using R = CIImageExportRenderer;

namespace {

// The square canvas has sides of 3624 + 2 × 176 = 3976 units. outputSize is a stored value, so a
// test that changes the background or bezel afterwards has to set it again.
R::Config baseConfig() {
  R::Config c;
  c.device = DeviceMockup::iPhone17Pro();
  c.background = BackgroundSelection::color(CodableColor::fromHex("D8D8D8"));
  c.padding = 176;
  c.outputSize = R::calculateCanvasSize(c.device.frameSize, c.padding, AspectRatioPreset::square);
  c.videoSize = {1206, 2622};
  return c;
}

}  // namespace

TEST(CanvasGeometry, CanvasSizeForEveryAspectRatio) {
  struct Case {
    AspectRatioPreset ratio;
    double width, height;
  };
  // Content of 100 × 200 with padding 10 needs 120 × 220, and the canvas is the smallest of the
  // wanted ratio that holds it. At 9:16 the height decides, since 220 × 9 / 16 = 123.75 covers the
  // 120. The App Store ratio would give a width of only about 101.5, so there the width decides
  // and the height grows to about 260.
  const Case cases[] = {
      {AspectRatioPreset::sixteenNine, 220 * 16.0 / 9.0, 220},
      {AspectRatioPreset::square, 220, 220},
      {AspectRatioPreset::fourThree, 220 * 4.0 / 3.0, 220},
      {AspectRatioPreset::nineSixteen, 123.75, 220},
      {AspectRatioPreset::appStoreIPhone, 120, 120 / (886.0 / 1920.0)},
      {AspectRatioPreset::tall, 165, 220},
      {AspectRatioPreset::portrait, 176, 220},
  };
  for (const auto& c : cases) {
    const CGSize s = R::calculateCanvasSize({100, 200}, 10, c.ratio);
    EXPECT_NEAR(s.width, c.width, 1e-9) << rawValue(c.ratio);
    EXPECT_NEAR(s.height, c.height, 1e-9) << rawValue(c.ratio);
    // The grain generator has its own function for the canvas size, which has to agree with the
    // renderer's for each ratio.
    EXPECT_EQ(FilmGrainGenerator::canvasSize({100, 200}, 10, c.ratio), s);
  }
  const CGSize wide = R::calculateCanvasSize({1000, 100}, 0, AspectRatioPreset::sixteenNine);
  EXPECT_DOUBLE_EQ(wide.width, 1000);
  EXPECT_DOUBLE_EQ(wide.height, 562.5);
}

TEST(CanvasGeometry, OutputCanvasCropsOnlyTransparentBackgrounds) {
  const DeviceMockup& d = DeviceMockup::iPhone17Pro();
  const CGSize padded = R::calculateCanvasSize(d.frameSize, 50, AspectRatioPreset::square);
  // Cropping is asked for in all three calls, yet a coloured background keeps the padded canvas. A
  // transparent one shrinks to the device frame, or to the screen alone when the second argument
  // turns the bezel off.
  EXPECT_EQ(R::calculateOutputCanvasSize(d, true, BackgroundSelection::color({}), true, 50, AspectRatioPreset::square),
            padded);
  EXPECT_EQ(R::calculateOutputCanvasSize(d, true, BackgroundSelection::transparent(), true, 50,
                                         AspectRatioPreset::square),
            d.frameSize);
  EXPECT_EQ(R::calculateOutputCanvasSize(d, false, BackgroundSelection::transparent(), true, 50,
                                         AspectRatioPreset::square),
            d.screenRect.size);
}

TEST(CanvasGeometry, ScaleToFitAndAnnotationScale) {
  EXPECT_EQ(R::scaleToFit({100, 50}, {1000, 1000}), (CGSize{100, 50}));
  // Scaling by 100 / 1001 gives a height of about 49.95, which comes back as a whole 50. The size
  // above already fits and is not enlarged.
  EXPECT_EQ(R::scaleToFit({1001, 500}, {100, 100}), (CGSize{100, 50}));
  EXPECT_NEAR(R::annotationScaleFactor({600, 900}), 600.0 / 760, 1e-12);
  // The shorter side over 760 would give about 0.39 here; the factor stops at 0.75.
  EXPECT_EQ(R::annotationScaleFactor({300, 300}), 0.75);
}

TEST(CanvasGeometry, ContentOriginFollowsTheAlignment) {
  struct Case {
    ContentAlignment alignment;
    CGPoint origin;
  };
  // Origins count y upward, so top alignment gives the large value, 200 - 20 - 10 = 170, and
  // bottom alignment just the padding, 10.
  const Case cases[] = {{ContentAlignment::topLeading, {10, 170}}, {ContentAlignment::center, {150, 90}},
                        {ContentAlignment::bottomTrailing, {290, 10}}, {ContentAlignment::top, {150, 170}},
                        {ContentAlignment::leading, {10, 90}}};
  for (const auto& c : cases)
    EXPECT_EQ(R::calculateContentOrigin({100, 20}, {400, 200}, 10, c.alignment), c.origin);
}

TEST(CanvasGeometry, PlacementFillsTheScreenWindow) {
  R::Config c = baseConfig();
  const auto p = R::contentPlacement(c);
  const CGSize F = c.device.frameSize;
  EXPECT_DOUBLE_EQ(p.contentOrigin.x, (c.outputSize.width - F.width) / 2);
  EXPECT_EQ(p.screenRectInCanvas,
            (CGRect{p.contentOrigin.x + 76, p.contentOrigin.y + 3624 - 64 - 3496, 1608, 3496}));
  // Taking the larger ratio makes the video cover the window both ways. For this video both ratios
  // are 4/3, so nothing is cut off.
  const double k = std::max(1608 / 1206.0, 3496 / 2622.0);
  EXPECT_EQ(p.videoScaleTransform, CGAffineTransform::makeScale(k, k));

  c.background = BackgroundSelection::transparent();
  c.cropTransparentOutputToDevice = true;
  c.showBezel = false;
  // The canvas is now the screen itself, so the window has to start at 0, 0, without the frame's
  // margins of 76 and 64.
  c.outputSize = c.device.screenRect.size;
  EXPECT_EQ(R::contentPlacement(c).screenRectInCanvas, (CGRect{0, 0, 1608, 3496}));
}

TEST(CanvasGeometry, ContentToCanvasMapping) {
  R::Config c = baseConfig();
  const auto p = R::contentPlacement(c);
  const CGRect s = p.screenRectInCanvas;
  // The content's centre lands on the window's centre; its top-left on the window's top-left (top-down, normalised).
  const CGPoint centre = R::canvasNormalizedPoint({0.5, 0.5}, c, std::nullopt);
  EXPECT_NEAR(centre.x, s.midX() / c.outputSize.width, 1e-9);
  EXPECT_NEAR(centre.y, 1 - s.midY() / c.outputSize.height, 1e-9);
  const CGPoint topLeft = R::canvasNormalizedPoint({0, 0}, c, std::nullopt);
  EXPECT_NEAR(topLeft.y, 1 - s.maxY() / c.outputSize.height, 1e-9);
  const CGRect whole = R::canvasNormalizedRect({0, 0, 1, 1}, c, std::nullopt);
  EXPECT_NEAR(whole.size.height, s.height() / c.outputSize.height, 1e-9);
  // Flipping y swaps the top and bottom corners, so a rectangle mapped corner by corner could end
  // up with a negative height.
  EXPECT_GT(whole.size.height, 0);

  // A zoom about the centre of a centred device doubles distances from the canvas centre.
  const ZoomState zoom(2, {0.5, 0.5}, 2, 1, 0);
  // The screen's top lies 240 units below the canvas top, at 240 / 3976 ≈ 0.06. Doubling its
  // distance from 0.5 puts it at about -0.38: points off the canvas are not clamped.
  const CGPoint zoomed = R::canvasNormalizedPoint({0, 0}, c, zoom);
  EXPECT_NEAR(zoomed.y - 0.5, 2 * (topLeft.y - 0.5), 1e-9);

  // The edge-breathing transform applies after the zoom.
  c.edgeBreathingTransform = CGAffineTransform::makeTranslation(c.outputSize.width / 10, 0);
  EXPECT_NEAR(R::canvasNormalizedPoint({0.5, 0.5}, c, std::nullopt).x, centre.x + 0.1, 1e-9);
}

TEST(CanvasGeometry, ZoomTransformThresholdAndRamp) {
  R::Config c = baseConfig();
  c.edgeBreathingTransform = CGAffineTransform::makeTranslation(5, 7);
  // A scale of 1.01 still counts as no zoom, whatever its focus; the next line is just past the
  // limit.
  EXPECT_EQ(R::contentZoomTransform(c, ZoomState(1.01, {0.9, 0.1}, 1.01, 1, 0)), c.edgeBreathingTransform);
  EXPECT_NE(R::contentZoomTransform(c, ZoomState(1.0101, {0.9, 0.1}, 1.0101, 1, 0)), c.edgeBreathingTransform);
  EXPECT_EQ(R::contentZoomTransform(c, std::nullopt), c.edgeBreathingTransform);

  const double W = c.outputSize.width, H = c.outputSize.height;
  const CGAffineTransform noPan = R::contentZoomTransform(c, ZoomState(2, {1, 0}, 2, 0, 0));
  // With the ramp at 0 the off-centre focus has no effect. Scaling by 2 about the canvas centre
  // needs a shift of W/2 - 2 × W/2 = -W/2, and the edge-breathing shift is added after it.
  const CGAffineTransform pureScale =
      CGAffineTransform{2, 0, 0, 2, -W / 2, -H / 2}.concatenating(c.edgeBreathingTransform);
  EXPECT_EQ(noPan, pureScale);
  // With the ramp done, a focus on the top edge of a device taller than the canvas pans down (the top comes into
  // view), half as far at half the ramp.
  const double full = R::contentZoomTransform(c, ZoomState(2, {0.5, 0}, 2, 1, 0)).ty - pureScale.ty;
  // Subtracting the pure scale's shift leaves the pan alone, as both hold the same edge-breathing
  // part.
  const double half = R::contentZoomTransform(c, ZoomState(2, {0.5, 0}, 2, 0.5, 0)).ty - pureScale.ty;
  // y counts upward here, so a pan down is negative.
  EXPECT_LT(full, 0);
  EXPECT_NEAR(half, full / 2, 1e-9);
}

TEST(CanvasGeometry, DefaultPixelSizeRefusesAbsurdCanvases) {
  // A fraction of a pixel is rounded up, so 391.11 becomes 392; negative sides become 0 without an
  // error.
  EXPECT_EQ(R::defaultPixelSize({391.11, 220}), (PixelSize{392, 220}));
  EXPECT_EQ(R::defaultPixelSize({0, -3}), (PixelSize{0, 0}));
  // One long side is enough to be refused, though this canvas has only 2 million pixels.
  EXPECT_THROW(R::defaultPixelSize({20000, 100}), CanvasSizeError);
  EXPECT_THROW(R::defaultPixelSize({12000, 12000}), CanvasSizeError);
  // Comparisons with NaN are false, so a plain "larger than the limit" test would let it through.
  EXPECT_THROW(R::defaultPixelSize({std::nan(""), 100}), CanvasSizeError);
}

TEST(FilmGrain, TextureCellsCoverTheRectExactly) {
  const auto t = FilmGrainGenerator::grainTexture({0, 0, 100, 50}, 1.25);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->columns, 80);
  EXPECT_EQ(t->rows, 40);
  EXPECT_DOUBLE_EQ(t->cellWidth * t->columns, 100);
  // 100 / 3 is rounded up to 34 columns, and the cell shrinks to 100 / 34 ≈ 2.94 so that whole
  // cells fill the width.
  const auto t3 = FilmGrainGenerator::grainTexture({0, 0, 100, 50}, 3);
  EXPECT_EQ(t3->columns, 34);
  EXPECT_NEAR(t3->cellWidth, 2.94117647, 1e-6);
  // A 0.1-unit cell on a huge canvas is only a description: nothing is allocated.
  const auto tiny = FilmGrainGenerator::grainTexture({0, 0, 16000, 16000}, 0.1);
  EXPECT_EQ(tiny->columns, 160000);
  // An empty rectangle or a zero cell size gives no texture rather than a division by zero.
  EXPECT_FALSE(FilmGrainGenerator::grainTexture({0, 0, 0, 50}, 1));
  EXPECT_FALSE(FilmGrainGenerator::grainTexture({0, 0, 10, 50}, 0));
}

TEST(Halftone, WorkingSizes) {
  EXPECT_EQ(HalftoneGenerator::workingSize({1600, 900}), (CGSize{800, 450}));
  EXPECT_EQ(HalftoneGenerator::workingPixelSize({1600, 900}), (CGSize{1600, 900}));
  // One zero side makes the whole size zero, not just that side.
  EXPECT_EQ(HalftoneGenerator::workingSize({0, 900}), (CGSize{0, 0}));
  EXPECT_EQ(HalftoneGenerator::workingPixelSize({0, 900}), (CGSize{0, 0}));
  EXPECT_EQ(HalftoneGenerator::dotScreenWidth(6), 15);
}

TEST(GrainPolicy, SuppressesGrainOnFlatColourOnly) {
  auto config = [](std::optional<double> grain, std::optional<BackgroundMode> mode,
                   std::optional<BackgroundSelection> selection) {
    PresetConfig c;
    c.grainIntensity = grain;
    c.backgroundMode = mode;
    c.backgroundSelection = selection;
    return std::optional<PresetConfig>(c);
  };
  const auto wallpaper = BackgroundSelection::wallpaper(ImageBackgroundPreset::presets().front());
  struct Case {
    std::optional<PresetConfig> config;
    bool suppress;
  };
  // A wallpaper mode with no wallpaper selected counts as flat colour, and so does a configuration
  // that names no background. Grain of 0 or none leaves nothing to suppress, even on flat colour.
  const Case cases[] = {
      {config(0.2, BackgroundMode::wallpaper, std::nullopt), true},
      {config(0.2, std::nullopt, wallpaper), false},
      {config(0.2, BackgroundMode::gradient, std::nullopt), false},
      {config(0.2, BackgroundMode::transparent, std::nullopt), false},
      {config(0.2, std::nullopt, BackgroundSelection::color({})), true},
      {config(0.2, std::nullopt, std::nullopt), true},
      {config(0, BackgroundMode::color, std::nullopt), false},
      {config(std::nullopt, BackgroundMode::color, std::nullopt), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(GrainPolicy::shouldSuppressGrain(c.config), c.suppress);
  // An absent configuration counts as flat colour, yet the last row above suppresses nothing for
  // it, since it asks for no grain.
  EXPECT_TRUE(GrainPolicy::effectiveBackgroundIsFlatColor(std::nullopt));
}
