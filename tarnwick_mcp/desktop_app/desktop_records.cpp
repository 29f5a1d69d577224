/*
 * Converts the desktop-app records to and from JSON. Reading checks that the value is an object,
 * then pulls out members by key, and a DecodingError thrown on the way abandons the whole record,
 * so callers never get a half-filled one. Writing chains the fields through ObjectWriter under the
 * same keys, which means a renamed key has to change on both sides. The two connected-iPhone
 * records are only written here; their readers are declared with the bridge.
 */
#include "tarnwick_mcp/desktop_app/desktop_records.h"

#include "platform/json/decoding.h"

#include <climits>
#include <cstdint>
#include "tarnwick_mcp/results/record_coding.h"

namespace tarnwick {

using records::ObjectWriter;
using namespace json;

namespace {

// A missing member gives nullopt, while one that is present goes through numberValue instead of
// being quietly dropped.
std::optional<double> optionalNumber(const Json& object, std::string_view key) {
  const Json* member = optionalMember(object, key);
  return member ? std::optional<double>(numberValue(*member, key)) : std::nullopt;
}

// Keeps the order of the array, and an empty array gives an empty vector. Each element is checked
// under the array's own key, so an error carries that key and no index.
std::vector<double> numbers(const Json& value, std::string_view key) {
  std::vector<double> out;
  for (const auto& element : arrayValue(value, key)) out.push_back(numberValue(element, key));
  return out;
}

std::vector<std::string> strings(const Json& value, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& element : arrayValue(value, key)) out.push_back(stringValue(element, key));
  return out;
}

}  // namespace

// Whether the open worked is read from "succeeded" alone; exitCode and message are optional and
// are not compared with it.
OpenExternalResult OpenExternalResult::fromJSON(const Json& value) {
  requireObject(value, "an open result");
  OpenExternalResult r;
  r.requested = boolValue(requiredMember(value, "requested"), "requested");
  r.succeeded = boolValue(requiredMember(value, "succeeded"), "succeeded");
  r.command = requiredString(value, "command");
  if (const Json* code = optionalMember(value, "exitCode")) {
    // A number stored as floating point, such as 0.0, is a type mismatch here; it is not rounded
    // to an exit code.
    if (!code->is_number_integer()) throw DecodingError(DecodingError::Kind::typeMismatch, "exitCode");
    // Read at 64 bits so the range test runs before narrowing: 2147483647 passes, while 2147483648
    // is reported as dataCorrupted instead of wrapping to a negative code.
    const auto wide = code->get<std::int64_t>();
    if (wide < INT32_MIN || wide > INT32_MAX) throw DecodingError(DecodingError::Kind::dataCorrupted, "exitCode");
    r.exitCode = static_cast<std::int32_t>(wide);
  }
  r.message = optionalString(value, "message");
  return r;
}

EditableLibraryProjectResult EditableLibraryProjectResult::fromJSON(const Json& value) {
  requireObject(value, "a library project");
  EditableLibraryProjectResult r;
  r.libraryMediaPath = requiredString(value, "libraryMediaPath");
  r.projectPath = requiredString(value, "projectPath");
  r.tapEventsPath = optionalString(value, "tapEventsPath");
  r.openEditorURL = requiredString(value, "openEditorURL");
  r.openEditorCommand = requiredString(value, "openEditorCommand");
  // A nested result is held to the same rules as a standalone one, so an openEditorResult without
  // "command" makes the whole project record fail.
  if (const Json* opened = optionalMember(value, "openEditorResult")) r.openEditorResult = OpenExternalResult::fromJSON(*opened);
  r.annotationSpaceNote = optionalString(value, "annotationSpaceNote");
  return r;
}

// bleedEdges and airMarginFractions must be present even when they have nothing to say: an empty
// array or object is accepted, a missing key is not. The rectangles and snaps may be left out.
FramingSidecarEcho FramingSidecarEcho::fromJSON(const Json& value) {
  requireObject(value, "a framing echo");
  FramingSidecarEcho r;
  r.show = requiredString(value, "show");
  r.margin = optionalNumber(value, "margin");
  r.place = optionalString(value, "place");
  if (const Json* rect = optionalMember(value, "resolvedShowRect")) r.resolvedShowRect = numbers(*rect, "resolvedShowRect");
  if (const Json* rect = optionalMember(value, "visibleContentRect"))
    r.visibleContentRect = numbers(*rect, "visibleContentRect");
  r.bleedEdges = strings(requiredMember(value, "bleedEdges"), "bleedEdges");
  const Json& margins = requiredMember(value, "airMarginFractions");
  // Checked before the loop because items() also walks arrays, using the index as key: without
  // this, [0.1, 0.2] would be stored as edges "0" and "1".
  requireObject(margins, "airMarginFractions");
  // Edge names are taken as sent, so {"top": 0.1} stores 0.1 under "top". The edge name also
  // serves as the key for numberValue, so an error points to the edge at fault.
  for (const auto& [edge, fraction] : margins.items()) r.airMarginFractions[edge] = numberValue(fraction, edge);
  r.marginFraction = requiredNumber(value, "marginFraction");
  r.deviceScale = requiredNumber(value, "deviceScale");
  r.zoomEquivalentScale = requiredNumber(value, "zoomEquivalentScale");
  r.zoomEquivalentFocusX = requiredNumber(value, "zoomEquivalentFocusX");
  r.zoomEquivalentFocusY = requiredNumber(value, "zoomEquivalentFocusY");
  if (const Json* snaps = optionalMember(value, "snaps")) r.snaps = strings(*snaps, "snaps");
  return r;
}

Json toJSON(const OpenExternalResult& r) {
  return ObjectWriter()
      .field("requested", r.requested)
      .field("succeeded", r.succeeded)
      .field("command", r.command)
      .field("exitCode", r.exitCode)
      .field("message", r.message)
      .done();
}

// Writes the same seven keys that EditableLibraryProjectResult::fromJSON reads.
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

// Writes all thirteen keys of FramingSidecarEcho::fromJSON. The order of the chain does not matter
// to that reader, which looks members up by name.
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

// The keys have to stay in step with bridgeDeviceFromJSON, which reads the same record from the
// app's answer.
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

// Copies the record as it stands: schemaVersion and updatedAt come from the record and are not set
// at writing time. An empty completedOutputPath is not filtered here, whereas commandResult leaves
// rawVideoPath unset for it, so the two can differ in one tool result.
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
