#pragma once
// The 20 MCP tool definitions and the argument-name check that runs before every tool.
#include "platform/json/json.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

using json::Json;

struct ToolDefinition {
  std::string name;
  std::string description;
  Json inputSchema;  // "type" "object", "properties", "additionalProperties" false, "required" when non-empty
};
Json toJSON(const ToolDefinition& definition);

// Built anew on every call, in catalogue order.
std::vector<ToolDefinition> toolDefinitions();

// Throws TarnwickMCPError "unknown_parameter" for argument keys the tool's schema does not list.
void validateToolArguments(const std::string& name, const std::optional<Json>& arguments);

}  // namespace tarnwick
