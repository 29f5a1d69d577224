#pragma once
// Presets: a named look with one configuration of optional style settings per aspect ratio.
//
// JSON: a PresetConfig is an object holding any subset of its 32 keys (an absent member and a null alike; unset
// fields are left out, never written as null). A Preset is {"id", "name", "isBuiltIn", "ratioConfigs", "createdAt",
// "updatedAt", "lockedAt" (only when set), "mediaKind"}; dates are ISO 8601 internet date-times without fractional
// seconds. Readers throw json::DecodingError on the first member of the wrong form; members they do not know are
// ignored.
#include "TarnwickCore/model/background.h"
#include "TarnwickCore/model/codable_color.h"
#include "TarnwickCore/model/style_enums.h"
#include "platform/geometry/geometry.h"
#include "platform/util/iso8601.h"
#include "platform/util/uuid.h"

#include <map>
#include <optional>
#include <string>

namespace tarnwick {

// A point with the JSON form {"x", "y"} (both required).
struct CodablePoint {
  double x = 0;
  double y = 0;

  CodablePoint() = default;
  CodablePoint(double x, double y) : x(x), y(y) {}
  explicit CodablePoint(CGPoint point) : x(point.x), y(point.y) {}
  CGPoint cg() const { return {x, y}; }

  static CodablePoint fromJSON(const Json& value);
  friend bool operator==(const CodablePoint&, const CodablePoint&) = default;
};

Json toJSON(const CodablePoint& point);

// The style settings of one preset for one aspect ratio. Every field is optional: unset means each reader applies
// its own default. Values are stored as read, without range checks.
struct PresetConfig {
  std::optional<bool> showBezel;
  std::optional<bool> useClayBezel;
  std::optional<std::string> bezelColorID;  // a colour variant id of the device mockup ("black", "silver", ...)
  std::optional<bool> useCustomBezelColor;
  std::optional<double> bezelHue;  // degrees
  std::optional<double> bezelSaturation;
  std::optional<double> bezelBrightness;
  std::optional<BackgroundMode> backgroundMode;
  std::optional<BackgroundSelection> backgroundSelection;
  std::optional<CodableColor> customGradientStart;
  std::optional<CodableColor> customGradientEnd;
  std::optional<double> customGradientAngle;  // degrees
  std::optional<CodableColor> customFlatColor;
  std::optional<double> backgroundBlur;
  std::optional<bool> cropTransparentExportsToDevice;
  std::optional<double> devicePadding;  // fraction of the device's size
  std::optional<double> deviceShadowRadius;
  std::optional<double> shadowOpacity;
  std::optional<CodableColor> shadowColor;
  std::optional<ContentAlignment> contentAlignment;
  std::optional<double> grainIntensity;
  std::optional<double> grainSize;
  std::optional<double> halftoneIntensity;
  std::optional<double> halftoneDotSize;
  std::optional<HalftoneColorMode> halftoneColorMode;
  std::optional<double> zoomLevel;
  std::optional<double> focusX;  // percent, 50 = centre
  std::optional<double> focusY;  // percent, 50 = centre
  std::optional<double> cornerRadius;  // kept and written; no operation reads it
  std::optional<bool> showTapIndicators;
  std::optional<double> videoZoomScale;
  std::optional<CodablePoint> videoZoomFocus;  // fraction, 0.5 = centre

  static PresetConfig fromJSON(const Json& value);

  // Field by field; an unset field equals only an unset field.
  friend bool operator==(const PresetConfig&, const PresetConfig&) = default;
};

Json toJSON(const PresetConfig& config);

struct Preset {
  UUID id;
  std::string name;
  bool isBuiltIn = false;
  // Keyed by the raw value of an AspectRatioPreset ("9:16", "App Store"); other keys are kept as they stand.
  std::map<std::string, PresetConfig> ratioConfigs;
  Date createdAt;
  Date updatedAt;
  std::optional<Date> lockedAt;
  LibraryItemKind mediaKind = LibraryItemKind::video;

  // Requires id and name; a missing isBuiltIn is false, ratioConfigs empty, createdAt and updatedAt the current
  // time (read separately), mediaKind video.
  static Preset fromJSON(const Json& value);

  friend bool operator==(const Preset&, const Preset&) = default;
};

Json toJSON(const Preset& preset);

}  // namespace tarnwick
