#pragma once
// inspect_video: a local video's metadata and up to 20 evenly spaced PNG stills in a fresh folder, every time in
// raw-source seconds, so an agent can pick trims, speed ranges and zoom cues for style_video from what it sees.
// The arguments are read once into a request; inspector failures and an inspection that outlives its deadline
// become "video_inspection_failed" (retryable); FFmpeg's own errors and cancellation pass through to the
// dispatcher.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "TarnwickCore/model/device_mockup.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/video_records.h"
#include "tarnwick_mcp/server/tool_error.h"

namespace tarnwick {

struct InspectVideoRequest {
  std::filesystem::path source;      // absolute, tilde expanded, dot segments removed
  std::int64_t sampleCount = 8;
  std::int64_t sampleMaxDimension = 900;
  DeviceMockup device;
  std::filesystem::path baseFolder;  // the frame folder goes inside it
};

// Reads and checks the arguments in their documented order; throws TarnwickMCPError for the first bad one.
InspectVideoRequest parseInspectVideoRequest(const json::Json& arguments);

// "<sanitized source stem> <timestamp> <first 8 characters of a new upper-case UUID>" inside the base folder.
std::filesystem::path inspectionFrameFolder(const InspectVideoRequest& request);

// How long one inspection may take, like a styled render; then it is stopped and fails with
// "video_inspection_failed". TARNWICK_VIDEO_INSPECTION_TIMEOUT_MS (a positive whole number) replaces it.
inline constexpr std::chrono::seconds kInspectionTimeout{90};
std::chrono::nanoseconds inspectionTimeout();

ToolOperation<InspectedVideoResult> inspectVideoTool(const json::Json& arguments);

}  // namespace tarnwick
