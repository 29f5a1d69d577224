#include "TarnwickCore/video/screen_change_locator.h"

#include "platform/video/video_frame_sampler.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

namespace tarnwick {

namespace {

// Small grey thumbnails are enough to tell two screens apart and keep a few hundred of them cheap.
constexpr int kThumbnailSide = 128;
// Finer than any recorder's frame interval, so every frame in the window is looked at.
constexpr double kScanStep = 1.0 / 240;
// Mean grey differences (0...255) between two frames: below the first, the window shows one screen throughout;
// below the second, or below a share of the window's largest change, a step is noise (a spinner, the encoder).
constexpr double kSameScreen = 0.25;
constexpr double kNoise = 0.02;
constexpr double kSignificantShare = 0.1;

struct Thumbnail {
  double time;
  std::vector<std::uint8_t> grey;
};

std::vector<std::uint8_t> greyOf(const Image& image) {
  std::vector<std::uint8_t> grey;
  grey.reserve(static_cast<std::size_t>(image.width()) * image.height());
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* p = image.row(y);
    for (int x = 0; x < image.width(); ++x, p += 4) {
      grey.push_back(static_cast<std::uint8_t>((p[0] + 2 * p[1] + p[2]) / 4));
    }
  }
  return grey;
}

double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return static_cast<double>(sum) / static_cast<double>(a.size());
}

}  // namespace

std::optional<double> firstFrameTurningInto(const std::filesystem::path& video, double from, double to) {
  try {
    video::VideoFrameSampler sampler(video);
    if (!sampler.hasVideoTrack()) return std::nullopt;
    sampler.setMaximumSide(kThumbnailSide);
    from = std::max(from, 0.0);
    if (const auto duration = sampler.containerDuration()) to = std::min(to, *duration);
    if (!(to > from)) return std::nullopt;

    std::vector<Thumbnail> frames;
    for (double t = from;; t = std::min(t + kScanStep, to)) {
      const auto frame = sampler.frameNear(t, 0, t < to ? std::optional<double>(t + kScanStep) : std::nullopt);
      if (frames.empty() || frame.time != frames.back().time) frames.push_back({frame.time, greyOf(frame.image)});
      if (t >= to) break;
    }
    if (frames.size() < 2) return std::nullopt;
    // The screen may pass through other states on its way (the cleared field, then a spinner), with changes larger
    // than the one into the result: the answer is the frame after the last change that stands out from the
    // frame-to-frame noise of a still screen or a spinner.
    std::vector<double> steps;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      steps.push_back(meanDifference(frames[i].grey, frames[i + 1].grey));
    }
    const double largest = *std::max_element(steps.begin(), steps.end());
    if (largest < kSameScreen) return std::nullopt;
    const double significant = std::max(kSignificantShare * largest, kNoise);
    std::size_t last = steps.size() - 1;
    while (steps[last] < significant) --last;  // the largest step ends the search at the latest
    return frames[last + 1].time;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tarnwick
