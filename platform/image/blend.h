#pragma once
// Separable blend modes composited the way Core Image's blend filters and the W3C compositing rules do: the source
// is laid over the backdrop, and where both are present the blend function of their straight colours replaces the
// source colour. Also the dissolve between two images. Both images must have the same size.
#include <cstdint>
#include <functional>

#include "platform/image/image.h"

namespace tarnwick::image {

enum class BlendMode { normal, multiply, screen, softLight };

// backdrop = source blended over backdrop.
void blendOnto(Image& backdrop, const Image& source, BlendMode mode);

// A source made a row at a time: writes row y (the backdrop's width, premultiplied BGRA) into `row`. Called from
// several threads at once, each with its own row.
using RowSource = std::function<void(int y, std::uint8_t* row)>;

// The same blend with a generated source, which never exists as a whole image.
void blendRowsOnto(Image& backdrop, const RowSource& source, BlendMode mode);

// from = from + (to − from) · t per premultiplied channel, t clamped to 0...1.
void dissolve(Image& from, const Image& to, double t);

}  // namespace tarnwick::image
