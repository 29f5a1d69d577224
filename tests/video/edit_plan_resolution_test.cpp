/*
 * Checks how an edit plan of trims, deletions, speed ranges or explicit slices becomes an ordered
 * list of source segments with an output length, and how times are mapped through that list.
 * resolvedEditSegments comes first: it either throws a VideoStylerFailure carrying one sentence or
 * returns the segments and outputDuration that the time maps take as arguments. The VideoStyler
 * functions take a plan instead and resolve it themselves. Times half a millisecond apart count as
 * touching, and several cases sit just inside or outside that tolerance.
 */
#include "TarnwickCore/video/edit_plan_resolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tarnwick;
using Plan = VideoStyler::EditPlan;
using Segment = VideoStyler::EditSegment;

namespace {

// NaN compares false with everything, so a range check written as "below the minimum or above the
// maximum" would let it through; the cases using it need an explicit finiteness test or a check
// phrased the other way round.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The validation sentence of a plan that must fail, or "" when it resolves.
std::string failureOf(const Plan& plan, double duration) {
  try {
    resolvedEditSegments(plan, duration);
    // No expected sentence is empty, so a plan that wrongly resolves shows up as a mismatch in the
    // caller.
    return "";
  } catch (const VideoStylerFailure& failure) {
    // These are EXPECT and not ASSERT because a fatal assertion returns without a value, which
    // does not compile in a function returning a string.
    EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::invalidEditPlan);
    EXPECT_EQ(failure.code(), "invalid_video_edit_plan");
    EXPECT_EQ(failure.errorDescription(), "Video edit plan is invalid. " + failure.detail());
    return failure.detail();
  }
}

// Sets only the trims and the plan speed. An absent value leaves that end of the source open, and
// nothing is checked here, so the rejection cases can pass NaN or infinity through it.
Plan trims(std::optional<double> start, std::optional<double> end, double speed = 1) {
  Plan plan;
  plan.trimStart = start;
  plan.trimEnd = end;
  plan.playbackSpeed = speed;
  return plan;
}

}  // namespace

