#pragma once
// Records of the desktop app integration that tool results nest: the editable library project, the outcome of
// opening something externally, the framing echo, and the connected-iPhone bridge status.
#include "platform/json/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

using json::Json;

struct OpenExternalResult {
  bool requested = false;
  bool succeeded = false;
  std::string command;
  std::optional<std::int32_t> exitCode;
  std::optional<std::string> message;
  // Decoding reads the same keys: a missing optional key is absent, a missing required key throws
  // json::DecodingError (likewise for the two records below).
  static OpenExternalResult fromJSON(const Json& value);
  bool operator==(const OpenExternalResult&) const = default;
};
Json toJSON(const OpenExternalResult& r);

struct EditableLibraryProjectResult {
  std::string libraryMediaPath;
  std::string projectPath;
  std::optional<std::string> tapEventsPath;
  std::string openEditorURL;
  std::string openEditorCommand;
  std::optional<OpenExternalResult> openEditorResult;
  std::optional<std::string> annotationSpaceNote;
  static EditableLibraryProjectResult fromJSON(const Json& value);
  bool operator==(const EditableLibraryProjectResult&) const = default;
};
Json toJSON(const EditableLibraryProjectResult& r);

struct FramingSidecarEcho {
  std::string show;
  std::optional<double> margin;
  std::optional<std::string> place;
  std::optional<std::vector<double>> resolvedShowRect;
  std::optional<std::vector<double>> visibleContentRect;
  std::vector<std::string> bleedEdges;
  std::map<std::string, double> airMarginFractions;
  double marginFraction = 0;
  double deviceScale = 0;
  double zoomEquivalentScale = 0;
  double zoomEquivalentFocusX = 0;
  double zoomEquivalentFocusY = 0;
  std::optional<std::vector<std::string>> snaps;
  static FramingSidecarEcho fromJSON(const Json& value);
  bool operator==(const FramingSidecarEcho&) const = default;
};
Json toJSON(const FramingSidecarEcho& r);

struct ConnectedIPhoneBridgeDevice {
  std::string id;
  std::string name;
  std::string modelID;
  std::optional<std::string> productType;
  std::optional<std::string> marketingName;
  bool screenOff = false;
};
Json toJSON(const ConnectedIPhoneBridgeDevice& r);

struct ConnectedIPhoneBridgeStatus {
  std::int64_t schemaVersion = 0;
  std::string updatedAt;
  std::string state;
  std::string cameraPermission;
  bool canStart = false;
  bool canStop = false;
  std::optional<double> countdownRemainingSeconds;
  std::optional<double> elapsedSeconds;
  std::optional<std::string> sessionID;
  std::optional<std::string> pendingOutputPath;
  std::optional<std::string> completedOutputPath;
  std::optional<std::string> lastError;
  std::optional<ConnectedIPhoneBridgeDevice> activeDevice;
  std::vector<ConnectedIPhoneBridgeDevice> devices;
};
Json toJSON(const ConnectedIPhoneBridgeStatus& r);

}  // namespace tarnwick
