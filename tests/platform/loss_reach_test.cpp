// How far lost data reaches, from the packets read around it alone: where it starts (the earliest frame shown that
// may need it), where a proof read after it ends it, and which packets it spoils.
#include "platform/video/loss_reach.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tarnwick::video {
namespace {

using Data = LostPlace::Data;

// A packet as read, by its presentation tick; its place in the reading follows from its place in the list.
struct Read {
  std::int64_t pts;
  bool key = false;
  bool cleanStart = false;
  bool reference = true;
};
Read cleanKey(std::int64_t pts) { return {pts, true, true}; }
Read recoveryPoint(std::int64_t pts) { return {pts, true, false}; }
Read shown(std::int64_t pts) { return {pts}; }
Read nonReference(std::int64_t pts) { return {pts, false, false, false}; }

std::deque<DecoderLedger::PacketNote> notes(const std::vector<Read>& reads) {
  std::deque<DecoderLedger::PacketNote> packets;
  for (const Read& read : reads) {
    DecoderLedger::PacketNote note;
    note.pts = read.pts;
    note.key = read.key;
    note.picture.cleanStart = read.cleanStart;
    note.picture.reference = read.reference;
    note.sequence = packets.size() + 1;
    packets.push_back(note);
  }
  return packets;
}

struct Row {
  const char* name;
  std::vector<Read> reads;  // in decoding order
  std::deque<DecoderLedger::CleanRefresh> refreshes;
  LostPlace place;
  std::optional<std::int64_t> start, end;
  bool spreading = false;
  bool oneFrame = false;
  std::vector<std::int64_t> spoiled;  // the packets visited, by tick, in decoding order
};

TEST(LossReach, FromTheFirstFrameThatMayNeedTheDataToTheProofReadAfterIt) {
  // An intra refresh: recovery points at 0 and 3 whose refreshes complete on the pictures at 2 and 5.
  const std::vector<Read> refreshing{cleanKey(0), shown(1), shown(2), recoveryPoint(3), shown(4), shown(5), shown(6)};
  const Row rows[] = {
      {"a P-frame in a closed group spoils the rest of its group",
       {cleanKey(0), shown(1), shown(2), shown(3), cleanKey(4), shown(5)},
       {},
       {Data::packetOwn, 2},
       2, 4, false, false, {2, 3}},
      // Decoding order of a B-pyramid: I0 P4 B2 b1 b3, then P8 B6 b5 b7; b1 and b3 refer to B2.
      {"a reference B-frame spoils the frames decoded after it, from the earliest shown",
       {cleanKey(0), shown(4), shown(2), nonReference(1), nonReference(3), shown(8), shown(6), nonReference(5),
        nonReference(7), cleanKey(12), shown(16)},
       {},
       {Data::packetOwn, 2},
       1, 12, false, false, {2, 1, 3, 8, 6, 5, 7}},
      {"a B-frame nothing refers to spoils itself up to the next frame shown",
       {cleanKey(0), shown(4), shown(2), nonReference(1), nonReference(3), shown(8), cleanKey(12)},
       {},
       {Data::packetOwn, 4},
       3, 4, false, true, {3}},
      // An open group: the clean start at 6 leads pictures shown at 4 and 5, which refer across it.
      {"a leading picture spoils only the leading pictures decoded after it",
       {cleanKey(0), shown(3), shown(1), shown(2), cleanKey(6), shown(4), nonReference(5), shown(9), shown(7),
        cleanKey(12)},
       {},
       {Data::packetOwn, 5},
       4, 6, false, false, {4, 5}},
      {"packets lost whole start at the time the hole names",
       {cleanKey(0), shown(1), shown(2), shown(4), shown(5), cleanKey(6), shown(7)},
       {},
       {Data::between, 3, 3},
       3, 6, false, false, {4, 5}},
      {"a block whose tail is in doubt is not ended by a clean start read before the doubt",
       {cleanKey(0), shown(1), cleanKey(2), shown(3)},
       {},
       {Data::packetAndAfter, 1},
       1, std::nullopt, true, false, {1, 2, 3}},
      {"a refresh that starts after the loss ends it at its recovery picture",
       refreshing,
       {{.recoverySequence = 4, .pictureSequence = 6, .pictureStamp = 5}},
       {Data::packetOwn, 2},
       2, 5, false, false, {2, 3, 4}},
      {"a refresh that started before the loss does not end it",
       refreshing,
       {{.recoverySequence = 4, .pictureSequence = 6, .pictureStamp = 5}},
       {Data::packetOwn, 4},
       4, std::nullopt, true, false, {4, 5, 6}},
      {"with no proof read yet the loss spreads on",
       {cleanKey(0), shown(1), shown(2), shown(3)},
       {},
       {Data::packetOwn, 1},
       1, std::nullopt, true, false, {1, 2, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::int64_t> spoiled;
    const LossReach reach = reachOf(notes(row.reads), row.refreshes, row.place,
                                    [&](const DecoderLedger::PacketNote& note) { spoiled.push_back(note.pts); });
    EXPECT_EQ(reach.start, row.start);
    EXPECT_EQ(reach.end, row.end);
    EXPECT_EQ(reach.spreading, row.spreading);
    EXPECT_EQ(reach.oneFrame, row.oneFrame);
    EXPECT_EQ(spoiled, row.spoiled);
    EXPECT_EQ(reachOf(notes(row.reads), row.refreshes, row.place).start, row.start);
  }
}

}  // namespace
}  // namespace tarnwick::video
