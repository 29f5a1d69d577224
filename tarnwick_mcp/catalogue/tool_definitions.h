#pragma once
// The 20 MCP tool definitions (name, description, input schema) and the argument-name check that runs before
// every tool. The catalogue's texts are the agent's only guide to the tools, so they are fixed word for word.
//
// Every schema node is an object schema ("type" "object", "properties", "additionalProperties" false, "required"
// only when non-empty), an array schema, a plain typed property, a property with a type list, or the framing
// object. Pure; safe from any thread.
#include "platform/json/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

using json::Json;

struct ToolDefinition {
  std::string name;
  std::string description;
  Json inputSchema;
};
Json toJSON(const ToolDefinition& definition);

// The 20 tools in catalogue order (also the dispatcher's matching order). Built once, copied per call.
std::vector<ToolDefinition> toolDefinitions();
// The first tool of that name in the shared catalogue, or null.
const ToolDefinition* findToolDefinition(std::string_view name);

// Throws TarnwickMCPError "unknown_parameter" naming every argument key the tool's schema does not declare, each
// with the nearest declared key. Does nothing for absent or empty arguments or a tool not in the catalogue.
void validateToolArguments(const std::string& name, const std::optional<Json>& arguments);

// Property name and schema, in declaration order.
using SchemaProperties = std::vector<std::pair<std::string, Json>>;

Json objectSchema(const SchemaProperties& properties, const std::vector<std::string>& required = {});
Json arraySchema(std::string_view description, Json items);

// The composed descriptions of `recipe` and of the styled screenshot tools' `zoom_scale`.
std::string recipeArgumentDescription();
std::string manualZoomScaleDescription();

Json annotationsSchema();
Json styleOverridesSchema();       // the screenshot tools' style_overrides (23 settings)
Json videoStyleOverridesSchema();  // style_video and record_demo_video (24 settings)
Json edgeBreathingSchema();
Json framingSchema();

// capture_styled_screenshot (25 properties) or, with the series fields, capture_demo_screenshot (32).
Json styledCaptureInputSchema(bool includeSeriesFields);

}  // namespace tarnwick
