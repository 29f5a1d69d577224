/*
 * Turns an exception into a failure with a code, a message, suggestions and a retry flag, and then
 * into the result text. makeToolFailure picks the branch by exception type, and two helpers
 * translate the kinds of simulator errors. makeFailureToolResult renders the outcome and falls
 * back to a short hand-built text if that throws.
 */
#include "tarnwick_mcp/server/failure_mapping.h"

#include "TarnwickCore/simulator/simctl_error.h"
#include "TarnwickCore/video/video_failure.h"
#include "platform/util/cancellation.h"
#include "tarnwick_mcp/video_tools/video_failure_suggestions.h"

namespace tarnwick {
namespace {

// Each kind sets both the code and the suggestion. The switch has no default, so a new kind needs
// its own case here; without one both strings would stay empty. All these failures are marked
// retryable, as the user can put the cause right.
ToolFailure hostInputFailure(const SimulatorHostInputError& e) {
  using K = SimulatorHostInputError::Kind;
  std::string code, suggestion;
  switch (e.kind()) {
    case K::simulatorWindowNotFound:
      code = "simulator_window_not_found";
      suggestion = "Open Simulator, make sure the target device window is visible, and pass udid if more than one simulator is booted.";
      break;
    case K::simulatorWindowAmbiguous:
      code = "simulator_window_ambiguous";
      suggestion = "Pass udid for the simulator window to control.";
      break;
    case K::contentRectUnavailable:
      code = "content_rect_unavailable";
      suggestion = "Make sure the Simulator window is visible and not minimized, then retry.";
      break;
    case K::textInputFailed:
      code = "typing_failed";
      suggestion = "Retry with the Simulator window frontmost, or pass input_x/input_y to target the text field explicitly.";
      break;
    case K::accessibilityNotTrusted:
      code = "accessibility_not_trusted";
      suggestion = "Grant Accessibility permission to the terminal/Codex process launching tarnwick-mcp, then retry.";
      break;
  }
  return {code, hostInputErrorMessage(e), {suggestion}, true};
}

// Works like hostInputFailure, with one case needed for each kind, but takes the message straight
// from the error.
ToolFailure simctlFailure(const SimctlError& e) {
  using K = SimctlError::Kind;
  std::string code, suggestion;
  switch (e.kind()) {
    case K::commandFailed:
      code = "simctl_command_failed";
      suggestion = "Run health_check and retry with an explicit udid.";
      break;
    case K::multipleBootedDevices:
      code = "multiple_booted_simulators";
      suggestion = "Pass udid for the simulator to use.";
      break;
    case K::bootTimedOut:
      code = "simulator_boot_timeout";
      suggestion = "Wait for the simulator to finish booting, then retry.";
      break;
    case K::appNotInstalled:
      code = "app_not_installed";
      suggestion = "Install the app on the target simulator or pass a different bundle_id.";
      break;
    case K::noBootedDevices:
      code = "no_booted_simulator";
      suggestion = "Boot an iOS Simulator from Xcode/Simulator and retry.";
      break;
  }
  return {code, e.errorDescription(), {suggestion}, true};
}

ToolFailure unexpected(std::string description) {
  return {"unexpected_error", std::move(description),
          {"Run health_check, then retry with an explicit simulator UDID and output path."}, true};
}

}  // namespace

// Builds the message for two kinds and uses the error's own text for the others. Two windows
// titled A and B give "Multiple Simulator windows matched the target: A, B."
std::string hostInputErrorMessage(const SimulatorHostInputError& error) {
  using K = SimulatorHostInputError::Kind;
  switch (error.kind()) {
    case K::simulatorWindowAmbiguous: {
      std::string text = "Multiple Simulator windows matched the target: ";
      for (size_t i = 0; i < error.titles().size(); ++i) {
        if (i) text += ", ";
        text += error.titles()[i];
      }
      return text + ".";
    }
    case K::accessibilityNotTrusted:
      return "Tarnwick MCP is not trusted for Accessibility input, so it cannot tap or type in Simulator.";
    default: return error.text();
  }
}

// Needs a non-null pointer, which holds when it is called with std::current_exception() inside a
// catch block. The specific types come before std::exception, because the first clause that fits
// wins and a general one placed earlier would hide their codes and suggestions.
ToolFailure makeToolFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TarnwickMCPError& e) {
    return {e.code, e.message, e.suggestions, e.retryable};
  } catch (const SimulatorHostInputError& e) {
    return hostInputFailure(e);
  } catch (const SimctlError& e) {
    return simctlFailure(e);
  } catch (const VideoStylerFailure& e) {
    // Here the retry flag depends on the error, unlike the simulator failures, which always allow
    // a retry.
    return {e.code(), e.errorDescription(), videoFailureSuggestions(e), videoFailureRetryable(e)};
  } catch (const CancellationError&) {
    // Must stay ahead of the general clauses, which would otherwise report a cancellation as
    // unexpected_error. A throw from one clause is not caught by its neighbours, so it reaches the
    // caller.
    throw CancellationError();
  } catch (const std::exception& e) {
    return unexpected(e.what());
  } catch (...) {
    return unexpected("An unknown error occurred.");
  }
}

// Code "typing_failed" and message "No field" give
// {"ok":false,"error":{"code":"typing_failed","message":"No field"}}. The quotes come from
// jsonStringLiteral, so none are added here. Suggestions and the retry flag are left out.
std::string fallbackFailureText(std::string_view code, std::string_view message) {
  return std::string(R"({"ok":false,"error":{"code":)") + jsonStringLiteral(code) + R"(,"message":)" +
         jsonStringLiteral(message) + "}}";
}

CallToolResult makeFailureToolResult(const ToolFailure& failure) {
  ToolResponse response{false, std::nullopt, {}, {}, failure};
  try {
    return {toolResponseJSONText(response), true};
  } catch (...) {
    // Reached, for example, when a message holds invalid UTF-8; the agent still gets a result
    // marked as an error.
    return {fallbackFailureText(failure.code, failure.message), true};
  }
}

}  // namespace tarnwick
