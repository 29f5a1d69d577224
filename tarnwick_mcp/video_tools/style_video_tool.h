#pragma once
// style_video: a raw MP4/MOV turned into a styled H.264 MP4 by a render worker child, then reported (and, when
// asked, added to the desktop app's library and opened) by the shared outputs step. The arguments are read once,
// in their documented order, into StyleVideoInputs; styleVideoBody is shared with the demo recording.
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/model/style_enums.h"
#include "TarnwickCore/model/tap_event.h"
#include "TarnwickCore/video/video_edit_model.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/video_records.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/video_tools/render_worker_protocol.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct StyleVideoInputs {
  std::filesystem::path sourceURL;
  DeviceMockup device;
  std::string presetName = "Frost";
  AspectRatioPreset aspectRatio = AspectRatioPreset::square;
  double maxDimension = 1600;
  std::int64_t frameRate = 30;
  std::optional<std::string> feature;
  std::optional<std::string> outputPath;
  std::optional<std::string> outputDir;
  std::vector<VideoStyler::ZoomCue> zoomCues;
  std::vector<TapEvent> tapEvents;
  VideoStyler::EditPlan editPlan;
};

// Throws TarnwickMCPError for the first bad argument, before anything is loaded.
StyleVideoInputs parseStyleVideoInputs(const json::Json& arguments);

// The destination: output_path (a folder takes the automatic name; another extension becomes "mp4"), else
// output_dir, else the default output folder, with "<source stem> [<feature> ]<preset> styled video <W>x<H>.mp4"
// (its longest part shortened when the name would not fit beside its staging file). Throws
// "output_directory_unavailable" for a name too long for the file system.
std::filesystem::path styledVideoOutputURL(const StyleVideoInputs& inputs, const std::string& resolvedPresetName);

// How the render runs; the worker client unless a test replaces it.
using VideoRenderRunner = std::function<VideoStyler::Result(const VideoRenderWorkerRequest&)>;

ToolOperation<StyledVideoResult> styleVideoBody(const StyleVideoInputs& inputs,
                                                const std::optional<json::Json>& arguments,
                                                const VideoRenderRunner& render = {});
ToolOperation<StyledVideoResult> styleVideoTool(const json::Json& arguments);

}  // namespace tarnwick
