/*
 * Checks how taps and zoom cues placed in recording time are carried over to the output time of an
 * edited video. A segment of start, end and speed lasts (end - start) / speed in the output, and
 * the segments follow one another there, so a kept moment maps to the length of what comes before
 * it plus its own scaled offset. The tests feed segments and their total output duration to the
 * two retiming functions; the later ones pass the retimed cues on to zoomStateAtTime to see which
 * zoom a frame gets.
 */
#include "TarnwickCore/video/video_retiming.h"

#include "TarnwickCore/video/edit_plan_resolution.h"
#include "TarnwickCore/video/video_zoom_cue_policy.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tarnwick;
using Segment = VideoStyler::EditSegment;
using Cue = VideoStyler::ZoomCue;
using Retimed = RetimedZoomCue;

namespace {

TapEvent tap(double timestamp, std::optional<double> end = std::nullopt,
             std::optional<std::vector<DragSample>> drag = std::nullopt) {
  return TapEvent(UUID::random(), timestamp, {0.25, 0.75}, end, std::move(drag));
}

DragSample sample(double time) { return {time, {0.5, 0.5}}; }

// Segments (0, 3) and (5, 10) at speed 1: the stretch 3...5 is deleted; output duration 8.
const std::vector<Segment> kCut{{0, 3, 1}, {5, 10, 1}};

}  // namespace

TEST(VideoRetiming, IdentityPlanKeepsEverything) {
  const auto resolved = resolvedEditSegments(VideoStyler::EditPlan::identity(), 10);
  const std::vector<TapEvent> events{tap(1, 1.5), tap(2, std::nullopt, std::vector{sample(2.5), sample(2.2)})};
  const auto retimed = retimedTapEvents(events, resolved.segments, resolved.outputDuration);
  ASSERT_EQ(retimed.size(), 2u);
  EXPECT_EQ(retimed[0].timestamp(), 1);
  EXPECT_EQ(retimed[0].endTimestamp(), 1.5);
  EXPECT_EQ(retimed[0].id(), events[0].id());
  EXPECT_EQ(retimed[0].position(), events[0].position());
  ASSERT_TRUE(retimed[1].dragPath().has_value());
  EXPECT_EQ(*retimed[1].dragPath(), (std::vector{sample(2.2), sample(2.5)}));  // sorted by time
  // A cue carries one ramp length, while a retimed cue has two, for easing in and for easing out;
  // with no edits both stay 0.5.
  const std::vector<Cue> cues{{1, 3, 2, {0.5, 0.5}, 0.5}};
  EXPECT_EQ(retimedZoomCues(cues, resolved.segments, resolved.outputDuration),
            (std::vector<Retimed>{{1, 3, 2, {0.5, 0.5}, 0.5, 0.5}}));
}

