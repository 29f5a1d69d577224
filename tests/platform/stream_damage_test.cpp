#include "platform/video/stream_damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick::video {

// The tracker's events fed by hand, for cases no real file lays out as plainly.
struct StreamDamageFeed {
  StreamDamageTracker& tracker;
  void watchDecoder(AVCodecContext& decoder) { tracker.watchDecoder(decoder); }
  void notePacket(const AVPacket& packet) { tracker.notePacket(packet); }
  void notePacketSent(AVCodecContext& decoder, const AVPacket& packet) { tracker.notePacketSent(decoder, packet); }
  void noteFrameOut(std::int64_t stamp) { tracker.noteFrameOut(stamp); }
  void noteDecodeLoss(double seconds, const std::string& detail) { tracker.noteDecodeLoss(seconds, detail); }
  void noteDecoderDrained() { tracker.noteDecoderDrained(); }
  void noteDecoderFlushed() { tracker.noteDecoderFlushed(); }
  void restart(double seconds, bool atStreamStart = false) {
    tracker.restart({.seconds = seconds, .atStreamStart = atStreamStart});
  }
  void settle(StreamDamageTracker::Reading reading) { tracker.settle(reading); }
};

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text.push_back(static_cast<char>(value));
  return text;
}

TEST(MatroskaSegmentEnd, ReadsTheSegmentSizeAfterTheHeader) {
  const std::string header = bytes({0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x82, 0x81, 0x01});  // a 4-byte body
  const std::string segmentId = bytes({0x18, 0x53, 0x80, 0x67});
  struct Case {
    const char* name;
    std::string opening;
    std::optional<std::int64_t> end;
  };
  const Case cases[] = {
      // 9 header bytes, 4 of id, 8 of size, then 1000 bytes of Segment.
      {"eight-byte size", header + segmentId + bytes({0x01, 0, 0, 0, 0, 0, 0x03, 0xE8}), 9 + 4 + 8 + 1000},
      {"one-byte size", header + segmentId + bytes({0x85}), 9 + 4 + 1 + 5},
      {"unknown size, as a pipe or a live recording writes it",
       header + segmentId + bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), std::nullopt},
      {"unknown size in one byte", header + segmentId + bytes({0xFF}), std::nullopt},
      {"no Matroska header", std::string("\0\0\0\x20" "ftypisom", 12), std::nullopt},
      {"something else after the header", header + bytes({0x1F, 0x43, 0xB6, 0x75, 0x81}), std::nullopt},
      {"cut inside the size", header + segmentId + bytes({0x01, 0, 0}), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matroskaSegmentEnd(c.opening), c.end);
  }
}

TEST(SystemReadErrors, WhatFFmpegSaysOfABrokenFileIsTheFilesNotTheSystems) {
  // A retry cannot mend a broken file, so nothing FFmpeg answers for one may count as the system's: every code
  // here comes from FFmpeg itself, opening, reading or decoding a real broken file.
  fixtures::ScratchFolder scratch("tarnwick-read-errors-");
  const std::filesystem::path whole = scratch / "whole.mp4";
  fixtures::writeVideoFixture(whole, {.frameTimes = fixtures::regularFrameTimes(30, 30), .movingTexture = true});
  const std::string bytes = fixtures::readFile(whole);
  auto openCode = [&](const std::string& name, const std::string& content) {
    const std::filesystem::path path = scratch / name;
    fixtures::writeFile(path, content);
    AVFormatContext* raw = nullptr;
    const int code = avformat_open_input(&raw, path.string().c_str(), nullptr, nullptr);
    avformat_close_input(&raw);
    return code;
  };
  struct Case {
    const char* name;
    int code;
  };
  std::vector<Case> cases{
      {"text, not a video", openCode("notes.mp4", "these are notes, not a video\n")},
      {"an empty file", openCode("empty.mp4", "")},
      {"a file that is not there", [&] {
         AVFormatContext* raw = nullptr;
         return avformat_open_input(&raw, (scratch / "missing.mp4").string().c_str(), nullptr, nullptr);
       }()},
      {"an MP4 cut before its index", openCode("cut.mp4", bytes.substr(0, bytes.size() / 3))},
  };
  // A packet whose data was zeroed, handed to the decoder.
  InputFormatPtr format = openInputFile(whole.string());
  CodecContextPtr decoder = openDecoder(*format->streams[0], 1);
  PacketPtr packet = makePacket();
  int refused = 0;
  for (int read = 0; read < 8 && refused >= 0; ++read) {
    if (av_read_frame(format.get(), packet.get()) < 0) break;
    if (read >= 2) std::fill(packet->data, packet->data + packet->size, 0);
    refused = avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    FramePtr frame = makeFrame();
    while (refused >= 0 && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
    }
  }
  cases.push_back({"a decoder refusing zeroed frame data", refused});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.code, 0) << "FFmpeg took it";
    EXPECT_FALSE(isSystemReadError(c.code)) << ffmpegErrorText(c.code);
  }
  // What a mount that went away, a stale network handle or an exhausted machine answers may pass on a retry.
  for (const int code : {AVERROR(EIO), AVERROR(ESTALE), AVERROR(ETIMEDOUT), AVERROR(ENOMEM), AVERROR(EMFILE)}) {
    EXPECT_TRUE(isSystemReadError(code)) << ffmpegErrorText(code);
  }
}

