#pragma once
// The zoom blur of a zoomed device image, composited over a target: sharp within the clear radius around the focus,
// fully blurred from the feather radius on, a linear ramp between. The blurred copy is made at a fraction of the
// size (a power of two chosen from the radius: box-averaged down, three box passes with clamped edges, sampled back
// bilinearly), which looks the same as a full-size Gaussian at these radii and costs a small part of it. Buffers
// persist across frames, so a frame allocates nothing once sizes have been seen. Not for concurrent use.
#include <cstdint>
#include <vector>

#include "platform/geometry/geometry.h"
#include "platform/image/image.h"

namespace tarnwick {

class ZoomBlurComposer {
 public:
  struct Ramp {
    CGPoint centre;         // target pixels
    double clearRadius = 0;    // canvas units: sharp within
    double featherRadius = 0;  // canvas units: fully blurred from here on
    double pixelsPerUnitX = 1, pixelsPerUnitY = 1;
  };

  // target = mix(sharp, blur(sharp), ramp) over target. `sharp` has the target's size; sigmas are in pixels.
  void composeOver(Image& target, const Image& sharp, double sigmaX, double sigmaY, const Ramp& ramp);

  // The reduction factor for a blur of this size (at least 2, at most 16).
  static int reductionFor(double sigma);

 private:
  void reduce(const Image& sharp, int factor);
  void blurReduced(int radiusX, int radiusY);

  // The blurred copy at 1 / factor of the size, in storage sized once for the smallest factor, so that a blur
  // amount that changes from frame to frame never reallocates it.
  struct Reduced {
    std::vector<std::uint8_t> bytes;
    int width = 0, height = 0, stride = 0;
    std::uint8_t* row(int y) { return bytes.data() + static_cast<std::size_t>(y) * stride; }
  };
  Reduced reduced_;
  std::vector<std::uint8_t> lines_;  // one scratch line per thread for the box passes
};

}  // namespace tarnwick
