/*
 * Gives zoom modes and timed zoom effects their JSON form, and zoom effects their equality and
 * hash. The mode's text comes from rawValue alone: parsing tries the known modes against it, and
 * the JSON writer and the hash use it too. Equality and hash cover the same fields and have to be
 * changed together.
 */
#include "TarnwickCore/model/zoom_effect.h"

#include "platform/geometry/geometry_json.h"

#include <string>

namespace tarnwick {

using json::Json;

std::string_view rawValue(ZoomMode mode) { return mode == ZoomMode::automatic ? "Auto" : "Manual"; }

// Needs no table of its own, but finds only modes listed in kAllZoomModes. A further mode would
// also need its own text in rawValue, which answers "Manual" for anything but automatic.
std::optional<ZoomMode> zoomModeFromRawValue(std::string_view text) {
  for (ZoomMode mode : kAllZoomModes) {
    if (rawValue(mode) == text) return mode;
  }
  return std::nullopt;
}

Json toJSON(ZoomMode mode) { return std::string(rawValue(mode)); }

bool ZoomEffect::operator==(const ZoomEffect& other) const {
  return id == other.id && startTime == other.startTime && endTime == other.endTime && scale == other.scale &&
         mode == other.mode && focusPoint.x == other.focusPoint.x && focusPoint.y == other.focusPoint.y;
}

ZoomEffect ZoomEffect::fromJSON(const Json& value) {
  json::requireObject(value, "a zoom effect");
  ZoomEffect effect;
  effect.id = json::requiredUUID(value, "id");
  effect.startTime = json::requiredNumber(value, "startTime");
  effect.endTime = json::requiredNumber(value, "endTime");
  effect.scale = json::requiredNumber(value, "scale");
  const std::string modeText = json::requiredString(value, "mode");
  const auto mode = zoomModeFromRawValue(modeText);
  // An unknown mode is an error, not a fallback to automatic; the half-filled local effect is
  // dropped with the throw.
  if (!mode) {
    throw json::DecodingError(json::DecodingError::Kind::dataCorrupted,
                              "The value of \"mode\" is not a zoom mode (\"Auto\" or \"Manual\").");
  }
  effect.mode = *mode;
  effect.focusPoint = pointFromJSON(json::requiredMember(value, "focusPoint"), "focusPoint");
  return effect;
}

Json toJSON(const ZoomEffect& effect) {
  return Json{{"id", json::uuidJSON(effect.id)},     {"startTime", effect.startTime},
              {"endTime", effect.endTime},           {"scale", effect.scale},
              {"mode", toJSON(effect.mode)},         {"focusPoint", toJSON(effect.focusPoint)}};
}

}  // namespace tarnwick

std::size_t std::hash<tarnwick::ZoomEffect>::operator()(const tarnwick::ZoomEffect& effect) const noexcept {
  std::size_t seed = std::hash<tarnwick::UUID>{}(effect.id);
  // Mixes through the running seed, so order counts: swapping the start and end times normally
  // changes the hash.
  auto mix = [&seed](std::size_t value) { seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2); };
  // Adding +0 turns -0 into +0, so equal numbers hash alike.
  auto number = [&](double value) { mix(std::hash<double>{}(value + 0.0)); };
  number(effect.startTime);
  number(effect.endTime);
  number(effect.scale);
  mix(std::hash<std::string_view>{}(tarnwick::rawValue(effect.mode)));
  number(effect.focusPoint.x);
  number(effect.focusPoint.y);
  return seed;
}
