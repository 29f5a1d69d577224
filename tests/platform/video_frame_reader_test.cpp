// The frame reader told which source ranges its consumer shows: it seeks over long stretches before and between
// them, and the frame held at every shown time is, byte for byte, the one a reading of every frame holds there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/video/video_frame_reader.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_remux.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Range = VideoFrameReader::TimeRange;

constexpr double kTolerance = 0.001;  // the frame loop's: a sample this close after a time counts as at it

struct Held {
  double time = -1;
  std::vector<std::uint8_t> pixels;  // BGRA rows, tightly packed
  bool operator==(const Held&) const = default;
};

struct Reading {
  std::vector<Held> shown;  // one per asked time
  int samples = 0;          // samples taken from the reader
  std::optional<double> firstSampleTime;
};

// What the styled video's frame loop holds at each time: the latest image at or before it, the first image when
// the time lies before every sample.
Reading holdAt(const fs::path& path, const std::vector<double>& times, const std::vector<Range>* ranges) {
  VideoFrameReader reader(path.string(), 0, 2);
  if (ranges) reader.restrictToRanges(*ranges);
  EXPECT_TRUE(reader.startReading());
  Reading reading;
  double heldTime = -1;
  auto next = [&] {
    auto sample = reader.copyNextSample();
    if (sample) {
      ++reading.samples;
      if (!reading.firstSampleTime) reading.firstSampleTime = sample->presentationTime;
    }
    return sample;
  };
  auto pending = next();
  for (double time : times) {
    while (pending && pending->presentationTime <= time + kTolerance) {
      if (pending->hasImage) {
        reader.holdLastSampleImage();
        heldTime = pending->presentationTime;
      }
      pending = next();
    }
    if (!reader.hasHeldImage() && pending && pending->hasImage) {
      reader.holdLastSampleImage();
      heldTime = pending->presentationTime;
      pending = next();
    }
    Held held{heldTime, {}};
    const image::ConstPixelsView view = reader.heldImage();
    for (int y = 0; y < view.height; ++y) {
      const std::uint8_t* row = view.data + static_cast<std::ptrdiff_t>(y) * view.stride;
      held.pixels.insert(held.pixels.end(), row, row + view.width * 4);
    }
    reading.shown.push_back(std::move(held));
  }
  EXPECT_NE(reader.status(), VideoReaderStatus::failed) << reader.errorText().value_or("");
  return reading;
}

// Times a 10 fps output would show of each range, its ends included.
std::vector<double> timesIn(const std::vector<Range>& ranges) {
  std::vector<double> times;
  for (const Range& range : ranges) {
    for (double t = range.start; t < range.end; t += 0.1) times.push_back(t - kTolerance);
    times.push_back(range.end - kTolerance);
  }
  return times;
}

struct Source {
  const char* name;
  fixtures::VideoFixtureRecipe spec;
};

std::vector<Source> longSources() {
  std::vector<double> paused = fixtures::regularFrameTimes(300, 10);  // 30 s, a 40 s pause, 30 s more
  for (double t : fixtures::regularFrameTimes(300, 10, 70)) paused.push_back(t);
  std::vector<Source> sources{
      {"H.264, B-frames, a keyframe a second",
       {.width = 96, .height = 64, .frameTimes = fixtures::regularFrameTimes(1200, 10), .keyframeInterval = 10,
        .bFrames = 2}},
      {"H.264, a keyframe every 2.5 s",
       {.width = 96, .height = 64, .frameTimes = fixtures::regularFrameTimes(1200, 10), .keyframeInterval = 25}},
      {"H.264 with a pause in the recording",
       {.width = 96, .height = 64, .frameTimes = paused, .keyframeInterval = 10, .bFrames = 2}},
      // Open GOPs: frames before a keyframe may lean on earlier ones.
      {"HEVC, open GOPs",
       {.width = 96, .height = 64, .frameTimes = fixtures::regularFrameTimes(1200, 10), .keyframeInterval = 10,
        .bFrames = 3, .encoder = "libx265"}},
  };
  return sources;
}

