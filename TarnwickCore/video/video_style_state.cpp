/*
 * Turns a device and an optional preset into the style of a video render, and that style into an
 * output size and a renderer configuration. makeStyleState sets device defaults and lays the
 * preset over them. videoOutputGeometry then picks the device drawing, computes the canvas, fits
 * it to the size bound, makes both sides even and scales the layout to match. The functions keep
 * no state between calls; the StyleState carries the choices from one stage to the next. Sizes the
 * renderer cannot write are refused before the configuration is built.
 */
#include "TarnwickCore/video/video_style_state.h"

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "TarnwickCore/render/screenshot_styler.h"
#include "TarnwickCore/video/video_failure.h"
#include "platform/image/image.h"
#include "platform/util/number_format.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

double defaultBezelHue(const DeviceMockup& device) { return device.id == DeviceMockup::iPhoneAir().id ? 205 : 17; }

// An absent preset field leaves the target as it was, so the defaults set earlier survive.
template <class T>
void assignIfPresent(const std::optional<T>& value, T& target) {
  if (value) target = *value;
}

}  // namespace

// The order matters: device defaults first, then the preset, then the checks that depend on the
// merged values.
StyleState makeStyleState(const DeviceMockup& device, const std::optional<PresetConfig>& presetConfig) {
  StyleState state;
  state.baseDevice = device;
  if (const auto light = device.preferredLightColorVariant()) {
    state.bezelColorID = light->id;
  } else if (!device.colorVariants.empty()) {
    state.bezelColorID = device.colorVariants.front().id;
  }
  state.bezelHue = defaultBezelHue(device);
  state.background = BackgroundSelection::color(CodableColor::fromHex("D8D8D8"));
  applyPresetConfig(presetConfig, state);
  // Done after the preset so that a colour id it names is also resolved against this device. When
  // nothing resolves, the id becomes an empty string.
  state.bezelColorID = device.resolvedBezelColorID(state.bezelColorID).value_or("");
  // A scale of 1.01 or less counts as no zoom and leaves the zoom state at its default: 1.005 is
  // ignored, 1.2 is used. A missing focus becomes (0.5, 0.5).
  if (presetConfig && presetConfig->videoZoomScale && *presetConfig->videoZoomScale > 1.01) {
    const double scale = *presetConfig->videoZoomScale;
    const CodablePoint focus = presetConfig->videoZoomFocus.value_or(CodablePoint(0.5, 0.5));
    state.zoomState = ZoomState(scale, CGPoint{focus.x, focus.y}, scale, 1, 0);
  }
  return state;
}

// Without a preset the state is untouched. With one, the background is replaced outright, while
// the other fields change only where the preset has a value.
void applyPresetConfig(const std::optional<PresetConfig>& presetConfig, StyleState& state) {
  if (!presetConfig) return;
  const PresetConfig& p = *presetConfig;
  assignIfPresent(p.showBezel, state.showBezel);
  assignIfPresent(p.useClayBezel, state.useClayBezel);
  assignIfPresent(p.bezelColorID, state.bezelColorID);
  assignIfPresent(p.useCustomBezelColor, state.useCustomBezelColor);
  assignIfPresent(p.bezelHue, state.bezelHue);
  assignIfPresent(p.bezelSaturation, state.bezelSaturation);
  assignIfPresent(p.bezelBrightness, state.bezelBrightness);
  // Wallpaper or no mode keeps the default flat grey, which is what the shared table gives for them too.
  state.background = ScreenshotStyler::presetBackground(p);
  assignIfPresent(p.backgroundBlur, state.backgroundBlur);
  assignIfPresent(p.devicePadding, state.paddingPercent);
  assignIfPresent(p.deviceShadowRadius, state.shadowRadius);
  assignIfPresent(p.shadowOpacity, state.shadowOpacity);
  assignIfPresent(p.shadowColor, state.shadowColor);
  assignIfPresent(p.contentAlignment, state.alignment);
  assignIfPresent(p.showTapIndicators, state.showTapIndicators);
  assignIfPresent(p.grainIntensity, state.grainIntensity);
  assignIfPresent(p.grainSize, state.grainSize);
  assignIfPresent(p.halftoneIntensity, state.halftoneIntensity);
  assignIfPresent(p.halftoneDotSize, state.halftoneDotSize);
  // A preset that gives an intensity but no colour mode gets black, even if the intensity is 0,
  // because presence is tested and not the value. With neither, the state's mode stays.
  if (p.halftoneColorMode) {
    state.halftoneColorMode = *p.halftoneColorMode;
  } else if (p.halftoneIntensity) {
    state.halftoneColorMode = HalftoneColorMode::black;
  }
}

