#include "tarnwick_mcp/desktop_app/desktop_records.h"

#include "tarnwick_mcp/results/record_coding.h"

namespace tarnwick {

using records::ObjectWriter;

Json toJSON(const OpenExternalResult& r) {
  return ObjectWriter()
      .field("requested", r.requested)
      .field("succeeded", r.succeeded)
      .field("command", r.command)
      .field("exitCode", r.exitCode)
      .field("message", r.message)
      .done();
}

Json toJSON(const EditableLibraryProjectResult& r) {
  return ObjectWriter()
      .field("libraryMediaPath", r.libraryMediaPath)
      .field("projectPath", r.projectPath)
      .field("tapEventsPath", r.tapEventsPath)
      .field("openEditorURL", r.openEditorURL)
      .field("openEditorCommand", r.openEditorCommand)
      .field("openEditorResult", r.openEditorResult)
      .field("annotationSpaceNote", r.annotationSpaceNote)
      .done();
}

Json toJSON(const FramingSidecarEcho& r) {
  return ObjectWriter()
      .field("show", r.show)
      .field("margin", r.margin)
      .field("place", r.place)
      .field("resolvedShowRect", r.resolvedShowRect)
      .field("visibleContentRect", r.visibleContentRect)
      .field("bleedEdges", r.bleedEdges)
      .field("airMarginFractions", r.airMarginFractions)
      .field("marginFraction", r.marginFraction)
      .field("deviceScale", r.deviceScale)
      .field("zoomEquivalentScale", r.zoomEquivalentScale)
      .field("zoomEquivalentFocusX", r.zoomEquivalentFocusX)
      .field("zoomEquivalentFocusY", r.zoomEquivalentFocusY)
      .field("snaps", r.snaps)
      .done();
}

Json toJSON(const ConnectedIPhoneBridgeDevice& r) {
  return ObjectWriter()
      .field("id", r.id)
      .field("name", r.name)
      .field("modelID", r.modelID)
      .field("productType", r.productType)
      .field("marketingName", r.marketingName)
      .field("screenOff", r.screenOff)
      .done();
}

Json toJSON(const ConnectedIPhoneBridgeStatus& r) {
  return ObjectWriter()
      .field("schemaVersion", r.schemaVersion)
      .field("updatedAt", r.updatedAt)
      .field("state", r.state)
      .field("cameraPermission", r.cameraPermission)
      .field("canStart", r.canStart)
      .field("canStop", r.canStop)
      .field("countdownRemainingSeconds", r.countdownRemainingSeconds)
      .field("elapsedSeconds", r.elapsedSeconds)
      .field("sessionID", r.sessionID)
      .field("pendingOutputPath", r.pendingOutputPath)
      .field("completedOutputPath", r.completedOutputPath)
      .field("lastError", r.lastError)
      .field("activeDevice", r.activeDevice)
      .field("devices", r.devices)
      .done();
}

}  // namespace tarnwick
