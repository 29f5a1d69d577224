/*
 * Turns the JSON arguments of the two recording tools into typed requests and hands them to the
 * recording registry, which does the real work. Each tool runs the same way: read the arguments,
 * call the registry, then wrap the returned data with its artifacts and a hint for the next call.
 * No state is kept here between calls.
 */
#include "tarnwick_mcp/video_tools/video_recording_tools.h"

#include "tarnwick_mcp/catalogue/path_arguments.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/screenshot_tools/screenshot_output_location.h"

namespace tarnwick {

StartVideoRecordingRequest startVideoRecordingRequest(const json::Json& arguments) {
  StartVideoRecordingRequest request;
  request.udid = stringArgument("udid", arguments);
  request.feature = stringArgument("feature", arguments);
  request.outputArguments = json::Json::object();
  // A key that was not given stays absent from the object instead of being stored as null.
  for (const char* key : {"output_path", "output_dir"}) {
    if (const auto value = outputPathArgument(key, arguments)) request.outputArguments[key] = *value;
  }
  return request;
}

StopVideoRecordingRequest stopVideoRecordingRequest(const json::Json& arguments) {
  // Filled by position, and both members have the same type, so a swapped order would still
  // compile.
  return {stringArgument("udid", arguments), stringArgument("recording_id", arguments)};
}

std::filesystem::path recordingOutputFile(const StartVideoRecordingRequest& request, const std::string& deviceName) {
  // A feature "Login" gives the label "Login raw video".
  const std::string label = request.feature ? *request.feature + " raw video" : "raw video";
  return screenshotOutputFile(request.outputArguments, {deviceName, label, automaticFilenameTimestamp()}, "mp4",
                              0);
}

ToolOperation<VideoRecordingStartedData> startVideoRecordingTool(SimctlClient& client,
                                                                 VideoRecordingRegistry& registry,
                                                                 const json::Json& arguments) {
  const StartVideoRecordingRequest request = startVideoRecordingRequest(arguments);
  // Resolved first because the automatic file name needs the device's name.
  const SimulatorDevice device = client.resolveBootedDevice(request.udid);
  auto data = registry.startRecording(device, recordingOutputFile(request, device.name));
  return {std::move(data),
          {},
          {"Recording is now running. Drive the simulator flow with another tool, then call stop_video_recording to "
           "finalize the MP4."}};
}

ToolOperation<VideoRecordingStoppedData> stopVideoRecordingTool(VideoRecordingRegistry& registry,
                                                                const json::Json& arguments) {
  const StopVideoRecordingRequest request = stopVideoRecordingRequest(arguments);
  auto data = registry.stopRecording(request.udid, request.recordingId);
  // Copies the path while `data` still holds it; the return below moves `data` away.
  Artifact artifact{"raw_video", data.rawVideoPath, "video/mp4"};
  return {std::move(data),
          {std::move(artifact)},
          {"Call style_video with source_path set to rawVideoPath to export a polished Tarnwick-styled MP4."}};
}

}  // namespace tarnwick
