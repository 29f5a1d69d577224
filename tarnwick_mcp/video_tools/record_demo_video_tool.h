#pragma once
// record_demo_video: the scripted Kesto meal-entry demo, from relaunching the app to the styled MP4. The app is
// driven through the host's window system (taps, keys, typing into the visible Simulator window), its state read
// by text recognition on screenshots, and the raw video recorded through the shared recording registry.
//
// The recording, once started, is always stopped before the call ends: on the regular path (a failed stop is asked
// once more, its first error wins) or, after any failure, by a clean-up stop whose own failure is ignored.
#include "TarnwickCore/simulator/simctl_client.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/video_records.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/video_tools/demo_recording_options.h"
#include "tarnwick_mcp/video_tools/demo_render.h"
#include "tarnwick_mcp/video_tools/demo_screen_observation.h"

#include <filesystem>
#include <functional>
#include <string>

namespace tarnwick {

// Everything the flow acts through, so tests can substitute fakes. The server's: the shared simulator client,
// the X11 host input driver, the shared recording registry, the text recogniser, styleVideoBody, cancellable
// sleeps and the monotonic clock.
struct DemoRecordingServices {
  SimctlClient* client = nullptr;
  SimulatorHostInputDriver* input = nullptr;
  DemoObservationServices observation;  // its tap and locateWindow are the input driver's
  std::function<VideoRecordingStartedData(const SimulatorDevice& device, const std::filesystem::path& file)>
      startRecording;
  std::function<VideoRecordingStoppedData(const std::string& udid, const std::string& recordingId)> stopRecording;
  DemoRenderServices render;
  // Called before each of the 140 clearing Delete presses; throws CancellationError when the call was cancelled.
  std::function<void()> checkCancellation;
};

ToolOperation<DemoVideoResult> recordDemoVideo(const DemoRecordingServices& services,
                                               const DemoRecordingOptions& options, const json::Json& arguments);

// The dispatcher's entry: the server's services around recordDemoVideo.
ToolOperation<DemoVideoResult> recordDemoVideoTool(SimctlClient& client, const json::Json& arguments);

}  // namespace tarnwick