TEST(EditPlanResolution, ResolvesWorkedExamples) {
  struct Case {
    const char* name;
    Plan plan;
    double duration;
    std::vector<Segment> segments;
    double outputDuration;
  };
  Plan deletions;
  // The two ranges overlap and act as one cut from 3 to 5, which leaves 3 s + 5 s = 8 s.
  deletions.deleteRanges = {{3, 4}, {3.5, 5}};
  Plan tinyDeletion;
  // Clipped to the source this is 0 to 0.0005, too short to count as a cut, so the source stays
  // whole.
  tinyDeletion.deleteRanges = {{-5, 0.0005}};
  Plan speedRange;
  // Inside 2 to 4 the range's 3x stands in for the plan's 1.5x; the two are not multiplied to
  // 4.5x. The output is 2/1.5 + 2/3 + 2/1.5, about 3.33 s.
  speedRange.playbackSpeed = 1.5;
  speedRange.speedRanges = {{2, 4, 3}};
  Plan touchingSpeeds;
  // An overlap of 0.5 ms is tolerated. The borders 2.9995 and 3 collapse into the earlier one, so
  // no sliver of a segment appears between them.
  touchingSpeeds.speedRanges = {{1, 3, 2}, {2.9995, 5, 4}};
  // The ranges overlap in the source, but the trim at 1.5 removes the second before overlap is
  // judged. The first shrinks to 1 to 1.5 at 2x, giving 1 + 0.25 = 1.25 s. The rejection table has
  // the counterpart, where a trim at 2.5 leaves both ranges and the overlap is refused.
  Plan clippedSpeeds = trims(std::nullopt, 1.5);
  clippedSpeeds.speedRanges = {{1, 3, 2}, {2, 5, 4}};
  Plan slices;
  // Stepping back by 0.5 ms still counts as ascending order, and the second slice keeps its own
  // start of 1.9995 instead of being moved to 2.
  slices.segments = {{0, 2, 1}, {1.9995, 3, 2}};
  Plan slicesIgnoreSpeed;
  // A plan speed of 100 is outside the 0.1x to 16x limits, yet with slices present it is neither
  // applied nor rejected: 2 s of source at 0.5x gives 4 s.
  slicesIgnoreSpeed.playbackSpeed = 100;
  slicesIgnoreSpeed.segments = {{1, 3, 0.5}};
  Plan slicesClipped;
  // Both slices are cut back to the 10 s source, to 0 to 4 and 8 to 10, so the output is 4 + 2/2 =
  // 5 s.
  slicesClipped.segments = {{-2, 4, 1}, {8, 30, 2}};
  Plan unorderedDeletions;
  unorderedDeletions.deleteRanges = {{7, 8}, {1, 2}};

  const std::vector<Case> cases = {
      {"identity", Plan::identity(), 10, {{0, 10, 1}}, 10},
      {"trim and speed", trims(2, 8, 2), 10, {{2, 8, 2}}, 3},
      {"overlapping deletions merge", deletions, 10, {{0, 3, 1}, {5, 10, 1}}, 8},
      {"deletion too short after clipping", tinyDeletion, 10, {{0, 10, 1}}, 10},
      {"speed range replaces plan speed", speedRange, 6, {{0, 2, 1.5}, {2, 4, 3}, {4, 6, 1.5}}, 2 / 1.5 + 2 / 3.0 + 2 / 1.5},
      {"speed ranges touching within tolerance", touchingSpeeds, 6,
       {{0, 1, 1}, {1, 2.9995, 2}, {2.9995, 5, 4}, {5, 6, 1}}, 1 + 1.9995 / 2 + 2.0005 / 4 + 1},
      {"speed range outside trim window dropped", clippedSpeeds, 10, {{0, 1, 1}, {1, 1.5, 2}}, 1.25},
      {"trim end past source clipped", trims(std::nullopt, 50), 10, {{0, 10, 1}}, 10},
      {"slices within tolerance", slices, 10, {{0, 2, 1}, {1.9995, 3, 2}}, 2 + 1.0005 / 2},
      {"slices ignore plan speed", slicesIgnoreSpeed, 10, {{1, 3, 0.5}}, 4},
      {"slices clipped to the source", slicesClipped, 10, {{0, 4, 1}, {8, 10, 2}}, 5},
      {"deletions sorted", unorderedDeletions, 10, {{0, 1, 1}, {2, 7, 1}, {8, 10, 1}}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resolved = resolvedEditSegments(c.plan, c.duration);
    // A fatal check, because the loop below indexes the resolved list by the expected length.
    ASSERT_EQ(resolved.segments.size(), c.segments.size());
    for (size_t i = 0; i < c.segments.size(); ++i) {
      EXPECT_NEAR(resolved.segments[i].sourceStartTime, c.segments[i].sourceStartTime, 1e-12) << i;
      EXPECT_NEAR(resolved.segments[i].sourceEndTime, c.segments[i].sourceEndTime, 1e-12) << i;
      EXPECT_EQ(resolved.segments[i].playbackSpeed, c.segments[i].playbackSpeed) << i;
    }
    EXPECT_NEAR(resolved.outputDuration, c.outputDuration, 1e-12);
  }
}

// Several plans here break two rules at once, which fixes the order of the checks: source
// duration, plan speed, trims, deletions, then speed ranges. Changing that order changes the
// sentence a user sees even though the plan is still refused.
TEST(EditPlanResolution, RejectsWithTheFirstFailingSentence) {
  struct Case {
    const char* name;
    Plan plan;
    double duration;
    std::string sentence;
  };
  // Each of these helpers takes a base plan by value and replaces one list in it, so calls can be
  // nested to build a plan with two kinds of fault.
  auto withDeletes = [](std::vector<VideoStyler::SourceRange> ranges, Plan base = {}) {
    base.deleteRanges = std::move(ranges);
    return base;
  };
  auto withSpeeds = [](std::vector<VideoStyler::SpeedRange> ranges, Plan base = {}) {
    base.speedRanges = std::move(ranges);
    return base;
  };
  auto withSlices = [](std::vector<Segment> slices, Plan base = {}) {
    base.segments = std::move(slices);
    return base;
  };
  const std::string order =
      "video_slices must be in ascending source order; backward seeks are not supported by the headless exporter.";
  // Some sentences follow from clipping. A slice from 12 to 14 has nothing left inside a 10 s
  // source, so it is reported as ending before it starts, and a 0.001 s source fails as an empty
  // trim window although no trim was given. In the last row the second slice is out of order and
  // the third has a bad speed; the order sentence wins because slices are checked one after
  // another.
  const std::vector<Case> cases = {
      {"zero source", trims(9, 4), 0, "Source duration must be finite and greater than 0."},
      {"NaN source", Plan::identity(), kNaN, "Source duration must be finite and greater than 0."},
      {"trim window reversed", trims(9, 4), 10, "trim_end must be greater than trim_start."},
      {"tiny source", Plan::identity(), 0.001, "trim_end must be greater than trim_start."},
      {"plan speed", trims(std::nullopt, std::nullopt, 20), 10, "Playback speeds must be between 0.1x and 16x."},
      {"plan speed NaN", trims(std::nullopt, std::nullopt, kNaN), 10, "Playback speeds must be between 0.1x and 16x."},
      {"speed before trims", trims(kInf, std::nullopt, 0.05), 10, "Playback speeds must be between 0.1x and 16x."},
      {"trim start infinite", trims(kInf, std::nullopt), 10, "trim_start must be finite."},
      {"trim end NaN", trims(std::nullopt, kNaN), 10, "trim_end must be finite."},
      {"deletion start", withDeletes({{kNaN, 2}}), 10, "delete_ranges.start must be finite."},
      {"deletion end", withDeletes({{1, kInf}}), 10, "delete_ranges.end must be finite."},
      {"deletion reversed", withDeletes({{2, 2}}), 10, "delete_ranges entries must end after they start."},
      {"deletion before speed range", withSpeeds({{1, 2, 99}}, withDeletes({{3, 1}})), 10,
       "delete_ranges entries must end after they start."},
      {"deletion covers all", withDeletes({{-1, 20}}, trims(2, 8)), 10,
       "No playable source range remains after trims and deletions."},
      {"speed range speed", withSpeeds({{1, 2, 0.05}}), 10, "Playback speeds must be between 0.1x and 16x."},
      {"speed range start", withSpeeds({{kNaN, 2, 2}}), 10, "speed_ranges.start must be finite."},
      {"speed range end", withSpeeds({{1, kNaN, 2}}), 10, "speed_ranges.end must be finite."},
      {"speed range reversed", withSpeeds({{3, 1, 2}}), 10, "speed_ranges entries must end after they start."},
      {"speed ranges overlap", withSpeeds({{1, 3, 2}, {2.99, 5, 2}}), 10, "speed_ranges must not overlap."},
      {"speed ranges overlap after clipping", withSpeeds({{1, 3, 2}, {2, 5, 3}}, trims(std::nullopt, 2.5)), 10,
       "speed_ranges must not overlap."},
      {"slice speed", withSlices({{0, 2, 17}}), 10, "Playback speeds must be between 0.1x and 16x."},
      {"slice start", withSlices({{kInf, 2, 1}}), 10, "video_slices.source_start must be finite."},
      {"slice end", withSlices({{0, kNaN, 1}}), 10, "video_slices.source_end must be finite."},
      {"slice beyond source", withSlices({{12, 14, 1}}), 10,
       "Each video_slices entry must have source_end greater than source_start."},
      {"slices backwards", withSlices({{0, 2, 1}, {1.5, 3, 1}}), 10, order},
      {"first failing slice wins", withSlices({{0, 2, 1}, {1.5, 3, 1}, {4, 5, 99}}), 10, order},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(c.plan, c.duration), c.sentence) << c.name;
  }
}

