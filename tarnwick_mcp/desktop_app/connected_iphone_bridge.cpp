/*
 * Sends one command to the desktop app and waits for its answer through files in a shared folder.
 * A command writes a request file holding a random token, opens a URL that carries the same
 * request ID and token, then polls for a response file named after that ID. Responses are decoded
 * strictly and must match the request before their phase is acted on: pending keeps the wait
 * going, completed returns, and failed throws the app's own error. The request must be on disk
 * before the URL is opened, and both files are removed once the command ends. The wait ends by
 * answer, deadline or cancellation.
 */
#include "tarnwick_mcp/desktop_app/connected_iphone_bridge.h"

#include "platform/json/decoding.h"
#include "platform/settings/user_folders.h"
#include "platform/util/cancellation.h"
#include "platform/util/progress.h"
#include "platform/util/uuid.h"
#include "tarnwick_mcp/desktop_app/external_opener.h"
#include "tarnwick_mcp/desktop_app/query_item_encoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::DecodingError;

// The error_code overload reports a failed removal without throwing, which matters because this
// runs in a destructor and in catch blocks where another exception may be in flight. A file that
// does not exist is no error either.
void removeFileIgnoringErrors(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Removes both files of a command on every way out.
class CommandFiles {
 public:
  CommandFiles(fs::path request, fs::path response) : request_(std::move(request)), response_(std::move(response)) {}
  ~CommandFiles() {
    // The response goes first, then the request.
    removeFileIgnoringErrors(response_);
    removeFileIgnoringErrors(request_);
  }
  // A copy would remove the files when it went out of scope, while the command was still waiting
  // on them.
  CommandFiles(const CommandFiles&) = delete;
  CommandFiles& operator=(const CommandFiles&) = delete;

 private:
  fs::path request_, response_;
};

// The folders we create hold tokens: only their owner may look in. Existing ones are left as they are.
void createPrivateFolders(const fs::path& folder) {
  fs::path prefix;
  // The path is built up one component at a time, since mkdir creates a single level. For /a/b/c
  // it tries /, /a, /a/b and /a/b/c in turn.
  for (const auto& part : folder) {
    prefix /= part;
    // The mode is given at creation, so there is no moment with wider permissions; the umask can
    // only narrow it.
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    // Saved at once, because the stat call below may overwrite errno.
    const int error = errno;
    struct stat info {};
    // Trying first and checking afterwards also copes with another process creating the folder in
    // between. As stat follows links, a link to a folder is accepted.
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    // When the name exists but is not a folder, ENOTDIR describes the problem better than "file
    // exists".
    throw std::system_error(error == EEXIST ? ENOTDIR : error, std::generic_category(),
                            "Could not create the folder " + prefix.string());
  }
}

// One write may take only part of the bytes, so the loop advances by what was accepted. A call
// interrupted by a signal is repeated with the same range.
void writeAll(int fd, const std::string& bytes, const fs::path& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Could not write " + path.string());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool boolMember(const Json& object, std::string_view key) { return json::boolValue(json::requiredMember(object, key), key); }

std::optional<double> optionalNumber(const Json& object, std::string_view key) {
  const Json* member = json::optionalMember(object, key);
  if (!member) return std::nullopt;
  return json::numberValue(*member, key);
}

// An integral JSON number, as the app's platform decodes an integer.
std::int64_t integerMember(const Json& object, std::string_view key) {
  const Json& member = json::requiredMember(object, key);
  if (member.is_number_integer()) return member.get<std::int64_t>();
  if (member.is_number_unsigned() && member.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(member.get<std::uint64_t>());
  if (member.is_number_float()) {
    const double value = member.get<double>();
    // The limit lies just under 2^63, about 9.22e18, so the cast cannot overflow. 1.0 is read as
    // 1, while 1.5 is refused.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.2e18) return static_cast<std::int64_t>(value);
  }
  throw DecodingError(DecodingError::Kind::typeMismatch, "\"" + std::string(key) + "\" is not an integer");
}

// A command's steps: writing the request, opening the app, then the wait for its answer, which moves on with the
// time waited so that a host sees the call alive while it polls.
constexpr double kBridgeProgressSteps = 3;

// Waiting 5 of 20 seconds reports 2.25 of 3. The fraction stops at 0.999 so that progress never
// shows as complete while the answer is outstanding, and a limit of zero skips the division.
void reportBridgeWait(std::chrono::steady_clock::duration waited, std::chrono::milliseconds limit, bool pending) {
  const double fraction =
      limit.count() > 0 ? std::chrono::duration<double>(waited) / std::chrono::duration<double>(limit) : 0;
  reportProgress(2 + std::clamp(fraction, 0.0, 0.999), kBridgeProgressSteps,
                 pending ? "The Tarnwick app is working on the request" : "Waiting for the Tarnwick app to answer");
}

}  // namespace

// These words go into the request file and the URL, and the response must repeat them, so changing
// one breaks the exchange with the app.
std::string actionValue(ConnectedIPhoneBridgeAction action) {
  switch (action) {
    case ConnectedIPhoneBridgeAction::status: return "status";
    case ConnectedIPhoneBridgeAction::start: return "start";
    case ConnectedIPhoneBridgeAction::stop: return "stop";
  }
  // Reached only by a value outside the enumeration.
  return "status";
}

// Searches through actionValue, so both directions share one spelling. The match is exact,
// including case, and a new action must be added to this list as well.
std::optional<ConnectedIPhoneBridgeAction> bridgeActionFromValue(const std::string& text) {
  for (auto action : {ConnectedIPhoneBridgeAction::status, ConnectedIPhoneBridgeAction::start, ConnectedIPhoneBridgeAction::stop})
    if (actionValue(action) == text) return action;
  return std::nullopt;
}

Json toJSON(const ConnectedIPhoneBridgeRequestAuthorization& r) {
  Json out{{"requestID", r.requestID}, {"action", r.action}, {"token", r.token}, {"issuedAt", r.issuedAt}};
  // The key is left out, not written as null, when no device was chosen.
  if (r.deviceID) out["deviceID"] = *r.deviceID;
  return out;
}

ConnectedIPhoneBridgeDevice bridgeDeviceFromJSON(const Json& value) {
  json::requireObject(value, "a connected iPhone device");
  ConnectedIPhoneBridgeDevice device;
  device.id = json::requiredString(value, "id");
  device.name = json::requiredString(value, "name");
  device.modelID = json::requiredString(value, "modelID");
  device.productType = json::optionalString(value, "productType");
  device.marketingName = json::optionalString(value, "marketingName");
  device.screenOff = boolMember(value, "screenOff");
  return device;
}

// A missing required member or a wrong type throws. While polling, sendBridgeCommand takes such an
// exception as no answer yet, so making another field required turns replies from an app that
// omits it into timeouts.
ConnectedIPhoneBridgeStatus bridgeStatusFromJSON(const Json& value) {
  json::requireObject(value, "a connected iPhone status");
  ConnectedIPhoneBridgeStatus status;
  status.schemaVersion = integerMember(value, "schemaVersion");
  status.updatedAt = json::requiredString(value, "updatedAt");
  status.state = json::requiredString(value, "state");
  status.cameraPermission = json::requiredString(value, "cameraPermission");
  status.canStart = boolMember(value, "canStart");
  status.canStop = boolMember(value, "canStop");
  status.countdownRemainingSeconds = optionalNumber(value, "countdownRemainingSeconds");
  status.elapsedSeconds = optionalNumber(value, "elapsedSeconds");
  status.sessionID = json::optionalString(value, "sessionID");
  status.pendingOutputPath = json::optionalString(value, "pendingOutputPath");
  status.completedOutputPath = json::optionalString(value, "completedOutputPath");
  status.lastError = json::optionalString(value, "lastError");
  if (const Json* active = json::optionalMember(value, "activeDevice")) status.activeDevice = bridgeDeviceFromJSON(*active);
  // The devices array must be present but may be empty, which is how a status without devices is
  // expressed.
  for (const auto& device : json::arrayValue(json::requiredMember(value, "devices"), "devices"))
    status.devices.push_back(bridgeDeviceFromJSON(device));
  return status;
}

ConnectedIPhoneBridgeEnvelope bridgeEnvelopeFromJSON(const Json& value) {
  json::requireObject(value, "a connected iPhone response");
  ConnectedIPhoneBridgeEnvelope envelope;
  envelope.requestID = json::optionalString(value, "requestID");
  envelope.action = json::requiredString(value, "action");
  envelope.phase = json::requiredString(value, "phase");
  envelope.status = bridgeStatusFromJSON(json::requiredMember(value, "status"));
  // The error is optional at this level; only the failed phase demands one. Once present, it must
  // have its code, message and suggestions.
  if (const Json* error = json::optionalMember(value, "error")) {
    json::requireObject(*error, "a connected iPhone error");
    ConnectedIPhoneBridgeError e;
    e.code = json::requiredString(*error, "code");
    e.message = json::requiredString(*error, "message");
    for (const auto& suggestion : json::arrayValue(json::requiredMember(*error, "suggestions"), "suggestions"))
      e.suggestions.push_back(json::stringValue(suggestion, "suggestions"));
    envelope.error = std::move(e);
  }
  return envelope;
}

ConnectedIPhoneBridgeFailure ConnectedIPhoneBridgeFailure::appUnavailable(std::optional<std::string> detail) {
  std::string description = "Could not send the connected iPhone command to the Tarnwick app.";
  if (detail) description += " " + *detail;
  return {Kind::appUnavailable, description};
}

ConnectedIPhoneBridgeFailure ConnectedIPhoneBridgeFailure::timedOut(ConnectedIPhoneBridgeAction action) {
  return {Kind::timedOut, "Tarnwick did not answer the connected iPhone " + actionValue(action) + " command in time."};
}

ConnectedIPhoneBridgeFailure ConnectedIPhoneBridgeFailure::invalidResponse(const std::string& detail) {
  return {Kind::invalidResponse, "Tarnwick returned an unreadable connected iPhone response. " + detail};
}

ConnectedIPhoneBridgeFailure ConnectedIPhoneBridgeFailure::appError(ConnectedIPhoneBridgeError error) {
  // Copied before the error is moved into the failure, since the message serves as the description
  // as well.
  const std::string message = error.message;
  return {Kind::appError, message, std::move(error)};
}

std::string redactingSecret(std::string text, std::string_view secret) {
  // An empty search text is found at every position, so the loop below would keep inserting the
  // marker.
  if (secret.empty()) return text;
  constexpr std::string_view kRedacted = "<redacted>";
  // The search resumes after the inserted marker, so replaced text is not scanned again and the
  // loop ends even if the secret occurs within the marker. With secret abc, "x abc y" becomes "x
  // <redacted> y".
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
    text.replace(at, secret.size(), kRedacted);
  }
  return text;
}

fs::path bridgeRequestFolder() {
  return settings::homeDirectory() / "Library/Application Support/Tarnwick/MCP" / "Connected iPhone Requests";
}

OpenExternalResult ConnectedIPhoneBridgeEnvironment::openTriggerURL(const std::string& url) { return openInEditor(url); }

fs::path bridgeRequestFileURL(const fs::path& folder, const std::string& requestID, const std::string& suffix) {
  return folder / (requestID + suffix);
}

// The bytes go to a temporary file which is then renamed, so a reader sees either no request or a
// complete one, never half of it.
void writeBridgeRequestFile(const ConnectedIPhoneBridgeRequestAuthorization& record, const fs::path& url) {
  createPrivateFolders(url.parent_path());
  // Kept in the same folder as the target, because rename works only within one file system. The
  // random name avoids clashes between commands running at once.
  const fs::path temporary = url.parent_path() / ("." + UUID::random().uuidString() + ".request");
  const std::string bytes = json::compactText(toJSON(record));
  try {
    // Created private: the token is never readable by anyone else, not even for a moment.
    const int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    // O_EXCL makes the open fail if the name already exists, so the token is not written into a
    // file or through a link that someone else put there.
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not create " + temporary.string());
    try {
      // The inner try exists only to close the descriptor; the outer one removes the temporary
      // file for every failure.
      writeAll(fd, bytes, temporary);
    } catch (...) {
      ::close(fd);
      throw;
    }
    // Some file systems report a failed write only at close, so its result is checked before the
    // file takes its final name.
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "Could not write " + temporary.string());
    if (::rename(temporary.c_str(), url.c_str()) != 0)
      throw std::system_error(errno, std::generic_category(), "Could not move the request into " + url.string());
  } catch (...) {
    removeFileIgnoringErrors(temporary);
    throw;
  }
  removeFileIgnoringErrors(temporary);
}

