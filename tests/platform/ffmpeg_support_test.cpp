// The FFmpeg owners and the video fixtures together: generated files decode through the owners, and every decoded
// frame reads back as its own index.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
}

#include <array>
#include <map>

#include "platform/video/ffmpeg_support.h"
#include "platform/video/video_frame_reader.h"
#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick {
namespace {

using fixtures::DisplayTurn;
using fixtures::VideoFixtureRecipe;

// What decodeAll gathers from one file. The defaults stand for a file without a video stream: zero
// size, no frames and no rotation, with hasAudio still filled in.
struct DecodedFile {
  std::map<long, int> indexByMillisecond;  // frame time in ms → index read from the pixels (-1 unreadable)
  int width = 0, height = 0;               // stored size
  bool hasAudio = false;
  std::optional<double> rotation;          // av_display_rotation_get of the matrix, when there is one
};

// Decodes the best video stream from start to end, reading the index out of each frame's pixels.
// Each packet sent is followed by taking every frame that is ready, so the decoder has room for
// the next packet.
DecodedFile decodeAll(const std::filesystem::path& path) {
  DecodedFile decoded;
  auto format = video::openInputFile(path.string());
  int videoIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  decoded.hasAudio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
  // The audio check comes first so that an audio-only file still reports its track when it returns
  // here.
  if (videoIndex < 0) return decoded;
  AVStream& stream = *format->streams[videoIndex];
  if (auto* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
    decoded.rotation = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
  }
  auto decoder = video::openDecoder(stream, 2);
  decoded.width = decoder->width;
  decoded.height = decoder->height;
  auto packet = video::makePacket();
  auto frame = video::makeFrame();
  video::ScaleContextPtr scale;
  Image picture(decoder->width, decoder->height);
  auto receive = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      // The scaler is made from the first decoded frame, whose pixel format is known by then, and
      // reused for the later ones, so the stream must keep one size and format.
      if (!scale) {
        // Source and target have the stream's size, so this only converts colours to BGRA;
        // SWS_POINT blends no neighbouring pixels into the index blocks.
        scale.reset(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   picture.width(), picture.height(), AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                   nullptr));
      }
      std::uint8_t* planes[1] = {picture.data()};
      int strides[1] = {picture.stride()};
      sws_scale(scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
      // Timestamps count ticks of the stream's time base. At 1/15360 s a tick, 512 becomes 0.0333
      // s and the key 33. Two frames rounding to the same millisecond would share one entry.
      double seconds = frame->best_effort_timestamp * av_q2d(stream.time_base);
      decoded.indexByMillisecond[std::lround(seconds * 1000)] = fixtures::readFrameIndex(picture).value_or(-1);
    }
  };
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == videoIndex) video::checkFFmpeg(avcodec_send_packet(decoder.get(), packet.get()));
    av_packet_unref(packet.get());
    receive();
  }
  // A null packet starts draining. B-frames and threaded decoding hold frames back, so without
  // this last round the final frames would be missing from the map.
  video::checkFFmpeg(avcodec_send_packet(decoder.get(), nullptr));
  receive();
  return decoded;
}

