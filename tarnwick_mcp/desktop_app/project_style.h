#pragma once
// The complete editor style of an editable project, derived from a preset configuration that holds only the
// settings a preset changes: every field starts at its default and a configured setting replaces it. The screenshot
// and video styles differ in their defaults and device choice. Also maps a render's zoom cues onto the edited
// timeline as editor zoom effects. Pure, except that new gradients and zoom effects get fresh random ids.
#include "TarnwickCore/model/background.h"
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/model/preset.h"
#include "TarnwickCore/video/video_edit_model.h"
#include "tarnwick_mcp/desktop_app/project_sidecar.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct ScreenshotProjectStyle {
  bool showBezel = false;
  bool useClayBezel = false;
  std::optional<std::string> bezelColorID;
  bool useCustomBezelColor = false;
  double bezelHue = 17;
  double bezelSaturation = 1;
  double bezelBrightness = 0;
  BackgroundSelection background = BackgroundSelection::color(CodableColor::fromHex("D8D8D8"));
  double backgroundBlur = 0;
  bool cropTransparentExportsToDevice = false;
  double paddingPercent = 0.1;
  double shadowRadius = 0;
  double shadowOpacity = 0.25;
  ContentAlignment alignment = ContentAlignment::center;
  double grainIntensity = 0;
  double grainSize = 1.5;
  double halftoneIntensity = 0;
  double halftoneDotSize = 6;
  HalftoneColorMode halftoneColorMode = HalftoneColorMode::black;
  double zoomLevel = 1;  // 1 to 4
  double focusX = 50;
  double focusY = 50;
  CodableColor customGradientStart = CodableColor::fromHex("667EEA");
  CodableColor customGradientEnd = CodableColor::fromHex("764BA2");
  double customGradientAngle = 135;
  CodableColor customFlatColor = CodableColor::fromHex("D8D8D8");

  // The clay mockup when useClayBezel; else the iPhone 17 Pro in "orange" (custom hue), bezelColorID, or its first
  // variant.
  DeviceMockup selectedDevice() const;
};

struct VideoProjectStyle {
  DeviceMockup baseDevice;
  bool showBezel = true;
  bool useClayBezel = false;
  std::optional<std::string> bezelColorID;
  bool useCustomBezelColor = false;
  double bezelHue = 17;
  double bezelSaturation = 1;
  double bezelBrightness = 0;
  BackgroundSelection background = BackgroundSelection::color(CodableColor::fromHex("D8D8D8"));
  double paddingPercent = 0.1;
  double shadowRadius = 40;
  double shadowOpacity = 0.5;
  CodableColor shadowColor = {0, 0, 0, 1};
  ContentAlignment alignment = ContentAlignment::center;
  double grainIntensity = 0;
  double grainSize = 1.5;
  double halftoneIntensity = 0;
  double halftoneDotSize = 6;
  HalftoneColorMode halftoneColorMode = HalftoneColorMode::black;
  double backgroundBlur = 0;
  CodableColor customGradientStart = CodableColor::fromHex("667EEA");
  CodableColor customGradientEnd = CodableColor::fromHex("764BA2");
  double customGradientAngle = 135;
  CodableColor customFlatColor = CodableColor::fromHex("D8D8D8");
  bool showTapIndicators = true;

  // Clay only for an iPhone 17 Pro base; else the custom-hue base variant when useCustomBezelColor and the device
  // has one; else the bezelColorID variant (absent: unchanged).
  DeviceMockup selectedDevice() const;
};

// The settings the screenshot and video editors keep under the same names, from a project style into its state.
template <class Style, class State>
void copySharedProjectSettings(const Style& style, State& state) {
  state.selectedBackground = style.background;
  state.selectedDevice = style.selectedDevice();
  state.shadowOpacity = style.shadowOpacity;
  state.grainIntensity = style.grainIntensity;
  state.grainSize = style.grainSize;
  state.halftoneIntensity = style.halftoneIntensity;
  state.halftoneDotSize = style.halftoneDotSize;
  state.halftoneColorMode = style.halftoneColorMode;
  state.backgroundBlur = style.backgroundBlur;
  state.backgroundMode = style.background.backgroundMode();
  state.customGradientStart = style.customGradientStart;
  state.customGradientEnd = style.customGradientEnd;
  state.customGradientAngle = style.customGradientAngle;
  state.customFlatColor = style.customFlatColor;
  state.showBezel = style.showBezel;
  state.useClayBezel = style.useClayBezel;
  state.bezelColorID = style.bezelColorID;
  state.useCustomBezelColor = style.useCustomBezelColor;
  state.bezelHue = style.bezelHue;
  state.bezelSaturation = style.bezelSaturation;
  state.bezelBrightness = style.bezelBrightness;
}

ScreenshotProjectStyle makeScreenshotProjectStyle(const std::optional<PresetConfig>& config);
VideoProjectStyle makeVideoProjectStyle(const PresetConfig& config, const DeviceMockup& device);

// The cues (raw-source seconds) on the edited timeline of `segments`; a cue starting in a cut part is dropped, one
// ending in a cut part runs to the output's end, and one not longer than 0.05 s after mapping is dropped.
std::vector<VideoProjectZoomEffect> makeVideoProjectZoomEffects(
    const std::vector<VideoStyler::ZoomCue>& cues, const std::vector<VideoStyler::EditSegmentSummary>& segments,
    double sourceDuration, double outputDuration);

}  // namespace tarnwick
