#pragma once
// The still-image annotations laid over the finished canvas: a black dimming layer with rounded holes around the
// highlights, then the arrows ("Filled" tapered outline, "Open" line with a chevron head, "None" plain line). Drawn
// at canvas positions (callers map annotations through the zoom beforehand); never zoomed.
#include <optional>

#include "TarnwickCore/render/renderer_config.h"
#include "platform/geometry/affine_transform.h"
#include "platform/image/image.h"
#include "platform/image/image_io.h"

namespace tarnwick::AnnotationOverlay {

// The arrow's line, head and stroke in canvas units, or nothing when the arrow is too short to draw.
struct ArrowStroke {
  CGPoint start, end;  // canvas space, y up
  double lineWidth = 0;
  CGPoint barb1, barb2;  // ends of the open head
};
std::optional<ArrowStroke> arrowStroke(const ScreenshotArrowAnnotation& arrow, CGSize outputSize);

// A transparent image of `pixelSize` carrying the overlay of `config`, drawn through `canvasToPixel`; nothing when
// the config has no highlights or arrows, or a canvas side rounds up to 0 or less. When the overlay cannot be
// drawn, one line on stderr says why and nothing is returned.
std::optional<Image> render(const CIImageExportRendererConfig& config, PixelSize pixelSize,
                            const CGAffineTransform& canvasToPixel);

}  // namespace tarnwick::AnnotationOverlay