TEST(EditPlanResolution, OutputDurationMustBePositiveAndFinite) {
  // Two huge slices at the slowest speed overflow the output timeline.
  Plan plan;
  // The source length is itself finite, so the plan passes the duration check, but 1.7e308 / 0.1
  // exceeds the largest double and becomes infinity. An infinite output gets the same sentence as
  // an empty one.
  plan.segments = {{0, 1.7e308, 0.1}, {1.7e308, 1.79e308, 0.1}};
  EXPECT_EQ(failureOf(plan, 1.79e308), "The edited timeline has no positive output duration.");
}

TEST(EditPlanResolution, HelpersFollowTheirRules) {
  // 1.0005 is within tolerance of 1 and disappears, while 2.002 is 2 ms from 2 and stays a border
  // of its own.
  EXPECT_EQ(uniqueSortedBoundaries({3, 1, 1.0005, 2, 2.002}), (std::vector<double>{1, 2, 2.002, 3}));
  // The arguments are the deletions and the window, the result is what lies between them. The gap
  // from 2 to 2.0005 is too short to keep, so only 0 to 1 and 4 to 9.9995 remain.
  const auto kept = keptSourceIntervals({{1, 2}, {2.0005, 4}, {9.9995, 10}}, 0, 10);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (VideoStyler::SourceRange{0, 1}));
  EXPECT_EQ(kept[1], (VideoStyler::SourceRange{4, 9.9995}));
  EXPECT_NO_THROW(requireFiniteIfPresent(std::nullopt, "x"));
  // Equal starts keep the caller's order; the later, longer range extends the merge.
  const auto merged = normalizedSourceRanges({{2, 3}, {2, 6}, {6.0005, 7}}, "delete_ranges", 0, 10);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0], (VideoStyler::SourceRange{2, 7}));
}

