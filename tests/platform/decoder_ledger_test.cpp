#include "platform/video/decoder_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <cmath>
#include <string>
#include <vector>

#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick::video {
namespace {

PictureFacts cleanKey() {
  PictureFacts facts;
  facts.cleanStart = true;
  return facts;
}

// What a picture's slice header says; absent `frameNum`: nothing of the picture could be read.
PictureFacts numbered(std::optional<int> frameNum, bool reference = true, bool idr = false) {
  PictureFacts facts;
  facts.cleanStart = idr;
  facts.reference = reference;
  facts.unread = !frameNum;
  if (frameNum) facts.frameNumber = PictureFacts::FrameNumber{*frameNum, 16};
  return facts;
}

// A ledger over a real decoder (its lines are laid to packets through the decoder's context), fed by hand.
class Ledger : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::writeVideoFixture(path, {.frameTimes = fixtures::regularFrameTimes(10, 30)});
    format = openInputFile(path.string());
    decoder = openDecoder(*format->streams[0], 1);
  }
  // Reads and sends the frames, in decoding order, each a number of 1/30 s; `logs` are logged while the decoder
  // has the packet of that frame. `keyFacts`: what the keyframe's bitstream says of it.
  void send(DecoderLedger& ledger, const std::vector<int>& order, int key,
            const std::vector<std::pair<int, std::string>>& logs = {},
            PictureFacts keyFacts = cleanKey()) {
    for (const int frame : order) {
      PacketPtr packet = makePacket();
      packet->pts = packet->dts = frame;
      packet->flags = frame == key ? AV_PKT_FLAG_KEY : 0;
      packet->pos = -1;
      ledger.notePacketRead(*packet, frame == key ? keyFacts : PictureFacts());
      ledger.noteSent(*decoder, *packet, false);
      for (const auto& [loggedAt, text] : logs) {
        if (loggedAt == frame) av_log(decoder.get(), AV_LOG_ERROR, "%s\n", text.c_str());
      }
    }
  }
  // The frames whose packets were blamed.
  static std::vector<int> blamedFrames(DecoderLedger& ledger) {
    std::vector<int> frames;
    for (const DecoderLedger::Blame& blame : ledger.takeBlames()) {
      const auto index = ledger.indexOfTicket(blame.ticket);
      frames.push_back(index ? static_cast<int>(ledger.packets()[*index].pts) : -1);
    }
    std::ranges::sort(frames);
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
  }

  fixtures::ScratchFolder scratch{"tarnwick-decoder-ledger-"};
  std::filesystem::path path = scratch / "clip.mp4";
  InputFormatPtr format;
  CodecContextPtr decoder;
};

