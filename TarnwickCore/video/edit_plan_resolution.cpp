/*
 * Turns an edit plan into an ordered list of source stretches with playback speeds, and maps times
 * between source and output over that list. resolvedEditSegments takes explicit slices through
 * validatedVideoSlices or, when there are none, combines trims, deletions and speed ranges in
 * segmentsFromTrimsAndRanges. Bad input leaves through fail as an exception. The time maps walk
 * the finished list with a cursor that holds the output time at which the current segment begins,
 * so they need segments in output order.
 */
#include "TarnwickCore/video/edit_plan_resolution.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tarnwick {

using EditSegment = VideoStyler::EditSegment;
using SourceRange = VideoStyler::SourceRange;
using SpeedRange = VideoStyler::SpeedRange;

namespace {

// Callers carry on without an else after a failed check, relying on this never returning.
[[noreturn]] void fail(std::string sentence) {
  throw VideoStylerFailure(VideoStylerFailure::Kind::invalidEditPlan, std::move(sentence));
}

bool speedOutOfBounds(double speed) {
  // Both bounds are allowed. The isfinite test is what catches NaN, for which the two comparisons
  // are false.
  return !std::isfinite(speed) || speed < kMinimumPlaybackSpeed || speed > kMaximumPlaybackSpeed;
}

void requireSpeedInBounds(double speed) {
  if (speedOutOfBounds(speed)) fail("Playback speeds must be between 0.1x and 16x.");
}

}  // namespace

ResolvedEdit resolvedEditSegments(const VideoStyler::EditPlan& plan, double sourceDuration) {
  if (!std::isfinite(sourceDuration) || !(sourceDuration > 0)) {
    fail("Source duration must be finite and greater than 0.");
  }
  ResolvedEdit resolved;
  // A single explicit slice is enough to make the trims, the ranges and the plan-wide speed
  // irrelevant; they are not even validated then.
  if (!plan.segments.empty()) {
    resolved.segments = validatedVideoSlices(plan.segments, sourceDuration);
  } else {
    resolved.segments = segmentsFromTrimsAndRanges(plan.trimStart, plan.trimEnd, plan.deleteRanges, plan.speedRanges,
                                                   plan.playbackSpeed, sourceDuration);
  }
  // Reached, for instance, when the deletions cover everything between the trims.
  if (resolved.segments.empty()) fail("No playable source range remains after trims and deletions.");
  double total = 0;
  for (const auto& segment : resolved.segments) total += segment.duration();
  if (!std::isfinite(total) || !(total > 0)) fail("The edited timeline has no positive output duration.");
  resolved.outputDuration = total;
  return resolved;
}

std::vector<EditSegment> validatedVideoSlices(const std::vector<EditSegment>& slices, double sourceDuration) {
  std::vector<EditSegment> out;
  out.reserve(slices.size());
  // Minus infinity lets the first slice pass the order test wherever it starts.
  double previousEnd = -std::numeric_limits<double>::infinity();
  for (const auto& slice : slices) {
    requireSpeedInBounds(slice.playbackSpeed);
    if (!std::isfinite(slice.sourceStartTime)) fail("video_slices.source_start must be finite.");
    if (!std::isfinite(slice.sourceEndTime)) fail("video_slices.source_end must be finite.");
    // Clamping comes before the length test, so a slice wholly outside the source is an error, not
    // dropped: with a 10 s source, 12..15 becomes 10..10 and fails.
    const double start = std::min(sourceDuration, std::max(slice.sourceStartTime, 0.0));
    const double end = std::min(sourceDuration, std::max(slice.sourceEndTime, 0.0));
    if (!(end > start + kEditTolerance)) {
      fail("Each video_slices entry must have source_end greater than source_start.");
    }
    // Gaps and repeated speeds are fine, but going back is not. After a slice ending at 5, a start
    // of 4.9995 passes within the tolerance and 4.99 fails.
    if (!(start >= previousEnd - kEditTolerance)) {
      fail("video_slices must be in ascending source order; backward seeks are not supported by the headless "
           "exporter.");
    }
    out.push_back({start, end, slice.playbackSpeed});
    previousEnd = end;
  }
  return out;
}