TEST(EditPlanTimeMaps, MapsBetweenSourceAndOutput) {
  // The cut from 3 to 5 takes no output time: source 0 to 3 plays at output 0 to 3, and source 5
  // to 10 at output 3 to 8.
  const std::vector<Segment> segments{{0, 3, 1}, {5, 10, 1}};
  const double outputDuration = 8;
  // A source time that was cut or lies outside the source has no output time, but its clamped form
  // still lands on the nearest usable instant: 4 goes to the cut at 3, and 12 to the end at 8.
  // Source 7 gives 3 + (7 - 5) = 5. Source 3.0005 is within tolerance of the first segment's end
  // and is pinned to exactly 3.
  struct Forward {
    double source;
    std::optional<double> output;
    double clamped;
  };
  const Forward forward[] = {
      {4, std::nullopt, 3}, {5, 3, 3}, {12, std::nullopt, 8}, {-1, std::nullopt, 0},
      {3.0005, 3, 3},       {1.5, 1.5, 1.5}, {7, 5, 5},
  };
  for (const auto& f : forward) {
    EXPECT_EQ(outputTimeInSegments(segments, f.source), f.output) << f.source;
    EXPECT_DOUBLE_EQ(clampedOutputTimeInSegments(segments, f.source, outputDuration), f.clamped) << f.source;
  }
  struct Inverse {
    double output;
    double source;
  };
  // Output 3 belongs to both sides of the cut, and this map answers with the earlier one, even at
  // 3.0005. Times off either end are clamped to 0 or 10.
  const Inverse inverse[] = {{3, 3}, {3.0005, 3}, {3.5, 5.5}, {-2, 0}, {100, 10}, {0, 0}, {8, 10}};
  for (const auto& i : inverse) {
    EXPECT_DOUBLE_EQ(sourceTimeForOutputTime(segments, i.output, outputDuration), i.source) << i.output;
  }
  // With no segments there is nothing to clamp to, so both maps fall back to 0.
  EXPECT_EQ(sourceTimeForOutputTime({}, 1, 0), 0);
  EXPECT_EQ(clampedOutputTimeInSegments({}, 1, 0), 0);

  // An output frame takes its picture from the stretch after its start: at a border the later segment wins, so the
  // earlier segment's end (here 3 s, where the cut begins) never shows; the last segment keeps the very end.
  struct Placement {
    double output;
    std::size_t segment;
    double source;
  };
  // 2.9995 is only 0.5 ms short of the border, so it already goes to the later segment and is
  // pinned to its start at 5. sourceTimeForOutputTime leans the other way around the same border.
  const Placement placements[] = {{0, 0, 0},   {2.5, 0, 2.5}, {2.9995, 1, 5}, {3, 1, 5},
                                  {3.5, 1, 5.5}, {8, 1, 10},    {100, 1, 10},  {-2, 0, 0}};
  for (const auto& p : placements) {
    const OutputFramePlacement placed = placeOutputFrame(segments, p.output, outputDuration);
    EXPECT_EQ(placed.segment, p.segment) << p.output;
    EXPECT_DOUBLE_EQ(placed.sourceTime, p.source) << p.output;
  }
}

