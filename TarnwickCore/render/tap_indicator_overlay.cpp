/*
 * Turns tap events into grey dots and expanding rings for one moment in time, then paints them
 * with cairo. The geometry pass works in canvas units and fills a list; the paint pass takes that
 * list with the same window and draws it under a clip. Both take their bounds from drawingRect, so
 * the test for an empty bitmap and the clip agree on the area.
 */
#include "TarnwickCore/render/tap_indicator_overlay.h"

#include <cmath>

#include "platform/image/cairo_canvas.h"
#include "platform/settings/user_defaults.h"

namespace tarnwick::TapIndicatorOverlay {

Offsets Offsets::fromUserDefaults(const settings::UserDefaults& defaults) {
  return {defaults.doubleValue("TarnwickTapXOffset").value_or(0),
          defaults.doubleValue("TarnwickTapYOffset").value_or(0)};
}

// For a window 400 wide the margin is 4 + 0.074 * 400 = 33.6, which makes the rect 467.2 wide and
// the clip in draw 467.
CGRect drawingRect(const CGRect& window) {
  const CGRect r = window.standardized();
  const double grow = 4 + ringRadiusFactor * r.width();
  return {r.minX() - grow, r.minY() - grow, r.width() + 2 * grow, r.height() + 2 * grow};
}

bool indicators(const std::vector<TapEvent>& events, double t, const CGRect& window, Offsets offsets,
                std::vector<Indicator>& out) {
  out.clear();
  if (!std::isfinite(window.origin.x) || !std::isfinite(window.origin.y) || !std::isfinite(window.size.width) ||
      !std::isfinite(window.size.height))
    return false;
  const CGRect area = drawingRect(window);
  // The overlay bitmap is the drawing rect truncated to whole pixels; none without one.
  if (!(std::trunc(area.width()) > 0) || !(std::trunc(area.height()) > 0)) return false;
  const CGRect r = window.standardized();
  const double w = r.width(), h = r.height();
  const double R = ringRadiusFactor * w, r0 = dotRadiusFactor * w;
  const double lineWidth = std::max(lineWidthFactor * w, 1.0);
  for (const TapEvent& event : events) {
    const double end = event.effectiveEndTime();
    // Active from the timestamp, inclusive, until 0.4 s after the effective end, exclusive. The
    // negated form also drops an event whose times are NaN.
    if (!(t >= event.timestamp() && end + visibleDuration > t)) continue;
    Indicator indicator;
    indicator.dotRadius = r0;
    indicator.lineWidth = lineWidth;
    const bool pressed = event.endTimestamp() && *event.endTimestamp() > t;
    double q = 0;
    indicator.dotOpacity = dotOpacity;
    if (!pressed) {
      // At 0.1 s after the end p is 0.25 and e is 0.4375, so the ring is 43.75 % of the way out at
      // opacity 0.253. The dot keeps 0.45 until p reaches 0.6, then falls linearly, to 0.225 at p
      // = 0.8.
      const double p = (t - end) / visibleDuration;
      if (p <= 0) {
        q = 0;
      } else if (p > 1) {
        q = 1;
        indicator.dotOpacity = 0;
      } else if (p < fadeStart) {
        q = p;
      } else {
        q = p;
        indicator.dotOpacity = dotOpacity * (1 - (p - fadeStart) / (1 - fadeStart));
      }
      const double e = 1 - (1 - q) * (1 - q);
      indicator.hasRing = true;
      indicator.ringRadius = r0 + e * (R - r0);
      indicator.ringOpacity = (1 - e) * dotOpacity;
    }
    const CGPoint p = event.position(t);
    // Tap positions are window fractions with y down, hence the 1 - y. A positive x offset moves
    // the dot left, a positive y offset moves it up.
    indicator.centre = {r.minX() + w * (p.x - offsets.x), r.minY() + h * (1 - p.y + offsets.y)};
    if (!std::isfinite(indicator.centre.x) || !std::isfinite(indicator.centre.y)) continue;
    out.push_back(indicator);
  }
  return true;
}

void draw(cairo_t* cr, const std::vector<Indicator>& indicators, const CGRect& window,
          const CGAffineTransform& canvasToPixel) {
  if (indicators.empty()) return;
  const CGRect area = drawingRect(window);
  cairo_save(cr);
  const cairo_matrix_t m = image::toCairo(canvasToPixel);
  cairo_set_matrix(cr, &m);
  cairo_rectangle(cr, area.minX(), area.minY(), std::trunc(area.width()), std::trunc(area.height()));
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (const Indicator& i : indicators) {
    cairo_set_line_width(cr, i.lineWidth);
    if (i.hasRing) {
      cairo_new_path(cr);
      cairo_arc(cr, i.centre.x, i.centre.y, i.ringRadius, 0, 2 * M_PI);
      cairo_set_source_rgba(cr, grey, grey, grey, i.ringOpacity);
      cairo_stroke(cr);
    }
    cairo_new_path(cr);
    cairo_arc(cr, i.centre.x, i.centre.y, i.dotRadius, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, grey, grey, grey, i.dotOpacity);
    cairo_fill_preserve(cr);
    // The path kept by the fill is stroked slightly stronger, 0.495 against 0.45, which gives the
    // dot an edge.
    cairo_set_source_rgba(cr, grey, grey, grey, std::min(1.1 * i.dotOpacity, 1.0));
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

}  // namespace tarnwick::TapIndicatorOverlay
