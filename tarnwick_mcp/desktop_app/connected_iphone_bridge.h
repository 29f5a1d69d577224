#pragma once
// The server's side of the connected-iPhone exchange with the desktop app: one command (status, start, stop) is a
// private request file in the app's library, a "tarnwick://record-connected-iphone" trigger URL, and polling for
// the app's response file until it completes, fails or the command's deadline passes.
//
// The files and the URL are the contract with the app. The request carries a token, so it is created 0600 from
// the start and never logged; folders we create for it are 0700. Both files are removed on every way out once the
// request was written. Stateless: two commands may run at once.
#include "tarnwick_mcp/desktop_app/desktop_records.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class ConnectedIPhoneBridgeAction { status, start, stop };
std::string actionValue(ConnectedIPhoneBridgeAction action);
// Exact match of one of the three values.
std::optional<ConnectedIPhoneBridgeAction> bridgeActionFromValue(const std::string& text);

struct ConnectedIPhoneBridgeRequestAuthorization {
  std::string requestID;
  std::string action;
  std::optional<std::string> deviceID;
  std::string token;
  double issuedAt = 0;  // seconds since 1970 UTC, with its fraction
};
Json toJSON(const ConnectedIPhoneBridgeRequestAuthorization& r);

struct ConnectedIPhoneBridgeError {
  std::string code;
  std::string message;
  std::vector<std::string> suggestions;
};

struct ConnectedIPhoneBridgeEnvelope {
  std::optional<std::string> requestID;
  std::string action;
  std::string phase;
  ConnectedIPhoneBridgeStatus status;
  std::optional<ConnectedIPhoneBridgeError> error;
};

// Throw json::DecodingError for a missing required key or a wrong type; unknown keys are ignored.
ConnectedIPhoneBridgeDevice bridgeDeviceFromJSON(const Json& value);
ConnectedIPhoneBridgeStatus bridgeStatusFromJSON(const Json& value);
ConnectedIPhoneBridgeEnvelope bridgeEnvelopeFromJSON(const Json& value);

// A command that did not complete; what() is the description the tools show.
class ConnectedIPhoneBridgeFailure : public std::runtime_error {
 public:
  enum class Kind { appUnavailable, timedOut, invalidResponse, appError };

  static ConnectedIPhoneBridgeFailure appUnavailable(std::optional<std::string> detail);
  static ConnectedIPhoneBridgeFailure timedOut(ConnectedIPhoneBridgeAction action);
  static ConnectedIPhoneBridgeFailure invalidResponse(const std::string& detail);
  static ConnectedIPhoneBridgeFailure appError(ConnectedIPhoneBridgeError error);

  Kind kind() const { return kind_; }
  // The app's own error, for appError.
  const std::optional<ConnectedIPhoneBridgeError>& bridgeError() const { return error_; }

 private:
  ConnectedIPhoneBridgeFailure(Kind kind, const std::string& description,
                               std::optional<ConnectedIPhoneBridgeError> error = std::nullopt)
      : std::runtime_error(description), kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  std::optional<ConnectedIPhoneBridgeError> error_;
};

// Home + "Library/Application Support/Tarnwick/MCP/Connected iPhone Requests".
std::filesystem::path bridgeRequestFolder();

// The seams of one command: where the files go, how the trigger URL is opened, and the poll interval.
struct ConnectedIPhoneBridgeEnvironment {
  std::filesystem::path requestFolder = bridgeRequestFolder();
  std::function<OpenExternalResult(const std::string& url)> open = openTriggerURL;
  std::chrono::milliseconds pollInterval{150};

  // Through the desktop app when it can be located, else a plain open.
  static OpenExternalResult openTriggerURL(const std::string& url);
};

// The request folder's file for a request ID and a suffix (".request.json" or ".json").
std::filesystem::path bridgeRequestFileURL(const std::filesystem::path& folder, const std::string& requestID,
                                           const std::string& suffix);

// Creates the folder (missing ones 0700), then writes the compact record to a hidden ".<UUID>.request" created
// 0600 with O_EXCL and renames it into place; the temporary name never survives. Throws std::system_error.
void writeBridgeRequestFile(const ConnectedIPhoneBridgeRequestAuthorization& record, const std::filesystem::path& url);

// "tarnwick://record-connected-iphone?action=…&request_id=…&auth_token=…[&device_id=…]".
std::string bridgeTriggerURL(const ConnectedIPhoneBridgeRequestAuthorization& record);

// `text` with every occurrence of `secret` replaced by "<redacted>", for opener output that may echo a token.
std::string redactingSecret(std::string text, std::string_view secret);

// Runs one command to its completed envelope. Throws ConnectedIPhoneBridgeFailure, CancellationError (the current
// call's stop token), or the file-system error of writing the request.
ConnectedIPhoneBridgeEnvelope sendBridgeCommand(ConnectedIPhoneBridgeAction action,
                                                const std::optional<std::string>& deviceID,
                                                std::chrono::milliseconds deadline,
                                                const ConnectedIPhoneBridgeEnvironment& environment = {});

}  // namespace tarnwick
