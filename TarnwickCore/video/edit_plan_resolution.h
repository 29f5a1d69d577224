#pragma once
// Resolution of an edit plan against the source duration into the ordered kept segments, and the time maps
// between source and output seconds.
//
// Every length, touching, covering and order test uses a tolerance of 0.001 s; every speed must be finite and
// within 0.1...16. Failures are VideoStylerFailure invalidEditPlan carrying exactly one validation sentence; the
// first failing check in input order wins. All functions are pure.
#include "TarnwickCore/video/video_edit_model.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr double kEditTolerance = 0.001;
inline constexpr double kMinimumPlaybackSpeed = 0.1;
inline constexpr double kMaximumPlaybackSpeed = 16;

struct ResolvedEdit {
  std::vector<VideoStyler::EditSegment> segments;  // output order
  double outputDuration = 0;                       // sum of the segments' output lengths
};

// The one entry point of the render and the public maps.
ResolvedEdit resolvedEditSegments(const VideoStyler::EditPlan& plan, double sourceDuration);

// Explicit slices: clipped into [0, D], never reordered or merged.
std::vector<VideoStyler::EditSegment> validatedVideoSlices(const std::vector<VideoStyler::EditSegment>& slices,
                                                           double sourceDuration);

std::vector<VideoStyler::EditSegment> segmentsFromTrimsAndRanges(
    std::optional<double> trimStart, std::optional<double> trimEnd,
    const std::vector<VideoStyler::SourceRange>& deleteRanges, const std::vector<VideoStyler::SpeedRange>& speedRanges,
    double playbackSpeed, double sourceDuration);

void requireFiniteIfPresent(std::optional<double> value, std::string_view name);

// Sorted, clipped to [lower, upper], merged; ranges of 0.001 s or less after clipping vanish.
std::vector<VideoStyler::SourceRange> normalizedSourceRanges(const std::vector<VideoStyler::SourceRange>& ranges,
                                                             std::string_view name, double lower, double upper);

// Sorted and clipped to [lower, upper]; never merged; overlap judged after clipping.
std::vector<VideoStyler::SpeedRange> validatedSpeedRanges(const std::vector<VideoStyler::SpeedRange>& ranges,
                                                          double lower, double upper);

// The parts of [lower, upper] that the sorted, merged deletions leave.
std::vector<VideoStyler::SourceRange> keptSourceIntervals(const std::vector<VideoStyler::SourceRange>& deletions,
                                                          double lower, double upper);

std::vector<double> uniqueSortedBoundaries(std::vector<double> points);

// The segments of one kept interval [start, end], split at speed-range borders.
std::vector<VideoStyler::EditSegment> segmentsWithinInterval(const std::vector<VideoStyler::SpeedRange>& speedRanges,
                                                             double start, double end, double playbackSpeed);

// Inverse map, once per output frame: at a border between segments the earlier segment wins. Never throws.
double sourceTimeForOutputTime(const std::vector<VideoStyler::EditSegment>& segments, double outputTime,
                               double outputDuration);

// Where an output frame starting at `outputTime` takes its picture from: a frame shows the stretch after its start,
// so at a border between segments the later segment wins (the earlier segment's end is already the next
// segment's picture, or was cut away). The last segment keeps the very end. Never throws.
struct OutputFramePlacement {
  std::size_t segment = 0;  // index into the segments
  double sourceTime = 0;
};
OutputFramePlacement placeOutputFrame(const std::vector<VideoStyler::EditSegment>& segments, double outputTime,
                                      double outputDuration);

// Whether the source frame after the held one takes the held frame's place in the output frame at `placement`.
// An output frame shows the frame on screen at its source time, however long ago that frame began. The one
// exception is the output frame at a cut, the first of the placed segment (the frame before it, starting at
// `previousOutputTime`, lies in an earlier segment): a held frame that began inside the cut just before that segment
// (deleted footage, never shown yet) gives way, and only to a frame that begins before the next output frame,
// starting at `nextOutputTime`, is due: in the placed segment's source time, and at most that segment's end. Once
// shown, a held frame stays like any other until its successor's time. Never throws.
bool nextFrameReplacesHeld(const std::vector<VideoStyler::EditSegment>& segments, const OutputFramePlacement& placement,
                           double previousOutputTime, double nextOutputTime, double outputDuration,
                           double heldFrameTime, double nextFrameTime);

// The frames of an output `outputDuration` seconds long at `frameRate`: one for each frame start before the end, at
// least one. A start within a microsecond of the end is rounding in the edit's times, not a frame.
std::int64_t outputFrameCount(double outputDuration, double frameRate);

// Forward map with 0.001 s tolerance at segment ends; absent when the source time was cut away.
std::optional<double> outputTimeInSegments(const std::vector<VideoStyler::EditSegment>& segments, double sourceTime);

// Forward map without tolerance that always answers: a cut collapses to where the next kept segment begins.
double clampedOutputTimeInSegments(const std::vector<VideoStyler::EditSegment>& segments, double sourceTime,
                                   double outputDuration);

}  // namespace tarnwick
