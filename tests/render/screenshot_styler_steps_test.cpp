/*
 * Checks how a renderer configuration is derived from an optional preset, an aspect ratio and the
 * shot size, and what happens to it afterwards. The edge breathing tests build a configuration
 * first, pass its own device and output size back in with a zoom, and compare the returned
 * sentences with the state left behind. That step reports through its messages and changes the
 * configuration and the zoom in place, so each check reads both. The last test goes through the
 * whole render with an asset source that has no images.
 */
#include "TarnwickCore/render/screenshot_styler.h"

#include "TarnwickCore/model/asset_providing.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace ScreenshotStyler;

const CGSize kShot{1206, 2622};

TEST(ScreenshotStylerConfig, DefaultsWithoutAPreset) {
  auto c = rendererConfig(std::nullopt, AspectRatioPreset::square, kShot);
  EXPECT_FALSE(c.showBezel);
  EXPECT_EQ(c.device.id, DeviceMockup::iPhone17Pro().id);
  EXPECT_EQ(c.background, BackgroundSelection::color(CodableColor::fromHex("D8D8D8")));
  // The margin is a tenth of the longer frame side: a frame of 1000 by 2000 would get 200,
  // whichever way round the device stands.
  EXPECT_DOUBLE_EQ(c.padding, 0.1 * std::max(c.device.frameSize.width, c.device.frameSize.height));
  EXPECT_DOUBLE_EQ(c.shadowOpacity, 0);
  EXPECT_DOUBLE_EQ(c.grainIntensity, 0);
  EXPECT_EQ(c.alignment, ContentAlignment::center);
  EXPECT_EQ(c.videoSize, kShot);
  // The canvas shape follows the requested ratio and not the shot, which is far taller than wide.
  EXPECT_DOUBLE_EQ(c.outputSize.width, c.outputSize.height);  // 1:1
}

TEST(ScreenshotStylerConfig, PresetRules) {
  PresetConfig p;
  p.useCustomBezelColor = true;
  p.bezelHue = 200;
  // No wallpaper is chosen in this preset, so the background is expected to fall back to the same
  // plain colour as without a preset.
  p.backgroundMode = BackgroundMode::wallpaper;
  // A shadow radius of 0 switches the shadow off as a whole: the opacity of 0.8 set next to it
  // must come out as 0.
  p.deviceShadowRadius = 0;
  p.shadowOpacity = 0.8;
  auto c = rendererConfig(p, AspectRatioPreset::nineSixteen, kShot);
  EXPECT_EQ(c.device.frameImageName, DeviceMockup::iPhone17Pro().withColor("orange").frameImageName);
  EXPECT_DOUBLE_EQ(c.bezelHue, 17);  // the tint needs the bezel shown too
  EXPECT_EQ(c.background, BackgroundSelection::color(CodableColor::fromHex("D8D8D8")));
  EXPECT_DOUBLE_EQ(c.shadowOpacity, 0);

  // The preset is reused, so the custom hue of 200 and the opacity of 0.8 are still set. Showing
  // the bezel and giving the shadow a radius lets both values through.
  p.showBezel = true;
  p.deviceShadowRadius = 30;
  auto tinted = rendererConfig(p, AspectRatioPreset::nineSixteen, kShot);
  EXPECT_DOUBLE_EQ(tinted.bezelHue, 200);
  EXPECT_DOUBLE_EQ(tinted.shadowOpacity, 0.8);

  // A fresh preset keeps the bezel tint and shadow settings above out of this check. With a
  // transparent background and cropping on, the 16:9 ratio no longer decides the canvas size.
  PresetConfig clear;
  clear.backgroundMode = BackgroundMode::transparent;
  clear.cropTransparentExportsToDevice = true;
  clear.showBezel = true;
  auto cut = rendererConfig(clear, AspectRatioPreset::sixteenNine, kShot);
  EXPECT_EQ(cut.outputSize, cut.device.frameSize);  // the canvas is the device
}

