#pragma once
// Zooming into the app's screen content. ZoomEffect is a timed zoom on a video's timeline (in editable projects and
// the renderer's configuration); ZoomState is the zoom applied to one still or frame. Focus points are
// device-content-normalized. Nothing is validated: an effect may end before it starts or scale below 1.
#include "platform/geometry/geometry.h"
#include "platform/json/decoding.h"
#include "platform/util/uuid.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace tarnwick {

enum class ZoomMode { automatic, manual };  // raw values "Auto", "Manual"

std::string_view rawValue(ZoomMode mode);
// Exact, case-sensitive; no trimming.
std::optional<ZoomMode> zoomModeFromRawValue(std::string_view text);
inline constexpr std::array<ZoomMode, 2> kAllZoomModes{ZoomMode::automatic, ZoomMode::manual};
json::Json toJSON(ZoomMode mode);

struct ZoomEffect {
  UUID id;  // identity; not meant to change after creation
  double startTime = 0;  // seconds on the video's timeline
  double endTime = 0;
  double scale = 1;  // 1 means none
  ZoomMode mode = ZoomMode::automatic;
  CGPoint focusPoint;

  // Every field, numbers by numeric equality: 0 equals -0, and an effect holding NaN equals no effect.
  bool operator==(const ZoomEffect& other) const;

  // All six keys required; throws json::DecodingError (dataCorrupted for an unknown mode).
  static ZoomEffect fromJSON(const json::Json& value);
};
json::Json toJSON(const ZoomEffect& effect);

struct ZoomState {
  double scale = 1;  // magnification now
  CGPoint focusPoint;
  double targetScale = 1.0;  // what the running zoom reaches when fully in
  double rampT = 1.0;        // 0 at the ramp's start, 1 when fully in
  double blurAmount = 0.0;   // zoom blur strength; 0 is none

  ZoomState(double scale, CGPoint focusPoint, double targetScale = 1.0, double rampT = 1.0, double blurAmount = 0.0)
      : scale(scale), focusPoint(focusPoint), targetScale(targetScale), rampT(rampT), blurAmount(blurAmount) {}
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::ZoomEffect> {
  // Consistent with ==: -0 hashes as 0.
  std::size_t operator()(const tarnwick::ZoomEffect& effect) const noexcept;
};
