#pragma once
// A halftone dot screen, as Core Image's dot screen filter makes one: the source's luminance decides the size of
// round black dots on a square grid of cell width `width` (pixels) turned by `angle` about `center`; dark areas
// give large, merging dots, white gives none. `sharpness` 0...1 sets how hard the dot edges are (1: about one pixel
// of anti-aliasing). The result is opaque black and white with the source's size.
#include "platform/geometry/geometry.h"
#include "platform/image/image.h"

namespace tarnwick::image {

Image dotScreen(const Image& source, double width, double angle, double sharpness, CGPoint center);

}  // namespace tarnwick::image
