#include "TarnwickCore/video/video_retiming.h"

#include "TarnwickCore/video/edit_plan_resolution.h"

#include <algorithm>

namespace tarnwick {

using EditSegment = VideoStyler::EditSegment;

namespace {

// Whether the source span [lo, hi] lies in kept footage with no cut inside it.
bool spanSurvives(const std::vector<EditSegment>& segments, double lo, double hi) {
  if (segments.empty()) return false;
  double covered = lo;
  for (const auto& segment : segments) {
    if (segment.sourceEndTime < covered - kEditTolerance) continue;
    if (segment.sourceStartTime > hi + kEditTolerance) break;
    const double start = std::max(lo, segment.sourceStartTime);
    const double end = std::min(hi, segment.sourceEndTime);
    if (end >= start - kEditTolerance) {
      if (start > covered + kEditTolerance) return false;
      covered = std::max(covered, end);
      if (covered >= hi - kEditTolerance) return true;
    }
  }
  return covered >= hi - kEditTolerance;
}

// A cue that ends at or after the last kept source time is still zoomed in on the last frame.
bool holdsToTheEnd(const std::vector<EditSegment>& segments, const VideoStyler::ZoomCue& cue) {
  return !segments.empty() && cue.endTime >= segments.back().sourceEndTime - kEditTolerance;
}

}  // namespace

std::vector<TapEvent> retimedTapEvents(const std::vector<TapEvent>& events, const std::vector<EditSegment>& segments,
                                       double outputDuration) {
  std::vector<TapEvent> out;
  for (const auto& event : events) {
    const auto timestamp = outputTimeInSegments(segments, event.timestamp());
    if (!timestamp) continue;
    std::optional<double> end;
    if (event.endTimestamp()) end = clampedOutputTimeInSegments(segments, *event.endTimestamp(), outputDuration);
    std::optional<std::vector<DragSample>> dragPath;
    if (event.dragPath() && !event.dragPath()->empty()) {
      dragPath = retimedDragPath(*event.dragPath(), segments, event.timestamp());
      if (!dragPath) continue;
    }
    out.emplace_back(event.id(), *timestamp, event.cgPosition(), end, std::move(dragPath));
  }
  return out;
}

std::optional<std::vector<DragSample>> retimedDragPath(const std::vector<DragSample>& dragPath,
                                                       const std::vector<EditSegment>& segments,
                                                       double tapTimestamp) {
  auto samples = dragPath;
  std::stable_sort(samples.begin(), samples.end(),
                   [](const DragSample& a, const DragSample& b) { return a.time < b.time; });
  for (auto& sample : samples) {
    const double lo = std::min(tapTimestamp, sample.time);
    const double hi = std::max(tapTimestamp, sample.time);
    if (hi - lo > kEditTolerance && !spanSurvives(segments, lo, hi)) return std::nullopt;
    const auto time = outputTimeInSegments(segments, sample.time);
    if (!time) return std::nullopt;
    sample.time = *time;
  }
  return samples;
}

std::vector<RetimedZoomCue> retimedZoomCues(const std::vector<VideoStyler::ZoomCue>& cues,
                                            const std::vector<EditSegment>& segments, double outputDuration) {
  std::vector<RetimedZoomCue> out;
  for (const auto& cue : cues) {
    const auto outputTime = [&](double t) { return clampedOutputTimeInSegments(segments, t, outputDuration); };
    const double start = outputTime(cue.startTime);
    const double end = outputTime(cue.endTime);
    if (!(end > start + 0.05)) continue;
    if (holdsToTheEnd(segments, cue)) {
      // No ease-out is ever shown, so the ramp is all ease-in, in output time: mapping it through the (clamped)
      // ramp-out would turn the push-in into a cut. The end is moved out so the half-length cap cannot shorten it.
      const double ramp = std::max(0.0, cue.rampDuration);
      out.push_back({start, std::max(end, start + 2 * ramp), cue.scale, cue.focusPoint, ramp, ramp});
      continue;
    }
    const double easeIn = std::max(0.0, outputTime(cue.startTime + cue.rampDuration) - start);
    const double easeOut = std::max(0.0, outputTime(cue.endTime + cue.rampDuration) - end);
    out.push_back({start, end, cue.scale, cue.focusPoint, easeIn, easeOut});
  }
  return out;
}

}  // namespace tarnwick
