// Containers as FFmpeg opens them all: each the tools accept is read as its Matroska remux reads and as a decode
// from its first frame shows, from the start and after a seek, the same every time; each other is refused at once
// by both the frame reader and the frame sampler, naming the container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/video/ffmpeg_support.h"
#include "platform/video/media_framework_error.h"
#include "platform/video/video_frame_reader.h"
#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/pixel_hash.h"
#include "tests/helpers/reader_runs.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr double kSameTime = 1e-3;  // FLV and Matroska keep milliseconds

using Answer = fixtures::ReaderAnswer;

Answer readEveryFrame(const fs::path& path) { return fixtures::readFrames(path); }

Answer sample(const fs::path& path, const std::vector<double>& times, double tolerance) {
  return fixtures::sampleFrames(path, times, tolerance);
}

// `shift`: where the file's own timeline starts against the remux's.
void expectSameFrames(const Answer& run, const Answer& expected, double shift) {
  ASSERT_FALSE(expected.error.has_value()) << *expected.error;
  ASSERT_FALSE(run.error.has_value()) << *run.error;
  ASSERT_EQ(run.frames.size(), expected.frames.size());
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    EXPECT_NEAR(run.frames[i].time, expected.frames[i].time + shift, kSameTime) << "frame " << i;
    EXPECT_EQ(run.frames[i].pixels, expected.frames[i].pixels) << "frame " << i;
  }
}

struct Row {
  const char* name;
  const char* file;
  const char* encoder;  // "gif": the file is a GIF animation, written as such
  int bFrames;
  // What both refuse it as, after "Could not open <file> as a video: "; absent where the rule holds.
  std::optional<std::string> refusedAs;
};

// A short animation as the gif encoder writes it (grey pictures: it takes no YUV).
void writeGif(const fs::path& path) {
  AVFormatContext* raw = nullptr;
  video::checkFFmpeg(avformat_alloc_output_context2(&raw, nullptr, "gif", path.c_str()));
  const video::OutputFormatPtr format(raw);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
  if (!codec) throw std::runtime_error("FFmpeg has no GIF encoder");
  const video::CodecContextPtr encoder(avcodec_alloc_context3(codec));
  encoder->width = 64;
  encoder->height = 48;
  encoder->pix_fmt = AV_PIX_FMT_GRAY8;
  encoder->time_base = {1, 10};
  video::checkFFmpeg(avcodec_open2(encoder.get(), codec, nullptr));
  AVStream* stream = avformat_new_stream(format.get(), nullptr);
  video::checkFFmpeg(avcodec_parameters_from_context(stream->codecpar, encoder.get()));
  stream->time_base = encoder->time_base;
  video::checkFFmpeg(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE));
  video::checkFFmpeg(avformat_write_header(format.get(), nullptr));
  const video::FramePtr frame = video::makeFrame();
  frame->format = encoder->pix_fmt;
  frame->width = encoder->width;
  frame->height = encoder->height;
  video::checkFFmpeg(av_frame_get_buffer(frame.get(), 0));
  const video::PacketPtr packet = video::makePacket();
  const auto send = [&](const AVFrame* picture) {
    video::checkFFmpeg(avcodec_send_frame(encoder.get(), picture));
    while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
      av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      video::checkFFmpeg(av_interleaved_write_frame(format.get(), packet.get()));
    }
  };
  for (int i = 0; i < 20; ++i) {
    video::checkFFmpeg(av_frame_make_writable(frame.get()));
    for (int y = 0; y < frame->height; ++y) {
      for (int x = 0; x < frame->width; ++x) frame->data[0][y * frame->linesize[0] + x] = (x + y + 8 * i) & 0xff;
    }
    frame->pts = i;
    send(frame.get());
  }
  send(nullptr);
  video::checkFFmpeg(av_write_trailer(format.get()));
}

// The frame each of `asked` shows, from `fromStart` (a reading of every frame from the first): the one at the time
// a sample names.
Answer framesAt(const Answer& asked, const Answer& fromStart) {
  Answer found;
  for (const fixtures::ShownFrame& frame : asked.frames) {
    const auto same = std::ranges::find_if(fromStart.frames, [&](const fixtures::ShownFrame& candidate) {
      return std::abs(candidate.time - frame.time) < kSameTime;
    });
    if (same != fromStart.frames.end()) found.frames.push_back(*same);
  }
  return found;
}

