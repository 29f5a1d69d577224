#pragma once
// The three connected-iPhone tools: each sends one bridge command to the desktop app and turns its answer into the
// agent's next steps and warnings, and its failures into retryable tool errors.
#include "tarnwick_mcp/desktop_app/connected_iphone_bridge.h"
#include "tarnwick_mcp/results/recording_records.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// What start_connected_iphone_recording reads, once, at its edge.
struct StartConnectedIPhoneRequest {
  std::optional<std::string> deviceID;
};
StartConnectedIPhoneRequest startConnectedIPhoneRequest(const Json& arguments);

// Runs one command; a ConnectedIPhoneBridgeFailure becomes its TarnwickMCPError, every other error passes on.
ConnectedIPhoneBridgeEnvelope runBridgeCommand(ConnectedIPhoneBridgeAction action, const std::optional<std::string>& deviceID,
                                               std::chrono::milliseconds deadline,
                                               const ConnectedIPhoneBridgeEnvironment& environment = {});

// The first rule that applies to the app's state.
std::vector<std::string> readinessNextSteps(const ConnectedIPhoneBridgeStatus& status);
std::vector<std::string> readinessWarnings(const ConnectedIPhoneBridgeStatus& status);

ToolOperation<ConnectedIPhoneCommandResult> connectedIPhoneStatusTool(const ConnectedIPhoneBridgeEnvironment& environment = {});
ToolOperation<ConnectedIPhoneCommandResult> startConnectedIPhoneRecordingTool(
    const StartConnectedIPhoneRequest& request, const ConnectedIPhoneBridgeEnvironment& environment = {});
ToolOperation<ConnectedIPhoneCommandResult> stopConnectedIPhoneRecordingTool(const ConnectedIPhoneBridgeEnvironment& environment = {});

}  // namespace tarnwick
