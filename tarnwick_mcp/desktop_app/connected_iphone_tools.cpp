/*
 * Turns an agent's status, start or stop call into one bridge command and shapes the app's answer
 * into a tool result. Each tool hands its own deadline to runBridgeCommand, which returns the
 * app's envelope or throws a TarnwickMCPError in place of a bridge failure. The envelope is then
 * moved into commandResult, so whatever a tool still needs from it, such as warnings or the movie
 * path, has to be taken out first. Nothing is kept between calls: advice after a status command
 * comes from the flags and state in that answer, while start and stop attach fixed texts.
 */
#include "tarnwick_mcp/desktop_app/connected_iphone_tools.h"

#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/desktop_app/external_opener.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Takes the envelope by value so callers can move it in. The state and movie path are copied out
// before the status is moved into the result; reading them after that move would find emptied
// strings.
ConnectedIPhoneCommandResult commandResult(ConnectedIPhoneBridgeEnvelope envelope, std::vector<std::string> nextSteps) {
  ConnectedIPhoneCommandResult result;
  result.requestId = envelope.requestID;
  result.action = envelope.action;
  result.state = envelope.status.state;
  // An empty text names no movie.
  if (envelope.status.completedOutputPath && !envelope.status.completedOutputPath->empty())
    result.rawVideoPath = envelope.status.completedOutputPath;
  result.status = std::move(envelope.status);
  result.nextSteps = std::move(nextSteps);
  return result;
}

// TARNWICK_APP_PATH is used only by an opener that takes "-a APP"; without one, naming the app cannot help.
std::string appRoutingSuggestion() {
  if (openerAcceptsApp())
    return "If using a development build, set TARNWICK_APP_PATH to the exact Tarnwick.app path.";
  return "On Linux a tarnwick:// URL reaches the app through TARNWICK_OPEN_TOOL (an opener that takes "
         "\"-a APP URL\" and starts the app at TARNWICK_APP_PATH) or through an xdg-open handler registered for the "
         "tarnwick scheme (x-scheme-handler/tarnwick); set up one of them, then retry.";
}

}  // namespace

StartConnectedIPhoneRequest startConnectedIPhoneRequest(const Json& arguments) {
  return {stringArgument("device_id", arguments)};
}

// Each failure kind gets its own error code and advice, and all four pass true as the last
// argument, unlike the missing-movie error of the stop tool. Only ConnectedIPhoneBridgeFailure is
// caught, so a cancellation or a file-system error from writing the request leaves with its type
// intact.
ConnectedIPhoneBridgeEnvelope runBridgeCommand(ConnectedIPhoneBridgeAction action, const std::optional<std::string>& deviceID,
                                               std::chrono::milliseconds deadline,
                                               const ConnectedIPhoneBridgeEnvironment& environment) {
  try {
    return sendBridgeCommand(action, deviceID, deadline, environment);
  } catch (const ConnectedIPhoneBridgeFailure& failure) {
    switch (failure.kind()) {
      case ConnectedIPhoneBridgeFailure::Kind::appUnavailable:
        throw TarnwickMCPError("tarnwick_app_unavailable", failure.what(),
                               {"Install or launch the latest Tarnwick app, then retry.", appRoutingSuggestion()}, true);
      case ConnectedIPhoneBridgeFailure::Kind::timedOut:
        throw TarnwickMCPError("connected_iphone_bridge_timeout", failure.what(),
                               {"Confirm the latest Tarnwick app is running and call connected_iphone_status.",
                                "Wake the iPhone screen and keep any macOS Camera permission prompt visible."},
                               true);
      case ConnectedIPhoneBridgeFailure::Kind::invalidResponse:
        throw TarnwickMCPError("connected_iphone_bridge_invalid_response", failure.what(),
                               {"Update both the Tarnwick app and Tarnwick MCP, then retry."}, true);
      case ConnectedIPhoneBridgeFailure::Kind::appError: {
        // The dereference relies on an appError failure always carrying the app's own error. Its
        // code, message and suggestions are passed on unchanged, so here the agent sees the app's
        // wording instead of failure.what().
        const ConnectedIPhoneBridgeError& error = *failure.bridgeError();
        throw TarnwickMCPError(error.code, error.message, error.suggestions, true);
      }
    }
    // Every case above throws, so this is reached only for a kind the switch does not list; it
    // passes the original failure on.
    throw;
  }
}

