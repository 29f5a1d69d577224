/*
 * Builds the list of zooms for a video from one of two argument forms. The presence of zoom_cues
 * selects the list form, whose elements are read one by one and then passed together to the cue
 * policy for range and order checks. Otherwise zoom_mode selects a single zoom, whose values are
 * clamped into range here and do not pass through the policy. Both forms turn focus-region words
 * into points with the same table.
 */
#include "tarnwick_mcp/catalogue/zoom_plan_arguments.h"

#include "TarnwickCore/video/video_zoom_cue_policy.h"
#include "tarnwick_mcp/catalogue/annotation_arguments.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/video_tools/video_failure_suggestions.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tarnwick {
namespace {

using ZoomCue = VideoStyler::ZoomCue;

// These fields may not appear next to zoom_cues. A new single-zoom argument has to be added here
// too, or it would be silently ignored when zoom_cues is given.
constexpr std::array<std::string_view, 7> kSingleZoomNames{"zoom_mode",    "zoom_start",   "zoom_end",    "zoom_scale",
                                                           "zoom_focus_x", "zoom_focus_y", "focus_region"};
// Spelled as normalizedToken yields them, without underscores: feature_spotlight is matched as
// featurespotlight. All of these modes produce the same zoom; only none differs.
constexpr std::array<std::string_view, 6> kSingleZoomModes{"featurespotlight", "spotlight", "feature",
                                                           "manual",           "tophalf",   "top"};

// An empty field names the element itself: index 2 gives "zoom_cues[2]", and with field end it
// gives "zoom_cues[2].end".
std::string cueLabel(std::size_t index, std::string_view field) {
  return "zoom_cues[" + std::to_string(index) + "]" + (field.empty() ? "" : "." + std::string(field));
}

// The first present key of `keys` in the cue object.
const Json* firstPresent(const Json& cue, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (const Json* value = argumentValue(key, cue)) return value;
  }
  return nullptr;
}

double requiredCueNumber(const Json& cue, std::initializer_list<std::string_view> keys, const std::string& label) {
  const Json* value = firstPresent(cue, keys);
  if (!value) {
    throw TarnwickMCPError("missing_" + normalizedToken(label), label + " is required.",
                           {"Provide times in seconds, e.g. " + label + ": 1.5."}, false);
  }
  return finiteNumberValue(*value, label);
}

std::optional<double> optionalCueNumber(const Json& cue, std::string_view key, const std::string& label) {
  const Json* value = argumentValue(key, cue);
  if (!value) return std::nullopt;
  return finiteNumberValue(*value, label);
}

}  // namespace

std::vector<ZoomCue> parseZoomPlan(const Json& arguments) {
  if (const Json* cues = argumentValue("zoom_cues", arguments)) {
    // Every conflicting field is collected before throwing, so one error can read "zoom_mode,
    // zoom_scale". Presence alone counts, so even a zoom_mode of none conflicts with zoom_cues.
    std::string present;
    for (auto name : kSingleZoomNames) {
      if (!argumentValue(name, arguments)) continue;
      if (!present.empty()) present += ", ";
      present += name;
    }
    if (!present.empty()) {
      throw TarnwickMCPError("conflicting_zoom_parameters",
                             "zoom_cues cannot be combined with the single-zoom fields: " + present + ".",
                             {"Put every zoom inside zoom_cues, or remove zoom_cues and use zoom_mode for one zoom."},
                             false);
    }
    if (!cues->is_array()) {
      throw TarnwickMCPError(
          "invalid_zoom_cues", "zoom_cues must be an array of zoom objects.",
          {"Example: [{\"start\": 2, \"end\": 5, \"scale\": 1.5, \"focus_region\": \"top_half\"}]."}, false);
    }
    std::vector<ZoomCue> parsed;
    parsed.reserve(cues->size());
    for (std::size_t i = 0; i < cues->size(); ++i) parsed.push_back(parseZoomCue(i, (*cues)[i]));
    try {
      // Elements are checked for shape only while parsing; the policy sees the full list, since
      // order and overlap can only be judged across cues.
      return VideoZoomCuePolicy::validated(parsed);
    } catch (const VideoStylerFailure& failure) {
      // An argument error: never retryable, whatever the generic mapping of render failures says.
      throw TarnwickMCPError(failure.code(), failure.errorDescription(), videoFailureSuggestions(failure), false);
    }
  }

  const auto mode = stringArgument("zoom_mode", arguments);
  const std::string token = mode ? normalizedToken(*mode) : "none";
  // No mode, or none, means no zoom at all, and the other single-zoom fields are then not even
  // read.
  if (token == "none") return {};
  if (std::find(kSingleZoomModes.begin(), kSingleZoomModes.end(), token) == kSingleZoomModes.end()) {
    // The mode can be dereferenced here because an absent one became none and has already
    // returned.
    throw TarnwickMCPError("invalid_zoom_mode", "Unknown zoom_mode \"" + *mode + "\".",
                           {"Use none, feature_spotlight, or manual."}, false);
  }
  const double start = numberArgument("zoom_start", arguments).value_or(0);
  const double end = numberArgument("zoom_end", arguments).value_or(1000000);
  const auto givenScale = numberArgument("zoom_scale", arguments);
  // A given scale is forced into 1.01...3.0 rather than refused: 5 becomes 3.0 and 0.5 becomes
  // 1.01.
  const double scale = givenScale ? std::clamp(*givenScale, 1.01, 3.0) : 1.45;
  const CGPoint focus = singleZoomFocus(arguments);
  const double startTime = std::max(0.0, start);
  // The end is measured against the clamped start, so the zoom lasts at least 0.1 seconds: a start
  // of 4 with an end of 3 gives 4 to 4.1. The last value is the ramp, 1.15 here against 0.65 for a
  // list cue.
  return {ZoomCue{startTime, std::max(end, startTime + 0.1), scale, focus, 1.15}};
}

