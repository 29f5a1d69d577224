#pragma once
// The finished demo from a stopped raw recording: the recorded input tap as a tap indicator, the app's busy
// stretch sped up, one zoom onto the top of the screen when the result shows, rendered through the style_video body,
// and the DemoVideoResult filled from all of it. Times are raw-source seconds counted from the recording request.
#include "TarnwickCore/model/tap_event.h"
#include "TarnwickCore/simulator/simctl_client.h"
#include "TarnwickCore/video/video_edit_model.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/recording_records.h"
#include "tarnwick_mcp/results/video_records.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/video_tools/demo_recording_options.h"
#include "tarnwick_mcp/video_tools/demo_screen_observation.h"
#include "tarnwick_mcp/video_tools/style_video_tool.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// What the recording flow gathers for the render and the result.
struct DemoRunRecord {
  SimulatorDevice device;
  SimulatorAppInfo appInfo;
  std::string launchOutput;
  DemoEnvironmentMetadata environment;
  std::vector<std::string> warnings;
  VideoRecordingStartedData started;
  CGPoint inputHostPoint;
  double typedAtSeconds = 0;
  DemoResultDetection detection;
  VideoRecordingStoppedData stopped;
};

// One indicator where the input tap landed (the tap point clamped to 0...1), unless show_tap_indicator is false.
std::vector<TapEvent> demoTapEvents(const DemoRecordingOptions& options);

struct DemoSpeedUp {
  VideoStyler::EditPlan plan;
  std::optional<std::string> warning;
};
// The automatic speed-up of the wait between typing and the result (unchanged plan when it cannot apply).
DemoSpeedUp demoWaitingSpeedUp(const DemoRecordingOptions& options, double typedAtSeconds,
                               std::optional<double> detectedAtSeconds, double duration);

double demoZoomStart(double typedAtSeconds, std::optional<double> detectedAtSeconds);
VideoStyler::ZoomCue demoZoomCue(const DemoRecordingOptions& options, double zoomStart);

using StyleVideoBody =
    std::function<ToolOperation<StyledVideoResult>(const StyleVideoInputs& inputs, const json::Json& arguments)>;

struct DemoRenderServices {
  StyleVideoBody styleBody;  // empty: styleVideoBody
  std::function<void(const std::string& udid)> shutdownDevice;
};

ToolOperation<DemoVideoResult> renderDemoVideo(const DemoRenderServices& services, const DemoRecordingOptions& options,
                                               const DemoRunRecord& run, const json::Json& arguments);

}  // namespace tarnwick
