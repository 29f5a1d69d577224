#pragma once
// A picture laid over a canvas as a background: edges clamped (so a blur does not darken them), blurred by a radius
// in the picture's own pixels, scaled to fill the canvas and centred, then cropped. Rendered straight at a pixel
// size; a picture that ends up much smaller on screen is shrunk before it is blurred, which looks the same and
// costs far less.
#include "platform/geometry/geometry.h"
#include "platform/image/image.h"

namespace tarnwick {

// `canvas` is the canvas size in its own units, `pixelWidth` × `pixelHeight` the size of the result, which maps
// (0, 0, canvas) top-down onto its pixels.
Image fillCanvasWithPicture(const Image& picture, CGSize canvas, double blurRadius, int pixelWidth, int pixelHeight);

}  // namespace tarnwick
