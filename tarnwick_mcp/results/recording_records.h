#pragma once
// Result records of the recording, connected-iPhone, demo-simulator and editor tools.
#include "tarnwick_mcp/desktop_app/desktop_records.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct ActiveVideoRecordingSummary {
  std::string recordingId;
  std::string rawVideoPath;
  std::string simulator;
  std::string udid;
  std::string startedAt;
  double elapsedSeconds = 0;
};
Json toJSON(const ActiveVideoRecordingSummary& r);

struct ActiveVideoRecordingsData {
  std::int64_t count = 0;
  std::vector<ActiveVideoRecordingSummary> recordings;
};
Json toJSON(const ActiveVideoRecordingsData& r);

struct VideoRecordingStartedData {
  std::string recordingId;
  std::string rawVideoPath;
  std::string simulator;
  std::string udid;
  std::string startedAt;
  std::string command;  // see videoRecordingCommand
};
Json toJSON(const VideoRecordingStartedData& r);

// The equivalent command line shown to the agent. The path is shell-quoted: agents paste it into a shell, and an
// unquoted path with spaces or metacharacters would run something else.
std::string videoRecordingCommand(const std::string& udid, const std::string& outputPath);

struct VideoRecordingStoppedData {
  std::string recordingId;
  std::string rawVideoPath;
  std::string simulator;
  std::string udid;
  std::string startedAt;
  std::string stoppedAt;
  double duration = 0;
  std::int64_t fileSizeBytes = 0;
  // Not part of the JSON: when the recorder said it had started, on the monotonic clock; the raw video's second 0.
  std::optional<std::chrono::steady_clock::time_point> recorderStartedAt = std::nullopt;
};
Json toJSON(const VideoRecordingStoppedData& r);

struct ConnectedIPhoneCommandResult {
  std::optional<std::string> requestId;
  std::string action;
  std::string state;
  ConnectedIPhoneBridgeStatus status;
  std::optional<std::string> rawVideoPath;
  std::vector<std::string> nextSteps;
};
Json toJSON(const ConnectedIPhoneCommandResult& r);

struct PreparedDemoSimulatorData {
  std::string simulator;
  std::string udid;
  std::string state;
  std::string runtime;
  std::string bundleIdentifier;
  std::optional<std::string> appDisplayName;
  std::optional<std::string> sourceSimulator;
  std::optional<std::string> sourceUDID;
  std::string creationMethod;
  bool seededAppData = false;
  bool clonedSimulator = false;
  bool reusedExistingSimulator = false;
  bool booted = false;
};
Json toJSON(const PreparedDemoSimulatorData& r);

struct OpenTarnwickEditorResult {
  std::string mediaPath;
  std::string openEditorURL;
  std::string openEditorCommand;
  OpenExternalResult openResult;
};
Json toJSON(const OpenTarnwickEditorResult& r);

}  // namespace tarnwick