std::vector<EditSegment> segmentsFromTrimsAndRanges(std::optional<double> trimStart, std::optional<double> trimEnd,
                                                    const std::vector<SourceRange>& deleteRanges,
                                                    const std::vector<SpeedRange>& speedRanges, double playbackSpeed,
                                                    double sourceDuration) {
  // Checked first, and even if speed ranges would cover the whole kept source.
  requireSpeedInBounds(playbackSpeed);
  requireFiniteIfPresent(trimStart, "trim_start");
  requireFiniteIfPresent(trimEnd, "trim_end");
  // A missing trim means the source's own edge, and trims beyond the source are pulled in: with a
  // 10 s source, a trim end of 99 counts as 10.
  const double lower = std::min(sourceDuration, std::max(trimStart.value_or(0), 0.0));
  const double upper = std::min(sourceDuration, std::max(trimEnd.value_or(sourceDuration), 0.0));
  if (!(upper > lower + kEditTolerance)) fail("trim_end must be greater than trim_start.");
  const auto deletions = normalizedSourceRanges(deleteRanges, "delete_ranges", lower, upper);
  const auto speeds = validatedSpeedRanges(speedRanges, lower, upper);
  std::vector<EditSegment> segments;
  // Deletions win over speed ranges, since speeds are applied only to what is kept. For 0..10 with
  // 4..6 deleted and 2x on 3..8, the result is 0..3 at playbackSpeed, 3..4 and 6..8 at 2x, then
  // 8..10 at playbackSpeed.
  for (const auto& kept : keptSourceIntervals(deletions, lower, upper)) {
    auto pieces = segmentsWithinInterval(speeds, kept.startTime, kept.endTime, playbackSpeed);
    segments.insert(segments.end(), pieces.begin(), pieces.end());
  }
  return segments;
}

void requireFiniteIfPresent(std::optional<double> value, std::string_view name) {
  if (value && !std::isfinite(*value)) fail(std::string(name) + " must be finite.");
}

