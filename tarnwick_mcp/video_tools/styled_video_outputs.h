#pragma once
// The outputs of a styled video render: artifacts, the optional editable library project (the raw video, a video
// sidecar, a taps file, the editor link) and the optional openings, and the StyledVideoResult. Never throws:
// library and opening problems become warnings.
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/model/preset.h"
#include "TarnwickCore/model/style_enums.h"
#include "TarnwickCore/model/tap_event.h"
#include "TarnwickCore/video/video_edit_model.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/video_records.h"
#include "tarnwick_mcp/screenshot_tools/recommended_families.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct StyledVideoTailInputs {
  std::filesystem::path sourceURL;
  DeviceMockup device;
  std::string requestedPreset;
  AspectRatioPreset aspectRatio = AspectRatioPreset::square;
  double maxDimension = 1600;
  std::optional<std::string> feature;
  std::vector<VideoStyler::ZoomCue> zoomCues;
  std::vector<TapEvent> tapEvents;
  std::optional<json::Json> arguments;
  ResolvedPreset resolved;
  PresetConfig config;
  VideoStyler::Result result;
};

// "video/quicktime" for a .mov source (any case), else "video/mp4".
std::string rawVideoMimeType(const std::filesystem::path& source);

ToolOperation<StyledVideoResult> styleVideoTail(const StyledVideoTailInputs& inputs);

}  // namespace tarnwick
