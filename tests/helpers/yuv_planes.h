#pragma once
// An owned 4:2:0 frame for tests and benchmarks: the three planes in one block, each row padded past its width as
// FFmpeg's buffers are.
#include <cstdint>
#include <vector>

#include "platform/image/yuv_conversion.h"

namespace tarnwick::fixtures {

struct YUV420Planes {
  std::vector<std::uint8_t> bytes;
  image::YUV420View view;

  YUV420Planes(int width, int height, int padding = 16) {
    const int lumaStride = width + padding, chromaStride = width / 2 + padding;
    bytes.assign(static_cast<std::size_t>(lumaStride * height + chromaStride * height), 0xAB);
    view.planes[0] = bytes.data();
    view.planes[1] = bytes.data() + lumaStride * height;
    view.planes[2] = view.planes[1] + chromaStride * height / 2;
    view.strides[0] = lumaStride, view.strides[1] = view.strides[2] = chromaStride;
    view.width = width, view.height = height;
  }
  int y(int x, int row) const { return view.planes[0][row * view.strides[0] + x]; }
  int u(int x, int row) const { return view.planes[1][row * view.strides[1] + x]; }
  int v(int x, int row) const { return view.planes[2][row * view.strides[2] + x]; }
};

}  // namespace tarnwick::fixtures