TEST(VideoFixtures, EveryFrameReadsBackAsItsIndexAtItsTime) {
  fixtures::ScratchFolder folder;
  struct Case {
    const char* name;
    VideoFixtureRecipe spec;
  };
  // A three-second pause between the third and fourth frames shows that times are kept as given
  // rather than spread evenly.
  std::vector<double> gapped{0.0, 0.1, 0.2, 3.2, 3.3};
  std::vector<Case> cases{
      {"regular.mp4", {.width = 320, .height = 240, .frameTimes = fixtures::regularFrameTimes(40, 30)}},
      {"gaps.mov", {.width = 160, .height = 96, .frameTimes = gapped, .keyframeInterval = 2}},
      {"bframes.mp4", {.width = 128, .height = 64, .frameTimes = fixtures::regularFrameTimes(30, 25),
                       .keyframeInterval = 10, .bFrames = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::writeVideoFixture(folder / c.name, c.spec);
    DecodedFile decoded = decodeAll(folder / c.name);
    EXPECT_EQ(decoded.width, c.spec.width);
    EXPECT_EQ(decoded.height, c.spec.height);
    EXPECT_FALSE(decoded.hasAudio);
    std::map<long, int> expected;
    for (std::size_t i = 0; i < c.spec.frameTimes.size(); ++i) {
      // Rounded just as decodeAll rounds, so the keys meet exactly: frame 1 at 30 frames a second
      // is 33 in both maps. Comparing whole maps catches lost, extra and misplaced frames alike.
      expected[std::lround(c.spec.frameTimes[i] * 1000)] = static_cast<int>(i);
    }
    EXPECT_EQ(decoded.indexByMillisecond, expected);
  }
}

TEST(VideoFixtures, QuarterTurnsAreStoredSidewaysWithTheirMatrix) {
  fixtures::ScratchFolder folder;
  struct Case {
    DisplayTurn turn;
    double rotation;  // FFmpeg's counter-clockwise angle
  };
  for (auto [turn, rotation] : {Case{DisplayTurn::quarterClockwise, -90}, Case{DisplayTurn::quarterCounterClockwise, 90}}) {
    auto path = folder / "turned.mp4";
    // The recipe gives the upright size, 96 by 160; the file holds the turned picture, so the
    // decoded size below has the two swapped.
    fixtures::writeVideoFixture(path, {.width = 96, .height = 160, .frameTimes = fixtures::regularFrameTimes(3, 30),
                                       .turn = turn});
    DecodedFile decoded = decodeAll(path);
    EXPECT_EQ(decoded.width, 160);
    EXPECT_EQ(decoded.height, 96);
    // Stops the test here when no matrix was found, before the empty optional is dereferenced.
    ASSERT_TRUE(decoded.rotation);
    EXPECT_NEAR(*decoded.rotation, rotation, 0.01);
    // Stored sideways, the blocks do not read until the picture is turned upright.
    EXPECT_EQ(decoded.indexByMillisecond.begin()->second, -1);
  }
}

TEST(VideoFixtures, AudioTracksAndAudioOnlyFiles) {
  fixtures::ScratchFolder folder;
  fixtures::writeVideoFixture(folder / "both.mp4",
                              {.frameTimes = fixtures::regularFrameTimes(10, 30), .audioDuration = 2.0});
  EXPECT_TRUE(decodeAll(folder / "both.mp4").hasAudio);
  // With no frame times there is no video stream to find, so decodeAll returns early and its map
  // stays empty.
  fixtures::writeVideoFixture(folder / "audio.m4a", {.audioDuration = 0.5});
  DecodedFile audioOnly = decodeAll(folder / "audio.m4a");
  EXPECT_TRUE(audioOnly.hasAudio);
  EXPECT_TRUE(audioOnly.indexByMillisecond.empty());
}

TEST(FFmpegSupport, FailuresCarryFFmpegsText) {
  fixtures::ScratchFolder folder;
  const std::string missing = (folder / "missing.mp4").string();
  try {
    video::openInputFile(missing);
    // Reached only if the open did not throw; FAIL also leaves the test at once.
    FAIL() << "opened a missing file";
  } catch (const video::MediaFrameworkError& error) {
    EXPECT_EQ(error.code(), AVERROR(ENOENT));
    EXPECT_EQ(error.what(), "Could not open " + missing + " as a video: No such file or directory.");
  }
  fixtures::writeFile(folder / "text.mp4", "not a video at all");
  EXPECT_THROW(video::openInputFile((folder / "text.mp4").string()), video::MediaFrameworkError);
  EXPECT_EQ(video::ffmpegErrorText(AVERROR_INVALIDDATA), "Invalid data found when processing input");
}

// A time computed a hair below zero (a stream's first frame, less its timeline's origin) is named as zero.
TEST(FFmpegSupport, DamageTextsNameTimesThatRoundToZeroAsZero) {
  struct Case {
    double seconds;
    const char* named;
  };
  // Two decimals would print -0.004 as "-0.00", the sign this guards against.
  for (const Case& c : {Case{-1e-12, "0.00"}, Case{-0.004, "0.00"}, Case{0.0, "0.00"}, Case{0.004, "0.00"},
                        Case{2.345678, "2.35"}}) {
    SCOPED_TRACE(c.seconds);
    // The space before the number matters: " at -0.00 s" does not contain " at 0.00 s", so a stray
    // minus sign fails the search.
    const std::string at = std::string(" at ") + c.named + " s";
    EXPECT_NE(video::damagedDataText("clip.ts", c.seconds, "why").find(at), std::string::npos);
    EXPECT_NE(video::cutShortText("clip.mp4", c.seconds, c.seconds).find(at), std::string::npos);
    EXPECT_NE(video::cutShortText("clip.mp4", 1, c.seconds).find(std::string("before the ") + c.named + " s"),
              std::string::npos);
    EXPECT_NE(video::cutShortMidElementText("clip.mkv", c.seconds).find(at), std::string::npos);
  }
}

// The styled video's reader and the inspector's sampler turn decoded frames into BGRA by one colour rule: the
// frame's own matrix, or for an untagged one BT.601 below HD and BT.709 from HD up.
TEST(FFmpegSupport, ReaderAndSamplerConvertColoursAlike) {
  struct Case {
    int width, height;
    bool bt709;
  };
  fixtures::ScratchFolder folder;
  // The portrait case is only 720 wide yet expects BT.709, so width alone cannot decide what
  // counts as HD.
  for (const Case& c : {Case{320, 240, false}, Case{1280, 720, true}, Case{720, 1280, true}}) {
    SCOPED_TRACE(c.width);
    const auto path = folder / ("colours-" + std::to_string(c.width) + ".mp4");
    fixtures::writeVideoFixture(path, {.width = c.width, .height = c.height,
                                       .frameTimes = fixtures::regularFrameTimes(2, 30), .bt709Colours = c.bt709});
    VideoFrameReader reader(path.string(), 0);
    // The order counts: reading starts, a sample is copied, and only then is there a last sample
    // whose image can be held.
    ASSERT_TRUE(reader.startReading());
    ASSERT_TRUE(reader.copyNextSample());
    reader.holdLastSampleImage();
    const image::ConstPixelsView held = reader.heldImage();
    video::VideoFrameSampler sampler(path);
    const Image& still = sampler.frameNear(0, 0.1).image;
    ASSERT_EQ(still.width(), held.width);
    // The middle of the top left (red) and bottom left (blue) blocks.
    for (const auto& [x, y, r, b] : {std::array{c.width / 8, c.height / 8, 255, 0},
                                     std::array{c.width / 8, c.height * 7 / 8, 0, 255}}) {
      // Rows are stride bytes apart and a pixel takes four, in the order B, G, R, A, so index 2
      // below is red and 0 is blue.
      const std::uint8_t* fromReader = held.data + static_cast<std::ptrdiff_t>(y) * held.stride + 4 * x;
      const std::uint8_t* fromSampler = still.pixel(x, y);
      // Alpha is left out. The two paths may differ by rounding only, while the limit of 6 below
      // also allows for lossy encoding. It still exposes a wrong matrix: BT.601 red read as BT.709
      // comes out with green near 24.
      for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(fromReader[channel], fromSampler[channel], 2);
      EXPECT_NEAR(fromReader[2], r, 6);
      EXPECT_NEAR(fromReader[1], 0, 6);
      EXPECT_NEAR(fromReader[0], b, 6);
    }
  }
}

}  // namespace
}  // namespace tarnwick