// Decoding order with B-frames, as x264 writes it: each entry is a presentation time in frames of 1/30 s; keyframes
// at 0 and 9.
constexpr int kDecodingOrder[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};

// A tracker over a real stream's time base, fed packets and decoder events by hand.
class DamageBookkeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::writeVideoFixture(path, {.frameTimes = fixtures::regularFrameTimes(10, 30)});
    format = openInputFile(path.string());
    stream = format->streams[0];
    tracker.emplace(format, *stream, path.string());
  }
  std::int64_t ticks(double seconds) const { return std::llround(seconds / av_q2d(stream->time_base)); }
  StreamDamageFeed feed() { return StreamDamageFeed{*tracker}; }
  // A sample showing one frame that stands for [from, to].
  const LostStretch* shownBetween(double from, double to) {
    const TimeSpan span{from, to};
    return tracker->lossShown({.spans = {&span, 1}, .oneFrame = true});
  }
  // `size` bytes of data the picture reader finds no unit in, at `pos` in the file.
  void packet(double seconds, bool key = false, std::int64_t pos = -1, int size = 0) {
    PacketPtr packet = makePacket();
    if (size > 0) {
      ASSERT_GE(av_new_packet(packet.get(), size), 0);
      std::fill(packet->data, packet->data + size, 0xff);
    }
    packet->pts = packet->dts = ticks(seconds);
    packet->duration = ticks(1.0 / 30);
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    packet->pos = pos;
    feed().notePacket(*packet);
  }
  // Reads and sends the packets of kDecodingOrder; `afterEach` runs while the decoder has the frame's packet.
  void sendInDecodingOrder(AVCodecContext& decoder, const std::function<void(int)>& afterEach) {
    for (const int frame : kDecodingOrder) {
      PacketPtr sent = makePacket();
      sent->pts = sent->dts = ticks(frame / 30.0);
      sent->flags = frame % 9 == 0 ? AV_PKT_FLAG_KEY : 0;
      sent->pos = -1;
      feed().notePacket(*sent);
      feed().notePacketSent(decoder, *sent);
      afterEach(frame);
    }
  }
  std::vector<double> lossStarts() const {
    std::vector<double> starts;
    for (const LostStretch& lost : tracker->losses()) starts.push_back(std::round(lost.start * 1000) / 1000);
    return starts;
  }

  fixtures::ScratchFolder scratch{"tarnwick-damage-bookkeeping-"};
  std::filesystem::path path = scratch / "clip.mp4";
  InputFormatPtr format;
  AVStream* stream = nullptr;
  std::optional<StreamDamageTracker> tracker;
};

// A packet sent that was never noted read, or sent twice, has no note to hold its ticket: what the decoder says of
// it would be lost, so the process stops rather than answer.
TEST_F(DamageBookkeeping, APacketSentWithoutItsNoteStopsTheProcess) {
  CodecContextPtr decoder = openDecoder(*stream, 1);
  feed().watchDecoder(*decoder);
  feed().restart(0, true);
  PacketPtr sent = makePacket();
  sent->pts = sent->dts = ticks(0);
  sent->flags = AV_PKT_FLAG_KEY;
  EXPECT_DEATH(feed().notePacketSent(*decoder, *sent), "a packet is noted read before it is sent");
  feed().notePacket(*sent);
  feed().notePacketSent(*decoder, *sent);
  EXPECT_DEATH(feed().notePacketSent(*decoder, *sent), "a packet is noted read before it is sent");
}

TEST_F(DamageBookkeeping, EveryLossIsKeptAndJudgedOnItsOwn) {
  packet(0, true);
  feed().noteDecodeLoss(1.0, "the first");
  packet(2.0, true);  // ends the first stretch
  // The decoder lags the demuxer: a second loss arrives while the first is still kept, and one inside it is the
  // same loss.
  feed().noteDecodeLoss(2.5, "the second");
  feed().noteDecodeLoss(1.5, "inside the first");
  packet(3.0, true);
  EXPECT_EQ(lossStarts(), (std::vector<double>{1.0, 2.5}));
  ASSERT_NE(tracker->lossTouching(2.6, 2.7), nullptr);
  EXPECT_NE(tracker->lossTouching(2.6, 2.7)->text.find("the second"), std::string::npos);
  EXPECT_EQ(tracker->lossTouching(2.0, 2.4), nullptr);
  EXPECT_EQ(tracker->lossTouching(3.0, 4.0), nullptr);
  // The kept parts decide: with the first forgotten (it lay in a cut), the second still stands.
  tracker->forgetIf([](const LostStretch& lost) { return lost.start < 2; });
  EXPECT_EQ(lossStarts(), (std::vector<double>{2.5}));
}