std::vector<SourceRange> normalizedSourceRanges(const std::vector<SourceRange>& ranges, std::string_view name,
                                                double lower, double upper) {
  std::vector<SourceRange> kept;
  for (const auto& range : ranges) {
    if (!std::isfinite(range.startTime)) fail(std::string(name) + ".start must be finite.");
    if (!std::isfinite(range.endTime)) fail(std::string(name) + ".end must be finite.");
    // Judged on the values as given, so a reversed entry fails even outside the trims. A
    // well-formed entry outside them is dropped without an error by the length test below.
    if (!(range.endTime > range.startTime)) fail(std::string(name) + " entries must end after they start.");
    const double start = std::max(range.startTime, lower);
    const double end = std::min(range.endTime, upper);
    if (end > start + kEditTolerance) kept.push_back({start, end});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SourceRange& a, const SourceRange& b) { return a.startTime < b.startTime; });
  std::vector<SourceRange> merged;
  for (const auto& range : kept) {
    // Sorting by start means only the last merged range can touch the next: 1..3, 2..5 and
    // 5.0005..6 become 1..6. The max keeps the longer end when one range lies inside another.
    if (!merged.empty() && range.startTime <= merged.back().endTime + kEditTolerance) {
      merged.back().endTime = std::max(merged.back().endTime, range.endTime);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

std::vector<SpeedRange> validatedSpeedRanges(const std::vector<SpeedRange>& ranges, double lower, double upper) {
  std::vector<SpeedRange> kept;
  for (const auto& range : ranges) {
    // Applies to ranges that clipping will drop as well.
    requireSpeedInBounds(range.speed);
    if (!std::isfinite(range.startTime)) fail("speed_ranges.start must be finite.");
    if (!std::isfinite(range.endTime)) fail("speed_ranges.end must be finite.");
    if (!(range.endTime > range.startTime)) fail("speed_ranges entries must end after they start.");
    const double start = std::max(range.startTime, lower);
    const double end = std::min(range.endTime, upper);
    if (end > start + kEditTolerance) kept.push_back({start, end, range.speed});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SpeedRange& a, const SpeedRange& b) { return a.startTime < b.startTime; });
  // Comparing neighbours is enough, because the ranges are sorted by start and longer than the
  // tolerance. 1..3 and 3..5 pass; 1..3 and 2..5 fail.
  for (size_t i = 1; i < kept.size(); ++i) {
    if (kept[i].startTime < kept[i - 1].endTime - kEditTolerance) fail("speed_ranges must not overlap.");
  }
  return kept;
}

std::vector<SourceRange> keptSourceIntervals(const std::vector<SourceRange>& deletions, double lower, double upper) {
  std::vector<SourceRange> kept;
  // The cursor is the end of what has been deleted so far, and gaps no longer than the tolerance
  // vanish. For 0..10 with 2..4 and 6..10 deleted, the loop keeps 0..2 and 4..6, and the test
  // after it adds nothing.
  double cursor = lower;
  for (const auto& deletion : deletions) {
    if (deletion.startTime > cursor + kEditTolerance) kept.push_back({cursor, deletion.startTime});
    cursor = std::max(cursor, deletion.endTime);
  }
  if (upper > cursor + kEditTolerance) kept.push_back({cursor, upper});
  return kept;
}

std::vector<double> uniqueSortedBoundaries(std::vector<double> points) {
  std::sort(points.begin(), points.end());
  std::vector<double> unique;
  for (double point : points) {
    // Measured from the last kept point, not the last one seen: 1, 1.0008 and 1.0016 reduce to 1
    // and 1.0016.
    if (unique.empty() || point - unique.back() > kEditTolerance) unique.push_back(point);
  }
  return unique;
}

std::vector<EditSegment> segmentsWithinInterval(const std::vector<SpeedRange>& speedRanges, double start, double end,
                                                double playbackSpeed) {
  std::vector<double> points{start, end};
  for (const auto& range : speedRanges) {
    const double clippedStart = std::max(range.startTime, start);
    const double clippedEnd = std::min(range.endTime, end);
    if (clippedEnd - clippedStart > kEditTolerance) {
      points.push_back(clippedStart);
      points.push_back(clippedEnd);
    }
  }
  points = uniqueSortedBoundaries(std::move(points));
  std::vector<EditSegment> segments;
  for (size_t i = 1; i < points.size(); ++i) {
    const double low = points[i - 1];
    const double high = points[i];
    if (!(high > low + kEditTolerance)) continue;
    // Near a border, a boundary may have been merged with one up to the tolerance away, so testing
    // an edge could miss the range. The middle tells which range covers the piece.
    const double middle = (low + high) / 2;
    double speed = playbackSpeed;
    for (const auto& range : speedRanges) {
      if (range.startTime <= middle && middle < range.endTime) {
        speed = range.speed;
        break;
      }
    }
    segments.push_back({low, high, speed});
  }
  return segments;
}

double sourceTimeForOutputTime(const std::vector<EditSegment>& segments, double outputTime, double outputDuration) {
  const double t = std::min(outputDuration, std::max(outputTime, 0.0));
  double cursor = 0;
  for (const auto& segment : segments) {
    const double length = segment.duration();
    // The tolerance gives a border to the earlier segment. With 0..4 at 1x and 6..10 at 2x, output
    // 4 maps to source 4, and output 5 to 6 + 2 * 1 = 8.
    if (t <= cursor + length + kEditTolerance) {
      return segment.sourceStartTime + segment.playbackSpeed * std::min(length, std::max(t - cursor, 0.0));
    }
    cursor += length;
  }
  // Reached with segments only if the summed lengths fall short of outputDuration by more than the
  // tolerance.
  return segments.empty() ? 0 : segments.back().sourceEndTime;
}

OutputFramePlacement placeOutputFrame(const std::vector<EditSegment>& segments, double outputTime,
                                      double outputDuration) {
  // The default placement names segment 0, which does not exist here, so callers must not index
  // with it.
  if (segments.empty()) return {};
  const double t = std::min(outputDuration, std::max(outputTime, 0.0));
  double cursor = 0;
  // The last segment is left out of the loop and takes whatever time remains.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    const double length = segments[i].duration();
    // Subtracting the tolerance hands the border to the later segment: with 0..4 and 6..10, output
    // 4 gives segment 1 at source 6, where sourceTimeForOutputTime gives 4. Output 3.9995 lands
    // there too, and the max with 0 stops it from falling before 6.
    if (t < cursor + length - kEditTolerance) {
      return {i, segments[i].sourceStartTime + segments[i].playbackSpeed * std::max(t - cursor, 0.0)};
    }
    cursor += length;
  }
  const EditSegment& last = segments.back();
  return {segments.size() - 1,
          last.sourceStartTime + last.playbackSpeed * std::min(last.duration(), std::max(t - cursor, 0.0))};
}

