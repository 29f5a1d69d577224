#pragma once
// The tool response envelope and the MCP tool result that carries it.
#include "tarnwick_mcp/server/tool_error.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The MCP result of one tools/call: one text content item and the error flag.
struct CallToolResult {
  std::string text;
  bool isError = false;
};

// The envelope with its payload already in JSON form (absent on failure).
struct ToolResponse {
  bool ok = false;
  std::optional<Json> data;
  std::vector<Artifact> artifacts;
  std::vector<std::string> warnings;
  std::optional<ToolFailure> error;
};

// Pretty-printed, sorted keys, slashes escaped. Throws json::EncodingError (non-finite number, invalid UTF-8):
// a text that cannot be written honestly is a failure, never a stand-in success.
std::string toolResponseJSONText(const ToolResponse& response);

CallToolResult makeSuccessToolResultJSON(Json data, std::vector<Artifact> artifacts, std::vector<std::string> warnings);

// Success wrapper for any record with a toJSON overload; throws when the JSON text cannot be made.
template <class T>
CallToolResult makeSuccessToolResult(const T& data, std::vector<Artifact> artifacts = {},
                                     std::vector<std::string> warnings = {}) {
  return makeSuccessToolResultJSON(toJSON(data), std::move(artifacts), std::move(warnings));
}

// The string as one JSON string literal; `""` when it cannot be encoded.
std::string jsonStringLiteral(std::string_view text);

}  // namespace tarnwick