TEST_F(DamageBookkeeping, ADecoderLineDatesTheLossByThePacketThatLoggedIt) {
  CodecContextPtr decoder = openDecoder(*stream, 1);
  feed().watchDecoder(*decoder);
  struct Case {
    const char* name;
    int loggedWhileDecoding;  // the packet (presentation frame) being decoded when the decoder logs
    double dated;             // where the loss starts: the earliest frame decoded from it on up to the next keyframe
  };
  const Case cases[] = {
      {"a broken keyframe spoils its whole group", 0, 0.0},
      {"a reference frame spoils the frames reordered before it", 3, 1 / 30.0},
      {"a frame shown last in its group", 5, 5 / 30.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    feed().restart(0, true);
    sendInDecodingOrder(*decoder, [&](int frame) {
      // Logged on the decoder's context, as frame threads do on the copy that decodes this packet.
      if (frame == c.loggedWhileDecoding) av_log(decoder.get(), AV_LOG_ERROR, "corrupted macroblock\n");
    });
    for (int frame = 0; frame < 9; ++frame) feed().noteFrameOut(ticks(frame / 30.0));
    ASSERT_EQ(lossStarts(), (std::vector<double>{std::round(c.dated * 1000) / 1000}));
    EXPECT_NEAR(tracker->losses().front().end.value_or(-1), 9 / 30.0, 1e-6);
    EXPECT_NE(tracker->losses().front().text.find("(corrupted macroblock)"), std::string::npos)
        << tracker->losses().front().text;
  }
}

TEST_F(DamageBookkeeping, ASampleIsSpoiltOnlyByPacketsDecodedNoLaterThanWhatItShows) {
  // A B-frame (2) is broken; it is decoded after the P-frame shown at 3, which cannot refer to it. Under frame
  // threads its line may be taken before or after a sample showing 3 is judged: the verdict must not change.
  CodecContextPtr decoder = openDecoder(*stream, 1);
  feed().watchDecoder(*decoder);
  struct Case {
    const char* name;
    double from, to;  // what the sample shows, in frames
    bool spoilt;
  };
  const Case cases[] = {
      {"the P-frame decoded before the broken one", 3, 3.2, false},
      {"the broken frame itself", 2, 2.2, true},
      {"a frame decoded after it in its group", 4, 4.1, true},
      {"held across the broken frame", 1, 2.5, true},
      {"the next group", 9, 9.5, false},
  };
  for (const bool lineTakenEarly : {false, true}) {
    SCOPED_TRACE(lineTakenEarly ? "line taken before the sample" : "line taken with the sample");
    feed().restart(0, true);
    sendInDecodingOrder(*decoder, [&](int frame) {
      if (frame == 2) av_log(decoder.get(), AV_LOG_ERROR, "left block unavailable for requested intra mode\n");
      if (lineTakenEarly) feed().settle(StreamDamageTracker::Reading::goesOn);
    });
    feed().settle(StreamDamageTracker::Reading::goesOn);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const LostStretch* lost = shownBetween(c.from / 30.0, c.to / 30.0);
      EXPECT_EQ(lost != nullptr, c.spoilt);
      if (lost) {
        EXPECT_NEAR(lost->start, 2 / 30.0, 1e-6);
      }
    }
  }
}

TEST_F(DamageBookkeeping, OneVerdictServesARenderOfRangesAndASingleSample) {
  // A B-frame (2) is broken: the stretch runs from it to the next keyframe (9), and the frames decoded from it are
  // 2, 6, 4 and 5. A render shows every frame of its ranges, so any time of the stretch it shows fails it; a sample
  // shows one frame, which only those frames spoil.
  CodecContextPtr decoder = openDecoder(*stream, 1);
  feed().watchDecoder(*decoder);
  feed().restart(0, true);
  sendInDecodingOrder(*decoder, [&](int frame) {
    if (frame == 2) av_log(decoder.get(), AV_LOG_ERROR, "left block unavailable for requested intra mode\n");
  });
  constexpr double kNever = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> spans;  // in frames; none: every time
    double decodedTo;                              // in frames
    bool oneFrame;
    std::optional<double> decodedFrom;             // in frames
    bool spoilt;
  };
  const Case cases[] = {
      {"a range before the loss", {{0, 1}}, kNever, false, std::nullopt, false},
      {"a range inside the loss", {{3, 3.5}}, kNever, false, std::nullopt, true},
      {"a range that starts where the loss ends", {{9, 12}}, kNever, false, std::nullopt, false},
      {"one of several ranges reaches into it", {{0, 1}, {8, 12}}, kNever, false, std::nullopt, true},
      {"every time, decoded up to before the loss", {}, 1.5, false, std::nullopt, false},
      {"every time, decoded into the loss", {}, 2.5, false, std::nullopt, true},
      {"a range the frames decoded so far do not reach", {{5, 6}}, 4, false, std::nullopt, false},
      {"a sample of the frame decoded before the broken one", {{3, 3.2}}, kNever, true, std::nullopt, false},
      {"a sample of a frame decoded after it", {{4, 4.1}}, kNever, true, std::nullopt, true},
      {"a sample that would have shown a spoilt frame from earlier", {{3, 3.2}}, kNever, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TimeSpan> spans;
    for (const auto& [start, end] : c.spans) spans.push_back({start / 30.0, end / 30.0});
    StreamDamageTracker::Showing showing{.spans = spans, .decodedTo = c.decodedTo / 30.0, .oneFrame = c.oneFrame};
    if (c.decodedFrom) showing.decodedFrom = *c.decodedFrom / 30.0;
    const LostStretch* lost = tracker->lossShown(showing);
    EXPECT_EQ(lost != nullptr, c.spoilt);
    if (lost) {
      EXPECT_NEAR(lost->start, 2 / 30.0, 1e-6);
    }
  }
}

