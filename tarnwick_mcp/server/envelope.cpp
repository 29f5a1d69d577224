/*
 * Converts failures and artifacts to and from JSON and writes the envelope that carries a tool's
 * outcome as text. Success data arrives here already as JSON, is put in a ToolResponse and is
 * rendered by toolResponseJSONText, which failure results use as well. Rendering errors are left
 * to the caller.
 */
#include "tarnwick_mcp/server/envelope.h"

#include "platform/json/decoding.h"

namespace tarnwick {

Json toJSON(const ToolFailure& failure) {
  return Json{{"code", failure.code},
              {"message", failure.message},
              {"suggestions", failure.suggestions},
              {"retryable", failure.retryable}};
}

// Reads back the four keys that toJSON writes for a failure, so a key renamed in one must be
// renamed in the other.
ToolFailure toolFailureFromJSON(const Json& value) {
  json::requireObject(value, "a failure");
  ToolFailure failure;
  failure.code = json::requiredString(value, "code");
  failure.message = json::requiredString(value, "message");
  for (const auto& s : json::arrayValue(json::requiredMember(value, "suggestions"), "suggestions"))
    failure.suggestions.push_back(json::stringValue(s, "suggestions"));
  failure.retryable = json::boolValue(json::requiredMember(value, "retryable"), "retryable");
  return failure;
}

Json toJSON(const Artifact& artifact) {
  return Json{{"kind", artifact.kind}, {"path", artifact.path}, {"mimeType", artifact.mimeType}};
}

Artifact artifactFromJSON(const Json& value) {
  auto field = [&](const char* key) -> std::string {
    // A value that is not an object takes this same path and is reported as a missing "kind", the
    // first key asked for below.
    if (!value.is_object() || !value.contains(key)) throw std::runtime_error(std::string("Missing key \"") + key + "\".");
    const auto& v = value.at(key);
    if (!v.is_string()) throw std::runtime_error(std::string("Key \"") + key + "\" is not a string.");
    return v.get<std::string>();
  };
  return Artifact{field("kind"), field("path"), field("mimeType")};
}

std::string toolResponseJSONText(const ToolResponse& response) {
  Json envelope = Json::object();
  envelope["ok"] = response.ok;
  // Data and error are left out when absent rather than written as null, so a reader can test for
  // the key.
  if (response.data) envelope["data"] = *response.data;
  // Set to an array before the loop so that a response without artifacts shows an empty list, not
  // null.
  envelope["artifacts"] = Json::array();
  for (const auto& artifact : response.artifacts) envelope["artifacts"].push_back(toJSON(artifact));
  envelope["warnings"] = response.warnings;
  if (response.error) envelope["error"] = toJSON(*response.error);
  return json::prettyText(envelope);
}

CallToolResult makeSuccessToolResultJSON(Json data, std::vector<Artifact> artifacts, std::vector<std::string> warnings) {
  ToolResponse response{true, std::move(data), std::move(artifacts), std::move(warnings), std::nullopt};
  return CallToolResult{toolResponseJSONText(response), false};
}

std::string jsonStringLiteral(std::string_view text) { return json::stringLiteral(text); }

}  // namespace tarnwick
