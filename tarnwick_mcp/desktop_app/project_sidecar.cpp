/*
 * Builds the sidecar's JSON and writes it beside the media file. A document is encoded in layers:
 * documentHead supplies the shared keys, toJSON turns the state into an object, tagged wraps it
 * under its kind, and the result is printed to text before the atomic write. The screenshot and
 * video states have separate encoders because some of their key names and value shapes differ. Key
 * names are literals here, so renaming a struct field doesn't change the written file.
 */
#include "tarnwick_mcp/desktop_app/project_sidecar.h"

#include "platform/util/atomic_file.h"
#include "tarnwick_mcp/results/record_coding.h"

namespace tarnwick {

using json::Json;
using records::ObjectWriter;

namespace {

// A point is written as a two-element array, x first, so (0.25, 0.5) becomes [0.25, 0.5].
// MCPDevicePlacement is written differently, as an object with "x" and "y" keys.
Json pointJSON(const CGPoint& point) { return Json::array({point.x, point.y}); }

// The kind appears twice, as the key that holds the state and as the value of "type":
// tagged("video", s) gives {"type": "video", "video": s}. A kind named "type" would overwrite its
// own state.
Json tagged(const char* kind, Json state) {
  Json object = Json::object();
  object[kind] = std::move(state);
  object["type"] = kind;
  return object;
}

// An absent id gives JSON null, which must not reach the file, so both callers test the id before
// calling.
Json optionalUUID(const std::optional<UUID>& id) { return id ? Json(id->uuidString()) : Json(); }

// The keys both documents share.
ObjectWriter documentHead(Date createdAt, const char* mediaKind) {
  // Formatted once so that createdAt and updatedAt hold identical text.
  const std::string date = iso8601::text(createdAt);
  ObjectWriter writer;
  writer.field("schemaVersion", std::int64_t{1})
      .field("minReaderVersion", std::int64_t{1})
      .field("appVersion", std::string("tarnwick-mcp"))
      .field("createdAt", date)
      .field("updatedAt", date)
      .field("mediaKind", std::string(mediaKind))
      .field("undoStack", Json::array())
      .field("redoStack", Json::array());
  // Returned before done() is called, so that each document encoder can append its own keys and
  // then finish the object.
  return writer;
}

}  // namespace

// Maps the nine alignments to anchor fractions, x running from leading to trailing and y from top
// to bottom; bottomLeading, for example, gives x 0 and y 1.
MCPDevicePlacement MCPDevicePlacement::forAlignment(ContentAlignment alignment) {
  switch (alignment) {
    case ContentAlignment::topLeading: return {0, 0};
    case ContentAlignment::top: return {0.5, 0};
    case ContentAlignment::topTrailing: return {1, 0};
    case ContentAlignment::leading: return {0, 0.5};
    case ContentAlignment::center: return {0.5, 0.5};
    case ContentAlignment::trailing: return {1, 0.5};
    case ContentAlignment::bottomLeading: return {0, 1};
    case ContentAlignment::bottom: return {0.5, 1};
    case ContentAlignment::bottomTrailing: return {1, 1};
  }
  // Reached by a value outside the listed enumerators; the member defaults then give the centre,
  // 0.5 and 0.5.
  return {};
}

Json toJSON(const MCPDevicePlacement& placement) { return Json{{"x", placement.x}, {"y", placement.y}}; }

// Padding, shadow radius and position use the keys padding, shadowRadius and devicePlacement here,
// whereas the video state uses devicePadding, deviceShadowRadius and contentAlignment. A setting
// shared by both editors therefore has to be changed in both encoders, under the right key in
// each.
Json toJSON(const ScreenshotProjectState& s) {
  Json object = ObjectWriter()
                    .field("mockupMode", s.mockupMode)
                    .field("selectedBackground", toJSON(s.selectedBackground))
                    .field("selectedDevice", toJSON(s.selectedDevice))
                    .field("cornerRadius", s.cornerRadius)
                    .field("shadowRadius", s.shadowRadius)
                    .field("shadowOpacity", s.shadowOpacity)
                    .field("padding", s.padding)
                    .field("zoomLevel", s.zoomLevel)
                    .field("focusX", s.focusX)
                    .field("focusY", s.focusY)
                    .field("aspectRatio", toJSON(s.aspectRatio))
                    .field("devicePlacement", toJSON(s.devicePlacement))
                    .field("grainIntensity", s.grainIntensity)
                    .field("grainSize", s.grainSize)
                    .field("halftoneIntensity", s.halftoneIntensity)
                    .field("halftoneDotSize", s.halftoneDotSize)
                    .field("halftoneColorMode", toJSON(s.halftoneColorMode))
                    .field("backgroundBlur", s.backgroundBlur)
                    .field("showBezel", s.showBezel)
                    .field("useClayBezel", s.useClayBezel)
                    .field("bezelColorID", s.bezelColorID)
                    .field("useCustomBezelColor", s.useCustomBezelColor)
                    .field("bezelHue", s.bezelHue)
                    .field("bezelSaturation", s.bezelSaturation)
                    .field("bezelBrightness", s.bezelBrightness)
                    .field("backgroundMode", toJSON(s.backgroundMode))
                    .field("cropTransparentExportsToDevice", s.cropTransparentExportsToDevice)
                    .field("customGradientStart", s.customGradientStart)
                    .field("customGradientEnd", s.customGradientEnd)
                    .field("customGradientAngle", s.customGradientAngle)
                    .field("customFlatColor", s.customFlatColor)
                    .field("customName", s.customName)
                    .field("expandedSections", s.expandedSections)
                    .field("highlightMasks", s.highlightMasks)
                    .field("highlightMaskOpacity", s.highlightMaskOpacity)
                    .field("highlightCornerRadius", s.highlightCornerRadius)
                    .field("arrowAnnotations", s.arrowAnnotations)
                    .done();
  // Added after done() because the id must first become a string. The test keeps the key out of
  // the object when no preset is active.
  if (s.activePresetID) object["activePresetID"] = optionalUUID(s.activePresetID);
  return object;
}

// The id is written as text and the focus point as an [x, y] array; the times and the scale stay
// plain numbers.
Json toJSON(const VideoProjectZoomEffect& e) {
  return Json{{"id", e.id.uuidString()}, {"startTime", e.startTime}, {"endTime", e.endTime},
              {"scale", e.scale},        {"mode", e.mode},           {"focusPoint", pointJSON(e.focusPoint)}};
}

// Both time pairs are written as they stand in the slice. Nothing here checks that they agree with
// each other or with playbackSpeed, so the code that fills the slice must keep them consistent.
Json toJSON(const VideoProjectSlice& s) {
  return Json{{"id", s.id.uuidString()},
              {"originalStartTime", s.originalStartTime},
              {"originalEndTime", s.originalEndTime},
              {"sourceStartTime", s.sourceStartTime},
              {"sourceEndTime", s.sourceEndTime},
              {"playbackSpeed", s.playbackSpeed}};
}

// Unlike the screenshot state, this one stores the alignment itself rather than anchor fractions,
// and adds the trim, zoom, slice, tap indicator and loop settings.
Json toJSON(const VideoProjectState& s) {
  Json object = ObjectWriter()
                    .field("mockupMode", s.mockupMode)
                    .field("selectedBackground", toJSON(s.selectedBackground))
                    .field("selectedDevice", toJSON(s.selectedDevice))
                    .field("devicePadding", s.devicePadding)
                    .field("deviceShadowRadius", s.deviceShadowRadius)
                    .field("shadowOpacity", s.shadowOpacity)
                    .field("shadowColor", s.shadowColor)
                    .field("contentAlignment", toJSON(s.contentAlignment))
                    .field("grainIntensity", s.grainIntensity)
                    .field("grainSize", s.grainSize)
                    .field("halftoneIntensity", s.halftoneIntensity)
                    .field("halftoneDotSize", s.halftoneDotSize)
                    .field("halftoneColorMode", toJSON(s.halftoneColorMode))
                    .field("backgroundBlur", s.backgroundBlur)
                    .field("backgroundMode", toJSON(s.backgroundMode))
                    .field("customGradientStart", s.customGradientStart)
                    .field("customGradientEnd", s.customGradientEnd)
                    .field("customGradientAngle", s.customGradientAngle)
                    .field("customFlatColor", s.customFlatColor)
                    .field("aspectRatio", toJSON(s.aspectRatio))
                    .field("trimStart", s.trimStart)
                    .field("trimEnd", s.trimEnd)
                    .field("zoomEffects", s.zoomEffects)
                    .field("deletionRanges", Json::array())
                    .field("videoSlices", s.videoSlices)
                    .field("showBezel", s.showBezel)
                    .field("useClayBezel", s.useClayBezel)
                    .field("bezelColorID", s.bezelColorID)
                    .field("useCustomBezelColor", s.useCustomBezelColor)
                    .field("bezelHue", s.bezelHue)
                    .field("bezelSaturation", s.bezelSaturation)
                    .field("bezelBrightness", s.bezelBrightness)
                    .field("showTapIndicators", s.showTapIndicators)
                    .field("loopEnabled", s.loopEnabled)
                    .field("customName", s.customName)
                    .field("expandedSections", s.expandedSections)
                    .field("zoomsOwnedByPreset", s.zoomsOwnedByPreset)
                    .done();
  // Same handling as in the screenshot state: the key is left out when there is no preset.
  if (s.activePresetID) object["activePresetID"] = optionalUUID(s.activePresetID);
  return object;
}

// mcpAnnotations and mcpFraming sit at the top level beside currentState, not inside the tagged
// state, which keeps the original inputs apart from the canvas-space annotations the editor works
// on.
Json toJSON(const ScreenshotProjectDocument& d) {
  return documentHead(d.createdAt, "screenshot")
      .field("currentState", tagged("screenshot", toJSON(d.state)))
      .field("mcpAnnotations", d.mcpAnnotations)
      .field("mcpFraming", d.mcpFraming)
      .done();
}

// The video document adds nothing to the shared head except its tagged state.
Json toJSON(const VideoProjectDocument& d) {
  return documentHead(d.createdAt, "video").field("currentState", tagged("video", toJSON(d.state))).done();
}

// Encoding has no side effects, so the exact sidecar text can be obtained without touching the
// disk.
std::string encodeProjectDocument(const ScreenshotProjectDocument& document) {
  return json::prettyText(toJSON(document));
}

std::string encodeProjectDocument(const VideoProjectDocument& document) { return json::prettyText(toJSON(document)); }

// The text is complete before the file call starts, so an encoding error leaves an existing
// sidecar as it was.
void writeProjectSidecar(const std::filesystem::path& path, const ScreenshotProjectDocument& document) {
  writeFileAtomically(path, encodeProjectDocument(document));
}

void writeProjectSidecar(const std::filesystem::path& path, const VideoProjectDocument& document) {
  writeFileAtomically(path, encodeProjectDocument(document));
}

// Works on the path text alone and needs no existing file. "clip.final.mov" gives
// "clip.final.tarnwickproj", and a name without an extension gains one. Media files in one folder
// that differ only in extension, such as a.png and a.mov, map to the same sidecar path.
std::filesystem::path projectSidecarPath(const std::filesystem::path& mediaPath) {
  auto path = mediaPath;
  path.replace_extension("tarnwickproj");
  return path;
}

// The string is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::string& annotationSpaceNote() {
  static const std::string note =
      "The .tarnwickproj sidecar's arrowAnnotations/highlightMasks are canvas-space (app editor) \u2014 never reuse "
      "them as MCP annotations inputs. The original device-content-normalized inputs are embedded in the sidecar "
      "under mcpAnnotations.";
  return note;
}

}  // namespace tarnwick
