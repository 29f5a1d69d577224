/*
 * Fills an editor style in three layers: the struct's defaults, then defaults taken from the
 * device, then the preset's settings, with clamping or bezel resolution last. The order matters
 * because a later layer replaces an earlier one, and the background is built from colours that
 * must already be final. Separately, zoom cues are moved from source time to output time by
 * walking the kept segments and adding up their output lengths.
 */
#include "tarnwick_mcp/desktop_app/project_style.h"

#include <algorithm>

namespace tarnwick {
namespace {

// An absent setting leaves the field as it was, so the default set earlier survives.
template <class T>
void take(T& field, const std::optional<T>& setting) {
  if (setting) field = *setting;
}

// Runs after the colour and angle settings have replaced their defaults.
template <class Style>
void applyBackgroundRule(Style& style, const PresetConfig& config) {
  // An explicit selection wins over backgroundMode. With neither set, the style keeps its default
  // background colour.
  if (config.backgroundSelection) {
    style.background = *config.backgroundSelection;
    return;
  }
  if (!config.backgroundMode) return;
  switch (*config.backgroundMode) {
    case BackgroundMode::gradient:
      // Uses the style's colours rather than the preset's, so a partial preset works: one that
      // sets gradient mode and an angle of 90 gets the default start and end colours at 90
      // degrees.
      style.background = BackgroundSelection::gradient(
          CustomGradient{UUID::random(), style.customGradientStart, style.customGradientEnd, style.customGradientAngle});
      break;
    case BackgroundMode::color: style.background = BackgroundSelection::color(style.customFlatColor); break;
    case BackgroundMode::transparent: style.background = BackgroundSelection::transparent(); break;
    case BackgroundMode::wallpaper: break;  // the default colour stays, whatever customFlatColor says
  }
}

// Settings both styles read the same way.
template <class Style>
void applyShared(Style& style, const PresetConfig& c) {
  take(style.showBezel, c.showBezel);
  take(style.useClayBezel, c.useClayBezel);
  // The style field is itself optional, so take() could not deduce one type for both arguments.
  // The test keeps an unset preset id from erasing the device's default.
  if (c.bezelColorID) style.bezelColorID = c.bezelColorID;
  take(style.useCustomBezelColor, c.useCustomBezelColor);
  take(style.bezelHue, c.bezelHue);
  take(style.bezelSaturation, c.bezelSaturation);
  take(style.bezelBrightness, c.bezelBrightness);
  take(style.backgroundBlur, c.backgroundBlur);
  take(style.paddingPercent, c.devicePadding);
  take(style.shadowRadius, c.deviceShadowRadius);
  take(style.shadowOpacity, c.shadowOpacity);
  take(style.alignment, c.contentAlignment);
  take(style.grainIntensity, c.grainIntensity);
  take(style.grainSize, c.grainSize);
  take(style.halftoneIntensity, c.halftoneIntensity);
  take(style.halftoneDotSize, c.halftoneDotSize);
  take(style.halftoneColorMode, c.halftoneColorMode);
  take(style.customGradientStart, c.customGradientStart);
  take(style.customGradientEnd, c.customGradientEnd);
  take(style.customGradientAngle, c.customGradientAngle);
  take(style.customFlatColor, c.customFlatColor);
  applyBackgroundRule(style, c);
}

// A source time on the edited timeline; none inside a cut part.
std::optional<double> timelineTime(double t, const std::vector<VideoStyler::EditSegmentSummary>& segments,
                                   double sourceDuration, double outputDuration) {
  // Tested before the segments, so a time at or past the source's end maps to the output's end
  // even when the tail was cut.
  if (t >= sourceDuration) return outputDuration;
  double total = 0;
  for (const auto& segment : segments) {
    // Both ends count as inside, so a time on the border of two adjoining segments belongs to the
    // earlier one.
    if (segment.sourceStartTime <= t && t <= segment.sourceEndTime) {
      const double played =
          std::min(segment.sourceEndTime - segment.sourceStartTime, std::max(0.0, t - segment.sourceStartTime));
      // With segments 0 to 4 s at speed 1 and 6 to 10 s at speed 2, source time 8 gives 4 + 2 / 2
      // = 5 s, while 5 lies in the cut and gives none. The segments must be in playback order for
      // the running total to be right.
      return total + played / segment.playbackSpeed;
    }
    total += segment.outputEndTime - segment.outputStartTime;
  }
  return std::nullopt;
}

constexpr double kMinimumEffectLength = 0.05;

}  // namespace

ScreenshotProjectStyle makeScreenshotProjectStyle(const std::optional<PresetConfig>& config) {
  ScreenshotProjectStyle style;
  const auto& variants = DeviceMockup::iPhone17Pro().colorVariants;
  // Set before the preset is applied, so that a configured bezel colour replaces it.
  if (!variants.empty()) style.bezelColorID = variants.front().id;
  if (config) {
    applyShared(style, *config);
    take(style.cropTransparentExportsToDevice, config->cropTransparentExportsToDevice);
    take(style.zoomLevel, config->zoomLevel);
    take(style.focusX, config->focusX);
    take(style.focusY, config->focusY);
  }
  // Clamped after the preset: a configured 0.5 becomes 1 and 6 becomes 4.
  style.zoomLevel = std::clamp(style.zoomLevel, 1.0, 4.0);
  return style;
}

DeviceMockup ScreenshotProjectStyle::selectedDevice() const {
  if (useClayBezel) return DeviceMockup::iPhoneClayWhite();
  const DeviceMockup& base = DeviceMockup::iPhone17Pro();
  if (useCustomBezelColor) return base.withColor("orange");
  if (bezelColorID) return base.withColor(*bezelColorID);
  return base.colorVariants.empty() ? base : base.withColor(base.colorVariants.front().id);
}

VideoProjectStyle makeVideoProjectStyle(const PresetConfig& config, const DeviceMockup& device) {
  VideoProjectStyle style;
  style.baseDevice = device;
  if (const auto light = device.preferredLightColorVariant()) style.bezelColorID = light->id;
  else if (!device.colorVariants.empty()) style.bezelColorID = device.colorVariants.front().id;
  // Replaces the struct's default hue with the device's own; a hue in the preset still wins
  // because applyShared runs next.
  style.bezelHue = device.customHueBaseHue();
  applyShared(style, config);
  take(style.shadowColor, config.shadowColor);
  take(style.showTapIndicators, config.showTapIndicators);
  // Resolved last, so an id from the preset passes through the device's lookup just as the default
  // does.
  style.bezelColorID = device.resolvedBezelColorID(style.bezelColorID);
  return style;
}

DeviceMockup VideoProjectStyle::selectedDevice() const {
  // For other base devices the clay flag has no effect here and the colour rules below decide.
  if (useClayBezel && baseDevice.id == DeviceMockup::iPhone17Pro().id) return DeviceMockup::iPhoneClayWhite();
  if (useCustomBezelColor) {
    if (const auto base = baseDevice.customHueBaseColorID()) return baseDevice.withColor(*base);
  }
  return baseDevice.withColor(bezelColorID.value_or(""));
}

std::vector<VideoProjectZoomEffect> makeVideoProjectZoomEffects(
    const std::vector<VideoStyler::ZoomCue>& cues, const std::vector<VideoStyler::EditSegmentSummary>& segments,
    double sourceDuration, double outputDuration) {
  std::vector<VideoProjectZoomEffect> effects;
  for (const auto& cue : cues) {
    const auto start = timelineTime(cue.startTime, segments, sourceDuration, outputDuration);
    if (!start) continue;
    const double end = timelineTime(cue.endTime, segments, sourceDuration, outputDuration).value_or(outputDuration);
    // A cue mapped to 2.00 to 2.04 s is dropped. Writing the test as a negated "greater than" also
    // drops reversed ranges and a NaN end.
    if (!(end > *start + kMinimumEffectLength)) continue;
    effects.push_back(
        {UUID::random(), *start, std::min(outputDuration, end), cue.scale, "Manual", cue.focusPoint});
  }
  return effects;
}

}  // namespace tarnwick
