/*
 * Draws the highlight dimming and the arrows onto an image of their own, separate from the picture
 * they belong to. render darkens the whole canvas, clears a window for each usable highlight and
 * then draws the arrows, so arrows are neither dimmed nor cut by a window. For an arrow,
 * arrowStroke turns normalized ends into canvas coordinates and decides whether it is long enough,
 * and drawArrow paints the result. Canvas coordinates have y pointing up, and the caller's
 * transform takes them to pixels.
 */
#include "TarnwickCore/render/annotation_overlay.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "platform/image/cairo_canvas.h"

namespace tarnwick::AnnotationOverlay {
namespace {

// Upper limit for the black layer, so that a requested opacity of 1 still lets 5% of the picture
// through.
constexpr double kMaxDimmingOpacity = 0.95;

bool finite(CGPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool finite(const CGRect& r) { return finite(r.origin) && std::isfinite(r.size.width) && std::isfinite(r.size.height); }

// Cairo has cubic curves only, so the end of the last segment is tracked as the start point that
// the quadratic conversion needs.
void addPath(cairo_t* cr, const ArrowOutlinePath& path) {
  CGPoint current;
  for (const ArrowOutlinePath::Element& e : path.elements) {
    switch (e.kind) {
      case ArrowOutlinePath::Kind::moveTo:
        cairo_move_to(cr, e.point.x, e.point.y);
        current = e.point;
        break;
      case ArrowOutlinePath::Kind::lineTo:
        cairo_line_to(cr, e.point.x, e.point.y);
        current = e.point;
        break;
      case ArrowOutlinePath::Kind::quadCurveTo: {
        const auto [c1, c2] = cubicControlPoints(current, e.control, e.point);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, e.point.x, e.point.y);
        current = e.point;
        break;
      }
      case ArrowOutlinePath::Kind::closeSubpath:
        cairo_close_path(cr);
        break;
    }
  }
}

void diagnose(const char* why) { std::fprintf(stderr, "tarnwick-mcp: the annotation overlay is left out: %s\n", why); }

void drawArrow(cairo_t* cr, const ScreenshotArrowAnnotation& arrow, CGSize outputSize) {
  if (!finite(arrow.start) || !finite(arrow.end)) {
    std::fprintf(stderr, "tarnwick-mcp: an arrow whose ends are not finite numbers is left out.\n");
    return;
  }
  const auto stroke = arrowStroke(arrow, outputSize);
  if (!stroke) return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, arrow.color.red, arrow.color.green, arrow.color.blue, arrow.color.alpha);
  cairo_set_line_width(cr, stroke->lineWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // cairo_save does not cover the current path, so leftovers from earlier drawing have to be
  // dropped here.
  cairo_new_path(cr);
  switch (arrow.tipStyle) {
    case ScreenshotArrowTipStyle::filled:
      // Takes the arrow's thickness in points together with the scale. stroke->lineWidth is
      // already in canvas pixels and would be scaled twice.
      addPath(cr, ScreenshotArrowGeometry::filledPath(stroke->start, stroke->end, arrow.thickness,
                                                       CIImageExportRenderer::annotationScaleFactor(outputSize)));
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      cairo_fill(cr);
      break;
    case ScreenshotArrowTipStyle::open:
      cairo_move_to(cr, stroke->start.x, stroke->start.y);
      cairo_line_to(cr, stroke->end.x, stroke->end.y);
      cairo_stroke(cr);
      // The head is one line from barb to tip to barb, so the round join falls on the tip.
      cairo_move_to(cr, stroke->barb1.x, stroke->barb1.y);
      cairo_line_to(cr, stroke->end.x, stroke->end.y);
      cairo_line_to(cr, stroke->barb2.x, stroke->barb2.y);
      cairo_stroke(cr);
      break;
    case ScreenshotArrowTipStyle::none:
      cairo_move_to(cr, stroke->start.x, stroke->start.y);
      cairo_line_to(cr, stroke->end.x, stroke->end.y);
      cairo_stroke(cr);
      break;
  }
  cairo_restore(cr);
}

}  // namespace

// On a 1520 x 3040 canvas the scale is 2. An arrow from (0.5, 0.5) to (0.5, 0.25) runs from (760,
// 1520) to (760, 2280): 760 pixels, or 380 points, pointing up. Length limits and stroke thickness
// are worked out in points, the head size in pixels.
std::optional<ArrowStroke> arrowStroke(const ScreenshotArrowAnnotation& arrow, CGSize outputSize) {
  const double W = outputSize.width, H = outputSize.height;
  const CGPoint S{arrow.start.x * W, (1 - arrow.start.y) * H};
  const CGPoint E{arrow.end.x * W, (1 - arrow.end.y) * H};
  if (!finite(S) || !finite(E)) return std::nullopt;
  const double a = CIImageExportRenderer::annotationScaleFactor(outputSize);
  const double length = std::hypot(E.x - S.x, E.y - S.y);
  const double L = length / a;
  // Written as a negated comparison so that a NaN on either side also rejects the arrow.
  if (!(L >= ScreenshotAnnotationDefaults::minimumArrowRenderLength(arrow.thickness))) return std::nullopt;
  ArrowStroke stroke;
  stroke.start = S;
  stroke.end = E;
  stroke.lineWidth = ScreenshotAnnotationDefaults::renderedArrowThickness(arrow.thickness, L) * a;
  // Keeps the divisor at one or more, so the direction can't become 0/0.
  const double L1 = std::max(length, 1.0);
  const CGPoint u{(E.x - S.x) / L1, (E.y - S.y) / L1};
  const double headLength = ScreenshotAnnotationDefaults::arrowHeadLength(stroke.lineWidth, L1);
  const double headWidth = ScreenshotAnnotationDefaults::arrowHeadWidth(stroke.lineWidth, L1);
  // B lies on the shaft, one head length back from the tip. The barbs sit half a head width to
  // either side of it, along the perpendicular (-u.y, u.x).
  const CGPoint B{E.x - u.x * headLength, E.y - u.y * headLength};
  stroke.barb1 = {B.x - u.y * headWidth / 2, B.y + u.x * headWidth / 2};
  stroke.barb2 = {B.x + u.y * headWidth / 2, B.y - u.x * headWidth / 2};
  return stroke;
}

std::optional<Image> render(const CIImageExportRendererConfig& config, PixelSize pixelSize,
                            const CGAffineTransform& canvasToPixel) {
  if (config.highlightMasks.empty() && config.arrowAnnotations.empty()) return std::nullopt;
  const double W = config.outputSize.width, H = config.outputSize.height;
  if (!std::isfinite(W) || !std::isfinite(H)) {
    diagnose("the canvas size is not a finite number.");
    return std::nullopt;
  }
  // Rounding up lets a canvas side of 0.2 pass as 1, while 0 and negative sides give no overlay.
  if (!(std::ceil(W) > 0) || !(std::ceil(H) > 0) || pixelSize.width <= 0 || pixelSize.height <= 0)
    return std::nullopt;

  Image overlay(pixelSize.width, pixelSize.height);
  {
    // The inner block ends the canvas's life before the image it draws on is returned.
    image::Canvas canvas(overlay);
    cairo_t* cr = canvas.cairo();
    canvas.setTransform(canvasToPixel);
    // With no opacity there is nothing to cut windows into, so the highlights are skipped; arrows
    // are still drawn.
    if (!config.highlightMasks.empty() && config.highlightMaskOpacity > 0) {
      cairo_rectangle(cr, 0, 0, W, H);
      canvas.fillPath({0, 0, 0, std::min(config.highlightMaskOpacity, kMaxDimmingOpacity)});
      const double radius = std::min(W, H) * config.highlightCornerRadius;
      // Clearing ignores the fill colour and makes the covered area transparent again, so
      // overlapping highlights simply join into one window.
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      for (const ScreenshotHighlightMask& mask : config.highlightMasks) {
        const CGRect& r = mask.rect;
        if (!finite(r)) {
          std::fprintf(stderr, "tarnwick-mcp: a highlight whose rect is not finite numbers is left out.\n");
          continue;
        }
        // The rect's origin is its top edge with y down, but the drawing needs the lower edge with
        // y up. For y = 0.2, height 0.3 and H = 1000 the window starts at 500 and reaches 800.
        canvas.fillRoundedRect({r.origin.x * W, (1 - (r.origin.y + r.size.height)) * H, r.size.width * W,
                                r.size.height * H},
                               std::isfinite(radius) ? radius : 0, {0, 0, 0, 1});
      }
      // Without this switch back, the arrows would erase instead of paint.
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    for (const ScreenshotArrowAnnotation& arrow : config.arrowAnnotations) drawArrow(cr, arrow, config.outputSize);
    // A cairo context keeps its first error and ignores later drawing, so one check at the end
    // covers the steps above.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      diagnose(cairo_status_to_string(cairo_status(cr)));
      return std::nullopt;
    }
  }
  return overlay;
}

}  // namespace tarnwick::AnnotationOverlay
