/*
 * Reads presets from JSON and writes them back. A single table of keys and fields drives both
 * directions for the style settings: the reader hands it a function that decodes into each
 * optional, the writer one that encodes those that are set. Reading works inward from the preset
 * to its configurations and on to their colours, points and enums, and an error at any depth
 * rejects the whole preset.
 */
#include "TarnwickCore/model/preset.h"

#include <type_traits>

namespace tarnwick {
namespace {

// Visits the 32 settings in declaration order with their JSON keys; one table serves reading and writing.
template <class Config, class Visitor>
void forEachField(Config& c, Visitor&& visit) {
  // Config is deduced as const when writing and non-const when reading, so both share this list. A
  // setting missing here would be neither read nor written, though operator== would still compare
  // it. Changing a key leaves values stored under the old name unread.
  visit("showBezel", c.showBezel);
  visit("useClayBezel", c.useClayBezel);
  visit("bezelColorID", c.bezelColorID);
  visit("useCustomBezelColor", c.useCustomBezelColor);
  visit("bezelHue", c.bezelHue);
  visit("bezelSaturation", c.bezelSaturation);
  visit("bezelBrightness", c.bezelBrightness);
  visit("backgroundMode", c.backgroundMode);
  visit("backgroundSelection", c.backgroundSelection);
  visit("customGradientStart", c.customGradientStart);
  visit("customGradientEnd", c.customGradientEnd);
  visit("customGradientAngle", c.customGradientAngle);
  visit("customFlatColor", c.customFlatColor);
  visit("backgroundBlur", c.backgroundBlur);
  visit("cropTransparentExportsToDevice", c.cropTransparentExportsToDevice);
  visit("devicePadding", c.devicePadding);
  visit("deviceShadowRadius", c.deviceShadowRadius);
  visit("shadowOpacity", c.shadowOpacity);
  visit("shadowColor", c.shadowColor);
  visit("contentAlignment", c.contentAlignment);
  visit("grainIntensity", c.grainIntensity);
  visit("grainSize", c.grainSize);
  visit("halftoneIntensity", c.halftoneIntensity);
  visit("halftoneDotSize", c.halftoneDotSize);
  visit("halftoneColorMode", c.halftoneColorMode);
  visit("zoomLevel", c.zoomLevel);
  visit("focusX", c.focusX);
  visit("focusY", c.focusY);
  visit("cornerRadius", c.cornerRadius);
  visit("showTapIndicators", c.showTapIndicators);
  visit("videoZoomScale", c.videoZoomScale);
  visit("videoZoomFocus", c.videoZoomFocus);
}

template <class T>
T decodeValue(const Json& value, std::string_view key) {
  // Only the chosen branch is compiled for T; an ordinary if would need T::fromJSON to exist for
  // bool and double too. A setting type that is neither basic nor an enum has to provide that
  // function.
  if constexpr (std::is_same_v<T, bool>) {
    return json::boolValue(value, key);
  } else if constexpr (std::is_same_v<T, double>) {
    return json::numberValue(value, key);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return json::stringValue(value, key);
  } else if constexpr (std::is_enum_v<T>) {
    return enumFromJSON<T>(value, key);
  } else {
    return T::fromJSON(value);
  }
}

template <class T>
Json encodeValue(const T& value) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::string>) {
    return Json(value);
  } else {
    return toJSON(value);
  }
}

Date dateValue(const Json& value, std::string_view key) {
  // Two failures are kept apart: a value that is no string is rejected by stringValue, a string
  // that does not parse by the throw below.
  auto date = iso8601::parse(json::stringValue(value, key));
  if (!date) {
    throw json::DecodingError(json::DecodingError::Kind::dataCorrupted,
                              "The value of \"" + std::string(key) + "\" is not an ISO 8601 date.");
  }
  return *date;
}

// An absent or null date is the current time, read at this member.
Date dateOrNow(const Json& object, std::string_view key) {
  // A member that is present but malformed still throws; the current time stands in only for a
  // missing one.
  const Json* member = json::optionalMember(object, key);
  return member ? dateValue(*member, key) : std::chrono::system_clock::now();
}

}  // namespace

// ---- CodablePoint ----

CodablePoint CodablePoint::fromJSON(const Json& value) {
  json::requireObject(value, "a point");
  return {json::requiredNumber(value, "x"), json::requiredNumber(value, "y")};
}

Json toJSON(const CodablePoint& point) { return Json{{"x", point.x}, {"y", point.y}}; }

// ---- PresetConfig ----

PresetConfig PresetConfig::fromJSON(const Json& value) {
  json::requireObject(value, "a preset configuration");
  PresetConfig config;
  forEachField(config, [&](std::string_view key, auto& field) {
    using T = typename std::remove_reference_t<decltype(field)>::value_type;
    if (const Json* member = json::optionalMember(value, key)) field = decodeValue<T>(*member, key);
  });
  return config;
}

Json toJSON(const PresetConfig& config) {
  // Starting from an object makes a configuration with nothing set come out as {}; a default Json
  // would be null.
  Json j = Json::object();
  forEachField(config, [&](std::string_view key, const auto& field) {
    // Tests whether the optional is set, not its value, so an explicit false or 0 is written.
    if (field) j[std::string(key)] = encodeValue(*field);
  });
  return j;
}

// ---- Preset ----

Preset Preset::fromJSON(const Json& value) {
  json::requireObject(value, "a preset");
  Preset preset;
  preset.id = json::requiredUUID(value, "id");
  preset.name = json::requiredString(value, "name");
  if (const Json* builtIn = json::optionalMember(value, "isBuiltIn")) {
    preset.isBuiltIn = json::boolValue(*builtIn, "isBuiltIn");
  }
  if (const Json* configs = json::optionalMember(value, "ratioConfigs")) {
    json::requireObject(*configs, "ratioConfigs");
    for (const auto& [key, config] : configs->items()) preset.ratioConfigs.emplace(key, PresetConfig::fromJSON(config));
  }
  // Each date falls back on its own: with only createdAt stored, updatedAt becomes the time of
  // reading, not a copy of createdAt.
  preset.createdAt = dateOrNow(value, "createdAt");
  preset.updatedAt = dateOrNow(value, "updatedAt");
  // Unlike the two dates above, a missing lockedAt stays unset and never becomes the current time.
  if (const Json* locked = json::optionalMember(value, "lockedAt")) preset.lockedAt = dateValue(*locked, "lockedAt");
  if (const Json* kind = json::optionalMember(value, "mediaKind")) {
    preset.mediaKind = enumFromJSON<LibraryItemKind>(*kind, "mediaKind");
  }
  return preset;
}

Json toJSON(const Preset& preset) {
  // Created as an object so that a preset without configurations writes {} here, which the reader
  // accepts as an empty map.
  Json configs = Json::object();
  for (const auto& [key, config] : preset.ratioConfigs) configs[key] = toJSON(config);
  Json j{{"id", json::uuidJSON(preset.id)},
         {"name", preset.name},
         {"isBuiltIn", preset.isBuiltIn},
         {"ratioConfigs", std::move(configs)},
         {"createdAt", iso8601::text(preset.createdAt)},
         {"updatedAt", iso8601::text(preset.updatedAt)},
         {"mediaKind", toJSON(preset.mediaKind)}};
  if (preset.lockedAt) j["lockedAt"] = iso8601::text(*preset.lockedAt);
  return j;
}

}  // namespace tarnwick
