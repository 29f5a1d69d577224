#pragma once
// Gaussian blur of a premultiplied image, in place: per axis, the cube of an extended box filter (a box with
// fractional end weights, so the blur varies smoothly with the radius), evaluated exactly by repeated integration:
// three running sums in 64-bit integers and a fixed set of differences, so what lies beyond the edges (nothing, or
// the edge pixels repeated) is accounted for exactly. Radii of a few pixels and more run on a box-averaged reduced
// copy that is enlarged back bilinearly: the blurred result is smooth at that scale, and the work per pixel then
// stays the same or falls as the radius grows. Radii are capped at the image diagonal. Work runs on all cores.
#include <cstdint>
#include <vector>

#include "platform/image/image.h"

namespace tarnwick::image {

// What lies outside the image while blurring: nothing (transparent), or the edge pixels repeated without limit.
enum class BlurEdge { transparent, clamp };

// Scratch space that a caller can keep across calls (a video frame loop) so that blurring allocates nothing once
// the sizes have been seen. Not shared between concurrent calls.
class BlurWorkspace {
 public:
  void reserveThreads(int count) {
    if (perThread_.size() < static_cast<std::size_t>(count)) perThread_.resize(static_cast<std::size_t>(count));
  }
  std::vector<std::uint64_t>& forThread(int thread) { return perThread_.at(static_cast<std::size_t>(thread)); }
  Image& reduced() { return reduced_; }

 private:
  std::vector<std::vector<std::uint64_t>> perThread_;
  Image reduced_;  // the reduced copy of large-radius blurs
};

// `sigmaX` and `sigmaY` are the standard deviations in pixels along each axis; 0 or less (or NaN) leaves that axis.
void gaussianBlur(Image& image, double sigmaX, double sigmaY, BlurEdge edge, BlurWorkspace* workspace = nullptr);
inline void gaussianBlur(Image& image, double sigma, BlurEdge edge, BlurWorkspace* workspace = nullptr) {
  gaussianBlur(image, sigma, sigma, edge, workspace);
}

// How much gaussianBlur reduces an image along an axis before blurring it for this radius (1: not at all).
int blurReduction(double sigma);

// For callers that can draw their picture straight at the reduced size (fx × fy target pixels per pixel of
// `reduced`, with the reduced image covering the target from its top-left): blurs `reduced` in place and enlarges
// it over `target`, which ends up holding the blur of the full-size picture. `sigmaX` and `sigmaY` are in target
// pixels.
void blurReducedInto(Image& reduced, int fx, int fy, double sigmaX, double sigmaY, BlurEdge edge, Image& target,
                     BlurWorkspace* workspace = nullptr);

// Box-averages blocks of fx × fy pixels into one (blocks cut by the right and bottom edges average what they hold).
Image boxReduce(const Image& image, int fx, int fy);

// The largest radius that has an effect on an image of this size.
double maximumBlurSigma(int width, int height);

}  // namespace tarnwick::image
