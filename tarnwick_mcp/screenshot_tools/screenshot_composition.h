#pragma once
// The rules that keep an agent's still screenshot safe: the composition's padding range and zoom, the style
// overrides, transparency and crop, manual zoom with its caps, edge breathing, the legacy framing arguments and
// grain on flat colours. They turn the resolved preset configuration and the layout arguments into the effective
// configuration, the edge-breathing request and the sentences that explain every change. Pure.
//
// Errors: argument errors of zoom_scale, zoom_focus_x, zoom_focus_y and style_overrides pass through;
// "invalid_edge_breathing" (without a framing argument only).
#include "TarnwickCore/framing/edge_breathing_policy.h"
#include "TarnwickCore/model/preset.h"
#include "TarnwickCore/model/style_enums.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/catalogue/screenshot_arguments.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The lowest device padding a composition allows on a ratio; the highest is defaultDevicePadding.
double compositionPaddingFloor(ScreenshotComposition composition, AspectRatioPreset ratio);

struct ScreenshotCompositionResult {
  std::optional<PresetConfig> config;  // none only when both the composition and the configuration were none
  std::vector<std::string> warnings;
};

// The composition's padding, zoom and focus applied to the configuration (the feature-spotlight solve included).
ScreenshotCompositionResult applyScreenshotComposition(const std::optional<ScreenshotComposition>& composition,
                                                       const std::optional<std::string>& focusRegion,
                                                       AspectRatioPreset ratio,
                                                       const std::optional<PresetConfig>& config,
                                                       bool devicePaddingOverridden);

struct ScreenshotLayoutInputs {
  std::optional<ScreenshotComposition> composition;  // none when a framing argument was given
  bool compositionGiven = false;                     // the `composition` argument itself was present
  std::optional<std::string> focusRegion;            // trimmed, as the agent passed it
  AspectRatioPreset aspectRatio = AspectRatioPreset::square;
  bool presetResolved = false;
  bool framingGiven = false;
};

struct ScreenshotLayout {
  std::optional<PresetConfig> config;
  EdgeBreathingRequest edgeBreathing = EdgeBreathingRequest::off();
  std::vector<std::string> warnings;  // the composition's, then `presetWarnings`, then the other rules'
};

// All rules in order over the configuration of the resolved preset (none without a preset); the preset
// resolution's warnings are placed right after the composition's.
ScreenshotLayout applyCompositionAndOverrides(const ScreenshotLayoutInputs& inputs, const json::Json& arguments,
                                              std::optional<PresetConfig> config,
                                              const std::vector<std::string>& presetWarnings);

// The edge_breathing value: true or "auto" equidistant, false off, a number clamped into 0...0.4 (0 is off), with
// a warning when clamped. "invalid_edge_breathing" for anything else.
EdgeBreathingRequest parseEdgeBreathing(const json::Json& value, std::vector<std::string>& warnings);

}  // namespace tarnwick