TEST_F(Ledger, WhatADecoderWithholdsOrSaysIsDamageOnceItsPictureIsKnownWhole) {
  // Where the reading started: the stream's first packet, a seek onto a clean keyframe at 3, or a seek onto a
  // recovery point at 3 whose refresh completes on the second reference picture after it (4, decoded third).
  enum class Start { streamStart, cleanKey, recoveryPoint };
  struct Case {
    const char* name;
    Start start;
    std::vector<std::pair<int, std::string>> logs;
    std::vector<int> out;  // frames out, in order
    std::vector<int> blamed;
    std::optional<int> wholeFrom;  // after a seek: the first frame known whole
    std::vector<int> seekOrder{};  // after a seek: the decoding order, when not the usual one
  };
  const Case cases[] = {
      {"from the start, a frame never comes out", Start::streamStart, {}, {3, 4, 5, 6, 7, 8}, {1, 2}, 0},
      {"a refresh withholds its frames until the picture is whole", Start::recoveryPoint, {}, {5, 6, 7, 8}, {}, 4},
      {"after a clean start, a withheld frame is lost", Start::cleanKey, {}, {5, 6, 7, 8}, {3, 4}, 3},
      {"a frame missing once the refresh is done", Start::recoveryPoint, {}, {3, 4, 6, 7, 8}, {5}, 4},
      {"a refresh that misses references proves nothing, and its words are no damage", Start::recoveryPoint,
       {{4, "co located POCs unavailable"}, {5, "mmco: unref short failure"}}, {3, 4, 5, 6, 7, 8}, {},
       std::nullopt},
      {"a recovery point given up for its missing references", Start::recoveryPoint,
       {{3, "Missing reference picture, default is 0"}, {3, "decode_slice_header error"}}, {4, 5, 6, 7, 8}, {},
       std::nullopt},
      {"after a clean keyframe nothing is missing from before it", Start::cleanKey,
       {{4, "co located POCs unavailable"}}, {3, 4, 5, 6, 7, 8}, {4}, 3},
      {"from the start there is nothing before to miss", Start::streamStart,
       {{4, "co located POCs unavailable"}}, {1, 2, 3, 4, 5, 6, 7, 8}, {4}, 0},
      {"from the start, a slice given up is damage", Start::streamStart,
       {{4, "Missing reference picture, default is 0"}, {4, "decode_slice_header error"}}, {1, 2, 3, 4, 5, 6, 7, 8},
       {4}, 0},
      {"a line said before the refresh was proven, for a packet after it", Start::recoveryPoint,
       {{9, "Invalid NAL unit size (1234 > 56)."}}, {3, 4, 5, 6, 7, 8}, {9}, 4},
      {"after a seek, the words of leading pictures that refer to data before it are no damage", Start::cleanKey,
       {{1, "co located POCs unavailable"}, {2, "Missing reference picture, default is 0"}}, {3, 4, 5, 6, 7, 8}, {},
       3, {3, 1, 2, 6, 4, 5, 9, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderLedger ledger;
    ledger.watch(*decoder);
    const bool fromStart = c.start == Start::streamStart;
    ledger.restart(fromStart);
    const std::vector<int> order = fromStart               ? std::vector<int>{0, 3, 1, 2, 6, 4, 5, 9, 7, 8}
                                   : !c.seekOrder.empty() ? c.seekOrder
                                                          : std::vector<int>{3, 6, 4, 5, 9, 7, 8};
    const PictureFacts keyFacts = c.start == Start::recoveryPoint
                                      ? PictureFacts{.cleanStart = false, .recoveryReferences = 2, .reference = true}
                                      : cleanKey();
    send(ledger, order, fromStart ? 0 : 3, c.logs, keyFacts);
    if (fromStart) ledger.noteFrameOut(0);
    for (const int frame : c.out) ledger.noteFrameOut(frame);
    ledger.takeLines();
    EXPECT_EQ(blamedFrames(ledger), c.blamed);
    for (int frame = 0; frame <= 9; ++frame) {
      EXPECT_EQ(ledger.shownWhole(frame), c.wholeFrom && frame >= *c.wholeFrom) << "frame " << frame;
    }
  }
}

TEST_F(Ledger, AnErrorCodeAfterALineForAPacketInFlightIsThatLine) {
  DecoderLedger ledger;
  ledger.watch(*decoder);
  ledger.restart(true);
  send(ledger, {0, 3, 1, 2}, 0, {{1, "corrupted macroblock"}});
  ledger.noteError("the decoder refused the frame data");
  EXPECT_EQ(blamedFrames(ledger), (std::vector<int>{1}));
  // With no line, the earliest frame in flight is blamed.
  DecoderLedger silent;
  silent.watch(*decoder);
  silent.restart(true);
  send(silent, {0, 3, 1, 2}, 0);
  silent.noteError("the decoder refused the frame data");
  EXPECT_EQ(blamedFrames(silent), (std::vector<int>{0}));
}

// An error the decoder returns with no line of its own, some packets after a line named another packet whose frame
// has come out since: blamed however many frames are in flight.
TEST_F(Ledger, AnErrorCodeWithNoLineOfItsOwnIsBlamedWhateverIsInFlight) {
  struct Case {
    std::size_t inFlight;
    std::vector<int> blamed;  // -1: the end of the data read
  };
  const Case cases[] = {{0, {-1, 1}}, {1, {1, 29}}, {4, {1, 26}}, {12, {1, 18}}, {20, {1, 10}}};
  std::vector<int> order(30);
  for (int i = 0; i < 30; ++i) order[static_cast<std::size_t>(i)] = i;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.inFlight << " in flight");
    DecoderLedger ledger;
    ledger.watch(*decoder);
    ledger.restart(true);
    send(ledger, order, 0, {{1, "corrupted macroblock"}});
    for (int frame = 0; frame < 30 - static_cast<int>(c.inFlight); ++frame) ledger.noteFrameOut(frame);
    ledger.noteError("the decoder could not decode the frame");
    EXPECT_EQ(blamedFrames(ledger), c.blamed);
  }
}

// A decoder that gives no frame while more packets than any decoder holds back go in: the frames it owes are
// missing, also those no longer listed in flight.
TEST_F(Ledger, FramesOwedBeyondWhatADecoderHoldsBackAreMissing) {
  for (const bool drained : {true, false}) {
    SCOPED_TRACE(drained ? "drained" : "a frame out at last");
    DecoderLedger ledger;
    ledger.watch(*decoder);
    ledger.restart(true);
    std::vector<int> order(300);
    for (int i = 0; i < 300; ++i) order[static_cast<std::size_t>(i)] = i;
    send(ledger, order, 0);
    if (drained) {
      ledger.noteDrained();
    } else {
      ledger.noteFrameOut(299);
    }
    EXPECT_EQ(blamedFrames(ledger), std::vector<int>(order.begin(), order.end() - 1 + (drained ? 1 : 0)));
  }
}