TEST(VideoFrameReaderSeeking, ShownFramesMatchAReadingOfEveryFrame) {
  fixtures::ScratchFolder folder;
  struct Case {
    const char* name;
    std::vector<Range> ranges;
    bool seeksFirst;  // the first range lies far enough in for a seek from the start
  };
  const Case cases[] = {
      {"late trim", {{100.051, 101.051}}, true},
      {"trim on a frame time", {{50.001, 52.001}}, true},
      {"long deleted range", {{0.001, 3.001}, {110.301, 112.001}}, false},
      {"slices far apart", {{5.021, 6.001}, {60.501, 61.001}, {118.001, 119.951}}, true},
      {"slice past the last frame", {{2.001, 2.501}, {119.951, 125.001}}, false},
      {"nearby slices", {{1.001, 1.501}, {2.001, 2.501}, {90.001, 90.501}}, false},
  };
  int sourceNumber = 0;
  for (const Source& source : longSources()) {
    const fs::path path = folder / ("long-" + std::to_string(sourceNumber++) + ".mp4");
    fixtures::writeVideoFixture(path, source.spec);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(source.name) + ", " + c.name);
      const std::vector<double> times = timesIn(c.ranges);
      const Reading every = holdAt(path, times, nullptr);
      const Reading seeking = holdAt(path, times, &c.ranges);
      ASSERT_EQ(seeking.shown.size(), every.shown.size());
      for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(seeking.shown[i].time, every.shown[i].time) << "at " << times[i];
        EXPECT_TRUE(seeking.shown[i].pixels == every.shown[i].pixels) << "at " << times[i];
      }
      // The stretches left out were never decoded for the consumer.
      EXPECT_LT(seeking.samples * 3, every.samples) << seeking.samples << " of " << every.samples;
      ASSERT_TRUE(seeking.firstSampleTime.has_value());
      if (c.seeksFirst) {  // from a keyframe shortly before the first frame shown
        EXPECT_GT(*seeking.firstSampleTime, every.shown.front().time - 6.0);
      } else {
        EXPECT_EQ(*seeking.firstSampleTime, *every.firstSampleTime);
      }
    }
  }
}

TEST(VideoFrameReaderSeeking, ShortGapsAreReadThrough) {
  fixtures::ScratchFolder folder;
  const fs::path path = folder / "short.mp4";
  fixtures::writeVideoFixture(path, {.width = 96, .height = 64, .frameTimes = fixtures::regularFrameTimes(100, 10),
                                     .keyframeInterval = 10});
  const std::vector<Range> ranges{{1.001, 2.001}, {3.501, 4.001}};
  const std::vector<double> times = timesIn(ranges);
  const Reading every = holdAt(path, times, nullptr);
  const Reading restricted = holdAt(path, times, &ranges);
  EXPECT_EQ(restricted.shown, every.shown);
  EXPECT_EQ(restricted.samples, every.samples);
  EXPECT_EQ(restricted.firstSampleTime, 0.0);
}

// The first frame as one swscale call over the whole picture converts it, with the reader's colour details.
std::vector<std::uint8_t> wholeFrameConversion(const fs::path& path, int& width, int& height) {
  auto format = video::openInputFile(path.string());
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  auto decoder = video::openDecoder(*format->streams[index], 1);
  auto packet = video::makePacket();
  auto frame = video::makeFrame();
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    const bool ours = packet->stream_index == index;
    if (ours) video::checkFFmpeg(avcodec_send_packet(decoder.get(), packet.get()));
    av_packet_unref(packet.get());
    if (ours && avcodec_receive_frame(decoder.get(), frame.get()) == 0) break;
  }
  width = frame->width, height = frame->height;
  video::ScaleContextPtr scale(sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                                              AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  video::setSourceColorDetails(scale.get(), *frame);
  const int stride = (width * 4 + 63) / 64 * 64 + 64;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(stride) * (height + 1), 0);
  std::uint8_t* planes[4] = {bgra.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  sws_scale(scale.get(), frame->data, frame->linesize, 0, height, planes, strides);
  std::vector<std::uint8_t> packed;
  for (int y = 0; y < height; ++y) {
    packed.insert(packed.end(), bgra.begin() + y * stride, bgra.begin() + y * stride + width * 4);
  }
  return packed;
}

