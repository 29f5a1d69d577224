#pragma once
// The error every tool throws, its form inside the envelope, and what a tool returns before wrapping.
#include "platform/json/json.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {

using json::Json;

// A failure a tool can describe. what() is the message.
class TarnwickMCPError : public std::runtime_error {
 public:
  TarnwickMCPError(std::string code, std::string message, std::vector<std::string> suggestions = {},
                   bool retryable = false)
      : std::runtime_error(message),
        code(std::move(code)),
        message(std::move(message)),
        suggestions(std::move(suggestions)),
        retryable(retryable) {}

  std::string code;
  std::string message;
  std::vector<std::string> suggestions;
  bool retryable;
};

// The `error` member of a failure envelope.
struct ToolFailure {
  std::string code;
  std::string message;
  std::vector<std::string> suggestions;
  bool retryable = false;
};
Json toJSON(const ToolFailure& failure);
// All four keys required; throws json::DecodingError naming the first bad key. Extra keys are ignored.
ToolFailure toolFailureFromJSON(const Json& value);

// One file a tool produced.
struct Artifact {
  std::string kind;
  std::string path;      // absolute
  std::string mimeType;

  bool operator==(const Artifact&) const = default;
};
Json toJSON(const Artifact& artifact);
// Reads the three required keys; throws std::runtime_error naming a missing or mistyped key.
Artifact artifactFromJSON(const Json& value);

// A record with no fields: the payload type of every failure envelope.
struct EmptyPayload {};
inline Json toJSON(const EmptyPayload&) { return Json::object(); }

// What most tool handlers return; wrapped into the envelope unchanged.
template <class T>
struct ToolOperation {
  T data;
  std::vector<Artifact> artifacts;
  std::vector<std::string> warnings;
};

}  // namespace tarnwick
