/*
 * Carries each annotation from content space to canvas space through the renderer's own
 * canvasNormalizedPoint and canvasNormalizedRect, so marks follow the same placement and zoom as
 * the screenshot. Arrows are handled before highlights, and each item is checked first in content
 * space, then in canvas space. A failed check only adds a warning; the item is still appended, so
 * an output index equals its input index and the index quoted in a warning.
 */
#include "TarnwickCore/render/annotation_placement.h"

#include <cmath>

#include "TarnwickCore/render/ci_image_export_renderer.h"

namespace tarnwick::ScreenshotStyler {
namespace {

// Core Graphics' point containment: the unit square, half-open on its far edges.
bool onCanvas(CGPoint p) { return p.x >= 0 && p.x < 1 && p.y >= 0 && p.y < 1; }

// Both edges count as inside, unlike onCanvas: a content coordinate of exactly 1 is the far edge
// and valid. NaN fails each comparison and so is reported as out of range.
bool inUnitRange(CGPoint p) { return p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1; }

// Core Graphics' rect containment in the unit square, edges included.
bool containedInUnitSquare(const CGRect& r) {
  return r.minX() >= 0 && r.minY() >= 0 && r.maxX() <= 1 && r.maxY() <= 1;
}

// Whether the rect and the unit square share at least one point (closed intervals, as the rect intersection).
bool meetsUnitSquare(const CGRect& r) { return r.minX() <= 1 && r.maxX() >= 0 && r.minY() <= 1 && r.maxY() >= 0; }

}  // namespace

CanvasAnnotations mapAnnotationsToCanvas(const std::optional<ContentAnnotations>& annotations,
                                         const CIImageExportRendererConfig& config,
                                         const std::optional<ZoomState>& zoomState) {
  CanvasAnnotations out;
  if (!annotations || annotations->isEmpty()) return out;
  using R = CIImageExportRenderer;
  const double W = config.outputSize.width, H = config.outputSize.height;
  // Canvas lengths are divided by this before they meet a minimum given in unscaled units: on a
  // 1520x1520 canvas it is 2, so an arrow 40 units long counts as 20.
  const double s = R::annotationScaleFactor(config.outputSize);

  int i = 0;
  for (const ScreenshotArrowAnnotation& arrow : annotations->arrows) {
    const std::string index = std::to_string(i);
    if (!inUnitRange(arrow.start))
      out.warnings.push_back("annotations[arrow " + index + "].from is outside 0...1 content coordinates.");
    if (!inUnitRange(arrow.end))
      out.warnings.push_back("annotations[arrow " + index + "].to is outside 0...1 content coordinates.");
    const CGPoint a = R::canvasNormalizedPoint(arrow.start, config, zoomState);
    const CGPoint b = R::canvasNormalizedPoint(arrow.end, config, zoomState);
    // The tip is tested first and the tail only when the tip is on the canvas, so an arrow with
    // both ends outside gets one warning, not two.
    if (!onCanvas(b)) {
      out.warnings.push_back("Arrow " + index +
                             " target lands outside the canvas after composition; the arrow tip is cropped out.");
    } else if (!onCanvas(a)) {
      out.warnings.push_back("Arrow " + index +
                             " tail starts outside the canvas after composition; only part of the arrow is visible.");
    }
    // Each delta is scaled by its own side before the length is taken, since the canvas need not
    // be square: 0.1 is 200 units across a width of 2000 but 100 down a height of 1000.
    const double length = std::hypot((b.x - a.x) * W, (b.y - a.y) * H);
    if (length / s < ScreenshotAnnotationDefaults::minimumArrowCommitLength(arrow.thickness))
      out.warnings.push_back("Arrow " + index +
                             " is shorter than the minimum commit length after composition and may not render.");
    out.arrows.emplace_back(arrow.id, a, b, arrow.color,
                            ScreenshotAnnotationDefaults::clampedArrowThickness(arrow.thickness), arrow.tipStyle);
    ++i;
  }

  int j = 0;
  for (const ScreenshotHighlightMask& highlight : annotations->highlights) {
    const std::string index = std::to_string(j);
    if (!containedInUnitSquare(highlight.rect))
      out.warnings.push_back("annotations[highlight " + index + "].rect extends outside 0...1 content coordinates.");
    const CGRect mapped = R::canvasNormalizedRect(highlight.rect, config, zoomState);
    if (!meetsUnitSquare(mapped))
      out.warnings.push_back("Highlight " + index +
                             " lands entirely outside the canvas after composition; it is cropped out.");
    out.highlights.push_back({highlight.id, mapped});
    ++j;
  }
  return out;
}

}  // namespace tarnwick::ScreenshotStyler
