#pragma once
// Small generated pictures for tests: a colourful image with an alpha ramp, and a JPEG encoder, so no binary
// fixture is committed.
#include "platform/image/image.h"

#include <string>

namespace tarnwick::fixtures {

// Straight colour from the coordinates, premultiplied by an alpha that falls from 255 at the left edge to
// `minAlpha` at the right.
Image makePatternImage(int width, int height, int minAlpha = 255);

// Baseline JPEG of the image's colour (alpha ignored); `grey` writes one channel.
std::string encodeJPEG(const Image& image, int quality = 95, bool grey = false);

// Largest difference of any byte between two images of the same size (255 when the sizes differ).
int maxByteDifference(const Image& a, const Image& b);

}  // namespace tarnwick::fixtures
