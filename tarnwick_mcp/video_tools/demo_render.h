#pragma once
// The finished demo from a stopped raw recording: the recorded input tap as a tap indicator, the app's busy
// stretch sped up, one zoom onto the top of the screen when the result shows, rendered through the style_video body,
// and the DemoVideoResult filled from all of it. The run's times are seconds from the request to record; the recorder
// starts later, so they are moved onto the raw video's own clock (its first frame is second 0) before use.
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
  double inputTappedAtSeconds = 0;
  double typedAtSeconds = 0;
  DemoResultDetection detection;
  VideoRecordingStoppedData stopped;
  double rawClockOffset = 0;  // from the request to record to the raw video's first frame
};

// One indicator where and just after the input tap landed (the tap point clamped to 0...1; `tappedAtSeconds` on the
// raw video's clock), unless show_tap_indicator is false.
std::vector<TapEvent> demoTapEvents(const DemoRecordingOptions& options, double tappedAtSeconds);

// Where the detected result first shows in the raw video, on its clock: the frame where the screen settled into the
// result, between the screenshot that missed it and the one that saw it; without such a frame, when the detecting
// screenshot was taken. Nothing without a detection.
std::optional<double> demoResultShownAt(const DemoRunRecord& run);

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
