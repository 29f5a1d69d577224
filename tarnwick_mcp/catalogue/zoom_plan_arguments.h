#pragma once
// The zoom plan of the video styling tool: either a list of timed zooms (`zoom_cues`) or one zoom described by
// `zoom_mode` and the single-zoom fields; the two forms exclude each other. Times are raw-source seconds.
//
// Every failure is TarnwickMCPError with retryable false, the zoom cue policy's refusals included (they keep the
// policy's code and message).
#include "TarnwickCore/video/video_edit_model.h"
#include "platform/geometry/geometry.h"
#include "platform/json/json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The validated cues sorted by start (possibly empty), or the one single zoom.
std::vector<VideoStyler::ZoomCue> parseZoomPlan(const json::Json& arguments);

// One element of zoom_cues; no range is checked here.
VideoStyler::ZoomCue parseZoomCue(std::size_t index, const json::Json& value);

// The focus of the single zoom: zoom_focus_x and zoom_focus_y clamped to 0...1, else the focus region.
CGPoint singleZoomFocus(const json::Json& arguments);

// A focus-region word (top, top_half, center, bottom_half, bottom and their aliases) to its point; `label` names
// the argument in the error.
CGPoint videoFocusPoint(const std::string& region, std::string_view label);

}  // namespace tarnwick