TEST(VideoRetiming, TapsMoveOrDropWithTheCut) {
  struct Case {
    const char* name;
    TapEvent event;
    std::vector<Segment> segments;
    std::optional<double> timestamp;  // absent: dropped
    std::optional<double> end;
    std::optional<std::vector<double>> dragTimes;
  };
  // With kCut a tap at 6 lands at 3 + (6 - 5) = 4, and an end time of 4, inside the deletion, is
  // pulled back to 3. A tap 0.0005 s past a segment's end still counts as on it. A drag is kept
  // whole or dropped whole: samples at 2.5 and 6 lie on both sides of the cut, so the tap goes
  // too. Segments that touch do not break a drag: a sample at 4 in the second one gives 2 + (4 -
  // 2) / 2 = 3.
  const std::vector<Case> cases = {
      {"inside the cut", tap(4), kCut, std::nullopt, std::nullopt, std::nullopt},
      {"just after a segment end", tap(3.0005), kCut, 3, std::nullopt, std::nullopt},
      {"after the cut", tap(6), kCut, 4, std::nullopt, std::nullopt},
      {"speed 2", tap(4), {{0, 10, 2}}, 2, std::nullopt, std::nullopt},
      {"no end time", tap(1), kCut, 1, std::nullopt, std::nullopt},
      {"end inside the cut", tap(2, 4), kCut, 2, 3, std::nullopt},
      {"no segments", tap(1), {}, std::nullopt, std::nullopt, std::nullopt},
      {"drag straddles the cut", tap(2, std::nullopt, std::vector{sample(2.5), sample(6)}), kCut, std::nullopt,
       std::nullopt, std::nullopt},
      {"drag within kept footage", tap(5.5, std::nullopt, std::vector{sample(7), sample(6)}), kCut, 3.5,
       std::nullopt, std::vector<double>{4, 5}},
      {"drag sample before the press", tap(6, std::nullopt, std::vector{sample(5.5)}), kCut, 4, std::nullopt,
       std::vector<double>{3.5}},
      {"drag sample in the cut", tap(2.9, std::nullopt, std::vector{sample(4)}), kCut, std::nullopt, std::nullopt,
       std::nullopt},
      {"empty drag becomes absent", tap(1, std::nullopt, std::vector<DragSample>{}), kCut, 1, std::nullopt,
       std::nullopt},
      {"drag across touching segments", tap(1, std::nullopt, std::vector{sample(4)}), {{0, 2, 1}, {2, 5, 2}}, 1,
       std::nullopt, std::vector<double>{3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double outputDuration = 0;
    // The segments' own durations add up to the output length: 3 + 5 = 8 for kCut, 0 for the empty
    // list.
    for (const auto& s : c.segments) outputDuration += s.duration();
    const auto retimed = retimedTapEvents({c.event}, c.segments, outputDuration);
    ASSERT_EQ(retimed.size(), c.timestamp ? 1u : 0u);
    if (retimed.empty()) continue;
    EXPECT_DOUBLE_EQ(retimed[0].timestamp(), *c.timestamp);
    EXPECT_EQ(retimed[0].endTimestamp(), c.end);
    ASSERT_EQ(retimed[0].dragPath().has_value(), c.dragTimes.has_value());
    if (!c.dragTimes) continue;
    std::vector<double> times;
    for (const auto& s : *retimed[0].dragPath()) times.push_back(s.time);
    // The order counts as well: samples given at 7 and 6 must come back as 4 and 5.
    EXPECT_EQ(times, *c.dragTimes);
  }
}

TEST(VideoRetiming, ZoomCuesFollowTheCut) {
  struct Case {
    const char* name;
    Cue cue;
    std::optional<Retimed> retimed;
  };
  // The ramps are mapped through the cut too. The pull-out from 2.8 would run to 3.45, but the
  // footage stops at 3, which leaves 0.2. Of the push-in from 4.8 to 5.3 the part after 5 is kept,
  // so 0.3. In the last case the pull-out from 9.8 meets the end of the recording at 10, so again
  // 0.2. The cue from 2.96 to 4 keeps 0.04 s of footage and is dropped.
  const std::vector<Case> cases = {
      {"inside the deletion", {3.2, 4.8, 2, {0.5, 0.5}, 0.5}, std::nullopt},
      {"squeezed to 0.05 s", {2.96, 4, 2, {0.5, 0.5}, 0.1}, std::nullopt},
      {"ramp reaches into the cut", {1, 2.8, 2, {0.2, 0.8}, 0.65}, Retimed{1, 2.8, 2, {0.2, 0.8}, 0.65, 0.2}},
      // Footage resumes after the push-in's source: the kept frames were already at full depth.
      {"starts in the cut", {4, 7, 2, {0.5, 0.5}, 0.5}, Retimed{3, 5, 2, {0.5, 0.5}, 0, 0.5}},
      {"push-in reaches past the cut", {4.8, 7, 2, {0.5, 0.5}, 0.5}, Retimed{3, 5, 2, {0.5, 0.5}, 0.3, 0.5}},
      {"ramp past the end of the video", {8, 9.8, 2, {0.5, 0.5}, 1}, Retimed{6, 7.8, 2, {0.5, 0.5}, 1, 0.2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto retimed = retimedZoomCues({c.cue}, kCut, 8);
    ASSERT_EQ(retimed.size(), c.retimed ? 1u : 0u);
    if (!c.retimed) continue;
    EXPECT_NEAR(retimed[0].startTime, c.retimed->startTime, 1e-12);
    EXPECT_NEAR(retimed[0].endTime, c.retimed->endTime, 1e-12);
    EXPECT_NEAR(retimed[0].easeInDuration, c.retimed->easeInDuration, 1e-12);
    EXPECT_NEAR(retimed[0].easeOutDuration, c.retimed->easeOutDuration, 1e-12);
    EXPECT_EQ(retimed[0].scale, c.retimed->scale);
    EXPECT_EQ(retimed[0].focusPoint, c.retimed->focusPoint);
  }
}

// The push-in is measured from the cue's start and the pull-out from its end, each through the edit: a cut or speed
// change after the cue used to shorten the push-in along with the pull-out (a 0.65 s ramp came out as 0.2 s).
TEST(VideoRetiming, EaseInAndEaseOutAreMeasuredFromTheirOwnEnds) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;  // of a 10 s recording
    Cue cue;
    double start;
    double end;
    double easeIn;
    double easeOut;
  };
  const Cue cue{2, 5.5, 2, {0.5, 0.3}, 0.65};
  const Cue fromZero{0, 3.5, 2, {0.5, 0.3}, 0.65};
  // With 5.7 to 6.5 removed, the pull-out from 5.5 to 6.15 keeps 0.2 s; at 4x it lasts 0.65 / 4 =
  // 0.1625 s. A cue that ends inside the cut from 5 to 6 ends at 5, and of its pull-out the part
  // from 6 to 6.15 is left, 0.15 s. Inside the 4x range the cue runs from 1 + 1 / 4 = 1.25 to 1 +
  // 4.5 / 4 = 2.125.
  const std::vector<Case> cases = {
      {"no edit", {{0, 10, 1}}, cue, 2, 5.5, 0.65, 0.65},
      {"a cut after the end", {{0, 5.7, 1}, {6.5, 10, 1}}, cue, 2, 5.5, 0.65, 0.2},
      {"4x after the end", {{0, 5.5, 1}, {5.5, 10, 4}}, cue, 2, 5.5, 0.65, 0.1625},
      {"ending inside a cut", {{0, 5, 1}, {6, 10, 1}}, cue, 2, 5, 0.65, 0.15},
      {"inside a 4x range", {{0, 1, 1}, {1, 10, 4}}, cue, 1.25, 2.125, 0.1625, 0.1625},
      {"starting at 0, cut after the end", {{0, 3.7, 1}, {4.5, 10, 1}}, fromZero, 0, 3.5, 0.65, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double outputDuration = 0;
    for (const auto& s : c.segments) outputDuration += s.duration();
    const auto retimed = retimedZoomCues({c.cue}, c.segments, outputDuration);
    ASSERT_EQ(retimed.size(), 1u);
    const Retimed& r = retimed[0];
    EXPECT_NEAR(r.startTime, c.start, 1e-12);
    EXPECT_NEAR(r.endTime, c.end, 1e-12);
    EXPECT_NEAR(r.easeInDuration, c.easeIn, 1e-12);
    EXPECT_NEAR(r.easeOutDuration, c.easeOut, 1e-12);

    // The frames follow: halfway through each ease the zoom is halfway (smoothstep(0.5) = 0.5), full at the end
    // of the ease-in; a cue at the very start is at full depth from its first frame.
    if (c.start > 0.001) {
      const auto halfIn = zoomStateAtTime(retimed, c.start + c.easeIn / 2);
      ASSERT_TRUE(halfIn);
      EXPECT_NEAR(halfIn->scale, 1.5, 1e-9);
    } else {
      const auto first = zoomStateAtTime(retimed, 0);
      ASSERT_TRUE(first);
      EXPECT_EQ(first->scale, 2);
    }
    const auto fullIn = zoomStateAtTime(retimed, c.start + c.easeIn);
    ASSERT_TRUE(fullIn);
    EXPECT_NEAR(fullIn->scale, 2, 1e-9);
    // The pull-out starts at the cue's end and runs after it, so the zoom outlives endTime by
    // easeOutDuration and then has no state at all.
    const auto halfOut = zoomStateAtTime(retimed, c.end + c.easeOut / 2);
    ASSERT_TRUE(halfOut);
    EXPECT_NEAR(halfOut->scale, 1.5, 1e-9);
    EXPECT_FALSE(zoomStateAtTime(retimed, c.end + c.easeOut + 0.001));
  }
}

// A cue held past the end (the demo's push-in) eases in over its whole ramp in output time, also where the footage
// under it runs fast; before, the ramp mapped through the end of the video came out as 0 and the push-in was a cut.
TEST(VideoRetiming, ACueHeldToTheEndEasesInOverItsWholeRamp) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    double cueStart;
    double outputStart;
  };
  // The starts map as usual, 6 to 5 + (6 - 5) / 4 = 5.25 at 4x, but the ramp is not scaled with
  // them: it stays 1.15 s.
  const std::vector<Case> cases = {
      {"after a deletion", kCut, 6, 4},
      {"at 4x", {{0, 5, 1}, {5, 10, 4}}, 6, 5.25},
      {"with a short tail", {{0, 5, 1}, {5, 6.2, 1}}, 5.5, 5.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double outputDuration = 0;
    for (const auto& s : c.segments) outputDuration += s.duration();
    // An end of a million seconds lies far beyond the footage, which is how a cue is held to the
    // end here.
    const auto retimed = retimedZoomCues({{c.cueStart, 1'000'000, 2, {0.5, 0.3}, 1.15}}, c.segments, outputDuration);
    ASSERT_EQ(retimed.size(), 1u);
    EXPECT_NEAR(retimed[0].startTime, c.outputStart, 1e-12);
    EXPECT_NEAR(retimed[0].easeInDuration, 1.15, 1e-12);
    EXPECT_NEAR(retimed[0].easeOutDuration, 1.15, 1e-12);
    // At its very start the push-in has no depth yet, and that is reported as no state.
    EXPECT_FALSE(zoomStateAtTime(retimed, c.outputStart));
    const auto halfway = zoomStateAtTime(retimed, c.outputStart + 0.575);
    ASSERT_TRUE(halfway);
    EXPECT_NEAR(halfway->scale, 1.5, 1e-9);
    // The outputs last 8, 6.25 and 6.2 s, and the ramps would be complete at 5.15, 6.4 and 6.65,
    // so full depth is reached and checked in the first case alone.
    if (c.outputStart + 1.15 <= outputDuration) {
      const auto full = zoomStateAtTime(retimed, c.outputStart + 1.15);
      ASSERT_TRUE(full);
      EXPECT_NEAR(full->scale, 2, 1e-9);
    }
    // Still zoomed on the last frame.
    EXPECT_TRUE(zoomStateAtTime(retimed, outputDuration));
  }
}