TEST(ScreenshotStylerEdgeBreathing, Messages) {
  auto c = rendererConfig(std::nullopt, AspectRatioPreset::square, kShot);
  const CGSize canvas = c.outputSize;
  // The step can rewrite the zoom it is given, so even an absent zoom is passed as a named
  // variable.
  std::optional<ZoomState> none;
  EXPECT_EQ(applyEdgeBreathing(EdgeBreathingRequest::equidistant(), c, none, c.device, false, canvas,
                               AspectRatioPreset::square),
            std::vector<std::string>{"edge_breathing had no effect: no zoom is active, so nothing crops the device. Use "
                                     "device_padding for margin around a fully visible device."});

  // A small zoom on a 16:9 canvas leaves the whole device visible.
  auto wide = rendererConfig(std::nullopt, AspectRatioPreset::sixteenNine, kShot);
  // Scale and target scale are both 1.05, with the ramp at 1 and no blur, so the zoom is tested at
  // its full strength.
  std::optional<ZoomState> small = ZoomState(1.05, CGPoint{0.5, 0.5}, 1.05, 1, 0);
  // Copied before the call because the step works on the configuration itself, and there would be
  // nothing left to compare with.
  const auto before = wide.edgeBreathingTransform;
  auto messages = applyEdgeBreathing(EdgeBreathingRequest::fraction(0.1), wide, small, wide.device, false,
                                     wide.outputSize, AspectRatioPreset::sixteenNine);
  // Fatal on a wrong count, since the next check reads the first element.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "edge_breathing had no effect: the 1.05x zoom leaves the device fully visible on the 16:9 "
                         "canvas, so there is no cropped edge to breathe past. Use device_padding for margin around a "
                         "fully visible device.");
  EXPECT_EQ(wide.edgeBreathingTransform, before);

  // A deep zoom on a tall canvas crops: the transform changes and the visible edges get air.
  auto tall = rendererConfig(std::nullopt, AspectRatioPreset::nineSixteen, kShot);
  std::optional<ZoomState> deep = ZoomState(2.5, CGPoint{0.5, 0.2}, 2.5, 1, 0);
  auto applied = applyEdgeBreathing(EdgeBreathingRequest::equidistant(), tall, deep, tall.device, false,
                                    tall.outputSize, AspectRatioPreset::nineSixteen);
  EXPECT_FALSE(applied.empty());
  EXPECT_NE(applied[0].find("edge_breathing auto"), std::string::npos) << applied[0];
  // Switching the feature off gives no sentence at all, not even a "had no effect" one, although
  // the same deep zoom is active.
  EXPECT_TRUE(applyEdgeBreathing(EdgeBreathingRequest::off(), tall, deep, tall.device, false, tall.outputSize,
                                 AspectRatioPreset::nineSixteen)
                  .empty());
}

