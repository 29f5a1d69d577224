#pragma once
// Runs one tools/call from start to finish: argument-name check, exact-name routing, the success envelope, and
// the failure mapping for every error. Throws only CancellationError.
#include "TarnwickCore/simulator/simctl_client.h"
#include "tarnwick_mcp/server/envelope.h"

#include <optional>
#include <string>

namespace tarnwick {

CallToolResult dispatchToolCall(const std::string& name, const std::optional<Json>& arguments, SimctlClient& simctl);

// The answer for a tool name no row matches.
CallToolResult unknownToolResult(const std::string& name);

}  // namespace tarnwick
