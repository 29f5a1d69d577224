#pragma once
// Affine warps for the video frame loop: a source sampled bilinearly through an affine transform, optionally cut by
// a coverage mask sampled through its own transform, composited source-over onto a target region. One pass, rows
// on all cores, no allocation, 8-bit fixed-point weights (SSE2). Pixel spaces are x right, y down, pixel centres at
// half-integers; premultiplied BGRA throughout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/geometry/affine_transform.h"
#include "platform/image/image.h"
#include "platform/image/mask.h"

namespace tarnwick::image {

// Premultiplied BGRA rows owned elsewhere: a decoded video frame, an encoder's input buffer, an Image.
struct ConstPixelsView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row
};
struct PixelsView {
  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  operator ConstPixelsView() const { return {data, width, height, stride}; }
};
inline PixelsView viewOf(Image& image) { return {image.data(), image.width(), image.height(), image.stride()}; }
inline ConstPixelsView viewOf(const Image& image) {
  return {image.data(), image.width(), image.height(), image.stride()};
}

// Rows [first, last) of a view, clipped to it.
inline PixelsView rowsOf(PixelsView view, int first, int last) {
  first = std::clamp(first, 0, view.height), last = std::clamp(last, first, view.height);
  return {view.data + static_cast<std::ptrdiff_t>(first) * view.stride, view.width, last - first, view.stride};
}
inline ConstPixelsView rowsOf(ConstPixelsView view, int first, int last) {
  first = std::clamp(first, 0, view.height), last = std::clamp(last, first, view.height);
  return {view.data + static_cast<std::ptrdiff_t>(first) * view.stride, view.width, last - first, view.stride};
}

// Whole pixels [x0, x1) × [y0, y1).
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  bool operator==(const PixelRect&) const = default;
};
// The pixels a rect touches, clipped to [0, width) × [0, height); empty for a rect that is not finite.
PixelRect coveringPixels(const CGRect& rect, int width, int height);

struct WarpSource {
  ConstPixelsView pixels;
  CGAffineTransform toTarget;  // must be invertible; one that is not leaves the target unchanged
  enum class Edge { transparent, pad } edge = Edge::transparent;  // what lies beyond the source's edges
  bool opaque = false;  // read every alpha as 255 (decoded video, whose fourth byte carries nothing)
};

// A coverage mask (0 beyond its edges) and the transform that carries its pixels onto the target's. `multiply`
// scales the source by the coverage; `knockout` draws the source only where the coverage is below 255 (for a layer
// that an opaque layer drawn later covers wherever the coverage is full).
struct WarpMask {
  const Mask* mask = nullptr;
  CGAffineTransform toTarget;
  enum class Mode { multiply, knockout } mode = Mode::multiply;
  // Optional, per mask row: the run [start, end) of columns whose coverage is 255 (see fullCoverageRuns). With a
  // transform that keeps rows as rows, the warp then skips sampling the mask inside the run.
  const std::vector<std::int32_t>* fullRunStart = nullptr;
  const std::vector<std::int32_t>* fullRunEnd = nullptr;
};

// For each row of a mask, the one run of columns at 255 (empty, start = end = 0, when the row has none or more
// than one).
void fullCoverageRuns(const Mask& mask, std::vector<std::int32_t>& start, std::vector<std::int32_t>& end);

// The columns [first, second) of target row `y` at which warpOver over a region spanning [x0, x1) reads the mask as
// fully covering at every sample, one column in from each end; empty when the mask has no runs there. Opaque
// content drawn through this mask replaces those pixels whatever lay under them.
std::pair<int, int> fullyCoveredColumns(const WarpMask& mask, int y, int x0, int x1);

// target = (source · mask) over target, for the target pixels in `region` (clipped to the target).
void warpOver(PixelsView target, PixelRect region, const WarpSource& source, const WarpMask& mask = {});

// Row-parallel copy of the overlapping rows and columns of two views.
void copyPixels(PixelsView target, ConstPixelsView source);

}  // namespace tarnwick::image