TEST(EditPlanTimeMaps, ForwardAndInverseAgreeInsideSegments) {
  Plan plan;
  plan.deleteRanges = {{3, 5}};
  plan.speedRanges = {{6, 8, 2}};
  // This resolves to 0 to 3, 5 to 6, 6 to 8 at 2x and 8 to 10, and the times below fall inside
  // each of them. For 6.5 the output is 3 + 1 + 0.5/2 = 4.25, and the way back is 6 + 0.25 x 2 =
  // 6.5.
  const auto resolved = resolvedEditSegments(plan, 10);
  for (double x : {0.5, 2.9, 5.2, 6.5, 7.9, 9.5}) {
    const auto output = outputTimeInSegments(resolved.segments, x);
    ASSERT_TRUE(output.has_value()) << x;
    EXPECT_NEAR(sourceTimeForOutputTime(resolved.segments, *output, resolved.outputDuration), x, 1e-12) << x;
  }
  // Both sides of a cut meet at one output instant, which maps back to the earlier side.
  EXPECT_EQ(outputTimeInSegments(resolved.segments, 3), outputTimeInSegments(resolved.segments, 5));
  EXPECT_EQ(sourceTimeForOutputTime(resolved.segments, *outputTimeInSegments(resolved.segments, 5),
                                    resolved.outputDuration),
            3);
}

TEST(EditPlanTimeMaps, PublicMapsResolveFirst) {
  // Source 2 to 8 at 2x fills 3 s of output, so source 4 plays at (4 - 2) / 2 = 1. Source 1 was
  // trimmed off: it has no output time, and its clamped time is 0.
  const Plan plan = trims(2, 8, 2);
  EXPECT_EQ(VideoStyler::outputTime(4, plan, 10), 1);
  EXPECT_EQ(VideoStyler::outputTime(1, plan, 10), std::nullopt);
  EXPECT_EQ(VideoStyler::clampedOutputTime(1, plan, 10), 0);
  EXPECT_EQ(VideoStyler::clampedOutputTime(9, plan, 10), 3);
  // A plan or source that cannot be resolved throws; it is not reported as an absent time.
  EXPECT_THROW(VideoStyler::outputTime(1, trims(9, 4), 10), VideoStylerFailure);
  EXPECT_THROW(VideoStyler::clampedOutputTime(1, plan, 0), VideoStylerFailure);
}

