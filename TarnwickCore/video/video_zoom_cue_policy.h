#pragma once
// Zoom cues: the rules that accept or reject an agent's list (both the argument parser and the render run them),
// and the zoom timeline that gives the zoom state of one output frame.
//
// A cue eases in from no zoom over its effective ramp r = min(rampDuration, length / 2), holds its scale to
// endTime, then eases out over r; it covers startTime ... endTime + r. Pure functions.
#include "TarnwickCore/model/zoom_effect.h"
#include "TarnwickCore/video/video_edit_model.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace tarnwick {

struct VideoZoomCuePolicy {
  VideoZoomCuePolicy() = delete;

  static constexpr std::size_t maximumCueCount = 24;

  // The cues sorted by start (stable). Throws VideoStylerFailure invalidEditPlan with one sentence: the count
  // first, then each cue in the caller's order, then overlaps in start order.
  static std::vector<VideoStyler::ZoomCue> validated(const std::vector<VideoStyler::ZoomCue>& cues);
};

// The per-cue checks; `index` counts from 0 in the caller's order. Returns the cue unchanged or throws.
VideoStyler::ZoomCue validatedZoomCue(std::size_t index, const VideoStyler::ZoomCue& cue);

// A cue moved onto the output timeline (video_retiming.h). An edit can squeeze or cut the footage under the ease-in
// and under the ease-out differently, so each keeps its own length; both are capped at half the cue like a ramp.
struct RetimedZoomCue {
  double startTime = 0;
  double endTime = 0;
  double scale = 1;
  CGPoint focusPoint;
  double easeInDuration = 0;
  double easeOutDuration = 0;
  bool operator==(const RetimedZoomCue&) const = default;
};

// The zoom of the frame at time t (cues and t on one timeline); absent when no cue covers t or the covering cue's
// scale at t is not above 1.01. Bad cues are skipped, never reported. A ZoomCue eases in and out over its one ramp.
std::optional<ZoomState> zoomStateAtTime(const std::vector<VideoStyler::ZoomCue>& cues, double t);
std::optional<ZoomState> zoomStateAtTime(const std::vector<RetimedZoomCue>& cues, double t);

}  // namespace tarnwick