TEST(ContainerKinds, EachReadsAsItsMatroskaRemuxOrIsRefusedAtOnceByName) {
  fixtures::ScratchFolder scratch("tarnwick-container-kinds-");
  const std::string programStream =
      "it is an MPEG program stream (MPEG-PS, as in .mpg and .vob files), which gives only some of its frames a "
      "time, so nothing tells a lost or reordered frame from the next one; remux it to MP4 or Matroska";
  const std::string outsideAny = "it is a video stream outside any container (";
  const std::string unchecked = "), a container the tools do not check for lost frames; remux it to MP4 or Matroska";
  const Row rows[] = {
      {"MP4", "stream.mp4", "libx264", 2, std::nullopt},
      {"MOV", "stream.mov", "libx264", 2, std::nullopt},
      {"Matroska", "stream.mkv", "libx264", 2, std::nullopt},
      {"WebM", "stream.webm", "libvpx-vp9", 0, std::nullopt},
      // The recorder's clock stands anywhere when a transport stream starts: its timeline starts where it does.
      {"MPEG-TS", "stream.ts", "libx264", 2, std::nullopt},
      {"M2TS", "stream.m2ts", "libx264", 2, std::nullopt},
      {"AVI in display order", "plain.avi", "libx264", 0, std::nullopt},
      {"AVI in display order, MPEG-4 Visual", "plain-mpeg4.avi", "mpeg4", 0, std::nullopt},
      {"AVI with B-frames", "stream.avi", "libx264", 2,
       "it is an AVI file whose frames are stored out of display order (B-frames), and AVI keeps no display times "
       "that tell a lost frame from a reordered one; export it as MP4, MOV or Matroska"},
      {"raw H.264", "stream.h264", "libx264", 2,
       outsideAny + "raw H.264 video), whose frames carry no times of their own, so nothing tells a lost frame from "
                    "the next one; remux it to MP4 or Matroska"},
      {"raw H.264 without B-frames", "plain.h264", "libx264", 0, outsideAny + "raw H.264 video)"},
      {"raw MPEG-2 video", "stream.m2v", "mpeg2video", 2, outsideAny + "raw MPEG video)"},
      {"MPEG program stream", "stream.mpg", "mpeg2video", 2, programStream},
      {"MPEG program stream without B-frames", "plain.mpg", "mpeg2video", 0, programStream},
      {"DVD video object", "stream.vob", "mpeg2video", 2, programStream},
      // A tag lost whole leaves no trace in an FLV file.
      {"FLV", "stream.flv", "libx264", 2, "it is FLV (Flash Video) (flv" + unchecked},
      {"FLV without B-frames", "plain.flv", "libx264", 0, "it is FLV (Flash Video) (flv" + unchecked},
      {"GIF", "animation.gif", "gif", 0, "it is CompuServe Graphics Interchange Format (GIF) (gif" + unchecked},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path source = scratch / row.file;
    if (std::string(row.encoder) == "gif") {
      writeGif(source);
    } else {
      const fs::path encoded = scratch / (source.stem().string() + "-" + row.encoder + ".mp4");
      if (!fs::exists(encoded)) {
        fixtures::writeVideoFixture(encoded, {.width = 240,
                                              .height = 320,
                                              .frameTimes = fixtures::regularFrameTimes(90, 30),
                                              .keyframeInterval = 15,
                                              .bFrames = row.bFrames,
                                              .encoder = row.encoder,
                                              .movingTexture = true});
      }
      fixtures::remuxVideoFixture(encoded, source);
    }

    if (row.refusedAs) {
      const std::string says = "Could not open " + source.string() + " as a video: " + *row.refusedAs;
      const Answer reading = readEveryFrame(source);
      ASSERT_TRUE(reading.error.has_value());
      EXPECT_NE(reading.error->find(says), std::string::npos) << *reading.error;
      const Answer sampled = sample(source, {1.2}, 0.12);
      ASSERT_TRUE(sampled.error.has_value());
      EXPECT_NE(sampled.error->find(says), std::string::npos) << *sampled.error;
      continue;
    }

    const fs::path remuxed = scratch / (source.stem().string() + "-remuxed.mkv");
    fixtures::remuxVideoFixture(source, remuxed);
    const Answer reading = readEveryFrame(source), remuxReading = readEveryFrame(remuxed);
    ASSERT_EQ(reading.frames.size(), 90u) << reading.error.value_or("");
    ASSERT_FALSE(remuxReading.frames.empty()) << remuxReading.error.value_or("");
    const double shift = reading.frames.front().time - remuxReading.frames.front().time;
    expectSameFrames(reading, remuxReading, shift);
    expectSameFrames(readEveryFrame(source), reading, 0);
    // Every frame a one-thread decode from the start gives, at the same times on the file's own timeline.
    const fixtures::JudgedDecode decoded = fixtures::decodeEveryFrame(source);
    ASSERT_EQ(reading.frames.size(), decoded.frames.size());
    for (std::size_t i = 0; i < decoded.frames.size(); ++i) {
      const double decodedTime =
          static_cast<double>(decoded.frames[i].pts - decoded.frames.front().pts) * decoded.secondsPerTick;
      EXPECT_NEAR(reading.frames[i].time - reading.frames.front().time, decodedTime, kSameTime) << "frame " << i;
    }
    // Samples that seek, between frames' times, and spread as inspect_video asks them: as the remux's, and as the
    // same file's frames sampled one after another from the first.
    std::vector<double> everyFrame;
    for (const fixtures::ShownFrame& frame : reading.frames) everyFrame.push_back(frame.time);
    const Answer sampledFromStart = sample(source, everyFrame, 1e-4);
    expectSameFrames(sampledFromStart, reading, 0);
    const std::vector<double> exact{0.52, 1.215, 1.71, 2.45};
    const std::vector<double> spread{0.25, 0.75, 1.25, 1.75, 2.25, 2.75};
    for (const auto& [times, tolerance] : {std::pair{exact, 1e-4}, std::pair{spread, 0.12}}) {
      std::vector<double> shifted;
      for (const double time : times) shifted.push_back(time + shift);
      const Answer sampled = sample(source, shifted, tolerance);
      expectSameFrames(sampled, sample(remuxed, times, tolerance), shift);
      expectSameFrames(sample(source, shifted, tolerance), sampled, 0);
      expectSameFrames(sampled, framesAt(sampled, sampledFromStart), 0);
    }
  }
}

}  // namespace
}  // namespace tarnwick
