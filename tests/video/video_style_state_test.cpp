/*
 * Checks how a device and an optional preset become a StyleState, and how that state becomes the
 * geometry a render works with. makeStyleState starts from defaults and lays the preset's set
 * fields over them; resolvedDeviceMockup picks the frame from the state; videoOutputGeometry
 * scales it into an output size and a render configuration. The expected sizes are worked out from
 * the device data with the renderer's own canvas calculation, not written down as pixel counts.
 * Sizes that cannot be used have to fail in this stage, which takes no file path.
 */
#include "TarnwickCore/video/video_style_state.h"

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "TarnwickCore/video/video_failure.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick;

namespace {

CodableColor hex(const char* text) { return CodableColor::fromHex(text); }

PresetConfig withMode(BackgroundMode mode) {
  PresetConfig config;
  config.backgroundMode = mode;
  return config;
}

}  // namespace

TEST(VideoStyleState, DefaultsWithoutAPreset) {
  const DeviceMockup& pro = DeviceMockup::iPhone17Pro();
  const StyleState state = makeStyleState(pro, std::nullopt);
  EXPECT_TRUE(state.showBezel);
  EXPECT_FALSE(state.useClayBezel);
  // Asserted first, as the next line dereferences the optional.
  ASSERT_TRUE(pro.preferredLightColorVariant().has_value());
  EXPECT_EQ(state.bezelColorID, pro.preferredLightColorVariant()->id);
  EXPECT_EQ(state.background, BackgroundSelection::color(hex("D8D8D8")));
  EXPECT_DOUBLE_EQ(state.paddingPercent, 0.1);
  EXPECT_DOUBLE_EQ(state.shadowRadius, 40);
  EXPECT_DOUBLE_EQ(state.shadowOpacity, 0.5);
  EXPECT_EQ(state.shadowColor, (CodableColor{0, 0, 0, 1}));
  EXPECT_DOUBLE_EQ(state.grainIntensity, 0);
  EXPECT_DOUBLE_EQ(state.halftoneIntensity, 0);
  EXPECT_TRUE(state.showTapIndicators);
  EXPECT_FALSE(state.zoomState.has_value());
  // The default hue depends on the device: 17 for the Pro, 205 for the Air.
  EXPECT_DOUBLE_EQ(state.bezelHue, 17);
  EXPECT_DOUBLE_EQ(makeStyleState(DeviceMockup::iPhoneAir(), std::nullopt).bezelHue, 205);
  EXPECT_EQ(resolvedDeviceMockup(state), pro.withColor(state.bezelColorID));
}

TEST(VideoStyleState, BackgroundModes) {
  const DeviceMockup& pro = DeviceMockup::iPhone17Pro();
  const StyleState gradient = makeStyleState(pro, withMode(BackgroundMode::gradient));
  const auto* g = std::get_if<BackgroundSelection::Gradient>(&gradient.background.value);
  // get_if gives null when another kind of background was chosen, and the assertion stops the test
  // before the pointer is used.
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->gradient.start, hex("667EEA"));
  EXPECT_EQ(g->gradient.end, hex("764BA2"));
  EXPECT_DOUBLE_EQ(g->gradient.angle, 135);
  EXPECT_TRUE(makeStyleState(pro, withMode(BackgroundMode::transparent)).background.isTransparent());
  // Wallpaper mode with nothing else set falls back to the plain default colour.
  EXPECT_EQ(makeStyleState(pro, withMode(BackgroundMode::wallpaper)).background,
            BackgroundSelection::color(hex("D8D8D8")));
  PresetConfig flat = withMode(BackgroundMode::color);
  flat.customFlatColor = hex("112233");
  EXPECT_EQ(makeStyleState(pro, flat).background, BackgroundSelection::color(hex("112233")));
}

TEST(VideoStyleState, PresetFieldsOverwriteAndHalftoneDefaultsToBlack) {
  PresetConfig config;
  // An intensity without a colour mode is enough to pick black. shadowOpacity, also unset here,
  // keeps its default of 0.5 below.
  config.halftoneIntensity = 0.4;
  config.devicePadding = 0.2;
  config.deviceShadowRadius = 12;
  config.showTapIndicators = false;
  const StyleState state = makeStyleState(DeviceMockup::iPhone17Pro(), config);
  EXPECT_DOUBLE_EQ(state.halftoneIntensity, 0.4);
  EXPECT_EQ(state.halftoneColorMode, HalftoneColorMode::black);
  EXPECT_DOUBLE_EQ(state.paddingPercent, 0.2);
  EXPECT_DOUBLE_EQ(state.shadowRadius, 12);
  EXPECT_DOUBLE_EQ(state.shadowOpacity, 0.5);
  EXPECT_FALSE(state.showTapIndicators);
}