TEST(VideoFrameReaderConversion, FramesConvertedInBandsMatchAWholeFrameConversion) {
  fixtures::ScratchFolder folder;
  // Tall enough for several bands and a short last one; detail in every row; both colour matrices.
  for (const bool hd : {false, true}) {
    const fs::path path = folder / (hd ? "hd.mp4" : "sd.mp4");
    fixtures::writeVideoFixture(path, {.width = 326, .height = 522, .frameTimes = fixtures::regularFrameTimes(3, 30),
                                       .movingTexture = true, .bt709Colours = hd});
    int width = 0, height = 0;
    const std::vector<std::uint8_t> whole = wholeFrameConversion(path, width, height);
    VideoFrameReader reader(path.string(), 0, 1);
    ASSERT_TRUE(reader.startReading());
    ASSERT_TRUE(reader.copyNextSample().has_value());
    reader.holdLastSampleImage();
    const image::ConstPixelsView held = reader.heldImage();
    ASSERT_EQ(held.width, width);
    ASSERT_EQ(held.height, height);
    for (int y = 0; y < height; ++y) {
      ASSERT_TRUE(std::equal(whole.begin() + y * width * 4, whole.begin() + (y + 1) * width * 4,
                             held.data + static_cast<std::ptrdiff_t>(y) * held.stride))
          << "row " << y << (hd ? " (BT.709)" : " (BT.601)");
    }
  }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// Where the video packet of a frame lies in the file, and how long it is.
std::pair<std::int64_t, int> packetBytesAt(const fs::path& path, double seconds) {
  const video::InputFormatPtr input = video::openInputFile(path.string());
  const video::PacketPtr packet = video::makePacket();
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    const double shown = static_cast<double>(packet->pts) * av_q2d(input->streams[0]->time_base);
    const std::pair<std::int64_t, int> bytes{packet->pos, packet->size};
    av_packet_unref(packet.get());
    if (std::abs(shown - seconds) < 1e-6) return bytes;
  }
  return {-1, 0};
}

TEST(VideoFrameReaderDamage, ATornLastPacketFailsNoReadingThatEndsBeforeIt) {
  // B-frames wait in the decoder's reorder buffer, and frame threads report an error packets late: the error of
  // the frame at 2.967 s arrives before the frames shown just before it come out, and must not be put on them. The
  // B-frame shown at 2.933 s comes after it in the file, so it is gone with the cut: a reading that needs it fails,
  // one that ends before it does not.
  fixtures::ScratchFolder scratch("tarnwick-torn-packet-");
  const fs::path whole = scratch / "whole.mp4", torn = scratch / "torn.mp4";
  fixtures::writeVideoFixture(whole, {.frameTimes = fixtures::regularFrameTimes(120, 30),
                                      .bFrames = 2,
                                      .moovFirst = true,
                                      .movingTexture = true});
  const auto [position, size] = packetBytesAt(whole, 89.0 / 30);
  ASSERT_GT(position, 0);
  fixtures::writeFile(torn, fixtures::readFile(whole).substr(0, static_cast<std::size_t>(position + size / 2)));
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " decoder threads");
    VideoFrameReader reader(torn.string(), 0, threads);
    reader.restrictToRanges({{0, 2.89}});
    ASSERT_TRUE(reader.startReading());
    double last = -1;
    while (const auto sample = reader.copyNextSample()) last = sample->presentationTime;
    EXPECT_EQ(reader.status(), VideoReaderStatus::completed) << reader.errorText().value_or("");
    EXPECT_GE(last, 2.89);
    VideoFrameReader held(torn.string(), 0, threads);
    held.restrictToRanges({{0, 2.951}});
    ASSERT_TRUE(held.startReading());
    while (held.copyNextSample()) {
    }
    EXPECT_EQ(held.status(), VideoReaderStatus::failed) << "2.9 s held in place of the lost 2.933 s";
    EXPECT_NE(held.errorText().value_or("").find("the file is cut short"), std::string::npos)
        << held.errorText().value_or("");
    // Asked for the torn frame itself, the reading fails.
    VideoFrameReader whole(torn.string(), 0, threads);
    ASSERT_TRUE(whole.startReading());
    while (whole.copyNextSample()) {
    }
    EXPECT_EQ(whole.status(), VideoReaderStatus::failed);
  }
}

