#pragma once
// The small RGBA8 copy of a screenshot (or of a pixel rectangle of it) on which the pixel advisors measure, and the
// unit-square helpers they share. The copy is an area average of the premultiplied pixels, so transparent parts come
// out black, and its cost is one pass over the source pixels whatever the copy's size.
#include "platform/geometry/geometry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

class Image;

namespace measurement {

// Four bytes per pixel (red, green, blue, 0), rows top first, width x 4 bytes per row without gaps.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A source of W x H pixels shrinks to width min(W, maxWidth) and height H / W x width rounded (halves away from
// zero) into 1...maxHeight. Nothing when a side is not positive.
struct RasterSize {
  int width = 0;
  int height = 0;
  bool operator==(const RasterSize&) const = default;
};
std::optional<RasterSize> rasterSize(int sourceWidth, int sourceHeight, int maxWidth, int maxHeight);

// The pixels of `source` (clipped to the image) averaged down to rasterSize(...). Nothing when the clipped source
// is empty.
std::optional<Raster> rasterize(const Image& image, PixelRect source, int maxWidth, int maxHeight);
std::optional<Raster> rasterize(const Image& image, int maxWidth, int maxHeight);

// Only rows firstRow...lastRow of the whole image's raster of `size` (as rasterize gives them, since each raster row
// averages its own source rows), for a measure that needs a band. Nothing for an empty image or rows outside the
// raster.
std::optional<Raster> rasterizeRows(const Image& image, RasterSize size, int firstRow, int lastRow);

// byte / 255.0 for every byte: the same doubles as the division, without dividing per pixel.
inline constexpr std::array<double, 256> unitValue = [] {
  std::array<double, 256> table{};
  for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = i / 255.0;
  return table;
}();

// Core Graphics' rect intersection with the unit square: nothing when the two do not meet (a rect that only
// touches an edge comes back with zero width or height), and nothing for coordinates that are not finite.
std::optional<CGRect> clippedToUnitSquare(const CGRect& rect);

}  // namespace measurement
}  // namespace tarnwick