TEST(VideoStyleState, FixedZoomOnlyAboveTheThreshold) {
  PresetConfig config;
  // 1.01 still counts as no zoom. 1.5 gives a zoom that already stands at its target, with rampT 1
  // and no blur, centred on the frame.
  config.videoZoomScale = 1.01;
  EXPECT_FALSE(makeStyleState(DeviceMockup::iPhone17Pro(), config).zoomState.has_value());
  config.videoZoomScale = 1.5;
  const auto zoom = makeStyleState(DeviceMockup::iPhone17Pro(), config).zoomState;
  ASSERT_TRUE(zoom.has_value());
  EXPECT_DOUBLE_EQ(zoom->scale, 1.5);
  EXPECT_DOUBLE_EQ(zoom->targetScale, 1.5);
  EXPECT_DOUBLE_EQ(zoom->focusPoint.x, 0.5);
  EXPECT_DOUBLE_EQ(zoom->focusPoint.y, 0.5);
  EXPECT_DOUBLE_EQ(zoom->rampT, 1);
  EXPECT_DOUBLE_EQ(zoom->blurAmount, 0);
}

TEST(VideoStyleState, ClayBezelOnlyForTheProModels) {
  PresetConfig config;
  config.useClayBezel = true;
  const DeviceMockup& max = DeviceMockup::iPhone17ProMax();
  const DeviceMockup clay = resolvedDeviceMockup(makeStyleState(max, config));
  // The clay frame is scaled by the ratio of the chosen device's frame width to the Pro's, corner
  // radius included, so for the Pro itself the factor would be 1.
  const double factor = max.frameSize.width / DeviceMockup::iPhone17Pro().frameSize.width;
  EXPECT_EQ(clay.id, DeviceMockup::iPhoneClayWhite().id);
  EXPECT_NEAR(clay.frameSize.width, DeviceMockup::iPhoneClayWhite().frameSize.width * factor, 1e-9);
  EXPECT_NEAR(clay.screenCornerRadius, DeviceMockup::iPhoneClayWhite().screenCornerRadius * factor, 1e-9);

  const StyleState air = makeStyleState(DeviceMockup::iPhoneAir(), config);
  // The Air ignores the clay setting and gets its own frame in the chosen colour.
  EXPECT_EQ(resolvedDeviceMockup(air), DeviceMockup::iPhoneAir().withColor(air.bezelColorID));
}

TEST(VideoStyleState, EvenSizesAndFrameRates) {
  // An odd side loses 1, so 5 becomes 4, and 2 is the floor that 1 and 0 are raised to.
  EXPECT_EQ(evenOutputSize(1, 3), (EvenSize{2, 2}));
  EXPECT_EQ(evenOutputSize(5, 1080), (EvenSize{4, 1080}));
  EXPECT_EQ(evenOutputSize(1080.5, 0), (EvenSize{1080, 2}));  // 1080.5 rounds to 1081, then loses 1

  // A requested rate is held to the range 1 to 60. Without one the source's rate is rounded, 29.97
  // to 30, and a source rate of 0 or NaN gives 30.
  EXPECT_EQ(resolvedFrameRate(0, 30), 1);
  EXPECT_EQ(resolvedFrameRate(120, 30), 60);
  EXPECT_EQ(resolvedFrameRate(std::nullopt, 29.97f), 30);
  EXPECT_EQ(resolvedFrameRate(std::nullopt, 0), 30);
  EXPECT_EQ(resolvedFrameRate(std::nullopt, 59.5f), 60);
  EXPECT_EQ(resolvedFrameRate(std::nullopt, std::nanf("")), 30);
}

