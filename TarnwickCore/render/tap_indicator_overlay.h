#pragma once
// Tap indicators on video frames: a grey dot while the finger is down, then an expanding ring that fades out over
// 0.4 s after the release (or after the tap time when there was no release). Indicators sit inside the screen
// window after the zoom, so they follow it. `indicators` is the pure geometry, `draw` puts it on a frame with cairo.
#include <cairo.h>

#include <vector>

#include "TarnwickCore/model/tap_event.h"
#include "platform/geometry/affine_transform.h"
#include "platform/geometry/geometry.h"

namespace tarnwick::settings {
class UserDefaults;
}

namespace tarnwick::TapIndicatorOverlay {

inline constexpr double visibleDuration = 0.4;   // seconds after the release
inline constexpr double dotRadiusFactor = 0.046;  // of the window width
inline constexpr double ringRadiusFactor = 0.074;
inline constexpr double lineWidthFactor = 0.003;
inline constexpr double grey = 0.55;
inline constexpr double dotOpacity = 0.45;
inline constexpr double fadeStart = 0.6;  // of visibleDuration

// Moves every indicator by these fractions of the window ("TarnwickTapXOffset", "TarnwickTapYOffset"; 0 when
// absent). Read once per renderer.
struct Offsets {
  double x = 0;
  double y = 0;
  static Offsets fromUserDefaults(const settings::UserDefaults& defaults);
};

// One indicator in canvas space (y up).
struct Indicator {
  CGPoint centre;
  double dotRadius = 0;
  double dotOpacity = 0;
  bool hasRing = false;
  double ringRadius = 0;
  double ringOpacity = 0;
  double lineWidth = 0;
};

// The region the indicators of a window may cover: the window grown by 4 + ring radius on every side.
CGRect drawingRect(const CGRect& window);

// Replaces `out` with the indicators of the events active at time `t`, in list order, for the screen window
// `window` (canvas space, after the zoom). False, with `out` empty, when the window is not finite or its drawing
// rect has no whole pixel: then no indicator can be drawn.
bool indicators(const std::vector<TapEvent>& events, double t, const CGRect& window, Offsets offsets,
                std::vector<Indicator>& out);

// Draws the indicators source-over through `canvasToPixel`, clipped to the drawing rect of `window`. The context's
// state is restored afterwards.
void draw(cairo_t* cr, const std::vector<Indicator>& indicators, const CGRect& window,
          const CGAffineTransform& canvasToPixel);

}  // namespace tarnwick::TapIndicatorOverlay