// A packet nothing of which can be read (wholly zeroed): the frame numbers of the pictures read around it tell
// whether it was a reference, so a picture nothing refers to spoils only itself. Its blame waits for them.
TEST_F(Ledger, AnUnreadPictureIsNoReferenceWhereTheFrameNumbersAroundItSaySo) {
  struct Picture {
    int frame;
    std::optional<int> frameNum = std::nullopt;  // absent: the stream's numbers cannot tell (another codec, fields)
    bool reference = true;
    bool idr = false;
  };
  struct Case {
    const char* name;
    std::vector<Picture> order;  // in decoding order; the first is the keyframe
    std::vector<int> lost;
    bool reference;  // what the lost pictures are taken for
    int modulo = 16;
  };
  const std::vector<Picture> bFrames{{0, 0, true, true}, {3, 1}, {1, 2, false}, {2, 2, false}, {6, 2},
                                     {4, 3, false},      {5, 3, false}, {9, 3}, {7, 4, false}, {8, 4, false}};
  const Case cases[] = {
      {"between a reference and a picture numbered one more", bFrames, {4}, false},
      {"two in a row", bFrames, {1, 2}, false},
      {"the last before a reference numbered one more", bFrames, {5}, false},
      {"a reference: the next picture's number is two more", bFrames, {6}, true},
      {"after a reference numbered 0, which a lost picture's reset could have made", {{0, 0, true, true}, {2, 1, false},
                                                                                      {1, 1, false}, {3, 1}},
       {2}, true},
      {"an IDR picture next", {{0, 0, true, true}, {2, 1}, {1, 2, false}, {3, 0, true, true}}, {1}, true},
      {"numbers that wrap", {{0, 0, true, true}, {2, 15}, {1, 0, false}, {3, 0}}, {1}, false},
      {"a lost keyframe, whatever the numbers say", {{0, 0, true, true}, {2, 1}, {1, 2, false, true}, {3, 2}}, {1},
       true},
      {"a stream whose numbers cannot tell", {{0, std::nullopt, true, true}, {3}, {1, std::nullopt, false},
                                              {2, std::nullopt, false}, {6}},
       {1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderLedger ledger;
    ledger.watch(*decoder);
    ledger.restart(true);
    bool heldUntilRead = true;
    std::vector<int> blamed;
    for (const Picture& picture : c.order) {
      PacketPtr packet = makePacket();
      packet->pts = packet->dts = picture.frame;
      packet->flags = picture.idr ? AV_PKT_FLAG_KEY : 0;
      const bool lost = std::ranges::find(c.lost, picture.frame) != c.lost.end();
      PictureFacts facts;
      facts.cleanStart = picture.idr;
      facts.reference = picture.reference || lost;
      facts.unread = lost;
      if (!lost && picture.frameNum) facts.frameNumber = PictureFacts::FrameNumber{*picture.frameNum, c.modulo};
      ledger.notePacketRead(*packet, facts);
      ledger.noteSent(*decoder, *packet, false);
      if (lost) {
        av_log(decoder.get(), AV_LOG_ERROR, "Invalid NAL unit size (0 > 1399).\n");
        ledger.takeLines();
        const std::vector<int> early = blamedFrames(ledger);
        heldUntilRead = heldUntilRead && early.empty();
        blamed.insert(blamed.end(), early.begin(), early.end());
      }
    }
    ledger.takeLines();
    const bool numbered = c.order.front().frameNum.has_value();
    EXPECT_EQ(heldUntilRead, numbered);
    const std::vector<int> late = blamedFrames(ledger);
    blamed.insert(blamed.end(), late.begin(), late.end());
    EXPECT_EQ(blamed, c.lost);
    for (const int frame : c.lost) {
      const auto index = ledger.indexOfStamp(frame);
      ASSERT_TRUE(index);
      EXPECT_EQ(ledger.packets()[*index].picture.reference, c.reference) << "frame " << frame;
    }
  }
}

// Without the next picture's numbers, a frame that may refer to the unread picture is judged: it stays a
// reference, and its blame goes on.
TEST_F(Ledger, AnUnreadPictureStaysAReferenceWhenAFrameIsJudgedFirst) {
  enum class Then { frameOutPast, drained, flushed };
  for (const Then then : {Then::frameOutPast, Then::drained, Then::flushed}) {
    SCOPED_TRACE(static_cast<int>(then));
    DecoderLedger ledger;
    ledger.watch(*decoder);
    ledger.restart(true);
    const std::pair<int, PictureFacts> order[] = {
        {0, numbered(0, true, true)}, {3, numbered(1)}, {1, numbered(2, false)}, {2, numbered(std::nullopt)}};
    for (const auto& [frame, facts] : order) {
      PacketPtr packet = makePacket();
      packet->pts = packet->dts = frame;
      packet->flags = frame == 0 ? AV_PKT_FLAG_KEY : 0;
      ledger.notePacketRead(*packet, facts);
      ledger.noteSent(*decoder, *packet, false);
    }
    av_log(decoder.get(), AV_LOG_ERROR, "Invalid NAL unit size (0 > 1399).\n");
    ledger.takeLines();
    EXPECT_TRUE(ledger.takeBlames().empty());
    ledger.noteFrameOut(0);
    ledger.noteFrameOut(1);
    EXPECT_TRUE(ledger.takeBlames().empty());  // frames decoded before it, shown before it
    switch (then) {
      case Then::frameOutPast: ledger.noteFrameOut(3); break;
      case Then::drained: ledger.noteDrained(); break;
      case Then::flushed: ledger.noteFlushed(); break;
    }
    // Drained, the frame of the last packet never came out either.
    EXPECT_EQ(blamedFrames(ledger), (then == Then::drained ? std::vector<int>{2, 3} : std::vector<int>{2}));
    EXPECT_TRUE(ledger.packets()[*ledger.indexOfStamp(2)].picture.reference);
  }
}

// A packet the decoder was too full for: what it logs until the packet is taken is the earlier packets', and what
// it logs once the packet is sent again is that packet's.
TEST_F(Ledger, ALineAfterAResendIsThePacketResent) {
  DecoderLedger ledger;
  ledger.watch(*decoder);
  ledger.restart(true);
  send(ledger, {0, 3}, 0);
  PacketPtr packet = makePacket();
  packet->pts = packet->dts = 1;
  packet->pos = -1;
  ledger.notePacketRead(*packet, PictureFacts());
  ledger.noteSent(*decoder, *packet, false);
  ledger.noteDeferred(*decoder);
  av_log(decoder.get(), AV_LOG_ERROR, "corrupted macroblock\n");
  ledger.takeLines();
  EXPECT_EQ(blamedFrames(ledger), (std::vector<int>{3}));
  ledger.noteResent(*decoder);
  av_log(decoder.get(), AV_LOG_ERROR, "left block unavailable for requested intra mode\n");
  ledger.takeLines();
  EXPECT_EQ(blamedFrames(ledger), (std::vector<int>{1}));
}

// A decoder with threads of its own (dav1d) takes packets when it will and logs under whichever packet it was handed
// last, which may be several after the one its words are about, or after a picture that one refers to: its words
// reach back to the clean start before that packet. A decoder that logs each packet's words under it is taken at
// its word.
TEST_F(Ledger, ADecoderWithThreadsOfItsOwnSpeaksOfItsGroupFromTheCleanStart) {
  const AVCodec* dav1d = avcodec_find_decoder_by_name("libdav1d");
  ASSERT_NE(dav1d, nullptr) << "FFmpeg has no libdav1d decoder (scripts/setup installs it)";
  ASSERT_TRUE(dav1d->capabilities & AV_CODEC_CAP_OTHER_THREADS);
  CodecContextPtr ownThreads(avcodec_alloc_context3(dav1d));
  struct Case {
    const char* name;
    AVCodecContext* decoder;
    std::optional<int> loggedAt;  // absent: the decoder returns an error with no line
    std::vector<int> blamed;
  };
  const Case cases[] = {
      {"a line, threads of its own", ownThreads.get(), 7, {5}},
      {"an error code, threads of its own", ownThreads.get(), std::nullopt, {5}},
      {"a line, frame threads", decoder.get(), 7, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderLedger ledger;
    ledger.watch(*c.decoder);
    ledger.restart(true);
    // Clean starts at 0 and 5, frames in display order; the first two come out.
    for (int frame = 0; frame < 9; ++frame) {
      PacketPtr packet = makePacket();
      packet->pts = packet->dts = frame;
      packet->flags = frame % 5 == 0 ? AV_PKT_FLAG_KEY : 0;
      packet->pos = -1;
      ledger.notePacketRead(*packet, frame % 5 == 0 ? cleanKey() : PictureFacts());
      ledger.noteSent(*c.decoder, *packet, false);
      if (c.loggedAt == frame) av_log(c.decoder, AV_LOG_ERROR, "Error parsing OBU data\n");
      if (frame < 2) ledger.noteFrameOut(frame);
    }
    if (c.loggedAt) {
      ledger.takeLines();
    } else {
      ledger.noteError("the decoder refused the frame data");
    }
    EXPECT_EQ(blamedFrames(ledger), c.blamed);
  }
}

}  // namespace
}  // namespace tarnwick::video
