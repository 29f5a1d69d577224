#pragma once
// Opaque BGRA frames into the planar 4:2:0 form that H.264 carries: BT.709 coefficients, limited range, each chroma
// sample the mean of its 2 x 2 block. Done on the render side, spread over the cores, so that the encoder thread
// only encodes; the bytes never depend on how the rows were split.
#include <cstdint>

#include "platform/image/warp.h"

namespace tarnwick::image {

// Three planes of a 4:2:0 frame of even size: luma at full size, the two chroma planes at half size each way.
struct YUV420View {
  std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr
  int strides[3] = {0, 0, 0};                             // bytes per row of each plane
  int width = 0;
  int height = 0;
};

// Converts `source` (its fourth byte is not read) into `target`. A target larger than the source repeats the
// source's right and bottom edge pixels; an empty source gives black.
void convertToYUV420(ConstPixelsView source, const YUV420View& target);

// The same for the target rows [firstRow, lastRow) alone (firstRow even, lastRow even or the target's height), on
// the calling thread: for a caller that converts each band of a frame while it is still in cache. Nothing for an
// empty source.
void convertRowsToYUV420(ConstPixelsView source, const YUV420View& target, int firstRow, int lastRow);

}  // namespace tarnwick::image
