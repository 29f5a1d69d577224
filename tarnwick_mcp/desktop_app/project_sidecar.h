#pragma once
// The ".tarnwickproj" sidecar beside a library media file: the whole contract with the desktop app's editor, so
// every key is spelled exactly and no other key is written. Two documents (screenshot, video) holding the tagged
// editor state; only ever encoded, never read back.
//
// Encoding: pretty-printed, sorted keys, "/" written "\/", absent optionals left out (never null), empty lists
// written, dates in UTC with whole seconds and "Z", UUIDs in upper case. Writing is atomic.
#include "TarnwickCore/model/annotation_sidecar_echo.h"
#include "TarnwickCore/model/background.h"
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/model/screenshot_annotations.h"
#include "TarnwickCore/model/style_enums.h"
#include "platform/util/iso8601.h"
#include "platform/util/uuid.h"
#include "tarnwick_mcp/desktop_app/desktop_records.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The device's anchor on the canvas as fractions (0 leading/top, 0.5 centred, 1 trailing/bottom).
struct MCPDevicePlacement {
  double x = 0.5;
  double y = 0.5;
  static MCPDevicePlacement forAlignment(ContentAlignment alignment);
};

struct ScreenshotProjectState {
  std::string mockupMode = "Device";
  BackgroundSelection selectedBackground = BackgroundSelection::transparent();
  DeviceMockup selectedDevice;
  double cornerRadius = 20;
  double shadowRadius = 0;
  double shadowOpacity = 0;
  double padding = 0;
  double zoomLevel = 1;
  double focusX = 50;
  double focusY = 50;
  AspectRatioPreset aspectRatio = AspectRatioPreset::square;
  MCPDevicePlacement devicePlacement;
  double grainIntensity = 0;
  double grainSize = 0;
  double halftoneIntensity = 0;
  double halftoneDotSize = 0;
  HalftoneColorMode halftoneColorMode = HalftoneColorMode::black;
  double backgroundBlur = 0;
  bool showBezel = false;
  bool useClayBezel = false;
  std::optional<std::string> bezelColorID;
  bool useCustomBezelColor = false;
  double bezelHue = 0;
  double bezelSaturation = 0;
  double bezelBrightness = 0;
  BackgroundMode backgroundMode = BackgroundMode::color;
  bool cropTransparentExportsToDevice = false;
  CodableColor customGradientStart;
  CodableColor customGradientEnd;
  double customGradientAngle = 0;
  CodableColor customFlatColor;
  std::optional<std::string> customName;
  std::vector<std::string> expandedSections = {"bezel"};
  std::optional<UUID> activePresetID;
  std::vector<ScreenshotHighlightMask> highlightMasks;
  double highlightMaskOpacity = 0;
  double highlightCornerRadius = 0;
  std::vector<ScreenshotArrowAnnotation> arrowAnnotations;
};

struct VideoProjectZoomEffect {
  UUID id;
  double startTime = 0;  // seconds on the edited timeline
  double endTime = 0;
  double scale = 1;
  std::string mode = "Manual";
  CGPoint focusPoint;  // device-content-normalized
  bool operator==(const VideoProjectZoomEffect&) const = default;
};

struct VideoProjectSlice {
  UUID id;
  double originalStartTime = 0;
  double originalEndTime = 0;
  double sourceStartTime = 0;
  double sourceEndTime = 0;
  double playbackSpeed = 1;
};

struct VideoProjectState {
  std::string mockupMode = "Device";
  BackgroundSelection selectedBackground = BackgroundSelection::transparent();
  DeviceMockup selectedDevice;
  double devicePadding = 0;
  double deviceShadowRadius = 0;
  double shadowOpacity = 0;
  CodableColor shadowColor;
  ContentAlignment contentAlignment = ContentAlignment::center;
  double grainIntensity = 0;
  double grainSize = 0;
  double halftoneIntensity = 0;
  double halftoneDotSize = 0;
  HalftoneColorMode halftoneColorMode = HalftoneColorMode::black;
  double backgroundBlur = 0;
  BackgroundMode backgroundMode = BackgroundMode::color;
  CodableColor customGradientStart;
  CodableColor customGradientEnd;
  double customGradientAngle = 0;
  CodableColor customFlatColor;
  AspectRatioPreset aspectRatio = AspectRatioPreset::square;
  double trimStart = 0;
  double trimEnd = 0;
  std::vector<VideoProjectZoomEffect> zoomEffects;
  // deletionRanges: always written as [] (this system writes none).
  std::vector<VideoProjectSlice> videoSlices;
  bool showBezel = true;
  bool useClayBezel = false;
  std::optional<std::string> bezelColorID;
  bool useCustomBezelColor = false;
  double bezelHue = 0;
  double bezelSaturation = 0;
  double bezelBrightness = 0;
  bool showTapIndicators = true;
  bool loopEnabled = false;
  std::optional<std::string> customName;
  std::vector<std::string> expandedSections;
  std::optional<UUID> activePresetID;
  bool zoomsOwnedByPreset = false;
};

// schemaVersion 1, minReaderVersion 1, appVersion "tarnwick-mcp", mediaKind "screenshot", empty stacks;
// createdAt = updatedAt = `createdAt` (one clock reading, whole seconds).
struct ScreenshotProjectDocument {
  Date createdAt;
  ScreenshotProjectState state;
  std::optional<AnnotationSidecarEcho> mcpAnnotations;
  std::optional<FramingSidecarEcho> mcpFraming;
};

struct VideoProjectDocument {
  Date createdAt;
  VideoProjectState state;
};

json::Json toJSON(const MCPDevicePlacement& placement);
json::Json toJSON(const ScreenshotProjectState& state);
json::Json toJSON(const VideoProjectState& state);
json::Json toJSON(const VideoProjectZoomEffect& effect);
json::Json toJSON(const VideoProjectSlice& slice);
json::Json toJSON(const ScreenshotProjectDocument& document);
json::Json toJSON(const VideoProjectDocument& document);

// The sidecar bytes. Throws json::EncodingError (a non-finite number, text that is not UTF-8).
std::string encodeProjectDocument(const ScreenshotProjectDocument& document);
std::string encodeProjectDocument(const VideoProjectDocument& document);

// Encodes and writes atomically, replacing a file of that name. Throws the encoder's or file system's error.
void writeProjectSidecar(const std::filesystem::path& path, const ScreenshotProjectDocument& document);
void writeProjectSidecar(const std::filesystem::path& path, const VideoProjectDocument& document);

// The sidecar beside a media file: its last extension replaced by "tarnwickproj".
std::filesystem::path projectSidecarPath(const std::filesystem::path& mediaPath);

// The fixed note returned with a project whose sidecar holds mcpAnnotations.
const std::string& annotationSpaceNote();

}  // namespace tarnwick