TEST(VideoStyleState, OutputSizeIsScaledDownNeverUp) {
  const StyleState state = makeStyleState(DeviceMockup::iPhone17Pro(), std::nullopt);
  const DeviceMockup device = resolvedDeviceMockup(state);
  // The canvas at full size, with padding of 10 percent of the device's longer side as in the
  // default style.
  const CGSize canvas = CIImageExportRenderer::calculateCanvasSize(
      device.frameSize, 0.1 * std::max(device.frameSize.width, device.frameSize.height), AspectRatioPreset::nineSixteen);

  // A limit far above the canvas must not enlarge it; the size is just made even.
  const auto large = videoOutputGeometry(state, AspectRatioPreset::nineSixteen, 100000, CGSize{1206, 2622}, {});
  EXPECT_EQ(large.outputSize, evenOutputSize(canvas.width, canvas.height));

  const auto small = videoOutputGeometry(state, AspectRatioPreset::nineSixteen, 1920, CGSize{1206, 2622}, {});
  EXPECT_EQ(small.outputSize, (EvenSize{1080, 1920}));
  EXPECT_EQ(small.config.outputSize, (CGSize{1080, 1920}));
  // The limit of 1920 on the longer side gives 1080 by 1920 at 9:16. Rounding to even sizes can
  // make the two axes scale by slightly different factors, so widths are checked with sx and
  // effectScale takes the smaller one.
  const double sx = 1080 / canvas.width;
  EXPECT_NEAR(small.config.device.frameSize.width, device.frameSize.width * sx, 1e-9);
  EXPECT_NEAR(small.config.padding, 0.1 * std::max(device.frameSize.width, device.frameSize.height) * sx, 1e-9);
  EXPECT_NEAR(small.config.effectScale, std::min(sx, 1920 / canvas.height), 1e-12);
  // The radius itself is not reduced; effectScale travels beside it in the configuration.
  EXPECT_DOUBLE_EQ(small.config.shadowRadius, 40);
  EXPECT_EQ(small.config.videoSize, (CGSize{1206, 2622}));
  EXPECT_FALSE(small.config.cropTransparentOutputToDevice);
}

TEST(VideoStyleState, TapIndicatorsAndBezelTintFollowTheStyle) {
  const TapEvent tap(UUID::random(), 1, CGPoint{0.5, 0.5});
  StyleState state = makeStyleState(DeviceMockup::iPhone17Pro(), std::nullopt);
  EXPECT_EQ(videoOutputGeometry(state, AspectRatioPreset::square, 800, {100, 200}, {tap}).config.tapEvents.size(), 1u);
  state.showTapIndicators = false;
  EXPECT_TRUE(videoOutputGeometry(state, AspectRatioPreset::square, 800, {100, 200}, {tap}).config.tapEvents.empty());

  state.useCustomBezelColor = true;
  state.bezelHue = 90;
  EXPECT_DOUBLE_EQ(videoOutputGeometry(state, AspectRatioPreset::square, 800, {100, 200}, {}).config.bezelHue, 90);
  // A custom hue counts while the bezel is shown; with the bezel hidden the hue goes back to 17.
  state.showBezel = false;
  EXPECT_DOUBLE_EQ(videoOutputGeometry(state, AspectRatioPreset::square, 800, {100, 200}, {}).config.bezelHue, 17);
}

TEST(VideoStyleState, UnusableOutputSizeFailsBeforeAnyFileIsWritten) {
  // A device without area yields no usable size, and the one of a million by two million below is
  // too large when no limit is given. Both end in the same kind of failure.
  DeviceMockup empty = DeviceMockup::iPhone17Pro();
  empty.frameSize = CGSize{0, 0};
  empty.screenRect = CGRect{};
  const StyleState state = makeStyleState(empty, std::nullopt);
  try {
    videoOutputGeometry(state, AspectRatioPreset::nineSixteen, std::nullopt, CGSize{100, 200}, {});
    FAIL() << "no failure";
  } catch (const VideoStylerFailure& failure) {
    EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::writerStartFailed);
    EXPECT_NE(failure.detail().find("The output size "), std::string::npos) << failure.detail();
  }

  DeviceMockup huge = DeviceMockup::iPhone17Pro();
  huge.frameSize = CGSize{1e6, 2e6};
  try {
    videoOutputGeometry(makeStyleState(huge, std::nullopt), AspectRatioPreset::nineSixteen, std::nullopt,
                        CGSize{100, 200}, {});
    FAIL() << "no failure";
  } catch (const VideoStylerFailure& failure) {
    EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::writerStartFailed);
  }
}
