#include "platform/video/gap_judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/tick_math.h"

namespace tarnwick::video {
namespace {

// Frames of `step` ticks; decoding order with two B-frames before each P-frame, as x264 writes it.
std::vector<std::int64_t> decodingOrder(int firstFrame, int lastFrame, const std::vector<int>& skipped = {},
                                        std::int64_t step = 1000) {
  std::vector<std::int64_t> times;
  auto add = [&](int frame) {
    if (frame < firstFrame || frame > lastFrame) return;
    for (const int skip : skipped) {
      if (skip == frame) return;
    }
    times.push_back(std::int64_t{frame} * step);
  };
  add(0);
  for (int p = 3; p <= lastFrame + 2; p += 3) {
    add(p);
    add(p - 2);
    add(p - 1);
  }
  return times;
}

// The packets read before and after a gap the demuxer skipped right after the packet shown at `lastBefore`.
SkippedGap splitAfter(const std::vector<std::int64_t>& times, std::int64_t lastBefore) {
  const auto at = std::ranges::find(times, lastBefore) + 1;
  return {.before = {times.begin(), at}, .after = {at, times.end()}};
}

TEST(GapJudge, TellsAHoleFromSteadyTimesWhateverTheOrderAndScale) {
  struct Case {
    std::string name;
    SkippedGap gap;
    bool atEnd = false;
    GapVerdict::Kind kind;
    std::int64_t holeStart = 0;
  };
  const std::int64_t big = 6'200'000'000'000'000'000;  // a step and a half of it is past the limit of the ticks
  std::vector<Case> cases;
  cases.push_back({"nothing missing", {.before = decodingOrder(0, 26), .after = decodingOrder(27, 60)}, false, GapVerdict::Kind::none});
  cases.push_back({"a reference frame and its B-frames", {.before = decodingOrder(0, 24), .after = decodingOrder(28, 60)}, false,
                   GapVerdict::Kind::hole, 25000});
  cases.push_back({"a lone B-frame, read between its P-frame and the next B-frame",
                   splitAfter(decodingOrder(0, 60, {28}), 30000), false, GapVerdict::Kind::hole, 28000});
  cases.push_back({"the frame rate doubles across it",
                   {.before = decodingOrder(0, 26), .after = decodingOrder(54, 120, {}, 500)}, false,
                   GapVerdict::Kind::none});
  cases.push_back({"the frame rate halves across it",
                   {.before = decodingOrder(0, 53, {}, 500), .after = decodingOrder(27, 60)}, false,
                   GapVerdict::Kind::none});
  cases.push_back({"the data ends right after it, nothing missing", {.before = decodingOrder(0, 30)}, true,
                   GapVerdict::Kind::none});
  cases.push_back({"the data ends right after it, the last P-frame's B-frames missing",
                   {.before = decodingOrder(0, 30, {28, 29})}, true, GapVerdict::Kind::hole, 28000});
  // x264's and x265's pyramid of three B-frames, P4 B2 b1 b3 in decoding order, cut inside b1 of the last group:
  // b1 and b3 leave two double steps, which are one hole, not the stream's step.
  std::vector<std::int64_t> pyramid{0};
  for (int p = 4; p <= 32; p += 4) {
    for (const int frame : {p, p - 2, p - 3, p - 1}) pyramid.push_back(std::int64_t{frame} * 1000);
  }
  pyramid.resize(pyramid.size() - 2);
  cases.push_back({"the data ends inside a B-pyramid, two B-frames either side of its middle missing",
                   {.before = pyramid}, true, GapVerdict::Kind::hole, 29000});
  cases.push_back({"too few packets after it yet", {.before = decodingOrder(0, 26), .after = {27000}}, false, GapVerdict::Kind::unknown});
  cases.push_back({"data lost in front of the first packet", {.after = decodingOrder(30, 60), .startedAt = 0}, false,
                   GapVerdict::Kind::hole, 0});
  cases.push_back({"steps near the limit of the ticks", {.before = {-big, 0, big}}, true, GapVerdict::Kind::none});
  cases.push_back({"times at both ends of the ticks",
                   {.before = {kTickMin + 1, kTickMax - 1, kTickMin + 1}, .after = {kTickMax - 1}}, true, GapVerdict::Kind::unknown});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.gap.afterKey.assign(c.gap.after.size(), false);
    const GapVerdict verdict = judgeSkippedGap(c.gap, 2, c.atEnd);
    EXPECT_EQ(verdict.kind, c.kind);
    if (c.kind == GapVerdict::Kind::hole) {
      EXPECT_EQ(verdict.holeStart, c.holeStart);
    }
  }
}

TEST(GapJudge, TheHoleEndsAtTheFirstKeyframeReadAfterIt) {
  SkippedGap gap{.before = decodingOrder(0, 24), .after = decodingOrder(30, 80)};
  gap.afterKey.assign(gap.after.size(), false);
  gap.afterKey[0] = true;   // the frame shown at 30
  gap.afterKey[10] = true;  // and a later one, at 42
  const GapVerdict verdict = judgeSkippedGap(gap, 2, false);
  ASSERT_EQ(verdict.kind, GapVerdict::Kind::hole);
  EXPECT_EQ(verdict.holeStart, 25000);
  EXPECT_EQ(verdict.resumesAt, std::optional<std::int64_t>(30000));
}

TEST(GapJudge, NamesTheSlotLeftEmptyBeforeATimeReadTwiceOnlyWhereTheTimesGoInSteadySteps) {
  // Decoding order up to the P-frame shown at 30, then its B-frames: the one shown at 28 moved onto 29.
  std::vector<std::int64_t> moved = decodingOrder(0, 30);
  std::ranges::replace(moved, std::int64_t{28000}, std::int64_t{29000});
  // The same in milliseconds, as Matroska rounds 30 frames a second: steps of 33 and 34.
  std::vector<std::int64_t> rounded;
  for (const std::int64_t time : moved) rounded.push_back(std::llround(static_cast<double>(time) / 30.0));
  struct Case {
    std::string name;
    std::vector<std::int64_t> read;  // in decoding order, up to the first of the two
    std::int64_t doubled;
    std::optional<std::int64_t> emptied;
  };
  // The first of the two read after the rest.
  const auto withTime = [](std::vector<std::int64_t> read, std::int64_t doubled) {
    read.push_back(doubled);
    return read;
  };
  // A frame moved two slots on, over a frame of its own: the one shown at 27 onto 29.
  std::vector<std::int64_t> movedFurther = decodingOrder(0, 30);
  std::ranges::replace(movedFurther, std::int64_t{27000}, std::int64_t{29000});
  const std::vector<Case> cases = {
      {"a frame moved two slots on, over a frame of its own", {movedFurther.begin(), movedFurther.end() - 1}, 29000,
       27000},
      {"a B-frame moved onto the next frame's time", {moved.begin(), moved.end() - 1}, 29000, 28000},
      {"the same in rounded milliseconds", {rounded.begin(), rounded.end() - 1}, 967, 933},
      {"read from the keyframe before it: the times after it tell",
       {0, 4000, 2000, 2000, 3000, 8000, 6000, 5000, 7000}, 2000, 1000},
      {"read from the keyframe before it, the times after it not read yet", {0, 4000, 2000, 2000}, 2000,
       std::nullopt},
      {"the slot before holds its frame (a piece read again)", decodingOrder(0, 30), 29000, std::nullopt},
      {"uneven times, as a Simulator records", {0, 100, 350, 400, 1200, 1300, 1350}, 1350, std::nullopt},
      {"a pause before it", withTime(decodingOrder(0, 20), 45000), 45000, std::nullopt},
      {"the rate doubles right before it", withTime(decodingOrder(0, 20), 20500), 20500, std::nullopt},
      // Two steady steps, one fewer than it takes.
      {"too few times before it", {0, 1000, 2000, 4000}, 4000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slotEmptiedBefore(c.read, c.doubled), c.emptied);
  }
}

}  // namespace
}  // namespace tarnwick::video
