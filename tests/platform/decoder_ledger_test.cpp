#include "platform/video/decoder_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick::video {
namespace {

// A ledger over a real decoder (its lines are laid to packets through the decoder's context), fed by hand.
class Ledger : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::writeVideoFixture(path, {.frameTimes = fixtures::regularFrameTimes(10, 30)});
    format = openInputFile(path.string());
    decoder = openDecoder(*format->streams[0], 1);
  }
  // Reads and sends the frames, in decoding order, each a number of 1/30 s; `logs` are logged while the decoder
  // has the packet of that frame.
  void send(DecoderLedger& ledger, const std::vector<int>& order, int key,
            const std::vector<std::pair<int, std::string>>& logs = {}) {
    for (const int frame : order) {
      PacketPtr packet = makePacket();
      packet->pts = packet->dts = frame;
      packet->flags = frame == key ? AV_PKT_FLAG_KEY : 0;
      packet->pos = -1;
      ledger.notePacketRead(*packet, PictureFacts{.cleanStart = frame == key});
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

TEST_F(Ledger, WhatADecoderWithholdsOrSaysIsDamageUnlessItStartedMidStream) {
  struct Case {
    const char* name;
    bool afterSeek;  // the reading started with a seek to the keyframe at 3, not at the stream's first packet
    std::vector<std::pair<int, std::string>> logs;
    std::vector<int> out;  // frames out, in order
    std::vector<int> blamed;
  };
  const Case cases[] = {
      {"from the start, a frame never comes out", false, {}, {3, 4, 5, 6, 7, 8}, {1, 2}},
      // A decoder that lands on a recovery point (intra refresh) gives nothing until its picture is whole.
      {"after a seek, frames held back until the first one out", true, {}, {5, 6, 7, 8}, {}},
      {"after a seek, a frame missing after the first one out", true, {}, {3, 4, 6, 7, 8}, {5}},
      {"after a seek, the first group misses references from before it", true,
       {{4, "co located POCs unavailable"}, {5, "mmco: unref short failure"}}, {3, 4, 5, 6, 7, 8}, {}},
      {"from the start there is nothing before to miss", false,
       {{4, "co located POCs unavailable"}}, {1, 2, 3, 4, 5, 6, 7, 8}, {4}},
      {"after a seek, a slice given up for its missing references", true,
       {{4, "Missing reference picture, default is 0"}, {4, "decode_slice_header error"}}, {3, 4, 5, 6, 7, 8}, {}},
      {"from the start, the same is damage", false,
       {{4, "Missing reference picture, default is 0"}, {4, "decode_slice_header error"}}, {1, 2, 3, 4, 5, 6, 7, 8},
       {4}},
      {"after a seek, other words in the first group are damage", true,
       {{4, "Invalid NAL unit size (1234 > 56)."}}, {3, 4, 5, 6, 7, 8}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderLedger ledger;
    ledger.watch(*decoder);
    ledger.restart(!c.afterSeek);
    const std::vector<int> order = c.afterSeek ? std::vector<int>{3, 6, 4, 5, 9, 7, 8}
                                               : std::vector<int>{0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    send(ledger, order, c.afterSeek ? 3 : 0, c.logs);
    if (!c.afterSeek) ledger.noteFrameOut(0);
    for (const int frame : c.out) ledger.noteFrameOut(frame);
    ledger.takeLines();
    EXPECT_EQ(blamedFrames(ledger), c.blamed);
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

}  // namespace
}  // namespace tarnwick::video
