#include "tarnwick_mcp/video_tools/inspect_video_tool.h"

#include <algorithm>
#include <cctype>

#include "TarnwickCore/video/video_inspector.h"
#include "platform/util/cancellation.h"
#include "platform/util/uuid.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/catalogue/video_scalar_arguments.h"
#include "tarnwick_mcp/media/media_module.h"
#include "tarnwick_mcp/server/resource_bundle.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReadableVideoSuggestion = "Pass an existing local MP4/MOV with a readable video track.";

std::string lowerCased(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string sourceMimeType(const fs::path& source) {
  return lowerCased(source.extension().string()) == ".mov" ? "video/quicktime" : "video/mp4";
}

}  // namespace

InspectVideoRequest parseInspectVideoRequest(const json::Json& arguments) {
  const auto sourceText = stringArgument("source_path", arguments);
  if (!sourceText) {
    throw TarnwickMCPError("missing_source_path", "inspect_video requires source_path.",
                           {"Pass the rawVideoPath returned by stop_connected_iphone_recording or stop_video_recording."},
                           false);
  }
  InspectVideoRequest request;
  request.sampleCount = integerArgumentInRange("sample_count", arguments, 8, 0, 20);
  request.sampleMaxDimension = integerArgumentInRange("sample_max_dimension", arguments, 900, 240, 1600);
  request.source = fs::absolute(expandingTildeInPath(*sourceText)).lexically_normal();
  request.device = parseDeviceModel(request.source.string(), stringArgument("device_model", arguments));
  if (const auto outputDir = stringArgument("output_dir", arguments)) {
    request.baseFolder = fs::absolute(expandingTildeInPath(*outputDir));
  } else {
    request.baseFolder = defaultOutputDirectory() / "Video Inspections";
  }
  return request;
}

fs::path inspectionFrameFolder(const InspectVideoRequest& request) {
  const std::string name = sanitizedFilenameComponent(request.source.stem().string()) + " " +
                           automaticFilenameTimestamp() + " " + UUID::random().uuidString().substr(0, 8);
  return request.baseFolder / name;
}

ToolOperation<InspectedVideoResult> inspectVideoTool(const json::Json& arguments) {
  const InspectVideoRequest request = parseInspectVideoRequest(arguments);
  InspectedVideoResult result;
  try {
    result.inspection = media::inspectVideo(request.source, request.sampleCount,
                                            static_cast<double>(request.sampleMaxDimension),
                                            inspectionFrameFolder(request));
  } catch (const VideoInspector::Failure& failure) {
    throw TarnwickMCPError("video_inspection_failed", failure.errorDescription(), {kReadableVideoSuggestion}, true);
  } catch (const TarnwickMCPError&) {
    throw;
  } catch (const CancellationError&) {
    throw;
  } catch (const media::MediaModuleError&) {
    throw;
  } catch (const std::exception& error) {
    // The media framework's own errors (a file it cannot open or read) stay unexpected errors, but the simulator
    // advice the server gives those cannot help with a video file.
    throw TarnwickMCPError("unexpected_error", error.what(), {kReadableVideoSuggestion}, true);
  }
  result.device = {request.device.id, request.device.name};

  std::vector<Artifact> artifacts{{"source_video", request.source.string(), sourceMimeType(request.source)}};
  for (const auto& sample : result.inspection.samples) {
    artifacts.push_back({"video_sample_frame", sample.path, "image/png"});
  }
  std::vector<std::string> warnings;
  if (request.sampleCount == 0) {
    warnings.push_back("No preview frames were requested; choose edit timestamps from another source.");
  }
  return {std::move(result), std::move(artifacts), std::move(warnings)};
}

}  // namespace tarnwick
