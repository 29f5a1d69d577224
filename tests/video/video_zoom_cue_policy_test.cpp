/*
 * Pins down two stages that a list of zoom cues goes through, with no video file or render
 * involved. Validation either returns the cues in start order or throws a failure whose exact
 * sentence is compared here, so rewording a sentence breaks these tests. The timeline lookup is
 * then asked for the zoom at single moments, for source cues with one ramp and for retimed cues
 * with separate ramps in and out. It is given raw cues that have not passed validation, so it has
 * to cope by itself with unsorted lists, out-of-range focus points and overlong ramps.
 */
#include "TarnwickCore/video/video_zoom_cue_policy.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace tarnwick;
using Cue = VideoStyler::ZoomCue;

namespace {

// Takes the ramp before the focus, the reverse of ZoomCue's own order, so a row can vary the ramp
// and leave the focus centred.
Cue cue(double start, double end, double scale = 2, double ramp = 0.5, CGPoint focus = {0.5, 0.5}) {
  return {start, end, scale, focus, ramp};
}

// Returns an empty string when the cues are accepted, which is why accepted rows expect "". An
// exception of another type is not caught and fails the test.
std::string failureOf(const std::vector<Cue>& cues) {
  try {
    VideoZoomCuePolicy::validated(cues);
    return "";
  } catch (const VideoStylerFailure& failure) {
    EXPECT_EQ(failure.code(), "invalid_video_edit_plan");
    return failure.detail();
  }
}

}  // namespace

TEST(VideoZoomCuePolicy, ValidationSentencesInInputOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string overlap = "zoom_cues overlap: each next zoom must start after the prior zoom's end plus ramp_duration.";
  struct Case {
    const char* name;
    std::vector<Cue> cues;
    std::string sentence;
  };
  // The rows fix the order of the checks: the count first, then every cue's own values, then
  // overlap. Overlap is measured from the end plus the ramp: a cue ending at 3 with a 0.5 ramp is
  // busy until 3.5, so a next start of 3.4995 passes and 3.4 does not.
  const std::vector<Case> cases = {
      {"24 cues", std::vector<Cue>(24, cue(1, 2)), overlap},  // the count passes; the copies then overlap
      {"25 cues before any cue", std::vector<Cue>(25, cue(-1, nan)), "zoom_cues supports at most 24 zooms per video."},
      {"not finite", {cue(1, 3), cue(5, 7, nan)}, "zoom_cues[1] values must be finite."},
      {"focus not finite", {cue(1, 3, 2, 0.5, {nan, 0})}, "zoom_cues[0] values must be finite."},
      {"too short", {cue(1, 1.05)}, "zoom_cues[0] must start at or after 0 and end at least 0.05 seconds later."},
      {"long enough", {cue(1, 1.0501)}, ""},
      {"negative start", {cue(-0.1, 2)}, "zoom_cues[0] must start at or after 0 and end at least 0.05 seconds later."},
      {"scale 1.01 and 4", {cue(1, 2, 1.01), cue(3, 4, 4)}, ""},
      {"scale too small", {cue(1, 2, 1.009)}, "zoom_cues[0].scale must be between 1.01 and 4."},
      {"third cue scale 5", {cue(1, 2), cue(3, 4), cue(5, 6, 5)}, "zoom_cues[2].scale must be between 1.01 and 4."},
      {"scale too large", {cue(1, 2, 4.0001)}, "zoom_cues[0].scale must be between 1.01 and 4."},
      {"focus on the edge", {cue(1, 2, 2, 0.5, {1, 0})}, ""},
      {"focus outside",
       {cue(1, 2, 2, 0.5, {-0.01, 0.5})},
       "zoom_cues[0] focus coordinates must be normalized values between 0 and 1."},
      {"ramps 0 and 3", {cue(1, 2, 2, 0), cue(3, 4, 2, 3)}, ""},
      {"ramp too long", {cue(1, 2, 2, 3.5)}, "zoom_cues[0].ramp_duration must be between 0 and 3 seconds."},
      {"ramp negative", {cue(1, 2, 2, -0.1)}, "zoom_cues[0].ramp_duration must be between 0 and 3 seconds."},
      {"cue checks before overlap", {cue(1, 3), cue(1.5, 3), cue(4, 5, 9)}, "zoom_cues[2].scale must be between 1.01 and 4."},
      {"overlap within allowance", {cue(1, 3), cue(3.4995, 5)}, ""},
      {"overlap", {cue(1, 3), cue(3.4, 5)}, overlap},
      {"default ramp overlap", {cue(2, 4, 1.45, 0.65), cue(4.5, 6, 1.45, 0.65)}, overlap},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.cues), c.sentence) << c.name;
}

TEST(VideoZoomCuePolicy, ReturnsCuesSortedByStart) {
  const auto sorted = VideoZoomCuePolicy::validated({cue(5, 7), cue(1, 3)});
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0], cue(1, 3));
  EXPECT_EQ(sorted[1], cue(5, 7));
  EXPECT_TRUE(VideoZoomCuePolicy::validated({}).empty());
}

