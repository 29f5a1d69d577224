/*
 * Drives a LostStretches table with losses, packets and clean refreshes in the order a reading
 * would report them, then compares the stretches it keeps. A stretch runs from its first lost
 * frame up to, but not including, the time of whatever ends it, and stays open while it has no
 * end. What may end it depends on how the loss was reported: a clean start, a refresh begun after
 * it, or the next frame shown. The last test asks a single stretch which shown intervals it
 * touches.
 */
#include "platform/video/lost_stretches.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/ffmpeg_support.h"

namespace tarnwick::video {
namespace {

constexpr const char* kPath = "/clips/screen.mkv";
constexpr std::uint32_t kNone = LostStretches::kNoPacket;

// What one entry should hold; no end means that the stretch is still open after the events.
struct Kept {
  double start;
  std::optional<double> end;
  std::string detail;
};

// Packets read, in decoding order: {seconds shown, a clean start}.
void read(LostStretches& table, std::initializer_list<std::pair<double, bool>> packets) {
  for (const auto& [seconds, key] : packets) table.notePacket(seconds, key);
}

TEST(LostStretches, KeepsEachLossFromItsFirstFrameToTheFirstKeyframeAfterIt) {
  struct Case {
    std::string name;
    std::function<void(LostStretches&)> events;
    std::vector<Kept> kept;  // earliest first
  };
  const std::vector<Case> cases = {
      {"a hole ends at the first keyframe read after it, not a later one",
       [](LostStretches& t) {
         // The clean start at 0.5 is shown before the loss and cannot end it. The one at 2.0 does,
         // and the one at 3.0 finds it already closed.
         t.addDamage({.start = 1.0, .end = std::nullopt, .detail = "hole", .missingPackets = true});
         read(t, {{0.5, true}, {1.5, false}, {2.0, true}, {2.5, false}, {3.0, true}});
       },
       {{1.0, 2.0, "hole"}}},
      {"a loss that starts where another ends is a loss of its own",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = 2.0, .detail = "first"});
         // The end is exclusive, so a loss at 2.0 is outside the stretch from 1.0 to 2.0 and is
         // not merged into it.
         t.addDamage({.start = 2.0, .end = std::nullopt, .detail = "second"});
       },
       {{1.0, 2.0, "first"}, {2.0, std::nullopt, "second"}}},
      {"a loss inside a stretch already kept is the same loss",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = 2.0, .detail = "first"});
         // This loss has no end of its own, yet the stretch around it stays closed at 2.0 and
         // keeps its own detail.
         t.addDamage({.start = 1.5, .end = std::nullopt, .detail = "inside"});
       },
       {{1.0, 2.0, "first"}}},
      {"of two losses that start together the earlier packet says what happened, reported last",
       [](LostStretches& t) {
         // The lower origin supplies the detail: 4 wins over 9. The next case swaps the two calls,
         // so the result cannot depend on the order of reports.
         t.addDamage({.start = 1.0, .end = 2.0, .detail = "the later packet", .origin = 9});
         t.addDamage({.start = 1.0, .end = 2.0, .detail = "the earlier packet", .origin = 4});
       },
       {{1.0, 2.0, "the earlier packet"}}},
      {"of two losses that start together the earlier packet says what happened, reported first",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = 2.0, .detail = "the earlier packet", .origin = 4});
         t.addDamage({.start = 1.0, .end = 2.0, .detail = "the later packet", .origin = 9});
       },
       {{1.0, 2.0, "the earlier packet"}}},
      {"a broken keyframe reported after the next keyframe was read ends at that keyframe",
       [](LostStretches& t) {
         read(t, {{1.0, true}, {1.5, false}, {2.0, true}, {2.5, false}});
         // The clean start at 2.0 was noted before this loss existed, so the report brings the end
         // with it.
         t.addDamage({.start = 1.0, .end = 2.0, .detail = "broken keyframe", .origin = 3});
       },
       {{1.0, 2.0, "broken keyframe"}}},
      {"a spreading loss moves back to a frame of its group shown before it",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = std::nullopt, .detail = "broken", .origin = 5, .spreading = true});
         // The frame at 0.9 comes while the stretch is open and pulls its start back from 1.0. The
         // clean start at 2.0 then closes it, so the frame at 0.8 no longer moves it.
         read(t, {{0.9, false}, {2.0, true}, {0.8, false}});
       },
       {{0.9, 2.0, "broken"}}},
      {"a new reading keeps only packets missing at or after its start",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = 2.0, .detail = "missing before", .missingPackets = true});
         t.addDamage({.start = 2.5, .end = 2.8, .detail = "decoder before"});
         t.addDamage({.start = 3.0, .end = 4.0, .detail = "missing at the start", .missingPackets = true});
         t.addDamage({.start = 4.2, .end = 4.5, .detail = "decoder after", .origin = 7});
         t.addDamage({.start = 5.0, .end = std::nullopt, .detail = "missing after", .missingPackets = true});
         // A stretch must pass both conditions to stay. The one at 1.0 is missing packets but
         // starts too early, the one at 4.2 starts late enough but came from the decoder, and the
         // one at 3.0 shows that the limit itself is included.
         t.keepOnlyMissingFrom(3.0);
       },
       {{3.0, 4.0, "missing at the start"}, {5.0, std::nullopt, "missing after"}}},
      {"forgetting the settled stretches keeps the others in order",
       [](LostStretches& t) {
         // Added latest first, so the expected order also shows that entries are sorted by start
         // and not by arrival.
         t.addDamage({.start = 5.0, .end = std::nullopt, .detail = "open"});
         t.addDamage({.start = 3.0, .end = 4.0, .detail = "second"});
         t.addDamage({.start = 1.0, .end = 2.0, .detail = "first"});
         t.forgetIf([](const LostStretch& lost) { return lost.end && *lost.end <= 2.0; });
       },
       {{3.0, 4.0, "second"}, {5.0, std::nullopt, "open"}}},
      {"none open once every stretch has its keyframe",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = std::nullopt, .detail = "first"});
         // Closes the first stretch before the second is added, so the clean start at 4.0 has just
         // the second left to end.
         read(t, {{2.0, true}});
         t.addDamage({.start = 3.0, .end = std::nullopt, .detail = "second"});
         read(t, {{4.0, true}});
       },
       {{1.0, 2.0, "first"}, {3.0, 4.0, "second"}}},
      {"one open among closed ones",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = 2.0, .detail = "closed"});
         t.addDamage({.start = 3.0, .end = std::nullopt, .detail = "open"});
       },
       {{1.0, 2.0, "closed"}, {3.0, std::nullopt, "open"}}},
      // Packets by their place in the reading: the loss lies in packet 10; refreshes are named by the packet of
      // their recovery point.
      {"a refresh from a recovery point read after the loss ends it at its recovery picture",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = std::nullopt, .detail = "broken", .origin = 10, .spreading = true,
                      .refreshAfter = 10});
         // Recovery point 11 was read after packet 10, so its refresh ends the loss at 3.0. The
         // later refresh, from 20, must not move that end to 5.0.
         t.noteCleanRefresh(11, 3.0);
         t.noteCleanRefresh(20, 5.0);
       },
       {{1.0, 3.0, "broken"}}},
      {"a refresh whose recovery point was read before the loss, or is the broken packet, ends nothing",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = std::nullopt, .detail = "broken", .origin = 10, .spreading = true,
                      .refreshAfter = 10});
         t.noteCleanRefresh(9, 2.0);
         // The comparison is strict: a refresh that begins at packet 10 itself does not count as
         // coming after the loss in 10.
         t.noteCleanRefresh(10, 2.5);
       },
       {{1.0, std::nullopt, "broken"}}},
      {"a second loss inside an open one waits for a refresh after both",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = std::nullopt, .detail = "first", .origin = 10, .spreading = true,
                      .refreshAfter = 10});
         // Merged into the open stretch, whose start and detail stay, but the packet to wait for
         // moves from 10 to 14. The refresh from 12 is then too early, and the one from 15 ends
         // the stretch at 3.0.
         t.addDamage({.start = 1.5, .end = std::nullopt, .detail = "second", .origin = 14, .spreading = true,
                      .refreshAfter = 14});
         t.noteCleanRefresh(12, 2.0);
         t.noteCleanRefresh(15, 3.0);
       },
       {{1.0, 3.0, "first"}}},
      {"a cut, or a loss whose place among the packets is not known, waits for a clean start",
       [](LostStretches& t) {
         // No refreshAfter is given, so even a refresh from packet 40 cannot be shown to follow
         // the loss; the clean start at 2.5 ends it.
         t.addDamage({.start = 1.0, .end = std::nullopt, .detail = "unplaced"});
         t.noteCleanRefresh(40, 2.0);
         read(t, {{2.5, true}});
       },
       {{1.0, 2.5, "unplaced"}}},
      {"packets missing that a new reading finds again wait for a refresh after them in that reading",
       [](LostStretches& t) {
         t.addDamage({.start = 3.0, .end = std::nullopt, .detail = "missing", .missingPackets = true,
                      .refreshAfter = 10});
         // The loss is kept, but its place in the earlier reading no longer counts: measured
         // against 10, the refresh from 20 would end it at 3.5. Once it is reported again at 30,
         // the refresh from 25 is too early and the one from 31 ends it.
         t.keepOnlyMissingFrom(2.0);
         t.noteCleanRefresh(20, 3.5);  // read before the reading reached the loss again
         t.addDamage({.start = 3.0, .end = std::nullopt, .detail = "missing", .missingPackets = true,
                      .refreshAfter = 30});
         t.noteCleanRefresh(25, 4.0);
         t.noteCleanRefresh(31, 5.0);
       },
       {{3.0, 5.0, "missing"}}},
      {"a loss found after the refresh that ends it has passed ends there too",
       [](LostStretches& t) {
         t.noteCleanRefresh(11, 3.0);
         t.noteCleanRefresh(20, 5.0);
         // The table remembers refreshes noted before the loss was reported. Of the two that
         // follow packet 10 the earlier applies, so the end is 3.0 and not 5.0.
         t.addDamage({.start = 1.0, .end = std::nullopt, .detail = "reported late", .origin = 10, .spreading = true,
                      .refreshAfter = 10});
       },
       {{1.0, 3.0, "reported late"}}},
      {"a loss inside the refresh that ended another is a loss of its own",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = std::nullopt, .detail = "first", .origin = 10, .spreading = true,
                      .refreshAfter = 10});
         t.noteCleanRefresh(11, 3.0);
         // Starts inside the closed stretch from 1.0 to 3.0 but is not absorbed: the refresh that
         // closed it began at 11, before this loss at 12, and so proves nothing about it. Kept
         // stretches can therefore overlap.
         t.addDamage({.start = 2.0, .end = std::nullopt, .detail = "in the refresh", .missingPackets = true,
                      .refreshAfter = 12});
       },
       {{1.0, 3.0, "first"}, {2.0, std::nullopt, "in the refresh"}}},
      {"a single lost frame keeps its own end",
       [](LostStretches& t) {
         t.addDamage({.start = 1.0, .end = std::nullopt, .detail = "one frame", .origin = 10, .oneFrame = true,
                      .refreshAfter = 10});
         // Would end a spreading loss at 3.0. With oneFrame set the stretch waits for the next
         // frame shown, at 1.1, which need not be a clean start.
         t.noteCleanRefresh(11, 3.0);
         read(t, {{1.1, false}});
       },
       {{1.0, 1.1, "one frame"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each case, since remembered refreshes would carry over into the next.
    LostStretches table(kPath);
    c.events(table);
    EXPECT_EQ(table.entries().size(), c.kept.size());
    EXPECT_EQ(table.all().size(), c.kept.size());
    // Both lists are indexed below by the expected count, so a wrong size skips to the next case
    // instead of reading past an end.
    if (table.entries().size() != c.kept.size() || table.all().size() != c.kept.size()) continue;
    bool open = false;
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      const LostStretches::Entry& entry = table.entries()[i];
      EXPECT_EQ(entry.stretch.start, c.kept[i].start);
      EXPECT_EQ(entry.stretch.end, c.kept[i].end);
      EXPECT_EQ(entry.detail, c.kept[i].detail);
      // The text is rebuilt from the expected start and detail, so it must follow when a stretch
      // moves back or takes over another detail.
      EXPECT_EQ(entry.stretch.text, damagedDataText(kPath, c.kept[i].start, c.kept[i].detail));
      EXPECT_EQ(table.all()[i].start, entry.stretch.start);
      EXPECT_EQ(table.all()[i].end, entry.stretch.end);
      open = open || !c.kept[i].end;
    }
    EXPECT_EQ(table.anyOpen(), open);
  }
}