TEST_F(DamageBookkeeping, ABrokenPictureSpoilsOnlyTheFramesThatMayReferToIt) {
  // What each packet's NAL unit says of its picture: 'K' a clean start, 'R' a picture others may refer to, 'n' one
  // nothing refers to. An open group: the clean start at 9 has leading pictures 7 and 8, decoded after it.
  struct Picture {
    int frame;
    char kind;
  };
  const std::vector<Picture> openGroup{{0, 'K'},  {3, 'R'},  {1, 'n'}, {2, 'n'}, {6, 'R'},  {4, 'R'},  {5, 'n'},
                                       {9, 'K'},  {7, 'R'},  {8, 'n'}, {12, 'R'}, {10, 'n'}, {11, 'n'}, {15, 'K'}};
  // The file's edit shows it from 0: the frames before are decoded only for what later frames refer to.
  const std::vector<Picture> edited{{-3, 'K'}, {0, 'R'}, {-2, 'n'}, {-1, 'n'}, {3, 'R'},
                                    {1, 'n'},  {2, 'n'}, {6, 'K'}};
  // The same, with a picture nothing refers to shown first.
  const std::vector<Picture> editedAtB{{-3, 'K'}, {1, 'R'}, {-2, 'n'}, {-1, 'n'}, {0, 'n'},
                                       {4, 'R'},  {2, 'n'}, {3, 'n'},  {6, 'K'}};
  struct Case {
    const char* name;
    const std::vector<Picture>* order;
    int broken;
    std::optional<std::pair<int, int>> lost;  // the stretch, in frames
    std::vector<std::pair<int, bool>> shown;  // a sample showing this frame fails
  };
  const Case cases[] = {
      {"a picture nothing refers to spoils only itself", &openGroup, 5, {{5, 6}}, {{5, true}, {4, false}, {6, false}}},
      {"a reference picture spoils its group after it and the next clean start's leading pictures", &openGroup, 4,
       {{4, 9}}, {{4, true}, {5, true}, {6, false}, {7, true}, {9, false}}},
      {"a picture decoded before frames shown ahead of it", &openGroup, 6, {{4, 9}},
       {{3, false}, {4, true}, {8, true}, {9, false}}},
      {"a leading picture's loss ends at its clean start", &openGroup, 7, {{7, 9}},
       {{7, true}, {8, true}, {9, false}, {10, false}, {12, false}}},
      {"a leading picture nothing refers to", &openGroup, 8, {{8, 9}}, {{7, false}, {8, true}, {9, false}}},
      {"a picture nothing refers to, cut by the file's edit", &edited, -1, std::nullopt, {{0, false}, {1, false}}},
      {"a reference picture cut by the edit spoils the shown frames after it", &edited, 0, {{0, 6}},
       {{0, true}, {2, true}, {6, false}}},
      {"a picture nothing refers to, the first the edit shows", &editedAtB, 0, {{0, 1}},
       {{0, true}, {1, false}}},
  };
  ASSERT_EQ(stream->codecpar->extradata[4] & 3, 3) << "the fixture's NAL units have 4-byte lengths";
  CodecContextPtr decoder = openDecoder(*stream, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker.emplace(format, *stream, path.string());
    feed().watchDecoder(*decoder);
    feed().restart(0, true);
    for (const Picture& picture : *c.order) {
      // One H.264 slice: an IDR, or a slice whose nal_ref_idc says whether others refer to it.
      const std::uint8_t header = picture.kind == 'K' ? 0x65 : picture.kind == 'R' ? 0x41 : 0x01;
      PacketPtr sent = makePacket();
      ASSERT_EQ(av_new_packet(sent.get(), 6), 0);
      const std::uint8_t data[] = {0, 0, 0, 2, header, 0x88};
      std::copy(std::begin(data), std::end(data), sent->data);
      sent->pts = sent->dts = ticks(picture.frame / 30.0);
      sent->flags = picture.kind == 'K' ? AV_PKT_FLAG_KEY : 0;
      sent->pos = -1;
      feed().notePacket(*sent);
      feed().notePacketSent(*decoder, *sent);
      if (picture.frame == c.broken) av_log(decoder.get(), AV_LOG_ERROR, "corrupted macroblock\n");
    }
    feed().settle(StreamDamageTracker::Reading::goesOn);
    if (!c.lost) {
      EXPECT_TRUE(tracker->losses().empty()) << tracker->losses().front().text;
    } else {
      ASSERT_EQ(lossStarts(), (std::vector<double>{std::round(c.lost->first / 30.0 * 1000) / 1000}));
      EXPECT_NEAR(tracker->losses().front().end.value_or(-1), c.lost->second / 30.0, 1e-6);
    }
    for (const auto& [frame, spoilt] : c.shown) {
      SCOPED_TRACE("a sample showing frame " + std::to_string(frame));
      EXPECT_EQ(shownBetween(frame / 30.0 - 1e-4, frame / 30.0 + 1e-4) != nullptr, spoilt);
    }
  }
}

