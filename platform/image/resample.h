#pragma once
// Area resampling for downscales: every target pixel averages exactly the source area it covers (a box filter as
// wide as the scale), computed in two separable passes with fixed-point weights on all cores. A still's artwork and
// screenshot are drawn several times smaller than they are; this reads each source pixel about twice, where a
// general filtered warp costs many times more for the same look.
#include "platform/geometry/affine_transform.h"
#include "platform/image/warp.h"

namespace tarnwick::image {

enum class ResampleEdge {
  transparent,  // beyond the source lies nothing: target pixels it only partly covers are partly transparent
  pad,          // the source's edge pixels extend without limit (what lies beyond takes their colour)
};

// Replaces every pixel of `target` with the source drawn through `toTarget` (source pixels to target pixels, y down
// in both). Only transforms that scale each axis by a factor in (0, 1] and translate qualify; false (nothing
// written) for any other, so the caller can fall back to a general warp.
bool resampleArea(PixelsView target, ConstPixelsView source, const CGAffineTransform& toTarget, ResampleEdge edge);

}  // namespace tarnwick::image
