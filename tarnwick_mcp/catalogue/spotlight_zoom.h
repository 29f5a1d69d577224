#pragma once
// The feature-spotlight composition: how far the device is zoomed and where it is focused vertically so that the
// near phone edge keeps some breathing room on the canvas while the far edge may be cut off. Every adjustment is
// explained in a warning. Geometry in canvas points, origin bottom-left, y up. Pure; never fails.
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/model/style_enums.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct SpotlightZoomSolution {
  std::vector<std::string> warnings;
  double zoomScale = 1;  // at least 1, at most the ratio's safe-composition cap
  double focusX = 50;    // percent; always 50
  double focusY = 50;    // percent of the content height from the top
};

// `focusRegion` is the focus_region text as stringArgument reads it; `devicePadding` the padding fraction the
// caller settled on. Only the device's frame size is used.
SpotlightZoomSolution solveSpotlightZoom(const std::optional<std::string>& focusRegion, AspectRatioPreset ratio,
                                         const DeviceMockup& device, double devicePadding);

}  // namespace tarnwick
