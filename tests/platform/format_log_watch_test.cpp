// A log watch lives exactly as long as the open that made it: a file that fails to open leaves nothing behind for
// the next context that malloc places at the same address, and after any run of opens none is left. What the
// watches leave out (the H.264 parser, the probe's decoders) is told again by the decoder they do watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/video/ffmpeg_support.h"
#include "platform/video/stream_damage.h"
#include "platform/video/video_frame_reader.h"
#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick::video {
namespace {

namespace fs = std::filesystem;

// Every frame of the file through the render's reader: true when it reads to the end without a failure.
bool readsThrough(const fs::path& path, std::string& failure) {
  VideoFrameReader reader(path.string(), 0, 2);
  if (!reader.startReading()) {
    failure = reader.errorText().value_or("no decoder");
    return false;
  }
  while (reader.copyNextSample()) {
  }
  failure = reader.errorText().value_or("");
  return reader.status() == VideoReaderStatus::completed;
}

TEST(FormatLogWatches, AFailedOpenTaintsNoLaterFileAndLeavesNoWatch) {
  fixtures::ScratchFolder scratch("tarnwick-log-watch-");
  const fs::path intactMp4 = scratch / "intact.mp4", intactMkv = scratch / "intact.mkv";
  fixtures::writeVideoFixture(intactMp4, {.frameTimes = fixtures::regularFrameTimes(30, 30)});
  fixtures::writeVideoFixture(intactMkv, {.frameTimes = fixtures::regularFrameTimes(30, 30)});
  // An MP4 whose recorder stopped before writing its index, a text file, and a file that is not there.
  const fs::path stoppedEarly = scratch / "stopped early.mp4";
  fixtures::writeUnfinishedRecording(intactMp4, stoppedEarly);
  const fs::path notes = scratch / "notes.mp4";
  fixtures::writeFile(notes, "these are notes, not a video\n");
  const fs::path missing = scratch / "missing.mkv";
  ASSERT_EQ(watchedFormatCount(), 0u);

  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const fs::path& failing : {stoppedEarly, notes, missing}) {
      EXPECT_ANY_THROW(openInputFile(failing.string()));
      EXPECT_ANY_THROW(VideoFrameSampler{failing});
    }
    const fs::path& intact = round % 2 ? intactMkv : intactMp4;
    VideoFrameSampler sampler(intact);
    ASSERT_TRUE(sampler.hasVideoTrack());
    for (const double time : {0.0, 0.5, 0.9}) {
      try {
        sampler.frameNear(time, 0.12);
      } catch (const std::exception& error) {
        ADD_FAILURE() << intact << " at " << time << " s: " << error.what();
      }
    }
    std::string failure;
    EXPECT_TRUE(readsThrough(intact, failure)) << failure;
  }
  EXPECT_EQ(watchedFormatCount(), 0u);
  EXPECT_EQ(watchedDecoderCount(), 0u);
}

// Where the data of the `index`th video packet starts in the file: Matroska places a packet at its block, a few
// bytes ahead of the data.
std::size_t packetDataAt(const fs::path& path, const std::string& bytes, int index) {
  InputFormatPtr format = openInputFile(path.string());
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  PacketPtr packet = makePacket();
  for (int read = 0; av_read_frame(format.get(), packet.get()) >= 0; av_packet_unref(packet.get())) {
    if (packet->stream_index != stream || read++ != index || packet->size < 16) continue;
    const std::size_t at = bytes.find(std::string_view(reinterpret_cast<const char*>(packet->data), 16),
                                      static_cast<std::size_t>(packet->pos));
    return at - static_cast<std::size_t>(packet->pos) < 64 ? at : std::string::npos;
  }
  return std::string::npos;
}

struct WatchedDecode {
  std::deque<DecoderLogWatch::Line> decoderLines;  // laid to the packet's place in the stream, from 1
  std::deque<FormatLogWatch::Line> formatLines;
};