TEST_F(DamageBookkeeping, ALossEndsOnlyWhereTheStreamProvesACleanStart) {
  // Intra refresh at 30 frames a second, no B-frames: an IDR picture at 0, every other picture a reference, and
  // recovery points (flagged as keyframes, as recorders write them) at 5 and 9 whose refresh completes two
  // reference pictures later, at 7 and 11. Frames come out as their packets go in.
  struct Case {
    const char* name;
    std::vector<int> broken;    // frames whose decoding logs an error
    bool decoded = true;        // the frames come out; otherwise the decoder is still at work on them
    std::pair<int, std::optional<int>> lost;  // the stretch, in frames; open: no end yet
    std::vector<std::pair<int, bool>> shown{};               // a sample showing this frame fails
  };
  const Case cases[] = {
      {"a refresh after the loss that decodes cleanly ends it at its recovery picture", {4}, true, {4, 7},
       {{3, false}, {5, true}, {6, true}, {7, false}, {8, false}}},
      {"a refresh that draws a complaint ends nothing: the next clean one does", {4, 6}, true, {4, 11},
       {{7, true}, {8, true}, {10, true}, {11, false}}},
      {"a refresh the broken packet lies in ends nothing", {6}, true, {6, 11}, {{5, false}, {8, true}, {11, false}}},
      {"a broken recovery point ends nothing", {5}, true, {5, 11}, {{7, true}, {11, false}}},
      {"a recovery point whose refresh is still being decoded ends nothing", {4}, false, {4, std::nullopt},
       {{7, true}, {12, true}}},
  };
  ASSERT_EQ(stream->codecpar->extradata[4] & 3, 3) << "the fixture's NAL units have 4-byte lengths";
  CodecContextPtr decoder = openDecoder(*stream, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker.emplace(format, *stream, path.string());
    feed().watchDecoder(*decoder);
    feed().restart(0, true);
    for (int frame = 0; frame <= 12; ++frame) {
      const bool recoveryPoint = frame == 5 || frame == 9;
      std::vector<std::uint8_t> data;
      // A recovery point message (SEI payload 6) counting 2 frames: recovery_frame_cnt ue(v) 011, then its flags.
      if (recoveryPoint) data = {0, 0, 0, 5, 0x06, 0x06, 0x01, 0x70, 0x80};
      const std::uint8_t header = frame == 0 ? 0x65 : 0x41;  // IDR, or a reference slice
      data.insert(data.end(), {0, 0, 0, 2, header, 0x88});
      PacketPtr sent = makePacket();
      ASSERT_EQ(av_new_packet(sent.get(), static_cast<int>(data.size())), 0);
      std::copy(data.begin(), data.end(), sent->data);
      sent->pts = sent->dts = ticks(frame / 30.0);
      sent->duration = ticks(1.0 / 30);
      sent->flags = frame == 0 || recoveryPoint ? AV_PKT_FLAG_KEY : 0;
      sent->pos = -1;
      feed().notePacket(*sent);
      feed().notePacketSent(*decoder, *sent);
      if (std::ranges::find(c.broken, frame) != c.broken.end()) {
        av_log(decoder.get(), AV_LOG_ERROR, "corrupted macroblock\n");
      }
      if (c.decoded) feed().noteFrameOut(ticks(frame / 30.0));
    }
    feed().settle(StreamDamageTracker::Reading::goesOn);
    ASSERT_EQ(lossStarts(), (std::vector<double>{std::round(c.lost.first / 30.0 * 1000) / 1000}));
    if (c.lost.second) {
      EXPECT_NEAR(tracker->losses().front().end.value_or(-1), *c.lost.second / 30.0, 1e-6);
    } else {
      EXPECT_FALSE(tracker->losses().front().end.has_value()) << *tracker->losses().front().end;
    }
    for (const auto& [frame, spoilt] : c.shown) {
      SCOPED_TRACE("a sample showing frame " + std::to_string(frame));
      EXPECT_EQ(shownBetween(frame / 30.0 - 1e-4, frame / 30.0 + 1e-4) != nullptr, spoilt);
    }
  }
}

