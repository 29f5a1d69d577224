/*
 * Answers a tool call by checking its arguments, finding its name in a fixed table and running the
 * handler stored there. Each handler adapts one tool to a common signature and wraps the outcome
 * in a success result, so the table hides which tools need a simulator, which take arguments and
 * which return artifacts and warnings. The routes that list, start and stop video recordings go
 * through the same shared registry and so work on the same state. Errors travel as exceptions up
 * to dispatchToolCall, where they become failure results; a cancellation is the exception that
 * gets out.
 */
#include "tarnwick_mcp/server/dispatcher.h"

#include "tarnwick_mcp/catalogue/recipe_application.h"
#include "tarnwick_mcp/catalogue/tool_definitions.h"
#include "tarnwick_mcp/desktop_app/connected_iphone_tools.h"
#include "tarnwick_mcp/desktop_app/open_editor_tool.h"
#include "tarnwick_mcp/results/simulator_records.h"
#include "tarnwick_mcp/screenshot_tools/guidelines_tool.h"
#include "tarnwick_mcp/screenshot_tools/health_check_tool.h"
#include "tarnwick_mcp/screenshot_tools/preset_tools.h"
#include "tarnwick_mcp/screenshot_tools/raw_capture_tool.h"
#include "tarnwick_mcp/screenshot_tools/styled_screenshot_tools.h"
#include "tarnwick_mcp/server/failure_mapping.h"
#include "tarnwick_mcp/simulator/demo_simulator.h"
#include "tarnwick_mcp/video_tools/inspect_video_tool.h"
#include "tarnwick_mcp/video_tools/record_demo_video_tool.h"
#include "tarnwick_mcp/video_tools/style_video_tool.h"
#include "tarnwick_mcp/video_tools/video_recording_registry.h"
#include "tarnwick_mcp/video_tools/video_recording_tools.h"

#include <functional>

