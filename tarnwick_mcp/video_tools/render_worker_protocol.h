#pragma once
// The contract between the server and its render worker child: one request on the child's standard input, one
// response on its standard output, and two hidden files beside the destination (the render's staging file and the
// committed marker the child creates the moment the render has published).
//
// Compact JSON; a missing key and null mean the same; unknown keys are ignored; paths travel as file URL text;
// UUIDs are written upper case. Decoding throws json::DecodingError.
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/model/preset.h"
#include "TarnwickCore/model/style_enums.h"
#include "TarnwickCore/model/tap_event.h"
#include "TarnwickCore/video/video_edit_model.h"
#include "platform/json/json.h"
#include "platform/util/uuid.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct VideoRenderWorkerRequest {
  std::filesystem::path sourceURL;
  std::filesystem::path outputURL;
  std::optional<PresetConfig> presetConfig;
  DeviceMockup device = DeviceMockup::iPhone17Pro();
  AspectRatioPreset aspectRatio = AspectRatioPreset::square;
  std::optional<double> maxDimension;
  std::optional<std::int64_t> frameRate;
  std::vector<VideoStyler::ZoomCue> zoomCues;
  std::vector<TapEvent> tapEvents;
  VideoStyler::EditPlan editPlan;
  UUID transactionIdentifier;
};

// The failure of a worker: the four keys of the envelope's error, by the same encoding.
using VideoRenderWorkerFailure = ToolFailure;

struct VideoRenderWorkerResponse {
  std::optional<VideoStyler::Result> result;
  std::optional<VideoRenderWorkerFailure> error;
};

json::Json toJSON(const VideoRenderWorkerRequest& request);
VideoRenderWorkerRequest workerRequestFromJSON(const json::Json& value);
json::Json toJSON(const VideoRenderWorkerResponse& response);
VideoRenderWorkerResponse workerResponseFromJSON(const json::Json& value);

// Compact text; throws json::EncodingError (a non-finite number, text that is not UTF-8).
std::string encodeWorkerRequest(const VideoRenderWorkerRequest& request);
std::string encodeWorkerResponse(const VideoRenderWorkerResponse& response);
// Parses and decodes; throws json::DecodingError, whose what() also describes a text that is no JSON.
VideoRenderWorkerRequest decodeWorkerRequest(std::string_view bytes);
VideoRenderWorkerResponse decodeWorkerResponseDocument(std::string_view bytes);

// ".<stem>.tarnwick-render-<UUID>.<ext>" beside the destination (ext "mp4" when it has none).
std::filesystem::path workerStagingURL(const VideoRenderWorkerRequest& request);
// The staging path with ".committed" appended.
std::filesystem::path workerCommittedMarkerURL(const VideoRenderWorkerRequest& request);

// The child's lifecycle observer: "published" creates (or replaces) the empty marker file, ignoring failure;
// every other phase does nothing.
void markCommittedOnPublish(std::string_view phase, const std::filesystem::path& markerURL);

}  // namespace tarnwick