// Each outcome of the step on the real placement of the default device: the sentences and the zoom afterwards.
TEST(ScreenshotStylerEdgeBreathing, SentencesPerOutcome) {
  // One row holds the inputs of a call followed by what it should leave behind. Where zoomAfter
  // equals zoom, the step must not touch the scale.
  struct Case {
    AspectRatioPreset ratio;
    bool bezel;
    double padding;
    double zoom;
    CGPoint focus;
    EdgeBreathingRequest request;
    double zoomAfter;
    std::vector<std::string> messages;
  };
  // Sentences print scales with two decimals, so the exact 1.13335 expected in the matching row
  // reads as 1.13 here.
  const std::string outFullTop = "corner no-crop zone: the crop line on the device top edge fell inside the "
                                 "rounded-corner region, so the zoom was snapped from 1.15 to 1.13 so that the full top "
                                 "device edge (rounded corners) is visible with air.";
  // The rows go from no crop through the cap, the floor, a derived margin and margins left as they
  // are, to the corner rule. A corner snap can go either way: 1.50 drops to 1.41 to show the whole
  // edge, or rises to 1.58 to cut past the corners. When neither works, the scale stays and the
  // sentence asks for other settings. One row gets two sentences, the breathing one before the
  // corner one.
  const Case cases[] = {
      {AspectRatioPreset::appStoreIPhone, false, 0.1, 1.5, {0.5, 0.5}, EdgeBreathingRequest::fraction(0.1), 1.5,
       {"edge_breathing had no effect: the 1.50x zoom leaves the device fully visible on the App Store canvas, so "
        "there is no cropped edge to breathe past. Use device_padding for margin around a fully visible device."}},
      {AspectRatioPreset::sixteenNine, false, 0.1, 2, {0.5, 0.5}, EdgeBreathingRequest::equidistant(), 2,
       {"edge_breathing auto: the equal-margin point exceeds the 0.40 cap on this canvas (equalizing would shrink the "
        "device into a sliver), so the top/left/right air was capped at 0.40 of the short side instead \u2014 margins "
        "are not fully equal. An explicit edge_breathing value or a less extreme aspect ratio avoids the cap."}},
      {AspectRatioPreset::square, false, 0.1, 3, {0.1, 0.1}, EdgeBreathingRequest::equidistant(), 3,
       {"edge_breathing auto: equal margins would collapse below the 0.05 floor (the uncropped sides sit nearly "
        "flush), so the top/left air was set to the floor (0.05 of the canvas short side) instead of equalizing."}},
      {AspectRatioPreset::square, false, 0.1, 1.5, {0.5, 0.1}, EdgeBreathingRequest::equidistant(), 1.5,
       {"edge_breathing auto (equidistant): derived 0.29 of the canvas short side so the top/left/right margins are "
        "equal; the bottom cut is preserved."}},
      {AspectRatioPreset::appStoreIPhone, true, 0.1, 1.5, {0.5, 0.5}, EdgeBreathingRequest::equidistant(),
       1.4118181818181816,
       {"edge_breathing auto: the existing margins already exceed the equal-margin point (equalizing would deepen the "
        "crop), so the content was left at full size \u2014 smallest uncropped-edge margin is 0.05 of the canvas short "
        "side.",
        "corner no-crop zone: the crop line on the device right edge fell inside the rounded-corner region, so the "
        "zoom was snapped from 1.50 to 1.41 so that the full right device edge (rounded corners) is visible with air."}},
      {AspectRatioPreset::sixteenNine, false, 0.1, 1.15, {0.5, 0.9}, EdgeBreathingRequest::fraction(0.05),
       1.1333500125093821, {outFullTop}},
      {AspectRatioPreset::appStoreIPhone, false, 0.1, 1.5, {0.1, 0.5}, EdgeBreathingRequest::fraction(0.1),
       1.5757772020725378,
       {"corner no-crop zone: the crop line on the device right edge fell inside the rounded-corner region, so the "
        "zoom was snapped from 1.50 to 1.58 so that the cut lands on the straight body past the rounded corners."}},
      {AspectRatioPreset::nineSixteen, true, 0, 1.05, {0.1, 0.3}, EdgeBreathingRequest::fraction(0.05), 1.05,
       {"corner no-crop zone: the crop line on the device bottom edge falls inside the rounded-corner region and no "
        "nearby zoom scale resolves it \u2014 adjust zoom_scale or zoom_focus so the cut clears the corners."}},
  };
  for (const auto& c : cases) {
    PresetConfig preset;
    preset.showBezel = c.bezel;
    preset.devicePadding = c.padding;
    auto config = rendererConfig(preset, c.ratio, kShot);
    // Kept as a constant copy, because the optional made from it is what the step may change.
    const ZoomState before(c.zoom, c.focus, c.zoom, 1, 0);
    std::optional<ZoomState> zoom = before;
    const auto messages =
        applyEdgeBreathing(c.request, config, zoom, config.device, c.bezel, config.outputSize, c.ratio);
    EXPECT_EQ(messages, c.messages) << rawValue(c.ratio) << " at " << c.zoom;
    // Fatal, because the checks below dereference the zoom.
    ASSERT_TRUE(zoom);
    // Snapped scales are the result of floating-point arithmetic, such as 1.41181818, so they are
    // compared within a small tolerance.
    EXPECT_NEAR(zoom->scale, c.zoomAfter, 1e-9) << rawValue(c.ratio) << " at " << c.zoom;
    // Both scales start equal, so a snap from 1.50 to 1.41 has to move the target along with the
    // current scale.
    EXPECT_DOUBLE_EQ(zoom->targetScale, zoom->scale);
    // A snap changes only how far the zoom goes in, not the point it is centred on.
    EXPECT_EQ(zoom->focusPoint, c.focus);
    // Only "nothing cropped" leaves the transform alone; an unmoved zoom keeps the zoom state as it was.
    const bool nothingCropped = messages.front().find("had no effect") != std::string::npos;
    EXPECT_EQ(config.edgeBreathingTransform.isIdentity(), nothingCropped) << rawValue(c.ratio) << " at " << c.zoom;
    if (c.zoomAfter == c.zoom) {
      // Stricter than the tolerance above: a scale that was not snapped must be the identical
      // number, without rounding drift.
      EXPECT_EQ(zoom->scale, before.scale);
    }
    EXPECT_DOUBLE_EQ(zoom->rampT, 1);
    EXPECT_DOUBLE_EQ(zoom->blurAmount, 0);
  }
}