// Order decides: the flags are tested before the state, and canStop before canStart. With canStart
// true and lastError set, the display-off-and-on advice wins over the plain start advice, even if
// the error text is empty, because only its presence is tested. A state of "ready" with both flags
// false falls through to the last line and tells the agent to wait.
std::vector<std::string> readinessNextSteps(const ConnectedIPhoneBridgeStatus& status) {
  if (status.canStop) return {"The timer is active. Perform the flow, then call stop_connected_iphone_recording."};
  if (status.canStart && status.lastError)
    return {"If the iPhone screen is already visible, turn the display off and back on once.",
            "Then call start_connected_iphone_recording again."};
  if (status.canStart) return {"Call start_connected_iphone_recording, optionally with an exact device_id."};
  if (status.state == "screen_off") return {"Wake the iPhone screen, then call connected_iphone_status again."};
  if (status.state == "disconnected")
    return {"Connect and trust an iPhone over USB, then call connected_iphone_status again."};
  return {"Wait for the current connected-iPhone operation to finish, then call connected_iphone_status again."};
}

// The first chain adds at most one warning, so a camera permission problem is not mentioned while
// the state is "screen_off" or "disconnected". The lastError check stands apart: state "ready"
// with permission "denied" and a lastError gives two warnings, the permission first.
std::vector<std::string> readinessWarnings(const ConnectedIPhoneBridgeStatus& status) {
  std::vector<std::string> warnings;
  if (status.state == "screen_off") {
    warnings.push_back("Wake the iPhone screen before starting. The visible Lock Screen is allowed.");
  } else if (status.state == "disconnected") {
    warnings.push_back("Connect an iPhone via USB, trust this Mac, and keep its screen awake.");
  } else if (status.cameraPermission == "denied" || status.cameraPermission == "restricted") {
    warnings.push_back("Enable Tarnwick in System Settings \u2192 Privacy & Security \u2192 Camera before recording.");
  }
  // An old error is reported only once the state is back to "ready"; in other states lastError
  // stays in the status record without a warning.
  if (status.state == "ready" && status.lastError)
    warnings.push_back("Previous connected-iPhone attempt failed: " + *status.lastError);
  return warnings;
}

// Warnings and next steps are worked out from envelope.status before the envelope is moved into
// the result, so these lines cannot be folded into the return.
ToolOperation<ConnectedIPhoneCommandResult> connectedIPhoneStatusTool(const ConnectedIPhoneBridgeEnvironment& environment) {
  auto envelope = runBridgeCommand(ConnectedIPhoneBridgeAction::status, std::nullopt, 12s, environment);
  auto warnings = readinessWarnings(envelope.status);
  auto nextSteps = readinessNextSteps(envelope.status);
  return {commandResult(std::move(envelope), std::move(nextSteps)), {}, std::move(warnings)};
}

// Has the longest deadline of the three, 120 seconds against 12 for status and 60 for stop. The
// next steps do not look at the returned status: a completed start command is enough to tell the
// person to begin the flow.
ToolOperation<ConnectedIPhoneCommandResult> startConnectedIPhoneRecordingTool(
    const StartConnectedIPhoneRequest& request, const ConnectedIPhoneBridgeEnvironment& environment) {
  auto envelope = runBridgeCommand(ConnectedIPhoneBridgeAction::start, request.deviceID, 120s, environment);
  return {commandResult(std::move(envelope),
                        {"Perform the demo flow on the physical iPhone now.",
                         "When the take is complete, call stop_connected_iphone_recording. It will wait for a "
                         "validated movie and return the exact path."}),
          {},
          {"Tarnwick records the physical iPhone display but does not operate arbitrary apps on the phone; the person "
           "performs the flow."}};
}

// Success here requires a movie path, which the other two tools treat as optional. Without one the
// call throws, passing false as the last argument and pointing to the status tool and the Library
// before another try.
ToolOperation<ConnectedIPhoneCommandResult> stopConnectedIPhoneRecordingTool(const ConnectedIPhoneBridgeEnvironment& environment) {
  auto envelope = runBridgeCommand(ConnectedIPhoneBridgeAction::stop, std::nullopt, 60s, environment);
  // An empty path is no movie: reporting success with it would send the agent to a file that is not there.
  if (!envelope.status.completedOutputPath || envelope.status.completedOutputPath->empty())
    throw TarnwickMCPError("connected_iphone_output_missing",
                           "Tarnwick finalized the connected iPhone command without returning a movie path.",
                           {"Call connected_iphone_status and inspect the Tarnwick Library before retrying."}, false);
  // Copied because the braced return is evaluated left to right: by the time the Artifact is
  // built, the envelope has already been moved into commandResult.
  const std::string path = *envelope.status.completedOutputPath;
  return {commandResult(std::move(envelope),
                        {"Call inspect_video with source_path set to rawVideoPath before choosing edit timestamps.",
                         "Then call style_video with zoom_cues, trims/cuts/speed changes, and open_in_editor=true for "
                         "an editable polished handoff."}),
          {Artifact{"raw_connected_iphone_video", path, "video/quicktime"}},
          {"Tarnwick preserves the detected connected-iPhone model in the raw editor. inspect_video and style_video "
           "infer the same model from this recording\u2019s filename; pass device_model explicitly if the file is "
           "renamed."}};
}

}  // namespace tarnwick