TEST(ZoomTimeline, StateInsideRampsAndHolds) {
  struct Case {
    std::vector<Cue> cues;
    double t;
    std::optional<double> scale;
    // Zero means the ramp progress is not compared, not that it is expected to be zero: the row at
    // 3.6 s is 0.201 into its ramp.
    double rampT;
  };
  const std::vector<Cue> one{cue(2, 6, 2, 0.65)};
  // The ease-out runs after the cue's end, here from 6 to 6.65. Progress p is smoothed as p * p *
  // (3 - 2p): at 3.6 s, p is 0.1005 / 0.5 = 0.201, giving a scale of about 1.21. At 3.4995 s the
  // earlier cue still has 0.0005 s of ease-out left, a scale barely above 1, so nothing is drawn.
  const std::vector<Case> cases = {
      {one, 1.99, std::nullopt, 0},
      {one, 2, std::nullopt, 0},  // scale 1 at the very start is not above 1.01
      {one, 2.325, 1.5, 0.5},
      {one, 2.65, 2, 1},
      {one, 4, 2, 1},
      {one, 6, 2, 1},
      {one, 6.325, 1.5, 0.5},
      {one, 6.65, std::nullopt, 0},
      {one, 6.66, std::nullopt, 0},
      {{cue(0, 4, 2, 1)}, 0, 2, 1},       // no ease-in at the start of the video
      {{cue(1, 1.5, 2, 3)}, 1.125, 1.5, 0.5},  // ramp limited to half the cue
      {{cue(1, 3, 1.005, 0.5)}, 2, std::nullopt, 0},  // too shallow to draw
      {{cue(1, 1.0005, 2, 0)}, 1, std::nullopt, 0},   // too short to count
      // Both cover t: the earlier-starting one decides even though it draws nothing there.
      {{cue(3.4995, 5, 3, 0.5), cue(1, 3, 2, 0.5)}, 3.4995, std::nullopt, 0},
      {{cue(3.4995, 5, 3, 0.5), cue(1, 3, 2, 0.5)}, 3.6, 1 + 2 * (3 - 2 * 0.2010) * 0.2010 * 0.2010, 0},
  };
  for (const auto& c : cases) {
    const auto state = zoomStateAtTime(c.cues, c.t);
    // Must stop the test on a mismatch, because the expected scale is dereferenced below.
    ASSERT_EQ(state.has_value(), c.scale.has_value()) << c.t;
    if (!state) continue;
    EXPECT_NEAR(state->scale, *c.scale, 1e-3) << c.t;
    if (c.rampT > 0) {
      EXPECT_NEAR(state->rampT, c.rampT, 1e-9) << c.t;
    }
    EXPECT_EQ(state->blurAmount, 0);
    // The target is the cue's full scale even halfway through a ramp. The one two-cue row that
    // yields a state is drawn by the cue of scale 3.
    EXPECT_EQ(state->targetScale, c.cues.size() == 1 ? c.cues[0].scale : 3);
  }
}

TEST(ZoomTimeline, FocusIsClamped) {
  const auto state = zoomStateAtTime({cue(1, 3, 2, 0.5, {1.4, -0.2})}, 2);
  ASSERT_TRUE(state.has_value());
  // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(state->focusPoint, (CGPoint{1, 0}));
}

// A cue on the output timeline eases in and out over lengths of its own, each capped at half the cue.
TEST(ZoomTimeline, RetimedCueEasesInAndOutOverItsOwnLengths) {
  struct Case {
    RetimedZoomCue cue;
    double t;
    std::optional<double> scale;
  };
  // The last two values are the ease-in and ease-out lengths. This cue eases out from 5.5 to 5.7,
  // so 5.6 is halfway at scale 1.5 and 5.71 is past it.
  const RetimedZoomCue shortOut{2, 5.5, 2, {0.5, 0.5}, 0.65, 0.2};
  const RetimedZoomCue shortIn{2, 5.5, 2, {0.5, 0.5}, 0.2, 0.65};
  const std::vector<Case> cases = {
      {shortOut, 2.325, 1.5},
      {shortOut, 2.65, 2},
      {shortOut, 5.6, 1.5},
      {shortOut, 5.71, std::nullopt},
      {shortIn, 2.1, 1.5},
      {shortIn, 5.825, 1.5},
      {shortIn, 6.16, std::nullopt},
      {{1, 1.5, 2, {0.5, 0.5}, 3, 3}, 1.125, 1.5},   // both limited to half the cue
      {{1, 1.5, 2, {0.5, 0.5}, 3, 3}, 1.625, 1.5},
      {{0, 4, 2, {0.5, 0.5}, 1, 0.5}, 0, 2},          // no ease-in at the start of the video
  };
  for (const auto& c : cases) {
    const auto state = zoomStateAtTime(std::vector{c.cue}, c.t);
    ASSERT_EQ(state.has_value(), c.scale.has_value()) << c.t;
    if (state) {
      EXPECT_NEAR(state->scale, *c.scale, 1e-9) << c.t;
    }
  }
}