// Answers each lookup with nothing, so the renders below have to succeed without a frame or
// wallpaper image and need no asset files.
struct NoAssets : AssetProviding {
  std::optional<Image> image(std::string_view) const override { return std::nullopt; }
};

TEST(ScreenshotStylerRender, OutputSizesAndPlacementPaths) {
  Image shot(120, 260);
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      // The alpha byte is 255, which makes the shot fully opaque.
      auto* p = shot.pixel(x, y);
      p[0] = 200, p[1] = 120, p[2] = 40, p[3] = 255;
    }
  NoAssets assets;
  auto square = render(shot, std::nullopt, AspectRatioPreset::square, 400.0, std::nullopt, std::nullopt,
                       EdgeBreathingRequest::off(), std::nullopt, assets);
  ASSERT_TRUE(square);
  EXPECT_EQ(square->image.width(), 400);
  EXPECT_EQ(square->image.height(), 400);
  EXPECT_FALSE(square->framingSolution);

  // With an explicit size and no single dimension, the image must have exactly these pixels.
  auto store = render(shot, std::nullopt, AspectRatioPreset::appStoreIPhone, std::nullopt, CGSize{1320, 2868},
                      std::nullopt, EdgeBreathingRequest::off(), std::nullopt, assets);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->image.width(), 1320);
  EXPECT_EQ(store->image.height(), 2868);

  // Zoom and edge breathing are both asked for along with framing, so that there is something for
  // the framing path to win over.
  PresetConfig zoomed;
  zoomed.zoomLevel = 2;
  auto framed = render(shot, zoomed, AspectRatioPreset::square, 300.0, std::nullopt, std::nullopt,
                       EdgeBreathingRequest::equidistant(),
                       FramingSolver::Request{FramingSolver::Show::fullDevice(), std::nullopt, std::nullopt}, assets);
  ASSERT_TRUE(framed);
  EXPECT_TRUE(framed->framingSolution);  // the framing path wins over zoom and edge breathing

  // A requested dimension of 0 yields an empty result instead of an empty image, so callers have
  // to test the result before using it.
  EXPECT_FALSE(render(shot, std::nullopt, AspectRatioPreset::square, 0.0, std::nullopt, std::nullopt,
                      EdgeBreathingRequest::off(), std::nullopt, assets));
}

}  // namespace
}  // namespace tarnwick