TEST(LostStretch, TouchesTheFramesShownFromItsStartUpToItsKeyframe) {
  struct Case {
    std::string name;
    std::optional<double> end;
    double from, to;
    bool touches;
  };
  // Doubles near 1e16 lie 2 apart, so adding 1 rounds back to the same value. An open stretch must
  // be treated as endless, not as ending a little after the time asked about.
  const double far = 1e16;  // one second more is the same double
  // The stretch starts at 1.0 in each row. An interval touches it when it reaches 1.0 or later and
  // begins before the end: 0.0 to 1.0 does, 2.0 to 3.0 does not.
  const std::vector<Case> cases = {
      {"shown inside it", 2.0, 1.5, 1.5, true},
      {"shown from before it into it", 2.0, 0.0, 1.0, true},
      {"shown before it", 2.0, 0.0, 0.9, false},
      {"from its keyframe on", 2.0, 2.0, 3.0, false},
      {"open, shown long after it", std::nullopt, 5.0, 6.0, true},
      {"open, shown at a time where one second more is no more", std::nullopt, far, far, true},
      {"open, shown before it", std::nullopt, 0.0, 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LostStretch lost{LostStretch::Kind::damagedData, 1.0, c.end, "lost"};
    EXPECT_EQ(lost.touches(c.from, c.to), c.touches);
  }
}

}  // namespace
}  // namespace tarnwick::video
