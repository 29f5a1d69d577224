/*
 * Turns the video result records into Json, with one toJSON overload per record, and supplies the
 * fixed workflow advice. Each overload chains its members through a temporary ObjectWriter and
 * returns what done() gives. The larger results pass whole sub-records such as `edit` or `timings`
 * to field, so their output nests. Each key is typed by hand and equals its member's name, but the
 * compiler does not tie the two: a new member stays out of the output until it gets a field call
 * here.
 */
#include "tarnwick_mcp/results/video_records.h"

#include "tarnwick_mcp/results/record_coding.h"

namespace tarnwick {

using records::ObjectWriter;

std::vector<std::string> recommendedVideoWorkflow() {
  return {"Review the sampled frames and identify the important UI moments.",
          "Use trim/delete/speed fields for pacing and zoom_cues for deliberate emphasis.",
          "Keep most UI zooms around 1.35\u20131.65 and avoid overlapping cues.",
          "Call style_video with open_in_editor=true when the user should be able to fine-tune the result."};
}

Json toJSON(const VideoDeviceSummary& r) { return ObjectWriter().field("id", r.id).field("name", r.name).done(); }

// The two fixed texts are written from the record and not from their constants, so a caller that
// replaces the defaults changes the output.
Json toJSON(const InspectedVideoResult& r) {
  return ObjectWriter()
      .field("inspection", r.inspection)
      .field("device", r.device)
      .field("timeCoordinateSpace", r.timeCoordinateSpace)
      .field("recommendedWorkflow", r.recommendedWorkflow)
      .done();
}

// Nothing is recomputed from the speed: whoever fills the record must supply source and output
// times that agree.
Json toJSON(const VideoEditSegmentSummary& r) {
  return ObjectWriter()
      .field("sourceStartTime", r.sourceStartTime)
      .field("sourceEndTime", r.sourceEndTime)
      .field("playbackSpeed", r.playbackSpeed)
      .field("outputStartTime", r.outputStartTime)
      .field("outputEndTime", r.outputEndTime)
      .done();
}

// segmentCount and hasEdits are copied as stored, not worked out from `segments`, so they must be
// set together with the list.
Json toJSON(const VideoEditSummary& r) {
  return ObjectWriter()
      .field("sourceDuration", r.sourceDuration)
      .field("outputDuration", r.outputDuration)
      .field("segmentCount", r.segmentCount)
      .field("hasEdits", r.hasEdits)
      .field("segments", r.segments)
      .done();
}

Json toJSON(const VideoZoomSummary& r) {
  return ObjectWriter()
      .field("startTime", r.startTime)
      .field("endTime", r.endTime)
      .field("scale", r.scale)
      .field("focusX", r.focusX)
      .field("focusY", r.focusY)
      .field("rampDuration", r.rampDuration)
      .done();
}

// The source length goes out twice, here as sourceDuration and again inside `edit`, so both must
// be filled from the same value.
Json toJSON(const StyledVideoResult& r) {
  return ObjectWriter()
      .field("rawVideoPath", r.rawVideoPath)
      .field("styledVideoPath", r.styledVideoPath)
      .field("width", r.width)
      .field("height", r.height)
      .field("duration", r.duration)
      .field("sourceDuration", r.sourceDuration)
      .field("frameRate", r.frameRate)
      .field("frameCount", r.frameCount)
      .field("sourceWidth", r.sourceWidth)
      .field("sourceHeight", r.sourceHeight)
      .field("sourceCodec", r.sourceCodec)
      .field("device", r.device)
      .field("preset", r.preset)
      .field("presetId", r.presetId)
      .field("presetFamilyId", r.presetFamilyId)
      .field("presetVariantAspectRatio", r.presetVariantAspectRatio)
      .field("requestedPreset", r.requestedPreset)
      .field("requestedAspectRatio", r.requestedAspectRatio)
      .field("maxDimension", r.maxDimension)
      .field("edit", r.edit)
      .field("zooms", r.zooms)
      .field("createdAt", r.createdAt)
      .field("libraryProject", r.libraryProject)
      .field("openOutputResult", r.openOutputResult)
      .done();
}

// Writes both coordinate pairs as stored; the host pair is not derived from the normalized one
// here.
Json toJSON(const DemoTapMetadata& r) {
  return ObjectWriter()
      .field("normalizedX", r.normalizedX)
      .field("normalizedY", r.normalizedY)
      .field("hostX", r.hostX)
      .field("hostY", r.hostY)
      .field("tapIndicatorRendered", r.tapIndicatorRendered)
      .done();
}

// Has no end time or ramp, unlike VideoZoomSummary, so a reader cannot treat the two zoom objects
// alike.
Json toJSON(const DemoZoomMetadata& r) {
  return ObjectWriter()
      .field("mode", r.mode)
      .field("focusRegion", r.focusRegion)
      .field("startTime", r.startTime)
      .field("scale", r.scale)
      .field("focusX", r.focusX)
      .field("focusY", r.focusY)
      .done();
}

Json toJSON(const DemoTimingMetadata& r) {
  return ObjectWriter()
      .field("leadInSeconds", r.leadInSeconds)
      .field("typedAtSeconds", r.typedAtSeconds)
      .field("resultWaitSeconds", r.resultWaitSeconds)
      .field("postResultHoldSeconds", r.postResultHoldSeconds)
      .done();
}

Json toJSON(const DemoEnvironmentMetadata& r) {
  return ObjectWriter()
      .field("mode", r.mode)
      .field("sourceSimulator", r.sourceSimulator)
      .field("sourceUDID", r.sourceUDID)
      .field("dedicatedSimulatorName", r.dedicatedSimulatorName)
      .field("dedicatedUDID", r.dedicatedUDID)
      .field("creationMethod", r.creationMethod)
      .field("seededAppData", r.seededAppData)
      .field("clonedSimulator", r.clonedSimulator)
      .field("reusedExistingSimulator", r.reusedExistingSimulator)
      .field("bootedDedicatedSimulator", r.bootedDedicatedSimulator)
      .field("shutdownAfter", r.shutdownAfter)
      .field("inputDriver", r.inputDriver)
      .done();
}

// Close to the StyledVideoResult object but not a superset of it: `device`, `requestedPreset`,
// `presetVariantAspectRatio` and `maxDimension` are absent, the simulator is given by `simulator`
// and `udid`, and a single `zoom` object stands where the other has a `zooms` list. A reader
// shared by both results must allow for these differences.
Json toJSON(const DemoVideoResult& r) {
  return ObjectWriter()
      .field("rawVideoPath", r.rawVideoPath)
      .field("styledVideoPath", r.styledVideoPath)
      .field("width", r.width)
      .field("height", r.height)
      .field("duration", r.duration)
      .field("sourceDuration", r.sourceDuration)
      .field("frameRate", r.frameRate)
      .field("frameCount", r.frameCount)
      .field("sourceWidth", r.sourceWidth)
      .field("sourceHeight", r.sourceHeight)
      .field("sourceCodec", r.sourceCodec)
      .field("edit", r.edit)
      .field("preset", r.preset)
      .field("presetId", r.presetId)
      .field("presetFamilyId", r.presetFamilyId)
      .field("requestedAspectRatio", r.requestedAspectRatio)
      .field("simulator", r.simulator)
      .field("udid", r.udid)
      .field("bundleIdentifier", r.bundleIdentifier)
      .field("appDisplayName", r.appDisplayName)
      .field("demoScript", r.demoScript)
      .field("mealText", r.mealText)
      .field("recordingId", r.recordingId)
      .field("launchOutput", r.launchOutput)
      .field("inputTap", r.inputTap)
      .field("zoom", r.zoom)
      .field("resultDetected", r.resultDetected)
      .field("resultDetectedAt", r.resultDetectedAt)
      .field("resultObservationScreenshotPath", r.resultObservationScreenshotPath)
      .field("resultObservationText", r.resultObservationText)
      .field("timings", r.timings)
      .field("environment", r.environment)
      .field("createdAt", r.createdAt)
      .field("libraryProject", r.libraryProject)
      .field("openOutputResult", r.openOutputResult)
      .done();
}

}  // namespace tarnwick