struct Verdict {
  VideoReaderStatus status = VideoReaderStatus::unknown;
  std::string text;
  std::uint64_t decodedAgain = 0;
  int toldMoving = 0;             // times the consumer was told the reading moves while it waited
  std::vector<double> handedOn;  // the times of the samples taken, in order
};

// A render's reading of `ranges`: every sample taken until the reader stops.
Verdict readOver(const fs::path& path, int threads, const std::vector<Range>& ranges) {
  VideoFrameReader reader(path.string(), 0, threads);
  reader.restrictToRanges(ranges);
  EXPECT_TRUE(reader.startReading());
  Verdict verdict;
  std::uint64_t lastTold = 0;
  while (const auto sample = reader.copyNextSample([&](std::uint64_t decoded) {
    EXPECT_GT(decoded, lastTold);
    lastTold = decoded;
    ++verdict.toldMoving;
  })) {
    verdict.handedOn.push_back(sample->presentationTime);
  }
  verdict.status = reader.status();
  verdict.text = reader.errorText().value_or("");
  verdict.decodedAgain = reader.framesDecodedAgain();
  return verdict;
}

// A transport stream without the packets of the picture shown at `seconds` (a stream without B-frames, whose first
// picture is shown at 0), as a lossy link drops them.
std::string withoutPictureAt(const std::string& bytes, double seconds) {
  constexpr std::size_t kPacket = 188;
  const auto timestamp = [](const unsigned char* at) {
    return (std::int64_t{at[0]} >> 1 & 7) << 30 | std::int64_t{at[1]} << 22 | (std::int64_t{at[2]} >> 1) << 15 |
           std::int64_t{at[3]} << 7 | std::int64_t{at[4]} >> 1;
  };
  std::string kept;
  std::optional<std::int64_t> first;
  int videoPid = -1;
  bool dropping = false;
  for (std::size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
    const auto* packet = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const int pid = (packet[1] & 0x1F) << 8 | packet[2];
    std::size_t payload = 4;
    if (packet[3] & 0x20) payload += 1 + packet[4];
    const unsigned char* pes = packet + payload;
    if ((packet[1] & 0x40) && payload + 14 < kPacket && pes[0] == 0 && pes[1] == 0 && pes[2] == 1 &&
        pes[3] == 0xE0) {
      videoPid = pid;
      const std::int64_t pts = timestamp(pes + 9);
      if (!first) first = pts;
      dropping = std::abs(static_cast<double>(pts - *first) / 90000 - seconds) < 0.001;
    }
    if (pid == videoPid && dropping) continue;
    kept.append(bytes, at, kPacket);
  }
  return kept;
}