// The token appears in this text, so the URL must not be logged or shown without redaction.
std::string bridgeTriggerURL(const ConnectedIPhoneBridgeRequestAuthorization& record) {
  std::vector<std::pair<std::string, std::string>> items = {
      {"action", record.action}, {"request_id", record.requestID}, {"auth_token", record.token}};
  // An empty device ID is left out of the URL just like an absent one.
  if (record.deviceID && !record.deviceID->empty()) items.emplace_back("device_id", *record.deviceID);
  return "tarnwick://record-connected-iphone?" + encodedQuery(items);
}

ConnectedIPhoneBridgeEnvelope sendBridgeCommand(ConnectedIPhoneBridgeAction action,
                                                const std::optional<std::string>& deviceID,
                                                std::chrono::milliseconds deadlineDuration,
                                                const ConnectedIPhoneBridgeEnvironment& environment) {
  using Clock = std::chrono::steady_clock;
  ConnectedIPhoneBridgeRequestAuthorization record;
  // The ID names the files and ties the response to this command, while the token is a separate
  // random value that the app receives both in the file and in the URL.
  record.requestID = UUID::random().uuidString();
  record.token = UUID::random().uuidString();
  record.action = actionValue(action);
  record.deviceID = deviceID;
  const fs::path responseFile = bridgeRequestFileURL(environment.requestFolder, record.requestID, ".json");
  const fs::path requestFile = bridgeRequestFileURL(environment.requestFolder, record.requestID, ".request.json");
  removeFileIgnoringErrors(responseFile);
  removeFileIgnoringErrors(requestFile);
  // Wall-clock seconds since 1970 with a fraction, since another process reads it. The deadline
  // below uses the steady clock instead, so a change of system time cannot shorten or stretch the
  // wait.
  record.issuedAt =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

  reportProgress(0, kBridgeProgressSteps, "Writing the " + record.action + " request for the Tarnwick app");
  // Written before the app is opened, because the app may look for the request as soon as the URL
  // arrives.
  writeBridgeRequestFile(record, requestFile);
  // From here on every return and throw removes both files, so a token does not outlive its
  // command. A failed write has already removed its own temporary file.
  const CommandFiles cleanup(requestFile, responseFile);

  reportProgress(1, kBridgeProgressSteps, "Opening the Tarnwick app");
  const OpenExternalResult opened = environment.open(bridgeTriggerURL(record));
  if (!opened.succeeded) {
    // Openers such as xdg-open echo the URL they were given, and with it the token.
    std::optional<std::string> shown = opened.message;
    if (shown) *shown = redactingSecret(std::move(*shown), record.token);
    throw ConnectedIPhoneBridgeFailure::appUnavailable(std::move(shown));
  }

  // The time allowed starts after the open call has returned, so a slow launch command does not
  // use it up.
  const auto waitingSince = Clock::now();
  const auto deadline = waitingSince + deadlineDuration;
  bool pending = false;  // the app has taken the request
  for (;;) {
    // Tested before each look at the folder, so a duration of zero times out without reading a
    // response.
    if (Clock::now() >= deadline) throw ConnectedIPhoneBridgeFailure::timedOut(action);
    throwIfCancelled();
    reportBridgeWait(Clock::now() - waitingSince, deadlineDuration, pending);
    std::error_code error;
    // With the error_code overload a failed check counts as no file yet, and the next round tries
    // again.
    if (fs::exists(responseFile, error)) {
      std::optional<ConnectedIPhoneBridgeEnvelope> envelope;
      try {
        std::ifstream in(responseFile, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The last argument turns parse exceptions off; broken text yields a discarded value,
        // which is tested below.
        const Json document = Json::parse(text, nullptr, false);
        // A file still being written, or one missing a key, reads as no answer yet.
        if (in && !document.is_discarded()) envelope = bridgeEnvelopeFromJSON(document);
      } catch (const std::exception&) {
      }
      // Unreadable content leaves this empty and the loop goes on, so a response that stays
      // malformed ends as a timeout rather than as an invalid response.
      if (envelope) {
        // Checked before the phase, so an answer meant for another command can neither complete
        // nor fail this one. A response without a request ID compares unequal and is refused too.
        if (envelope->status.schemaVersion != 1 || envelope->requestID != record.requestID ||
            envelope->action != record.action)
          throw ConnectedIPhoneBridgeFailure::invalidResponse("The response did not match this request.");
        if (envelope->phase == "completed") return std::move(*envelope);
        if (envelope->phase == "failed") {
          if (!envelope->error)
            throw ConnectedIPhoneBridgeFailure::invalidResponse("A failed response did not include error details.");
          // Moved out of the envelope, whose error was checked just above; the caller gets the
          // app's code, message and suggestions.
          throw ConnectedIPhoneBridgeFailure::appError(std::move(*envelope->error));
        }
        if (envelope->phase != "pending")
          throw ConnectedIPhoneBridgeFailure::invalidResponse("Unknown response phase " + envelope->phase + ".");
        // Changes only the progress text. The response file stays in place and is read again each
        // round until the app replaces it with a final phase.
        pending = true;
      }
    }
    // A false result means the sleep was cut short by cancellation, which ends the command at once
    // instead of after the full interval.
    if (!sleepFor(environment.pollInterval)) throw CancellationError();
  }
}

}  // namespace tarnwick
