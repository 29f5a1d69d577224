#pragma once
// Turns any error caught on a tool call into the failure the agent reads.
#include "tarnwick_mcp/server/envelope.h"
#include "tarnwick_mcp/simulator/host_input_error.h"

#include <exception>

namespace tarnwick {

// Classifies the error; rethrows a fresh CancellationError for a cancellation (no envelope is made).
ToolFailure makeToolFailure(std::exception_ptr error);

std::string hostInputErrorMessage(const SimulatorHostInputError& error);

// The failure envelope as the tools/call result (isError true), with the hand-built fallback text when the
// envelope cannot be rendered.
CallToolResult makeFailureToolResult(const ToolFailure& failure);

std::string fallbackFailureText(std::string_view code, std::string_view message);

}  // namespace tarnwick
