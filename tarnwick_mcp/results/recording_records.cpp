/*
 * Writes the records of simulator recordings, connected-iPhone commands, prepared simulators and
 * editor launches as JSON, and builds the recording command line shown to agents. The conversions
 * only copy what the records hold, with nested records going through their own toJSON.
 */
#include "tarnwick_mcp/results/recording_records.h"

#include "platform/util/shell_quote.h"
#include "tarnwick_mcp/results/record_coding.h"

namespace tarnwick {

using records::ObjectWriter;

Json toJSON(const ActiveVideoRecordingSummary& r) {
  return ObjectWriter()
      .field("recordingId", r.recordingId)
      .field("rawVideoPath", r.rawVideoPath)
      .field("simulator", r.simulator)
      .field("udid", r.udid)
      .field("startedAt", r.startedAt)
      .field("elapsedSeconds", r.elapsedSeconds)
      .done();
}

// An empty recordings list is still written as [], so readers can loop over it without testing for
// the key.
Json toJSON(const ActiveVideoRecordingsData& r) {
  return ObjectWriter().field("count", r.count).field("recordings", r.recordings).done();
}

Json toJSON(const VideoRecordingStartedData& r) {
  return ObjectWriter()
      .field("recordingId", r.recordingId)
      .field("rawVideoPath", r.rawVideoPath)
      .field("simulator", r.simulator)
      .field("udid", r.udid)
      .field("startedAt", r.startedAt)
      .field("command", r.command)
      .done();
}

// Only builds text and runs nothing. The codec option stands before the path, which comes last and
// stays one shell argument: a file named "my demo.mov" is not split at the space.
std::string videoRecordingCommand(const std::string& udid, const std::string& outputPath) {
  return "xcrun simctl io " + udid + " recordVideo --codec=h264 " + shellQuoted(outputPath);
}

// Leaves out recorderStartedAt on purpose: a steady_clock time point has no calendar meaning, so
// it would tell a reader of the JSON nothing.
Json toJSON(const VideoRecordingStoppedData& r) {
  return ObjectWriter()
      .field("recordingId", r.recordingId)
      .field("rawVideoPath", r.rawVideoPath)
      .field("simulator", r.simulator)
      .field("udid", r.udid)
      .field("startedAt", r.startedAt)
      .field("stoppedAt", r.stoppedAt)
      .field("duration", r.duration)
      .field("fileSizeBytes", r.fileSizeBytes)
      .done();
}

// Both requestId and rawVideoPath vanish from the object when empty, whereas nextSteps is written
// even with no steps.
Json toJSON(const ConnectedIPhoneCommandResult& r) {
  return ObjectWriter()
      .field("requestId", r.requestId)
      .field("action", r.action)
      .field("state", r.state)
      .field("status", r.status)
      .field("rawVideoPath", r.rawVideoPath)
      .field("nextSteps", r.nextSteps)
      .done();
}

// The keys appDisplayName, sourceSimulator and sourceUDID appear only when set; the four flags are
// written even when false.
Json toJSON(const PreparedDemoSimulatorData& r) {
  return ObjectWriter()
      .field("simulator", r.simulator)
      .field("udid", r.udid)
      .field("state", r.state)
      .field("runtime", r.runtime)
      .field("bundleIdentifier", r.bundleIdentifier)
      .field("appDisplayName", r.appDisplayName)
      .field("sourceSimulator", r.sourceSimulator)
      .field("sourceUDID", r.sourceUDID)
      .field("creationMethod", r.creationMethod)
      .field("seededAppData", r.seededAppData)
      .field("clonedSimulator", r.clonedSimulator)
      .field("reusedExistingSimulator", r.reusedExistingSimulator)
      .field("booted", r.booted)
      .done();
}

Json toJSON(const OpenTarnwickEditorResult& r) {
  return ObjectWriter()
      .field("mediaPath", r.mediaPath)
      .field("openEditorURL", r.openEditorURL)
      .field("openEditorCommand", r.openEditorCommand)
      .field("openResult", r.openResult)
      .done();
}

}  // namespace tarnwick
