#pragma once
// The look and size of a styled video, settled once before the first frame: the style with every field decided,
// the device artwork to draw, the even output size, the frame rate and the composition renderer's configuration.
// Pure computation on values.
#include "TarnwickCore/model/background.h"
#include "TarnwickCore/model/codable_color.h"
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/model/preset.h"
#include "TarnwickCore/model/style_enums.h"
#include "TarnwickCore/model/tap_event.h"
#include "TarnwickCore/model/zoom_effect.h"
#include "TarnwickCore/render/renderer_config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct StyleState {
  DeviceMockup baseDevice;
  bool showBezel = true;
  bool useClayBezel = false;
  std::string bezelColorID;
  bool useCustomBezelColor = false;
  double bezelHue = 17;
  double bezelSaturation = 1;
  double bezelBrightness = 0;
  BackgroundSelection background = BackgroundSelection::transparent();
  double paddingPercent = 0.1;
  double shadowRadius = 40;
  double shadowOpacity = 0.5;
  CodableColor shadowColor{0, 0, 0, 1};
  ContentAlignment alignment = ContentAlignment::center;
  double grainIntensity = 0;
  double grainSize = 1.5;
  double halftoneIntensity = 0;
  double halftoneDotSize = 6;
  HalftoneColorMode halftoneColorMode = HalftoneColorMode::black;
  double backgroundBlur = 0;
  bool showTapIndicators = true;
  std::optional<ZoomState> zoomState;  // the preset's fixed zoom; used only when the render has no zoom cues
};

StyleState makeStyleState(const DeviceMockup& device, const std::optional<PresetConfig>& presetConfig);
void applyPresetConfig(const std::optional<PresetConfig>& presetConfig, StyleState& state);
DeviceMockup resolvedDeviceMockup(const StyleState& state);
DeviceMockup scaledDeviceMockup(const DeviceMockup& mockup, double factor);

struct EvenSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const EvenSize&) const = default;
};
// Each side rounded (halves away from zero), at least 2, and even (an odd side loses 1).
EvenSize evenOutputSize(double width, double height);

// A requested rate clamped to 1...60, else the source's nominal rate rounded and clamped, else 30.
std::int64_t resolvedFrameRate(std::optional<std::int64_t> requested, float nominalFrameRate);

struct VideoOutputGeometry {
  EvenSize outputSize;
  CIImageExportRendererConfig config;
};

// The output size and the renderer configuration of a video frame. `retimedTapEvents` are on the output timeline.
// Throws VideoStylerFailure writerStartFailed naming the size when the canvas is not finite or the output would
// pass the image limits (for example a device of zero size).
VideoOutputGeometry videoOutputGeometry(const StyleState& state, AspectRatioPreset aspectRatio,
                                        std::optional<double> maxDimension, CGSize videoSize,
                                        const std::vector<TapEvent>& retimedTapEvents);

}  // namespace tarnwick
