/*
 * Rejects arguments whose names the tool's input schema does not declare. It gathers the declared
 * and the provided names, lets ToolArgumentValidation compare them, and turns the findings into
 * one exception that lists each unknown name, with its nearest match if there is one, and the
 * names that are valid. Values and their types are not examined here.
 */
#include "TarnwickCore/validation/tool_argument_validation.h"
#include "tarnwick_mcp/catalogue/tool_definitions.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <set>

namespace tarnwick {

void validateToolArguments(const std::string& name, const std::optional<Json>& arguments) {
  if (!arguments || !arguments->is_object() || arguments->empty()) return;
  const ToolDefinition* tool = findToolDefinition(name);
  // A tool name that is not in the catalogue passes through silently; this check reports parameter
  // names only.
  if (!tool) return;
  const Json& schema = tool->inputSchema;
  if (!schema.is_object() || schema.empty()) return;
  const auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return;

  std::set<std::string> validKeys;
  for (const auto& [key, value] : properties->items()) validKeys.insert(key);
  std::set<std::string> requiredKeys;
  // A schema without required parameters has no such member, because objectSchema leaves it out,
  // so absence is normal.
  if (const auto required = schema.find("required"); required != schema.end() && required->is_array()) {
    for (const auto& element : *required)
      if (element.is_string()) requiredKeys.insert(element.get<std::string>());
  }
  std::vector<std::string> providedKeys;
  for (const auto& [key, value] : arguments->items()) providedKeys.push_back(key);

  const auto findings = ToolArgumentValidation::unknownKeys(providedKeys, validKeys, requiredKeys);
  if (findings.empty()) return;

  std::string listed;
  for (const auto& finding : findings) {
    if (!listed.empty()) listed += ", ";
    listed += "\"" + finding.key + "\"";
    if (finding.nearestValidKey) listed += " (did you mean \"" + *finding.nearestValidKey + "\"?)";
  }
  std::string valid;
  for (const auto& key : validKeys) {  // declared names are plain ASCII, so byte order is ascending order
    if (!valid.empty()) valid += ", ";
    valid += key;
  }
  throw TarnwickMCPError("unknown_parameter", "Unknown parameter(s) for " + name + ": " + listed + ".",
                         {"Valid parameters for " + name + ": " + valid + "."}, false);
}

}  // namespace tarnwick