ZoomCue parseZoomCue(std::size_t index, const Json& value) {
  if (!value.is_object()) {
    throw TarnwickMCPError("invalid_zoom_cues", cueLabel(index, "") + " must be an object.",
                           {"Use start/end times in raw-source seconds."}, false);
  }
  const double start = requiredCueNumber(value, {"start", "start_time"}, cueLabel(index, "start"));
  const double end = requiredCueNumber(value, {"end", "end_time"}, cueLabel(index, "end"));
  // The scale is not clamped here, unlike the single zoom's; it is left to the policy.
  const double scale = optionalCueNumber(value, "scale", cueLabel(index, "scale")).value_or(1.45);
  double ramp = 0.65;
  if (const Json* rampValue = firstPresent(value, {"ramp_duration", "ramp"})) {
    ramp = finiteNumberValue(*rampValue, cueLabel(index, "ramp_duration"));
  }
  const auto focusX = optionalCueNumber(value, "focus_x", cueLabel(index, "focus_x"));
  const auto focusY = optionalCueNumber(value, "focus_y", cueLabel(index, "focus_y"));
  CGPoint focus;
  // A full pair of coordinates wins over focus_region and is passed on unclamped. One coordinate
  // alone is refused, since the other would have to be guessed.
  if (focusX && focusY) {
    focus = {*focusX, *focusY};
  } else if (focusX || focusY) {
    throw TarnwickMCPError("invalid_zoom_cue_focus", cueLabel(index, "") + " must provide both focus_x and focus_y.",
                           {"Provide both normalized coordinates, or use focus_region."}, false);
  } else {
    const Json* region = argumentValue("focus_region", value);
    // Without a region word a list cue centres its focus, while the single zoom falls back to
    // top_half.
    const std::string text = region && region->is_string() ? region->get<std::string>() : "center";
    focus = videoFocusPoint(text, cueLabel(index, "focus_region"));
  }
  return {start, end, scale, focus, ramp};
}

CGPoint singleZoomFocus(const Json& arguments) {
  // Both coordinates are needed; with only one, the focus comes from the region instead. A pair
  // such as 1.4 and 0.2 becomes 1.0 and 0.2.
  if (const auto x = numberArgument("zoom_focus_x", arguments)) {
    if (const auto y = numberArgument("zoom_focus_y", arguments)) {
      return {std::clamp(*x, 0.0, 1.0), std::clamp(*y, 0.0, 1.0)};
    }
  }
  return videoFocusPoint(stringArgument("focus_region", arguments).value_or("top_half"), "focus_region");
}

CGPoint videoFocusPoint(const std::string& region, std::string_view label) {
  const std::string token = normalizedToken(region);
  if (token == "top") return {0.5, 0.18};
  if (token == "tophalf" || token == "feature" || token == "result") return {0.5, 0.3};
  if (token == "center" || token == "middle" || token == "full") return {0.5, 0.5};
  if (token == "bottomhalf") return {0.5, 0.7};
  if (token == "bottom") return {0.5, 0.82};
  throw TarnwickMCPError("invalid_focus_region", "Unknown " + std::string(label) + " \"" + region + "\".",
                         {"Use top, top_half, center, bottom_half, or bottom."}, false);
}

}  // namespace tarnwick
