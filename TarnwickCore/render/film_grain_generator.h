#pragma once
// Blocky monochrome film grain. The noise of each cell comes from a hash of its column and row with a fixed seed,
// so no noise image is ever allocated, however small the cells: a texture is a description of the cell grid, and
// `blendOnto` paints it straight into the renderer's pixels.
#include <cstdint>
#include <optional>

#include "TarnwickCore/model/style_enums.h"
#include "platform/geometry/affine_transform.h"
#include "platform/geometry/geometry.h"
#include "platform/image/blend.h"
#include "platform/image/image.h"

namespace tarnwick::FilmGrainGenerator {

inline constexpr double defaultGrainScale = 1.25;

// The grid of a rect (canvas space, y up) cut into ⌈w / s⌉ × ⌈h / s⌉ cells, each a little under s × s units.
struct GrainTexture {
  CGRect rect;
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  double cellWidth = 0;
  double cellHeight = 0;

  // The noise of a cell (column from the left, row from the bottom): a grey level and an alpha, each 0...1.
  static double grey(std::int64_t column, std::int64_t row);
  static double alpha(std::int64_t column, std::int64_t row);
};

// Nothing when the rect has no area, a side is not finite or the cell size is not above 0.
std::optional<GrainTexture> grainTexture(const CGRect& rect, double grainScale);

// The canvas rule of the renderer, with identical results.
CGSize canvasSize(CGSize contentSize, double padding, AspectRatioPreset aspectRatio);

// Blends the grain, its alpha multiplied by `opacity`, onto `backdrop` a row at a time (no grain image the size of
// the canvas is made), nearest-neighbour: every pixel takes the cell under its centre, found through the inverse of
// `canvasToPixel`. Cells smaller than a pixel are not point-sampled: the pixel gets noise whose spread shrinks as
// the average of that many cells would.
void blendOnto(const GrainTexture& texture, double opacity, const CGAffineTransform& canvasToPixel, Image& backdrop,
               image::BlendMode mode);

}  // namespace tarnwick::FilmGrainGenerator