bool nextFrameReplacesHeld(const std::vector<EditSegment>& segments, const OutputFramePlacement& placement,
                           double previousOutputTime, double nextOutputTime, double outputDuration,
                           double heldFrameTime, double nextFrameTime) {
  const std::size_t index = placement.segment;
  // The first segment has no cut before it.
  if (index == 0 || index >= segments.size()) return false;
  const double cutStart = segments[index - 1].sourceEndTime;
  const double cutEnd = segments[index].sourceStartTime;
  // Segments that touch leave no room between the two limits, so nothing is replaced there.
  if (!(heldFrameTime > cutStart + kEditTolerance && heldFrameTime < cutEnd - kEditTolerance)) return false;
  // Past the frame at the cut, a deleted frame held now was shown there: it is what is on screen.
  if (placeOutputFrame(segments, previousOutputTime, outputDuration).segment == index) return false;
  // A next output frame in a later segment is due where this one's source ends: what lies after is cut away.
  const OutputFramePlacement next = placeOutputFrame(segments, nextOutputTime, outputDuration);
  // Take 0..4 and 6..10 at 1x, with outputs at 3.9, 4.0 and 4.1 and a held frame from 5.95. The
  // output at 4.0 is placed at 6.0 and the next is due at 6.1, so a source frame at 6.05 replaces
  // the held one, while one at 6.12 does not.
  const double due = next.segment == index ? next.sourceTime : segments[index].sourceEndTime;
  return nextFrameTime < due;
}

std::int64_t outputFrameCount(double outputDuration, double frameRate) {
  constexpr double kRoundingTolerance = 1e-6;  // seconds; far below any frame's length
  // 10.0000005 s at 30 frames per second gives 300; without the subtraction, ceil would count a
  // 301st frame.
  const double frames = std::ceil((outputDuration - kRoundingTolerance) * frameRate);
  return frames >= 1 ? static_cast<std::int64_t>(std::min(frames, 9e18)) : 1;  // the clamp keeps the cast defined
}

std::optional<double> outputTimeInSegments(const std::vector<EditSegment>& segments, double sourceTime) {
  double cursor = 0;
  for (const auto& segment : segments) {
    const double s = segment.sourceStartTime;
    const double e = segment.sourceEndTime;
    // The first match returns, so a border shared by two segments belongs to the earlier one.
    if (s - kEditTolerance <= sourceTime && sourceTime <= e + kEditTolerance) {
      // With 0..4 at 1x and 6..10 at 2x, source 8 gives 4 + 2 / 2 = 5. Source 4.0005 is held at 4,
      // and source 5 matches no segment.
      return cursor + std::min(e - s, std::max(sourceTime - s, 0.0)) / segment.playbackSpeed;
    }
    cursor += segment.duration();
  }
  return std::nullopt;
}

double clampedOutputTimeInSegments(const std::vector<EditSegment>& segments, double sourceTime,
                                   double outputDuration) {
  if (segments.empty() || sourceTime <= segments.front().sourceStartTime) return 0;
  double cursor = 0;
  for (const auto& segment : segments) {
    const double s = segment.sourceStartTime;
    const double e = segment.sourceEndTime;
    // Earlier segments all ended before sourceTime, so it lies in the cut before this one, and the
    // cursor is already the output time where this one begins: source 5 between 0..4 and 6..10
    // gives 4 at 1x.
    if (s > sourceTime) return cursor;
    if (sourceTime <= e) return cursor + std::min(e - s, std::max(sourceTime - s, 0.0)) / segment.playbackSpeed;
    cursor += segment.duration();
  }
  // The source time lies after the last kept segment.
  return outputDuration;
}

std::optional<double> VideoStyler::outputTime(double sourceTime, const EditPlan& editPlan, double sourceDuration) {
  // The plan is resolved again on each call, so an invalid plan throws here, while a source time
  // that was cut away only yields nullopt.
  const auto resolved = resolvedEditSegments(editPlan, sourceDuration);
  return outputTimeInSegments(resolved.segments, sourceTime);
}

double VideoStyler::clampedOutputTime(double sourceTime, const EditPlan& editPlan, double sourceDuration) {
  const auto resolved = resolvedEditSegments(editPlan, sourceDuration);
  return clampedOutputTimeInSegments(resolved.segments, sourceTime, resolved.outputDuration);
}

}  // namespace tarnwick