// Scales the lengths and positions assigned here and copies the rest unchanged. With a factor of
// 0.5, a 400x800 frame becomes 200x400 and a corner radius of 60 becomes 30.
DeviceMockup scaledDeviceMockup(const DeviceMockup& mockup, double factor) {
  DeviceMockup scaled = mockup;
  scaled.dynamicIslandSize = CGSize{mockup.dynamicIslandSize.width * factor, mockup.dynamicIslandSize.height * factor};
  scaled.dynamicIslandOffset = CGPoint{mockup.dynamicIslandOffset.x * factor, mockup.dynamicIslandOffset.y * factor};
  scaled.frameSize = CGSize{mockup.frameSize.width * factor, mockup.frameSize.height * factor};
  // A CGRect may carry a negative width or height, so the screen size is made positive before
  // scaling.
  scaled.screenRect = CGRect{CGPoint{mockup.screenRect.origin.x * factor, mockup.screenRect.origin.y * factor},
                             CGSize{std::abs(mockup.screenRect.size.width) * factor,
                                    std::abs(mockup.screenRect.size.height) * factor}};
  scaled.screenCornerRadius = mockup.screenCornerRadius * factor;
  return scaled;
}

// The clay drawing wins over a custom colour, but just for the two devices tested; on others the
// clay flag is ignored and the colour rules below apply.
DeviceMockup resolvedDeviceMockup(const StyleState& state) {
  const DeviceMockup& base = state.baseDevice;
  if (state.useClayBezel &&
      (base.id == DeviceMockup::iPhone17Pro().id || base.id == DeviceMockup::iPhone17ProMax().id)) {
    // The ratio of frame widths fits the one clay drawing to the larger model; it is 1 when the
    // base is as wide as iPhone17Pro.
    return scaledDeviceMockup(DeviceMockup::iPhoneClayWhite(),
                              base.frameSize.width / DeviceMockup::iPhone17Pro().frameSize.width);
  }
  if (state.useCustomBezelColor) {
    // A custom hue is applied over a base variant if the device names one; otherwise the chosen
    // colour is used.
    if (const auto hueBase = base.customHueBaseColorID()) return base.withColor(*hueBase);
    return base.withColor(state.bezelColorID);
  }
  return base.withColor(state.bezelColorID);
}

// Rounds to the nearest integer, then down to even, with 2 as the least: 1080.6 becomes 1081 and
// then 1080, and 0.4 becomes 2. The inputs must be finite and fit an int64, or the cast is
// undefined; videoOutputGeometry checks this first.
EvenSize evenOutputSize(double width, double height) {
  auto side = [](double value) {
    auto rounded = static_cast<std::int64_t>(std::round(value));
    if (rounded < 2) return std::int64_t{2};
    return rounded % 2 == 0 ? rounded : rounded - 1;
  };
  return EvenSize{side(width), side(height)};
}

// A request is limited to 1 through 60, so 0 gives 1 and 120 gives 60. Otherwise the source rate
// is rounded and limited the same way: 29.97 gives 30 and 0.3 gives 1. A zero, negative or
// non-finite source rate gives 30.
std::int64_t resolvedFrameRate(std::optional<std::int64_t> requested, float nominalFrameRate) {
  if (requested) return std::clamp<std::int64_t>(*requested, 1, 60);
  if (std::isfinite(nominalFrameRate) && nominalFrameRate > 0) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::round(static_cast<double>(nominalFrameRate))), 1,
                                    60);
  }
  return 30;
}