TEST_F(DamageBookkeeping, AFrameTheDecoderNeverGivesIsLostUnlessItWasNeverToBeShown) {
  CodecContextPtr decoder = openDecoder(*stream, 1);
  feed().watchDecoder(*decoder);
  struct Case {
    const char* name;
    bool afterSeek;        // the decoder started on the keyframe at 3, which frames 1 and 2 follow but lead
    std::vector<int> out;  // frames out, in order
    std::vector<double> lost;
    std::vector<int> concealed{};  // frames out that the decoder marked concealed
  };
  const Case cases[] = {
      {"every frame comes out", false, {0, 1, 2, 3, 4, 5, 6}, {}},
      {"a B-frame never comes out", false, {0, 1, 3, 4, 5, 6}, {2 / 30.0}},
      {"leading frames after a seek", true, {3, 4, 5, 6}, {}},
      {"a frame after the seek's keyframe never comes out", true, {3, 5, 6}, {4 / 30.0}},
      {"a concealed leading frame after a seek", true, {1, 3, 4, 5, 6}, {}, {1}},
      {"a concealed frame after the seek's keyframe", true, {3, 4, 5, 6}, {4 / 30.0}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    feed().restart(c.afterSeek ? 3 / 30.0 : 0, !c.afterSeek);
    feed().noteDecoderFlushed();
    const std::vector<int> order =
        c.afterSeek ? std::vector<int>{3, 1, 2, 6, 4, 5} : std::vector<int>{0, 3, 1, 2, 6, 4, 5};
    for (const int frame : order) {
      PacketPtr sent = makePacket();
      sent->pts = sent->dts = ticks(frame / 30.0);
      sent->flags = frame == order.front() ? AV_PKT_FLAG_KEY : 0;
      sent->pos = -1;
      feed().notePacket(*sent);
      feed().notePacketSent(*decoder, *sent);
    }
    for (const int frame : c.out) {
      feed().noteFrameOut(ticks(frame / 30.0));
      if (std::ranges::find(c.concealed, frame) != c.concealed.end()) {
        feed().noteDecodeLoss(frame / 30.0, "the decoder could not restore the frame");
      }
    }
    feed().noteDecoderDrained();
    std::vector<double> expected;
    for (const double lost : c.lost) expected.push_back(std::round(lost * 1000) / 1000);
    EXPECT_EQ(lossStarts(), expected);
  }
}

TEST_F(DamageBookkeeping, TickArithmeticHoldsAtTheLimits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturatedAdd(kMax - 5, 10), kMax);
  EXPECT_EQ(saturatedAdd(kMin + 5, -10), kMin);
  EXPECT_EQ(saturatedAdd(40, 2), 42);
  EXPECT_EQ(saturatedSub(kMax, -1), kMax);
  EXPECT_EQ(saturatedSub(kMin, 1), kMin);
  EXPECT_EQ(saturatedSub(kMin, kMax), kMin);
  // Crafted packets at both edges of the timeline, with a duration, and a gap between them.
  for (const std::int64_t stamp : {kMax - 1, kMin + 1, kMax - 1}) {
    PacketPtr crafted = makePacket();
    crafted->pts = crafted->dts = stamp;
    crafted->duration = 1000;
    crafted->flags = AV_PKT_FLAG_KEY;
    crafted->pos = -1;
    feed().notePacket(*crafted);
    format.get_deleter().logWatch.watch()->lines.push_back({"Invalid data found when processing input", -1});
  }
  feed().settle(StreamDamageTracker::Reading::stopsHere);
  for (const LostStretch& lost : tracker->losses()) EXPECT_TRUE(std::isfinite(lost.start)) << lost.text;
}

TEST_F(DamageBookkeeping, AGapThatHidesNoFrameIsNoLossWhereverItFalls) {
  // The demuxer resumes on a keyframe exactly where the data before the gap ended, at times whose seconds do not
  // add up exactly in floating point.
  for (const int frame : {3, 9, 33, 36, 69, 123}) {
    SCOPED_TRACE("resumes at frame " + std::to_string(frame));
    feed().restart(0, true);
    for (int i = 0; i < frame; ++i) packet(i / 30.0, i == 0);
    // A skipped stretch of bytes, as the demuxer's log reports it.
    FormatLogWatch& watch = *format.get_deleter().logWatch.watch();
    watch.lines.push_back({"Invalid data found when processing input", -1});
    for (int i = frame; i < frame + 40; ++i) packet(i / 30.0, i == frame);
    feed().settle(StreamDamageTracker::Reading::stopsHere);
    EXPECT_TRUE(tracker->losses().empty()) << tracker->losses().front().text;
  }
}

