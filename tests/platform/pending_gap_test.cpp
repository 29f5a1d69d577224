#include "platform/video/pending_gap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::video {
namespace {

// Frames 100 ticks apart, in presentation order; a gap the demuxer skipped after frame 19.
TEST(PendingGap, AGapWaitsForThePacketsAroundItThenFailsOnlyAPlainHole) {
  struct Judged {
    bool decide = true;
    bool atEnd = false;
  };
  struct Case {
    const char* name;
    std::vector<int> before;                // frames read before the gap
    std::vector<std::pair<int, bool>> after;  // frames read after it, and whether each is a keyframe
    bool stillPending;                      // after those packets
    std::optional<Judged> finally;          // how the reading ends, if it does with the gap pending
    std::optional<std::pair<int, std::optional<int>>> hole;  // where the loss starts and the keyframe ending it
  };
  auto frames = [](int from, int to) {
    std::vector<int> times;
    for (int frame = from; frame < to; ++frame) times.push_back(frame);
    return times;
  };
  auto read = [](int from, int to, std::optional<int> key = {}) {
    std::vector<std::pair<int, bool>> times;
    for (int frame = from; frame < to; ++frame) times.push_back({frame, key == frame});
    return times;
  };
  const Case cases[] = {
      {"steady steps across it: nothing lost", frames(0, 20), read(20, 44), false, std::nullopt, std::nullopt},
      {"a frame missing, a keyframe after it", frames(0, 20), read(21, 44, 21), false, std::nullopt, {{20, 21}}},
      {"a frame missing, no keyframe yet", frames(0, 20), read(21, 44), false, std::nullopt, {{20, std::nullopt}}},
      {"too few packets after it when the consumer stops: the decoder's to tell", frames(0, 20), read(21, 25), true,
       Judged{}, std::nullopt},
      {"too few packets after it when the file ends", frames(0, 20), read(21, 25), true, Judged{true, true},
       {{20, std::nullopt}}},
      {"nothing read before it since the reading started at frame 10", {}, read(12, 14, 12), false, std::nullopt,
       {{10, 12}}},
  };
  constexpr std::int64_t kStep = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<DecoderLedger::PacketNote> notes;
    for (const int frame : c.before) notes.push_back({.pts = frame * kStep, .key = frame == 0});
    PendingGap gap(0);
    gap.open("skipped", notes, false, 10 * kStep);
    std::optional<PendingGap::Hole> hole;
    for (const auto& [frame, key] : c.after) {
      if (!hole) hole = gap.notePacket(frame * kStep, key);
    }
    EXPECT_EQ(gap.pending(), c.stillPending);
    if (c.finally && !hole) hole = gap.judge(c.finally->decide, c.finally->atEnd);
    EXPECT_FALSE(gap.pending());
    ASSERT_EQ(hole.has_value(), c.hole.has_value());
    if (hole) {
      EXPECT_EQ(hole->start, c.hole->first * kStep);
      EXPECT_EQ(hole->resumesAt, c.hole->second ? std::optional(*c.hole->second * kStep) : std::nullopt);
      EXPECT_EQ(hole->detail, "skipped");
    }
  }
}

// A recording whose frames came at steady steps until, just before the gap, the screen changed at uneven times:
// the steady steps further back still tell the frame step, and with it the frame lost in the gap.
TEST(PendingGap, TheStepIsToldByAsManyPacketsBeforeTheGapAsAVerdictWeighs) {
  const std::vector<std::int64_t> unevenSteps{30, 34, 38, 42, 47, 52, 58, 64, 71, 79, 88};
  std::deque<DecoderLedger::PacketNote> notes;
  std::int64_t time = 0;
  for (int frame = 0; frame <= 18; ++frame, time += 100) notes.push_back({.pts = time, .key = frame == 0});
  time -= 100;
  for (const std::int64_t step : unevenSteps) notes.push_back({.pts = time += step});
  PendingGap gap(0);
  gap.open("skipped", notes, false, 0);
  // A frame is missing after the last one read: the next comes two steps on, then uneven steps again.
  const std::int64_t lastBefore = time;
  std::optional<PendingGap::Hole> hole = gap.notePacket(time += 200, false);
  for (const std::int64_t step : unevenSteps) {
    if (!hole) hole = gap.notePacket(time += step, false);
  }
  if (!hole) hole = gap.judge(true);
  ASSERT_TRUE(hole.has_value());
  EXPECT_EQ(hole->start, lastBefore + 100);
}

}  // namespace
}  // namespace tarnwick::video
