#include "platform/video/stream_damage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick::video {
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

TEST(SystemReadErrors, AreTheSystemsFailuresNotTheFilesData) {
  for (const int code : {AVERROR(EIO), AVERROR(ENOMEM), AVERROR(EMFILE), AVERROR(ENFILE), AVERROR(ESTALE),
                         AVERROR(ETIMEDOUT), AVERROR(ENXIO), AVERROR(ENOBUFS)}) {
    EXPECT_TRUE(isSystemReadError(code)) << ffmpegErrorText(code);
  }
  // What a demuxer or a decoder says of the file's data, even in errno's words.
  for (const int code : {AVERROR_INVALIDDATA, AVERROR_EOF, AVERROR(EINVAL), AVERROR(ENOENT), AVERROR(EACCES),
                         AVERROR_PATCHWELCOME, AVERROR_EXIT, 0, AVERROR(ERANGE), AVERROR(EOVERFLOW),
                         AVERROR(EDOM), AVERROR(ENOTSUP), AVERROR(EFBIG), AVERROR(EILSEQ), AVERROR(ENOEXEC),
                         AVERROR(EBADMSG), AVERROR(EPROTO)}) {
    EXPECT_FALSE(isSystemReadError(code)) << ffmpegErrorText(code);
  }
}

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
  void packet(double seconds, bool key = false) {
    PacketPtr packet = makePacket();
    packet->pts = packet->dts = ticks(seconds);
    packet->duration = ticks(1.0 / 30);
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    packet->pos = -1;
    tracker->notePacket(*packet);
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

TEST_F(DamageBookkeeping, EveryLossIsKeptAndJudgedOnItsOwn) {
  packet(0, true);
  tracker->noteDecodeLoss(1.0, "the first");
  packet(2.0, true);  // ends the first stretch
  // The decoder lags the demuxer: a second loss arrives while the first is still kept, and one inside it is the
  // same loss.
  tracker->noteDecodeLoss(2.5, "the second");
  tracker->noteDecodeLoss(1.5, "inside the first");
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

TEST_F(DamageBookkeeping, ADecoderErrorIsDatedByThePacketsInFlight) {
  struct Case {
    const char* name;
    std::vector<double> sent;     // presentation seconds, in decoding order
    std::vector<double> outBefore;  // frames out before the error
    std::vector<double> outAfter;   // frames out after it
    bool drained;
    double dated;
  };
  const Case cases[] = {
      // Eight frame threads and a reorder delay: the torn last packet's error arrives before the frames that
      // precede it leave the reorder buffer.
      {"a torn last packet under frame threads", {2.8, 2.833, 2.9, 2.867, 2.967, 2.933, 3.0}, {2.8, 2.833, 2.867, 2.9},
       {2.933, 2.967}, true, 3.0},
      {"a frame the decoder skips", {1.0, 1.033, 1.067, 1.1}, {1.0}, {1.067, 1.1}, false, 1.033},
      {"every frame came out after all", {1.0, 1.033}, {}, {1.0, 1.033}, false, 1.033},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker->restart(0, true);
    tracker->noteDecoderFlushed();
    for (const double sent : c.sent) tracker->notePacketSent(ticks(sent));
    for (const double out : c.outBefore) tracker->noteFrameOut(ticks(out));
    tracker->noteDecoderError("the decoder could not decode the frame");
    EXPECT_TRUE(tracker->losses().empty()) << "dated before the frames in flight have told";
    for (const double out : c.outAfter) tracker->noteFrameOut(ticks(out));
    if (c.drained) tracker->noteDecoderDrained();
    EXPECT_EQ(lossStarts(), (std::vector<double>{c.dated}));
  }
}

TEST_F(DamageBookkeeping, AGapThatHidesNoFrameIsNoLossWhereverItFalls) {
  // The demuxer resumes on a keyframe exactly where the data before the gap ended, at times whose seconds do not
  // add up exactly in floating point.
  for (const int frame : {3, 9, 33, 36, 69, 123}) {
    SCOPED_TRACE("resumes at frame " + std::to_string(frame));
    tracker->restart(0, true);
    for (int i = 0; i < frame; ++i) packet(i / 30.0, i == 0);
    // A skipped stretch of bytes, as the demuxer's log reports it.
    FormatLogWatch& watch = *format.get_deleter().logWatch.watch();
    watch.lines.push_back({"Invalid data found when processing input", -1});
    packet(frame / 30.0, true);
    EXPECT_TRUE(tracker->losses().empty()) << tracker->losses().front().text;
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
