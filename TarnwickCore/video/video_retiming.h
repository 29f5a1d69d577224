#pragma once
// Moves tap events (with their drag paths) and zoom cues from raw-source seconds onto the output timeline of the
// resolved edit segments, dropping what an edit cut away. Pure functions, run once per render.
#include "TarnwickCore/model/tap_event.h"
#include "TarnwickCore/video/video_edit_model.h"
#include "TarnwickCore/video/video_zoom_cue_policy.h"

#include <optional>
#include <vector>

namespace tarnwick {

// The surviving events in input order: a press inside a cut is dropped; an end inside a cut moves to where
// footage resumes; a drag survives only when it lies wholly in kept footage with no cut between press and sample.
std::vector<TapEvent> retimedTapEvents(const std::vector<TapEvent>& events,
                                       const std::vector<VideoStyler::EditSegment>& segments, double outputDuration);

// The drag path in output time, sorted by time; absent when the tap must be dropped. `tapTimestamp` is the tap's
// source time.
std::optional<std::vector<DragSample>> retimedDragPath(const std::vector<DragSample>& dragPath,
                                                       const std::vector<VideoStyler::EditSegment>& segments,
                                                       double tapTimestamp);

// The surviving cues in output time, in the same order; a cue squeezed to 0.05 output seconds or less is dropped.
// The ease-in is the output length of the ramp's footage from the start, the ease-out that from the end, so a cut or
// speed change after the cue shortens only the ease-out. A cue held to the end of the kept footage keeps its whole
// ramp as an ease-in in output time.
std::vector<RetimedZoomCue> retimedZoomCues(const std::vector<VideoStyler::ZoomCue>& cues,
                                            const std::vector<VideoStyler::EditSegment>& segments,
                                            double outputDuration);

}  // namespace tarnwick