TEST(EditPlanTimeMaps, DeletedFootageHeldAtACutGivesWayOnlyToAFrameWithinTheOutputFrame) {
  // Output frames at 30 fps. `held` is the latest source frame at or before the placed source time, `next` the one
  // after it.
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    double output;  // the output frame's start
    double held;
    double next;
    // True needs three things together: the held frame lies in footage cut out between two
    // segments, it was not already on screen in the previous output frame, and the next source
    // frame belongs to the placed segment and falls due before this output frame ends.
    bool replaces;
  };
  const std::vector<Segment> cut{{0, 2, 1}, {4, 6, 1}};
  const std::vector<Segment> sparse{{0, 8, 1}, {11, 20, 1}};
  const std::vector<Segment> twoCuts{{0, 3, 1}, {4, 5, 1}, {6, 10, 1}};
  // One output frame covers 4/30 s, about 133 ms, of source at 4x, so a next frame at 4.1 is in
  // time and one at 4.14 is not. At 0.5x the reach is only about 17 ms.
  const std::vector<Segment> fast{{0, 2, 1}, {4, 6, 4}};
  const std::vector<Segment> slow{{0, 2, 1}, {4, 6, 0.5}};
  // The middle segment lasts 20 ms, less than one output frame, so the limit is its own end at
  // 4.02 and not the next frame's start.
  const std::vector<Segment> shortMiddle{{0, 2, 1}, {4, 4.02, 1}, {6, 8, 1}};
  const std::vector<Segment> shortLast{{0, 2, 1}, {4, 4.02, 1}};
  const std::vector<Segment> trimmed{{2, 6, 1}};
  const std::vector<Segment> sparseCut{{0, 1.5, 1}, {3, 4, 1}};
  const std::vector<Segment> sparseCut4x{{0, 1.5, 1}, {3, 6, 4}};
  const std::vector<Segment> sparseCut16x{{0, 1.5, 1}, {3, 12, 16}};
  const Case cases[] = {
      {"dense, a frame on the border", cut, 2, 4, 4 + 1 / 30.0, false},
      {"dense, the last deleted frame 10 ms before the first kept one", cut, 2, 4.01 - 1 / 30.0, 4.01, true},
      {"dense, a kept frame held across the cut", cut, 2, 1.99, 4.01, false},
      {"dense, after the border", cut, 2 + 1 / 30.0, 4.01, 4.01 + 1 / 30.0, false},
      {"held for seconds across the border", sparse, 8, 10, 15, false},
      {"a kept frame held across two cuts, first border", twoCuts, 3, 2, 9, false},
      {"a kept frame held across two cuts, second border", twoCuts, 4, 2, 9, false},
      {"a deleted frame held across two cuts, first border", twoCuts, 3, 3.5, 9, false},
      {"a deleted frame held across two cuts, second border", twoCuts, 4, 3.5, 6.01, false},
      {"4x after the cut: due 133 ms on", fast, 2, 3.98, 4.1, true},
      {"4x after the cut: past due", fast, 2, 3.98, 4.14, false},
      {"0.5x after the cut: due 17 ms on", slow, 2, 3.98, 4.01, true},
      {"0.5x after the cut: past due", slow, 2, 3.98, 4.02, false},
      {"next output frame in the next segment: due at this one's end", shortMiddle, 2, 3.98, 4.01, true},
      {"next output frame in the next segment: a cut frame", shortMiddle, 2, 3.98, 4.03, false},
      {"next output frame in the next segment: a later segment's frame", shortMiddle, 2, 3.98, 6.005, false},
      {"last segment: due at its end", shortLast, 2, 3.98, 4.01, true},
      {"last segment: past its end", shortLast, 2, 3.98, 4.03, false},
      {"a trim is no cut between segments", trimmed, 0, 1.99, 2.01, false},
      // Frames only at changes: 2 s (deleted) and then 3.05 s. The frame at the cut (3 s) shows the deleted one,
      // which then stays on screen until 3.05 s, even where the next output frame is due after that.
      {"a frame only at changes, at the cut: not due", sparseCut, 1.5, 2, 3.05, false},
      {"a frame only at changes, after the cut: on screen until 3.05 s", sparseCut, 1.5 + 1 / 30.0, 2, 3.05, false},
      {"a frame only at changes, 4x, at the cut: due 133 ms on", sparseCut4x, 1.5, 2, 3.1, true},
      {"a frame only at changes, 4x, at the cut: not due", sparseCut4x, 1.5, 2, 3.2, false},
      {"a frame only at changes, 4x, after the cut: on screen until 3.2 s", sparseCut4x, 1.5 + 1 / 30.0, 2, 3.2,
       false},
      {"a frame only at changes, 16x, at the cut: due 533 ms on", sparseCut16x, 1.5, 2, 3.5, true},
      {"a frame only at changes, 16x, at the cut: not due", sparseCut16x, 1.5, 2, 3.8, false},
      {"a frame only at changes, 16x, after the cut: on screen until 3.8 s", sparseCut16x, 1.5 + 1 / 30.0, 2, 3.8,
       false},
      {"a frame only at changes, 16x, two frames after the cut", sparseCut16x, 1.5 + 2 / 30.0, 2, 4.5, false},
  };
  for (const Case& c : cases) {
    double outputDuration = 0;
    for (const Segment& segment : c.segments) outputDuration += segment.duration();
    const OutputFramePlacement placement = placeOutputFrame(c.segments, c.output, outputDuration);
    // The two middle times are the starts of the neighbouring output frames. The earlier one tells
    // whether the held frame was already showing, the later one how long this output frame lasts.
    EXPECT_EQ(nextFrameReplacesHeld(c.segments, placement, c.output - 1 / 30.0, c.output + 1 / 30.0, outputDuration,
                                    c.held, c.next),
              c.replaces)
        << c.name;
  }
}

// The count is duration times rate, rounded up so that a started frame is kept, with a small
// allowance for rounding error. In floating point 0.4 - 0.1 is slightly over 0.3, and a bare
// round-up would give 10 frames instead of 9. The allowance must stay tiny: 0.7 + 1e-5 at 30 fps
// is 21.0003 frames and has to give 22. Even 1e-9 s yields one frame.
TEST(EditPlanTimeMaps, OutputFrameCountIgnoresRoundingInTheEditsTimes) {
  struct Case {
    double outputDuration;
    double frameRate;
    std::int64_t frames;
  };
  const Case cases[] = {
      {0.7, 30, 21},      {2.7 - 2, 30, 21},  {0.4 - 0.1, 30, 9}, {2.5, 30, 75},
      {0.01, 30, 1},      {1 / 3.0, 30, 10},  {10.0, 60, 600},    {0.7 + 1e-3, 30, 22},
      {0.7 + 1e-5, 30, 22}, {1e-9, 30, 1},    {17, 30, 510},      {102 - 100.02, 10, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outputFrameCount(c.outputDuration, c.frameRate), c.frames) << c.outputDuration << " s at " << c.frameRate;
  }
}