namespace tarnwick {
namespace {

using Handler = std::function<CallToolResult(const Json& arguments, SimctlClient& simctl)>;

// The three styled-screenshot tools: the recipe step runs before the handler, and its summary and warnings go
// into the handler's result.
using StyledHandler = std::function<ToolOperation<StyledCaptureResult>(const Json& arguments, SimctlClient& simctl)>;

// Wraps a styled tool so that runWithFramingRecipe controls when it runs. The inner lambda gets
// the resolved arguments, not the caller's own, and must hand on those, or the recipe would have
// no effect on the tool. It may capture by reference because args and simctl outlive the call to
// runWithFramingRecipe.
Handler styledScreenshot(bool supportsCapture, StyledHandler handler) {
  return [supportsCapture, handler = std::move(handler)](const Json& args, SimctlClient& simctl) {
    auto operation = runWithFramingRecipe(args, supportsCapture,
                                          [&](const Json& resolved) { return handler(resolved, simctl); });
    // The data is passed by reference while the artifacts and warnings are moved out, so the
    // operation must not be used for these after this line.
    return makeSuccessToolResult(operation.data, std::move(operation.artifacts), std::move(operation.warnings));
  };
}

// A handler that returns a ToolOperation and needs no simulator.
template <class Body>
Handler operation(Body body) {
  // The body is kept inside a const call operator, so it has to be callable as const; a lambda
  // marked mutable would not compile here. The simulator parameter is left unnamed because these
  // tools have no use for it.
  return [body = std::move(body)](const Json& args, SimctlClient&) {
    auto result = body(args);
    return makeSuccessToolResult(result.data, std::move(result.artifacts), std::move(result.warnings));
  };
}

// One row of the table. The name is a bare pointer, so it must point to text that lives as long as
// the table, as the string literals below do.
struct Route {
  const char* name;
  Handler handler;
};

// The table is built on the first call and then kept; the language makes that first build
// thread-safe. Handlers stay in it for the life of the process, so they must not capture anything
// belonging to a single call: arguments and the simulator client come in as parameters instead.
const std::vector<Route>& routes() {
  static const std::vector<Route> table = {
      {"health_check",
       [](const Json&, SimctlClient& simctl) { return makeSuccessToolResult(healthCheckTool(simctl)); }},
      {"get_demo_guidelines",
       [](const Json&, SimctlClient&) { return makeSuccessToolResult(demoGuidelinesTool()); }},
      {"list_booted_simulators",
       [](const Json&, SimctlClient& simctl) {
         std::vector<SimulatorDevice> devices = simctl.listBootedDevices();
         // The count is read before the vector is moved into the record, since a moved-from vector
         // no longer has a dependable size.
         const auto count = static_cast<std::int64_t>(devices.size());
         return makeSuccessToolResult(ListBootedSimulatorsData{count, std::move(devices)});
       }},
      {"list_presets",
       [](const Json& args, SimctlClient&) { return makeSuccessToolResult(listPresetsTool(args)); }},
      {"recommend_presets",
       [](const Json& args, SimctlClient&) { return makeSuccessToolResult(recommendPresetsTool(args)); }},
      {"capture_screenshot",
       [](const Json& args, SimctlClient& simctl) {
         auto operation = captureScreenshotTool(simctl, args);
         return makeSuccessToolResult(operation.data, std::move(operation.artifacts), std::move(operation.warnings));
       }},
      {"capture_styled_screenshot",
       styledScreenshot(true, [](const Json& args, SimctlClient& simctl) {
         // The last argument is the only difference between this route and
         // capture_demo_screenshot, which passes true; both run the same tool function with
         // capture support on in the recipe step.
         return captureStyledScreenshotTool(simctl, args, false);
       })},
      {"capture_demo_screenshot",
       styledScreenshot(true, [](const Json& args, SimctlClient& simctl) {
         return captureStyledScreenshotTool(simctl, args, true);
       })},
      {"render_styled_screenshot",
       styledScreenshot(false, [](const Json& args, SimctlClient&) { return renderStyledScreenshotTool(args); })},
      {"list_active_video_recordings",
       [](const Json&, SimctlClient&) {
         return makeSuccessToolResult(sharedVideoRecordingRegistry().listActiveRecordings());
       }},
      {"connected_iphone_status", operation([](const Json&) { return connectedIPhoneStatusTool(); })},
      {"start_connected_iphone_recording",
       operation([](const Json& args) { return startConnectedIPhoneRecordingTool(startConnectedIPhoneRequest(args)); })},
      {"stop_connected_iphone_recording", operation([](const Json&) { return stopConnectedIPhoneRecordingTool(); })},
      {"start_video_recording",
       [](const Json& args, SimctlClient& simctl) {
         auto operation = startVideoRecordingTool(simctl, sharedVideoRecordingRegistry(), args);
         return makeSuccessToolResult(operation.data, std::move(operation.artifacts), std::move(operation.warnings));
       }},
      {"stop_video_recording",
       [](const Json& args, SimctlClient&) {
         // The simulator client is not passed on: stopping works from the registry and the
         // arguments alone.
         auto operation = stopVideoRecordingTool(sharedVideoRecordingRegistry(), args);
         return makeSuccessToolResult(operation.data, std::move(operation.artifacts), std::move(operation.warnings));
       }},
      {"prepare_demo_simulator",
       [](const Json& args, SimctlClient& simctl) {
         auto operation = prepareDemoSimulatorTool(simctl, args);
         return makeSuccessToolResult(operation.data, std::move(operation.artifacts), std::move(operation.warnings));
       }},
      {"inspect_video",
       [](const Json& args, SimctlClient&) {
         auto operation = inspectVideoTool(args);
         return makeSuccessToolResult(operation.data, std::move(operation.artifacts), std::move(operation.warnings));
       }},
      {"style_video",
       [](const Json& args, SimctlClient&) {
         auto operation = styleVideoTool(args);
         return makeSuccessToolResult(operation.data, std::move(operation.artifacts), std::move(operation.warnings));
       }},
      {"open_tarnwick_editor",
       [](const Json& args, SimctlClient&) {
         auto operation = openEditorTool(args);
         return makeSuccessToolResult(operation.data, std::move(operation.artifacts), std::move(operation.warnings));
       }},
      {"record_demo_video",
       [](const Json& args, SimctlClient& simctl) {
         auto operation = recordDemoVideoTool(simctl, args);
         return makeSuccessToolResult(operation.data, std::move(operation.artifacts), std::move(operation.warnings));
       }},
  };
  return table;
}

}  // namespace

// Marked as not retryable, because the same name would miss the table again; the suggestion sends
// the agent to the tool list instead.
CallToolResult unknownToolResult(const std::string& name) {
  return makeFailureToolResult(ToolFailure{"unknown_tool", "Unknown tool: " + name,
                                           {"Call list_tools and use one of Tarnwick's registered tool names."}, false});
}

// Everything from the argument check to the making of the success text runs inside the try block.
// A tool that succeeds but whose result cannot be written as JSON therefore still ends as a
// failure result.
CallToolResult dispatchToolCall(const std::string& name, const std::optional<Json>& arguments, SimctlClient& simctl) {
  try {
    validateToolArguments(name, arguments);
    // The check above sees the arguments as they came, while handlers get an object in every case:
    // absent arguments, or a value such as an array, become an empty object here.
    const Json args = arguments && arguments->is_object() ? *arguments : Json::object();
    for (const auto& route : routes()) {
      // Compares the text of the names, so case and spaces count; the first matching row answers
      // and the search ends.
      if (name == route.name) return route.handler(args, simctl);
    }
    return unknownToolResult(name);
  } catch (...) {
    // For a cancellation makeToolFailure throws instead of returning. That throw leaves this
    // handler and so the whole function, and no result is made.
    return makeFailureToolResult(makeToolFailure(std::current_exception()));
  }
}

}  // namespace tarnwick
