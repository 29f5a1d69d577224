/*
 * Checks a list of zoom cues before it is used, and works out the zoom at a single moment of a
 * timeline. Validation settles the count, then each cue, then the gaps between neighbours, and
 * stops at the first broken rule by throwing. The time lookup does not depend on that: it orders,
 * clamps and skips cues itself, and one template serves both cue types through small overloads
 * that read their ramps.
 */
#include "TarnwickCore/video/video_zoom_cue_policy.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarnwick {

using ZoomCue = VideoStyler::ZoomCue;

namespace {

// Slack in seconds for rounding: after a cue ending at 2 with a 0.4 ramp, the next may start from
// about 2.399.
constexpr double kOverlapAllowance = 0.001;
constexpr double kMinimumCueLength = 0.05;
constexpr double kMinimumVisibleScale = 1.01;

[[noreturn]] void fail(std::string sentence) {
  throw VideoStylerFailure(VideoStylerFailure::Kind::invalidEditPlan, std::move(sentence));
}

std::vector<ZoomCue> sortedByStart(std::vector<ZoomCue> cues) {
  std::stable_sort(cues.begin(), cues.end(),
                   [](const ZoomCue& a, const ZoomCue& b) { return a.startTime < b.startTime; });
  return cues;
}

double smoothstep(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return (3 - 2 * u) * u * u;
}

}  // namespace

std::vector<ZoomCue> VideoZoomCuePolicy::validated(const std::vector<ZoomCue>& cues) {
  if (cues.size() > maximumCueCount) {
    fail("zoom_cues supports at most " + std::to_string(maximumCueCount) + " zooms per video.");
  }
  // Runs before the sort so the index in a message is the caller's own, and so no NaN start time
  // reaches the sort's comparison, which needs a strict order.
  for (std::size_t i = 0; i < cues.size(); ++i) validatedZoomCue(i, cues[i]);
  auto sorted = sortedByStart(cues);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const auto& previous = sorted[i - 1];
    // Comparing neighbours is enough, since each cue passed here ends after the one before it. The
    // ramp counts in full, not capped at half the cue: a cue from 1 to 2 with ramp 3 holds the
    // next back to about 5.
    if (!(sorted[i].startTime >= previous.endTime + previous.rampDuration - kOverlapAllowance)) {
      fail("zoom_cues overlap: each next zoom must start after the prior zoom's end plus ramp_duration.");
    }
  }
  return sorted;
}

ZoomCue validatedZoomCue(std::size_t index, const ZoomCue& cue) {
  // The bracket stays open because each message closes it in its own way, as in
  // "zoom_cues[2].scale" or "zoom_cues[2] values".
  const std::string prefix = "zoom_cues[" + std::to_string(index);
  for (double value : {cue.startTime, cue.endTime, cue.scale, cue.focusPoint.x, cue.focusPoint.y, cue.rampDuration}) {
    if (!std::isfinite(value)) fail(prefix + "] values must be finite.");
  }
  if (!(cue.startTime >= 0 && cue.endTime > cue.startTime + kMinimumCueLength)) {
    fail(prefix + "] must start at or after 0 and end at least 0.05 seconds later.");
  }
  if (!(cue.scale >= 1.01 && cue.scale <= 4)) fail(prefix + "].scale must be between 1.01 and 4.");
  if (!(cue.focusPoint.x >= 0 && cue.focusPoint.x <= 1 && cue.focusPoint.y >= 0 && cue.focusPoint.y <= 1)) {
    fail(prefix + "] focus coordinates must be normalized values between 0 and 1.");
  }
  if (!(cue.rampDuration >= 0 && cue.rampDuration <= 3)) {
    fail(prefix + "].ramp_duration must be between 0 and 3 seconds.");
  }
  return cue;
}

namespace {

double easeInOf(const ZoomCue& cue) { return cue.rampDuration; }
double easeOutOf(const ZoomCue& cue) { return cue.rampDuration; }
double easeInOf(const RetimedZoomCue& cue) { return cue.easeInDuration; }
double easeOutOf(const RetimedZoomCue& cue) { return cue.easeOutDuration; }

template <class Cue>
std::optional<ZoomState> stateAtTime(const std::vector<Cue>& cues, double t) {
  // Called once per frame with cues that are normally in order already: sort (a copy) only when they are not.
  const auto byStart = [](const Cue& a, const Cue& b) { return a.startTime < b.startTime; };
  std::vector<Cue> sortedCopy;
  if (!std::is_sorted(cues.begin(), cues.end(), byStart)) {
    sortedCopy = cues;
    std::stable_sort(sortedCopy.begin(), sortedCopy.end(), byStart);
  }
  for (const auto& cue : sortedCopy.empty() ? cues : sortedCopy) {
    // A negative or NaN ramp becomes 0, a hard cut. Half the length is the cap so that easing in
    // is over by the cue's middle: a 1 s cue with ramp 0.8 eases for 0.5.
    const auto effective = [&](double ramp) {
      return ramp >= 0 ? std::min(ramp, (cue.endTime - cue.startTime) / 2) : 0.0;
    };
    const double easeIn = effective(easeInOf(cue));
    const double easeOut = effective(easeOutOf(cue));
    const double target = std::max(cue.scale, 1.0);
    if (cue.endTime <= cue.startTime + 0.001 || target <= kMinimumVisibleScale || t < cue.startTime ||
        t > cue.endTime + easeOut) {
      continue;
    }
    // The first cue that covers t alone decides.
    const CGPoint focus{std::clamp(cue.focusPoint.x, 0.0, 1.0), std::clamp(cue.focusPoint.y, 0.0, 1.0)};
    double scale;
    double rampT;
    // A cue that starts within the first millisecond skips its ease-in, so the video opens already
    // zoomed. Otherwise, with start 3, scale 1.8 and ramp 0.4, time 3.2 gives h = 0.5 and scale
    // 1.4.
    if (cue.startTime > 0.001 && easeIn > 0 && t < cue.startTime + easeIn) {
      const double h = smoothstep((t - cue.startTime) / easeIn);
      scale = 1 + (target - 1) * h;
      rampT = h;
    } else if (t <= cue.endTime) {
      scale = target;
      rampT = 1;
    } else {
      // Reached only with t past endTime yet within endTime + easeOut, so easeOut is above zero
      // and can divide.
      const double y = smoothstep((t - cue.endTime) / easeOut);
      scale = target + (1 - target) * y;
      rampT = 1 - y;
    }
    // Returns instead of going on to the next cue, so a later overlapping cue cannot take over at
    // the faint edges of this one.
    if (!(scale > kMinimumVisibleScale)) return std::nullopt;
    return ZoomState(scale, focus, target, rampT, 0);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ZoomState> zoomStateAtTime(const std::vector<ZoomCue>& cues, double t) { return stateAtTime(cues, t); }

std::optional<ZoomState> zoomStateAtTime(const std::vector<RetimedZoomCue>& cues, double t) {
  return stateAtTime(cues, t);
}

}  // namespace tarnwick