TEST_F(DamageBookkeeping, AGapIsJudgedByTheTimesOfThePacketsAroundIt) {
  struct Case {
    const char* name;
    std::vector<int> skipped;  // frames (1/30 s each, B-frames two to a P-frame) the gap took
    bool keyAfter;             // the packet after the gap is a keyframe
    std::optional<double> lost;
  };
  std::vector<int> aSecond;
  for (int frame = 25; frame < 55; ++frame) aSecond.push_back(frame);
  const Case cases[] = {
      {"nothing missing, a P-frame after it", {}, false, std::nullopt},
      {"nothing missing, a keyframe after it", {}, true, std::nullopt},
      // The gap lies before frame 27 in decoding order, and nothing says whether the frame it took was a reference:
      // frame 25, decoded after it, may need it.
      {"one B-frame", {26}, false, 25 / 30.0},
      {"a reference frame and its B-frames", {27, 25, 26}, false, 25 / 30.0},
      {"a second of frames", aSecond, true, 25 / 30.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker.emplace(format, *stream, path.string());
    // Decoding order: each P-frame first, then the two B-frames shown before it.
    std::vector<int> order{0};
    for (int p = 3; p < 90; p += 3) order.insert(order.end(), {p, p - 2, p - 1});
    bool gapLogged = false;
    for (const int frame : order) {
      if (std::ranges::find(c.skipped, frame) != c.skipped.end()) continue;
      const bool afterGap = frame >= 27 && !gapLogged;
      if (afterGap) {
        format.get_deleter().logWatch.watch()->lines.push_back({"Invalid data found when processing input", -1});
        gapLogged = true;
      }
      packet(frame / 30.0, frame == 0 || (afterGap && c.keyAfter));
    }
    feed().settle(StreamDamageTracker::Reading::stopsHere);
    if (c.lost) {
      ASSERT_EQ(tracker->losses().size(), 1u);
      EXPECT_NEAR(tracker->losses().front().start, *c.lost, 1e-3);
    } else {
      EXPECT_TRUE(tracker->losses().empty()) << tracker->losses().front().text;
    }
  }
}

TEST_F(DamageBookkeeping, AnElementOverrunningItsParentLosesTheBlockBeforeItUpToTheNextKeyframe) {
  // Keyframes every second at 30 fps. The demuxer logs after the packet at `before` and resumes at `resumes`.
  struct Case {
    const char* name;
    const char* line;
    int before, resumes;
    double lostFrom;  // seconds
    double lostTo;
    // The demuxer read on into the bytes of the block it resumes with, logged there, and went back to its start.
    bool wentBack = false;
  };
  const char* overran = "Element at 0x364e0 ending at 0x16bb7e exceeds containing master element ending at 0x49a0d";
  constexpr std::int64_t kNamed = 0x364e0, kBlock = 1000;
  const char* skipped = "Invalid data found when processing input";
  const Case cases[] = {
      {"overran after a keyframe, the rest of its group skipped", overran, 60, 90, 2.0, 3.0},
      {"overran after a frame inside a group, nothing after it skipped", overran, 44, 45, 44 / 30.0, 2.0},
      {"other bytes skipped: the hole alone", skipped, 60, 90, 61 / 30.0, 3.0},
      {"overran into the keyframe it resumes with", overran, 60, 90, 2.0, 3.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker.emplace(format, *stream, path.string());
    // Where each block lies: the one the demuxer resumes with holds the byte the line names.
    const auto place = [&](int frame) -> std::int64_t {
      if (!c.wentBack) return -1;
      return frame < c.resumes ? frame * kBlock : kNamed - kBlock / 2 + (frame - c.resumes) * kBlock;
    };
    const int size = c.wentBack ? kBlock : 0;
    for (int frame = 0; frame <= c.before; ++frame) packet(frame / 30.0, frame % 30 == 0, place(frame), size);
    format.get_deleter().logWatch.watch()->lines.push_back({c.line, c.wentBack ? kNamed + 16 : -1});
    for (int frame = c.resumes; frame < 120; ++frame) packet(frame / 30.0, frame % 30 == 0, place(frame), size);
    feed().settle(StreamDamageTracker::Reading::stopsHere);
    ASSERT_EQ(tracker->losses().size(), 1u);
    EXPECT_NEAR(tracker->losses().front().start, c.lostFrom, 1e-3);
    EXPECT_NEAR(tracker->losses().front().end.value_or(-1), c.lostTo, 1e-3);
    // A sample whose window opens in the loss and shows the first frame after it would have shown a lost frame.
    const TimeSpan shown{c.lostTo, c.lostTo};
    EXPECT_NE(tracker->lossShown({.spans = {&shown, 1}, .oneFrame = true, .decodedFrom = c.lostTo - 0.12}), nullptr);
    EXPECT_EQ(tracker->lossShown({.spans = {&shown, 1}, .oneFrame = true, .decodedFrom = c.lostTo}), nullptr);
    // ... but not one whose window opens after the last lost frame.
    EXPECT_EQ(tracker->lossShown({.spans = {&shown, 1}, .oneFrame = true, .decodedFrom = c.lostTo - 0.02}), nullptr);
  }
}

TEST(ElementOverrunningTheSegment, IsPaddingBetweenClustersNotABrokenBlock) {
  // Bytes between two clusters that the demuxer reads as an element running past the Segment: the block before
  // them is whole, and with the times going on in steady steps nothing is lost.
  fixtures::ScratchFolder scratch{"tarnwick-overrun-"};
  const std::filesystem::path path = scratch / "clip.mkv";
  fixtures::writeVideoFixture(path, {.frameTimes = fixtures::regularFrameTimes(10, 30)});
  const InputFormatPtr format = openInputFile(path.string());
  AVStream* stream = format->streams[0];
  const std::optional<std::int64_t> segmentEnd = matroskaSegmentEnd(fixtures::readFile(path).substr(0, 4096));
  ASSERT_TRUE(segmentEnd.has_value());
  StreamDamageTracker tracker(format, *stream, path.string());
  const auto packet = [&](int frame) {
    PacketPtr packet = makePacket();
    packet->pts = packet->dts = std::llround(frame / 30.0 / av_q2d(stream->time_base));
    packet->flags = frame % 30 == 0 ? AV_PKT_FLAG_KEY : 0;
    packet->pos = -1;
    StreamDamageFeed{tracker}.notePacket(*packet);
  };
  for (int frame = 0; frame < 30; ++frame) packet(frame);
  char line[160];
  std::snprintf(line, sizeof line,
                "Element at 0x1234 ending at 0x7fffffff exceeds containing master element ending at 0x%llx",
                static_cast<unsigned long long>(*segmentEnd));
  format.get_deleter().logWatch.watch()->lines.push_back({line, -1});
  for (int frame = 30; frame < 90; ++frame) packet(frame);
  StreamDamageFeed{tracker}.settle(StreamDamageTracker::Reading::stopsHere);
  EXPECT_TRUE(tracker.losses().empty()) << tracker.losses().front().text;
}

TEST(LostStretchBookkeeping, EachLossKeepsItsOwnStartEndAndWords) {
  struct Add {
    double start;
    std::optional<double> end;
    const char* detail;
    std::uint32_t origin;  // the packet's decoder ticket: decoding order
    bool oneFrame = false;
  };
  struct Kept {
    double start;
    std::optional<double> end;
    const char* detail;
    bool operator==(const Kept&) const = default;
  };
  struct Case {
    const char* name;
    std::vector<Add> added;
    std::vector<std::pair<double, bool>> packetsAfter;  // read after them: a time and whether a keyframe
    std::vector<Kept> kept;
  };
  const Case cases[] = {
      {"a loss that starts where another ends is its own",
       {{1.0, 2.0, "first", 1}, {2.0, 3.0, "second", 5}},
       {},
       {{1.0, 2.0, "first"}, {2.0, 3.0, "second"}}},
      {"a loss inside another is the same loss", {{1.0, 2.0, "first", 1}, {1.5, 2.0, "inside", 3}}, {},
       {{1.0, 2.0, "first"}}},
      {"of two that start together the earlier packet's words stand, told first",
       {{1.0, 2.0, "earlier", 2}, {1.0, 2.0, "later", 7}}, {}, {{1.0, 2.0, "earlier"}}},
      {"of two that start together the earlier packet's words stand, told last",
       {{1.0, 2.0, "later", 7}, {1.0, 2.0, "earlier", 2}}, {}, {{1.0, 2.0, "earlier"}}},
      {"a lost frame nothing refers to holds no loss that spreads from its time",
       {{1.0, 1.1, "alone", 4, true}, {1.0, 2.0, "spreading", 3}}, {},
       {{1.0, 2.0, "spreading"}, {1.0, 1.1, "alone"}}},
      {"a lost frame nothing refers to ends at the next frame read",
       {{1.0, std::nullopt, "alone", 4, true}}, {{1.2, false}, {1.1, false}, {2.0, true}},
       {{1.0, 1.1, "alone"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LostStretches losses("clip.mp4");
    for (const Add& add : c.added) {
      losses.addDamage({.start = add.start, .end = add.end, .detail = add.detail, .origin = add.origin,
                        .oneFrame = add.oneFrame});
    }
    for (const auto& [seconds, key] : c.packetsAfter) losses.notePacket(seconds, key);
    std::vector<Kept> kept;
    for (const LostStretches::Entry& entry : losses.entries()) {
      EXPECT_NE(entry.stretch.text.find(entry.detail), std::string::npos) << entry.stretch.text;
      kept.push_back({entry.stretch.start, entry.stretch.end, ""});
      for (const Add& add : c.added) {
        if (entry.detail == add.detail) kept.back().detail = add.detail;
      }
    }
    EXPECT_EQ(kept.size(), c.kept.size());
    for (std::size_t i = 0; i < kept.size() && i < c.kept.size(); ++i) {
      EXPECT_EQ(kept[i].start, c.kept[i].start) << i;
      EXPECT_EQ(kept[i].end, c.kept[i].end) << i;
      EXPECT_STREQ(kept[i].detail, c.kept[i].detail) << i;
    }
  }
}

TEST(SourceDuration, AReadThroughForTheDurationStopsWhenAsked) {
  fixtures::ScratchFolder scratch("tarnwick-duration-pass-");
  const std::filesystem::path path = scratch / "clip.mp4";
  fixtures::writeVideoFixture(path, {.frameTimes = fixtures::regularFrameTimes(60, 30)});
  struct Stop {
    int polls = 0;
    int stopAfter = 1 << 30;
  };
  auto poll = [](void* opaque) {
    auto& stop = *static_cast<Stop*>(opaque);
    return ++stop.polls > stop.stopAfter ? 1 : 0;
  };
  Stop counting;
  EXPECT_TRUE(streamDataEnd(path.string(), 0, AVIOInterruptCB{poll, &counting}).has_value());
  ASSERT_GT(counting.polls, 60) << "asked at least once a packet";
  // Asked to stop half way through the packets.
  Stop halfWay{0, counting.polls / 2};
  try {
    streamDataEnd(path.string(), 0, AVIOInterruptCB{poll, &halfWay});
    ADD_FAILURE() << "read on after being asked to stop";
  } catch (const MediaFrameworkError& error) {
    EXPECT_EQ(error.code(), AVERROR_EXIT) << error.what();
  }
}

}  // namespace
}  // namespace tarnwick::video
