#pragma once
// start_video_recording and stop_video_recording: thin layers over the recording registry. The start resolves the
// booted simulator, picks the MP4 (output_path, else output_dir, else the default folder; automatic name
// "<simulator> [<feature>] raw video <timestamp>.mp4") and starts; the stop finds the recording by recording_id,
// else udid, else the only one, and returns the MP4 as a "raw_video" artifact. Neither catches a failure.
#include "TarnwickCore/simulator/simctl_client.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/recording_records.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/video_tools/video_recording_registry.h"

#include <optional>
#include <string>

namespace tarnwick {

struct StartVideoRecordingRequest {
  std::optional<std::string> udid;
  std::optional<std::string> feature;
  json::Json outputArguments;  // output_path and output_dir, read once the device's name is known
};
StartVideoRecordingRequest startVideoRecordingRequest(const json::Json& arguments);

struct StopVideoRecordingRequest {
  std::optional<std::string> udid;
  std::optional<std::string> recordingId;
};
StopVideoRecordingRequest stopVideoRecordingRequest(const json::Json& arguments);

ToolOperation<VideoRecordingStartedData> startVideoRecordingTool(SimctlClient& client,
                                                                 VideoRecordingRegistry& registry,
                                                                 const json::Json& arguments);
ToolOperation<VideoRecordingStoppedData> stopVideoRecordingTool(VideoRecordingRegistry& registry,
                                                                const json::Json& arguments);

// The MP4 a start writes for a device of this name.
std::filesystem::path recordingOutputFile(const StartVideoRecordingRequest& request, const std::string& deviceName);

}  // namespace tarnwick
