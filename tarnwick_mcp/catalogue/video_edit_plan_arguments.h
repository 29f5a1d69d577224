#pragma once
// The edit plan of the video tools: playback speed, trims, delete ranges, speed ranges and slices, read into a
// VideoStyler::EditPlan. Only shapes, required keys, finite numbers and speed bounds (0.1...16) are checked here;
// order, overlap and bounds against the source are the engine's. Failures are TarnwickMCPError, retryable false.
#include "TarnwickCore/video/video_edit_model.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/video_records.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnwick {

// The identity plan when none of the six arguments is given.
VideoStyler::EditPlan parseVideoEditPlan(const json::Json& arguments);

// "invalid_" + the label's token and "<label> must be between 0.1 and 16." unless 0.1 <= speed <= 16.
void checkPlaybackSpeed(std::string_view label, double speed);

std::vector<VideoStyler::SourceRange> parseDeleteRanges(std::string_view key, const json::Json& arguments);
std::vector<VideoStyler::SpeedRange> parseSpeedRanges(std::string_view key, const json::Json& arguments);
std::vector<VideoStyler::EditSegment> parseVideoSlices(std::string_view key, const json::Json& arguments);

VideoStyler::SourceRange parseDeleteRange(std::size_t index, const json::Json& value, std::string_view key);
VideoStyler::SpeedRange parseSpeedRange(std::size_t index, const json::Json& value, std::string_view key);
VideoStyler::EditSegment parseVideoSlice(std::size_t index, const json::Json& value, std::string_view key);

// The engine's edit summary as the tool result record, field for field.
VideoEditSummary makeVideoEditSummary(const VideoStyler::EditSummary& summary);

}  // namespace tarnwick