TEST(VideoFrameReaderDamage, ALateLossCostsTheReadingAgainAGroupAndOneTheFileProvesNothing) {
  // 20 s with a keyframe every 10 s: the losses lie 300 frames and more into the file, in the second group.
  fixtures::ScratchFolder scratch("tarnwick-late-loss-");
  const fs::path whole = scratch / "whole.mp4";
  constexpr int kGroup = 300;
  fixtures::writeVideoFixture(whole, {.width = 96, .height = 64, .frameTimes = fixtures::regularFrameTimes(600, 30),
                                      .keyframeInterval = kGroup, .movingTexture = true});
  // The same 20 s with a keyframe every second, and as a transport stream.
  const fs::path grouped = scratch / "grouped.mp4", stream = scratch / "grouped.ts";
  constexpr int kShortGroup = 30;
  fixtures::writeVideoFixture(grouped, {.width = 96, .height = 64, .frameTimes = fixtures::regularFrameTimes(600, 30),
                                        .keyframeInterval = kShortGroup, .movingTexture = true});
  fixtures::remuxVideoFixture(grouped, stream);
  // Only the decoder's words tell of a bit of the slice header right after the second keyframe, or of noise over
  // the picture 20 frames into a group; its own bytes tell of zeros over the picture at 12 s, and the transport
  // stream's packet count of a picture whose packets are gone.
  const fs::path header = scratch / "slice header bit.mp4", noise = scratch / "noise.mp4",
                 zeros = scratch / "zeros over a slice.mp4", groupedNoise = scratch / "grouped noise.mp4",
                 lostPicture = scratch / "lost picture.ts";
  std::mt19937 random(5);
  fixtures::writeDamagedCopy(whole, header, fixtures::Damage::sliceHeaderBitSecondGroup, random);
  auto overwrite = [&](const fs::path& from, const fs::path& copy, double seconds, auto byte) {
    const auto [position, size] = packetBytesAt(from, seconds);
    ASSERT_GT(size, 30);
    std::string changed = fixtures::readFile(from);
    for (int i = size / 3; i < 2 * size / 3; ++i) changed[static_cast<std::size_t>(position + i)] = byte();
    fixtures::writeFile(copy, changed);
  };
  const auto noiseByte = [&] { return static_cast<char>(0x80 | (random() & 0x7F)); };
  overwrite(whole, noise, 10 + 20 / 30.0, noiseByte);
  overwrite(whole, zeros, 12, [] { return '\0'; });
  std::mt19937 groupedRandom(4);
  const auto groupedNoiseByte = [&] { return static_cast<char>(0x80 | (groupedRandom() & 0x7F)); };
  overwrite(grouped, groupedNoise, 15 + 20 / 30.0, groupedNoiseByte);
  fixtures::writeFile(lostPicture, withoutPictureAt(fixtures::readFile(stream), 15 + 20 / 30.0));

  const std::vector<Range> everything{{kTolerance, 20 + kTolerance}};
  struct Case {
    fs::path path;
    std::vector<Range> ranges;
    const char* says;
    std::uint64_t mostDecodedAgain;  // on frame threads
    bool decodesUnshown;             // the reading again decodes frames already handed on
  };
  const Case cases[] = {
      // Read again from the keyframe before the loss, not from the first frame.
      {header, everything, "the decoder found errors in the frame data", kGroup / 10, false},
      {noise, everything, "the decoder found errors in the frame data", kGroup / 10, true},
      // From the keyframe before the loss too when the range starts several groups before it, or in a range after
      // an earlier one: one group, not the range.
      {groupedNoise, everything, "the decoder found errors in the frame data", kShortGroup, true},
      {groupedNoise, {{6.001, 20 + kTolerance}}, "the decoder found errors in the frame data", kShortGroup, true},
      {groupedNoise, {{6.001, 7.001}, {10.001, 20 + kTolerance}}, "the decoder found errors in the frame data",
       kShortGroup, true},
      // Nothing to read again: every thread count finds those bytes alike, and packets missing from the file.
      {zeros, everything, "it holds bytes its format rules out", 0, false},
      {lostPicture, {{6.001, 20 + kTolerance}}, "its clock skips their times", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string() + " from " + std::to_string(c.ranges.front().start));
    const Verdict alone = readOver(c.path, 1, c.ranges);
    EXPECT_EQ(alone.status, VideoReaderStatus::failed);
    EXPECT_NE(alone.text.find(c.says), std::string::npos) << alone.text;
    EXPECT_EQ(alone.decodedAgain, 0u);
    for (const int threads : {2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " decoder threads");
      const Verdict threaded = readOver(c.path, threads, c.ranges);
      EXPECT_EQ(threaded.status, alone.status);
      EXPECT_EQ(threaded.text, alone.text);
      EXPECT_EQ(threaded.handedOn, alone.handedOn);
      EXPECT_LE(threaded.decodedAgain, c.mostDecodedAgain);
      if (c.mostDecodedAgain > 0) {
        EXPECT_GT(threaded.decodedAgain, 0u);
      }
      // The consumer waits while the reading again decodes up to where it left off, and hears that it moves.
      if (c.decodesUnshown) {
        EXPECT_GT(threaded.toldMoving, 0);
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