VideoOutputGeometry videoOutputGeometry(const StyleState& state, AspectRatioPreset aspectRatio,
                                        std::optional<double> maxDimension, CGSize videoSize,
                                        const std::vector<TapEvent>& retimedTapEvents) {
  const DeviceMockup device = resolvedDeviceMockup(state);
  const double w = device.frameSize.width, h = device.frameSize.height;
  // Padding is a share of the longer frame side: 0.1 on a 400x800 frame is 80 on the unscaled
  // canvas.
  const double padding = state.paddingPercent * std::max(w, h);
  const CGSize canvas = CIImageExportRenderer::calculateCanvasSize(CGSize{w, h}, padding, aspectRatio);

  double outW = canvas.width, outH = canvas.height;
  if (maxDimension) {
    // The 1.0 keeps a small canvas from being enlarged. A 2000x4000 canvas with a bound of 1920
    // gets 0.48 and becomes 960x1920.
    const double s = std::min({*maxDimension / canvas.width, *maxDimension / canvas.height, 1.0});
    outW = std::round(canvas.width * s);
    outH = std::round(canvas.height * s);
  }
  // Past this point a size must be a real frame: the writer would otherwise be started with nonsense.
  const bool usable = std::isfinite(outW) && std::isfinite(outH) && canvas.width > 0 && canvas.height > 0 &&
                      std::round(outW) <= Image::kMaxSide && std::round(outH) <= Image::kMaxSide &&
                      std::round(outW) * std::round(outH) <= static_cast<double>(Image::kMaxPixels);
  // Must stay ahead of evenOutputSize, which casts to integers and cannot take NaN or infinity.
  if (!usable) {
    throw VideoStylerFailure(VideoStylerFailure::Kind::writerStartFailed,
                             "The output size " + generalNumberText(outW) + "x" + generalNumberText(outH) +
                                 " is not a video size this renderer can write.");
  }
  const EvenSize size = evenOutputSize(outW, outH);

  // Measured from the final even size, not from the bound's scale, because rounding can change a
  // side slightly: a canvas 1001 wide is written 1000 wide, so the scale is 1000/1001. The two
  // axes can therefore differ a little.
  const double sx = canvas.width > 0 ? static_cast<double>(size.width) / canvas.width : 1;
  const double sy = canvas.height > 0 ? static_cast<double>(size.height) / canvas.height : 1;

  CIImageExportRendererConfig c;
  c.showBezel = state.showBezel;
  // The frame and the padding share the horizontal scale, so the device keeps its proportions even
  // when the axes differ.
  c.device = scaledDeviceMockup(device, sx);
  c.background = state.background;
  c.cropTransparentOutputToDevice = false;
  c.padding = padding * sx;
  c.shadowRadius = state.shadowRadius;
  c.shadowOpacity = state.shadowOpacity;
  c.shadowColor = state.shadowColor;
  c.aspectRatio = aspectRatio;
  c.alignment = state.alignment;
  c.grainIntensity = state.grainIntensity;
  c.grainSize = state.grainSize;
  c.halftoneIntensity = state.halftoneIntensity;
  c.halftoneDotSize = state.halftoneDotSize;
  c.halftoneColorMode = state.halftoneColorMode;
  // Shadow, grain and halftone values are passed on unscaled, with this one factor beside them;
  // the smaller axis scale is taken.
  c.effectScale = std::min(sx, sy);
  c.backgroundBlur = state.backgroundBlur;
  c.zoomEffects = {};
  if (state.showTapIndicators) c.tapEvents = retimedTapEvents;
  c.outputSize = CGSize{static_cast<double>(size.width), static_cast<double>(size.height)};
  c.videoSize = videoSize;
  // Custom colour values count only while the bezel is shown. Otherwise the hue comes from the
  // base device, not from the resolved one, which may be the clay drawing.
  if (state.showBezel && state.useCustomBezelColor) {
    c.bezelHue = state.bezelHue;
    c.bezelSaturation = state.bezelSaturation;
    c.bezelBrightness = state.bezelBrightness;
  } else {
    c.bezelHue = defaultBezelHue(state.baseDevice);
    c.bezelSaturation = 1;
    c.bezelBrightness = 0;
  }
  c.highlightMaskOpacity = 0.75;
  c.highlightCornerRadius = 0.02;
  c.edgeBreathingTransform = CGAffineTransform::identity();
  return VideoOutputGeometry{size, std::move(c)};
}

}  // namespace tarnwick