// Every packet of the video stream through a watched decoder, as the readers decode.
WatchedDecode decodeWatched(const fs::path& path, int threads) {
  InputFormatPtr format = openInputFile(path.string());
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  CodecContextPtr decoder = openDecoder(*format->streams[stream], threads);
  DecoderLogWatchHandle watch(*decoder);
  PacketPtr packet = makePacket();
  FramePtr frame = makeFrame();
  // A decode error comes out once; a bound keeps a decoder that repeats one from holding the test.
  auto receive = [&] {
    for (int taken = 0; taken < 64; ++taken) {
      const int code = avcodec_receive_frame(decoder.get(), frame.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
      av_frame_unref(frame.get());
    }
  };
  std::uint32_t read = 0;
  for (; readFrameWatched(format.get(), packet.get()) >= 0; av_packet_unref(packet.get())) {
    if (packet->stream_index != stream) continue;
    watch.stamp(*decoder, ++read);
    for (int tries = 0; tries < 64 && avcodec_send_packet(decoder.get(), packet.get()) == AVERROR(EAGAIN); ++tries) {
      receive();
    }
    receive();
  }
  avcodec_send_packet(decoder.get(), nullptr);
  receive();
  WatchedDecode decode;
  watch.watch()->takeLines(decode.decoderLines);
  format.get_deleter().logWatch.watch()->takeLines(decode.formatLines);
  return decode;
}

TEST(DecoderLogWatches, WhatTheParserAndTheProbeSayOfAPacketTheDecoderSaysAgain) {
  // A packet whose first NAL length is broken: the H.264 parser logs it while the packet is read, and for the
  // first packet so do the decoders avformat_find_stream_info opens, neither of them watched.
  fixtures::ScratchFolder scratch("tarnwick-log-sources-");
  const fs::path mp4 = scratch / "clip.mp4", mkv = scratch / "clip.mkv";
  const fixtures::VideoFixtureRecipe spec{
      .frameTimes = fixtures::regularFrameTimes(45, 30), .keyframeInterval = 15, .bFrames = 2, .movingTexture = true};
  fixtures::writeVideoFixture(mp4, spec);
  fixtures::writeVideoFixture(mkv, spec);
  struct Case {
    const char* name;
    std::uint32_t length;
  };
  const Case lengths[] = {{"length past the packet", 0x00FFFFFF}, {"zero length", 0}};
  for (const fs::path& original : {mp4, mkv}) {
    const std::string bytes = fixtures::readFile(original);
    for (const int index : {0, 7}) {
      const std::size_t at = packetDataAt(original, bytes, index);
      ASSERT_NE(at, std::string::npos) << original << " packet " << index;
      for (const Case& c : lengths) {
        std::string damaged = bytes;
        for (int i = 0; i < 4; ++i) damaged[at + i] = static_cast<char>((c.length >> (24 - 8 * i)) & 0xFF);
        const fs::path copy = scratch / ("damaged" + original.extension().string());
        fixtures::writeFile(copy, damaged);
        for (const int threads : {1, 3}) {
          SCOPED_TRACE(original.filename().string() + ", packet " + std::to_string(index) + ", " + c.name + ", " +
                       std::to_string(threads) + " threads");
          const WatchedDecode decode = decodeWatched(copy, threads);
          const auto ticket = static_cast<std::uint32_t>(index + 1);
          EXPECT_TRUE(
              std::ranges::any_of(decode.decoderLines, [&](const auto& line) { return line.packet == ticket; }));
          // The container is whole: nothing the codec's side logs belongs to the demuxer's watch.
          for (const FormatLogWatch::Line& line : decode.formatLines) ADD_FAILURE() << line.text;
        }
      }
    }
  }
}

// A decoder with threads of its own (dav1d) may log from them while the reading thread stamps the next packet: every
// line is kept, laid to a packet that was stamped. (Under ThreadSanitizer this is the race it would catch.)
TEST(DecoderLogWatches, LinesLoggedFromTheDecodersOwnThreadWhileItsPacketsAreStampedAreKept) {
  const AVCodec* dav1d = avcodec_find_decoder_by_name("libdav1d");
  ASSERT_NE(dav1d, nullptr) << "FFmpeg has no libdav1d decoder (scripts/setup installs it)";
  const CodecContextPtr decoder(avcodec_alloc_context3(dav1d));
  quietFFmpegLogging();  // the lines below are kept, not printed
  constexpr int kLines = 200;
  constexpr std::uint32_t kPackets = 100000;
  std::deque<DecoderLogWatch::Line> lines;
  {
    const DecoderLogWatchHandle watch(*decoder);
    std::thread own([&decoder] {
      for (int i = 0; i < kLines; ++i) av_log(decoder.get(), AV_LOG_INFO, "concealing 3 DC, 3 AC, 3 MV errors\n");
    });
    for (std::uint32_t packet = 1; packet <= kPackets; ++packet) watch.stamp(*decoder, packet);
    own.join();
    watch.watch()->takeLines(lines);
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  for (const DecoderLogWatch::Line& line : lines) {
    EXPECT_EQ(line.text, "concealing 3 DC, 3 AC, 3 MV errors");
    EXPECT_LE(line.packet, kPackets);
  }
}

}  // namespace
}  // namespace tarnwick::video
