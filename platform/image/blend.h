#pragma once
// Separable blend modes composited the way Core Image's blend filters and the W3C compositing rules do: the source
// is laid over the backdrop, and where both are present the blend function of their straight colours replaces the
// source colour. Also the dissolve between two images. Both images must have the same size.
#include "platform/image/image.h"

namespace tarnwick::image {

enum class BlendMode { normal, multiply, screen, softLight };

// backdrop = source blended over backdrop.
void blendOnto(Image& backdrop, const Image& source, BlendMode mode);

// from = from + (to − from) · t per premultiplied channel, t clamped to 0...1.
void dissolve(Image& from, const Image& to, double t);

}  // namespace tarnwick::image
