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
  EXPECT_DOUBLE_EQ(c.padding, 0.1 * std::max(c.device.frameSize.width, c.device.frameSize.height));
  EXPECT_DOUBLE_EQ(c.shadowOpacity, 0);
  EXPECT_DOUBLE_EQ(c.grainIntensity, 0);
  EXPECT_EQ(c.alignment, ContentAlignment::center);
  EXPECT_EQ(c.videoSize, kShot);
  EXPECT_DOUBLE_EQ(c.outputSize.width, c.outputSize.height);  // 1:1
}

TEST(ScreenshotStylerConfig, PresetRules) {
  PresetConfig p;
  p.useCustomBezelColor = true;
  p.bezelHue = 200;
  p.backgroundMode = BackgroundMode::wallpaper;
  p.deviceShadowRadius = 0;
  p.shadowOpacity = 0.8;
  auto c = rendererConfig(p, AspectRatioPreset::nineSixteen, kShot);
  EXPECT_EQ(c.device.frameImageName, DeviceMockup::iPhone17Pro().withColor("orange").frameImageName);
  EXPECT_DOUBLE_EQ(c.bezelHue, 17);  // the tint needs the bezel shown too
  EXPECT_EQ(c.background, BackgroundSelection::color(CodableColor::fromHex("D8D8D8")));
  EXPECT_DOUBLE_EQ(c.shadowOpacity, 0);

  p.showBezel = true;
  p.deviceShadowRadius = 30;
  auto tinted = rendererConfig(p, AspectRatioPreset::nineSixteen, kShot);
  EXPECT_DOUBLE_EQ(tinted.bezelHue, 200);
  EXPECT_DOUBLE_EQ(tinted.shadowOpacity, 0.8);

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
  std::optional<ZoomState> none;
  EXPECT_EQ(applyEdgeBreathing(EdgeBreathingRequest::equidistant(), c, none, c.device, false, canvas,
                               AspectRatioPreset::square),
            std::vector<std::string>{"edge_breathing had no effect: no zoom is active, so nothing crops the device. Use "
                                     "device_padding for margin around a fully visible device."});

  // A small zoom on a 16:9 canvas leaves the whole device visible.
  auto wide = rendererConfig(std::nullopt, AspectRatioPreset::sixteenNine, kShot);
  std::optional<ZoomState> small = ZoomState(1.05, CGPoint{0.5, 0.5}, 1.05, 1, 0);
  const auto before = wide.edgeBreathingTransform;
  auto messages = applyEdgeBreathing(EdgeBreathingRequest::fraction(0.1), wide, small, wide.device, false,
                                     wide.outputSize, AspectRatioPreset::sixteenNine);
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
  EXPECT_TRUE(applyEdgeBreathing(EdgeBreathingRequest::off(), tall, deep, tall.device, false, tall.outputSize,
                                 AspectRatioPreset::nineSixteen)
                  .empty());
}

struct NoAssets : AssetProviding {
  std::optional<Image> image(std::string_view) const override { return std::nullopt; }
};

TEST(ScreenshotStylerRender, OutputSizesAndPlacementPaths) {
  Image shot(120, 260);
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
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

  auto store = render(shot, std::nullopt, AspectRatioPreset::appStoreIPhone, std::nullopt, CGSize{1320, 2868},
                      std::nullopt, EdgeBreathingRequest::off(), std::nullopt, assets);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->image.width(), 1320);
  EXPECT_EQ(store->image.height(), 2868);

  PresetConfig zoomed;
  zoomed.zoomLevel = 2;
  auto framed = render(shot, zoomed, AspectRatioPreset::square, 300.0, std::nullopt, std::nullopt,
                       EdgeBreathingRequest::equidistant(),
                       FramingSolver::Request{FramingSolver::Show::fullDevice(), std::nullopt, std::nullopt}, assets);
  ASSERT_TRUE(framed);
  EXPECT_TRUE(framed->framingSolution);  // the framing path wins over zoom and edge breathing

  EXPECT_FALSE(render(shot, std::nullopt, AspectRatioPreset::square, 0.0, std::nullopt, std::nullopt,
                      EdgeBreathingRequest::off(), std::nullopt, assets));
}

}  // namespace
}  // namespace tarnwick
