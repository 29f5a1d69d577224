// The video inspector: its pure helpers by table, and whole inspections of generated videos whose frames show
// their own index, so every still can be checked against the time the inspector says it shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "TarnwickCore/video/video_inspector.h"
#include "platform/image/image_io.h"
#include "platform/json/decoding.h"
#include "platform/util/cancellation.h"
#include "platform/video/ffmpeg_support.h"
#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_probe.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using fixtures::DisplayTurn;
using fixtures::VideoFixtureRecipe;
using VideoInspector::Failure;

TEST(VideoInspectorSchedule, MidpointsOfEqualSlices) {
  struct Case {
    std::int64_t count;
    double duration;
    std::vector<double> expected;
  };
  // Sample i lies at (i + 0.5) x duration / count: 8 samples of 10 s have slices of 1.25 s, so the
  // first is at 0.625. Each time is then capped at 1 ms before the end and kept from going below
  // zero, which is why the 0.5 ms video gives zeros. A count of zero or less gives no times.
  const Case cases[] = {
      {8, 10, {0.625, 1.875, 3.125, 4.375, 5.625, 6.875, 8.125, 9.375}},
      {1, 5, {2.5}},
      {3, 0.001, {0, 0, 0}},
      {2, 0.0005, {0, 0}},
      {1, 0.0015, {0.0005}},  // the midpoint would be 0.00075, but never later than 1 ms before the end
      {0, 10, {}},
      {-3, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " samples of " << c.duration << " s");
    const auto times = VideoInspector::inspectionSampleTimes(c.count, c.duration);
    ASSERT_EQ(times.size(), c.expected.size());
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.expected[i], 1e-12);
  }
}

TEST(VideoInspectorNames, FrameFileNamesCarryTheActualTime) {
  struct Case {
    int index;
    double time;
    const char* expected;
  };
  // The index is padded to two digits and the seconds to three before the point, and both grow
  // when they need more. Rounding to two decimals can carry, as 59.999 becomes 060.00, and the
  // exact tie 0.625 goes to the even digit, 0.62. A slightly negative time must come out as 000.00
  // without a minus sign.
  const Case cases[] = {
      {1, 0.625, "frame-01-000.62s.png"}, {3, 2.5, "frame-03-002.50s.png"},   {12, 59.999, "frame-12-060.00s.png"},
      {2, -0.004, "frame-02-000.00s.png"}, {20, 1234.5, "frame-20-1234.50s.png"}, {7, 999.994, "frame-07-999.99s.png"},
      {100, 0, "frame-100-000.00s.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(VideoInspector::sampleFrameFileName(c.index, c.time), c.expected);
}

TEST(VideoInspectorNames, CodecTextsInFileOrderAsMacRoman) {
  struct Case {
    std::uint32_t tag;
    std::optional<std::string> expected;
  };
  // MKTAG puts the first character in the lowest byte, so the text is read from the low byte up,
  // the reverse of a tag written as 0x61766331. Bytes above 0x7F become the matching Mac Roman
  // character in UTF-8, so the result can be longer than four bytes. A zero tag means no codec
  // rather than an empty text.
  const Case cases[] = {
      {MKTAG('a', 'v', 'c', '1'), "avc1"},
      {MKTAG('h', 'v', 'c', '1'), "hvc1"},
      {MKTAG('a', 'p', 'c', 'n'), "apcn"},
      {MKTAG('a', 'b', 0x8A, 0xDB), "ab\u00E4\u20AC"},  // 0x8A is ä, 0xDB the euro sign
      {MKTAG(0xF0, 'x', ' ', ' '), "\uF8FFx  "},       // spaces are kept
      {0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(VideoInspector::codecText(c.tag), c.expected);
}

TEST(VideoInspectorFailures, Descriptions) {
  // Times in messages have two decimals; 4.375 is an exact tie and goes to the even digit, 4.38.
  // The reason follows the sentence as it was given, with no full stop added.
  const std::pair<Failure, const char*> cases[] = {
      {Failure::sourceMissing("/a/b.mov"), "Source video does not exist at /a/b.mov."},
      {Failure::noVideoTrack("/a/b.m4a"), "No video track was found in /a/b.m4a."},
      {Failure::invalidDuration("/a/b.mp4"), "Could not determine a finite video duration for /a/b.mp4."},
      {Failure::outputDirectoryUnavailable("/x/y"), "Could not create the video inspection directory at /x/y."},
      {Failure::frameGenerationFailed(4.375, "End of file"), "Could not sample the video near 4.38 seconds. End of file"},
      {Failure::frameGenerationFailed(0.5, "Invalid data found when processing input"),
       "Could not sample the video near 0.50 seconds. Invalid data found when processing input"},
      {Failure::frameWriteFailed("/x/frame-01-000.62s.png"),
       "Could not write a sampled video frame to /x/frame-01-000.62s.png."},
  };
  for (const auto& [failure, description] : cases) EXPECT_EQ(failure.errorDescription(), description);
  EXPECT_EQ(Failure::frameWriteFailed("/p").kind(), Failure::Kind::frameWriteFailed);
}

TEST(VideoInspectorResultJSON, CodecIsOptionalAndEverythingElseRequired) {
  VideoInspectorResult result{"/v/a.mov", 10.5, 1080, 1920, 30, std::nullopt, true, 1234, {}};
  // The requested time 0.625 and the actual time 0.6 differ on purpose, so a round trip that
  // swapped the two would be noticed.
  result.samples.push_back({0.625, 0.6, "/f/frame-01-000.60s.png", 506, 900});
  json::Json text = toJSON(result);
  // A missing codec leaves the key out altogether instead of writing null, and reading such an
  // object back must give an empty optional again.
  EXPECT_FALSE(text.contains("codec"));
  EXPECT_EQ(videoInspectorResultFromJSON(text), result);
  result.codec = "avc1";
  EXPECT_EQ(toJSON(result)["codec"], "avc1");
  EXPECT_EQ(videoInspectorResultFromJSON(toJSON(result)), result);
  for (const char* key : {"sourcePath", "duration", "width", "height", "nominalFrameRate", "hasAudio",
                          "fileSizeBytes", "samples"}) {
    // A fresh copy for each key, so exactly one is missing at a time and the error can be blamed
    // on it.
    json::Json missing = toJSON(result);
    missing.erase(key);
    EXPECT_THROW(videoInspectorResultFromJSON(missing), json::DecodingError) << key;
  }
  json::Json badSample = toJSON(result);
  // Damages a field one level down, so the samples have to be decoded as strictly as the object
  // around them.
  badSample["samples"][0].erase("actualTime");
  EXPECT_THROW(videoInspectorResultFromJSON(badSample), json::DecodingError);
}

// The frame index a written still shows; -1 when it cannot be read.
int indexShownIn(const std::string& path) {
  auto image = readImageFile(path);
  // A file that cannot be read as an image gives -2, which keeps it apart from a readable image
  // whose index cannot be made out.
  if (!image) return -2;
  return fixtures::readFrameIndex(*image).value_or(-1);
}

// GoogleTest builds a new fixture object for each test, so each test has its own scratch folder
// and file names can repeat between tests.
class VideoInspection : public ::testing::Test {
 protected:
  fs::path video(const std::string& name, const VideoFixtureRecipe& spec) {
    fs::path path = scratch / name;
    fixtures::writeVideoFixture(path, spec);
    return path;
  }
  fixtures::ScratchFolder scratch;
};

TEST_F(VideoInspection, EveryStillShowsTheFrameAtItsActualTime) {
  struct Case {
    const char* name;
    int keyframeInterval;
    int bFrames;
    int mostDecoded;  // of the 300 frames
  };
  // The bounds follow from the keyframe spacing. With every frame a keyframe, 8 samples need 8
  // frames. At one in 15, a keyframe and the frame 14 after it make 15 decodes, so 17 a sample
  // leaves two over, 136 in all. The long spacing only has to leave one of the 300 frames
  // undecoded.
  for (const auto& c : {Case{"long-gop.mp4", 90, 2, 299}, Case{"short-gop.mov", 15, 0, 8 * 17},
                        Case{"all-key.mp4", 1, 0, 8}}) {
    SCOPED_TRACE(c.name);
    const auto times = fixtures::regularFrameTimes(300, 30);
    const fs::path source = video(c.name, {.width = 320, .height = 240, .frameTimes = times,
                                           .keyframeInterval = c.keyframeInterval, .bFrames = c.bFrames});
    const fs::path frames = scratch / (std::string(c.name) + " frames");
    VideoInspector::Statistics statistics;
    // The limit of 900 is above both sides of the video, so the stills must keep the full 320x240.
    const auto result = VideoInspector::inspect(source, 8, 900, frames, &statistics);
    EXPECT_EQ(result.sourcePath, source.string());
    EXPECT_NEAR(result.duration, 10.0, 0.05);
    EXPECT_EQ(result.width, 320);
    EXPECT_EQ(result.height, 240);
    EXPECT_NEAR(result.nominalFrameRate, 30, 0.01);
    EXPECT_EQ(result.codec, "avc1");
    EXPECT_FALSE(result.hasAudio);
    EXPECT_EQ(result.fileSizeBytes, static_cast<std::int64_t>(fs::file_size(source)));
    ASSERT_EQ(result.samples.size(), 8u);
    // Recomputed from the reported duration, not from the nominal 10 s, which makes the exact
    // comparison of requested times below possible.
    const auto requested = VideoInspector::inspectionSampleTimes(8, result.duration);
    for (std::size_t i = 0; i < 8; ++i) {
      const auto& sample = result.samples[i];
      SCOPED_TRACE(sample.path);
      EXPECT_EQ(sample.requestedTime, requested[i]);
      EXPECT_LE(std::abs(sample.actualTime - sample.requestedTime), VideoInspector::kFrameTimeTolerance);
      // File names count from 1 while the samples count from 0, and they carry the actual time,
      // not the requested one.
      EXPECT_EQ(fs::path(sample.path),
                frames / VideoInspector::sampleFrameFileName(static_cast<int>(i) + 1, sample.actualTime));
      // Frames lie 1/30 s apart from zero, so time x 30 is the index; rounding absorbs the
      // container's time base. The index comes from the picture itself, so this ties the reported
      // time to the image really written.
      EXPECT_EQ(indexShownIn(sample.path), std::lround(sample.actualTime * 30));
      EXPECT_EQ(sample.width, 320);
      EXPECT_EQ(sample.height, 240);
      EXPECT_EQ(imageFilePixelSize(sample.path), (PixelSize{320, 240}));
    }
    // Decoding only around the samples: a lone keyframe in the window by itself, otherwise from the keyframe
    // before the window, and never a frame twice.
    EXPECT_LE(statistics.decodedFrames, c.mostDecoded);
  }
}

TEST_F(VideoInspection, TurnedVideosGiveUprightStillsAndSizes) {
  struct Case {
    DisplayTurn turn;
    int width, height;  // upright
    double maxDimension;
    int stillWidth, stillHeight;
  };
  // Width and height are meant after turning, and the limit applies to the longer upright side:
  // 1080x1920 with a limit of 960 is halved to 540x960. A limit applied before the turn would
  // still give the right scale, but swapped sides would show in the sizes checked below.
  const Case cases[] = {
      {DisplayTurn::quarterClockwise, 1080, 1920, 960, 540, 960},
      {DisplayTurn::quarterCounterClockwise, 240, 320, 900, 240, 320},
      {DisplayTurn::half, 320, 240, 900, 320, 240},
      {DisplayTurn::mirrored, 320, 240, 0.5, 1, 1},  // below 1 acts as 1
      {DisplayTurn::none, 200, 400, 900, 200, 400},  // never scaled up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "turn " << static_cast<int>(c.turn) << ", " << c.width << "x" << c.height);
    const fs::path source =
        video("turned.mp4", {.width = c.width, .height = c.height, .frameTimes = fixtures::regularFrameTimes(20, 30),
                             .keyframeInterval = 10, .turn = c.turn});
    const auto result = VideoInspector::inspect(source, 2, c.maxDimension, scratch / "turned frames");
    EXPECT_EQ(result.width, c.width);
    EXPECT_EQ(result.height, c.height);
    ASSERT_EQ(result.samples.size(), 2u);
    for (const auto& sample : result.samples) {
      EXPECT_EQ(sample.width, c.stillWidth);
      EXPECT_EQ(sample.height, c.stillHeight);
      EXPECT_EQ(imageFilePixelSize(sample.path), (PixelSize{c.stillWidth, c.stillHeight}));
      // A single pixel has no room for a frame index, so the case scaled down to 1x1 is checked by
      // size alone.
      if (c.stillWidth > 1) {
        EXPECT_EQ(indexShownIn(sample.path), std::lround(sample.actualTime * 30)) << sample.path;
      }
    }
  }
}

TEST_F(VideoInspection, AStillStretchGivesTheFrameOnScreen) {
  // 30 fps for a second, nothing new for 3 s, then 30 fps again for a second.
  auto times = fixtures::regularFrameTimes(30, 30);
  // Frame 30 starts at 4.0 s, so frame 29, shown from 0.967 s, stays on screen for about three
  // seconds.
  const auto tail = fixtures::regularFrameTimes(30, 30, 4.0);
  times.insert(times.end(), tail.begin(), tail.end());
  const fs::path source = video("still.mp4", {.width = 160, .height = 128, .frameTimes = times,
                                              .keyframeInterval = 20});
  const auto result = VideoInspector::inspect(source, 8, 900, scratch / "still frames");
  ASSERT_EQ(result.samples.size(), 8u);
  for (std::size_t i = 0; i < result.samples.size(); ++i) {
    const auto& sample = result.samples[i];
    SCOPED_TRACE(::testing::Message() << "requested " << sample.requestedTime);
    // The first frame later than the requested time, less one, is the last one at or before it.
    // For a request near 1.56 s the first later frame is number 30, which gives 29.
    const auto onScreen = std::ranges::upper_bound(times, sample.requestedTime) - times.begin() - 1;
    // Keeps 0.12 s, the width of the window on either side of a request, away from both ends of
    // the stretch. Inside these bounds no frame starts within the window, so the frame already on
    // screen has to be the answer.
    const bool inStretch = sample.requestedTime > 1.0 + 0.12 && sample.requestedTime < 4.0 - 0.12;
    if (inStretch) {
      EXPECT_EQ(indexShownIn(sample.path), onScreen);
      // The reported time is when the frame began, 0.967 s, even for a request near 3.44 s. That
      // is far outside the usual tolerance, so the tolerance is checked only in the other branch.
      EXPECT_NEAR(sample.actualTime, times[onScreen], 1e-6);
    } else {
      EXPECT_LE(std::abs(sample.actualTime - sample.requestedTime), VideoInspector::kFrameTimeTolerance);
    }
    const auto shown = indexShownIn(sample.path);
    // Has to stop the test here, since indexShownIn answers with a negative number on failure and
    // the next line uses it as an index.
    ASSERT_GE(shown, 0);
    EXPECT_NEAR(sample.actualTime, times[shown], 1e-6);
  }
}

TEST_F(VideoInspection, EachSampleIsTheFirstFrameInsideItsWindow) {
  // Four samples of four seconds at 30 fps ask for 0.5, 1.5, 2.5 and 3.5 s; the window of 0.12 s either side
  // starts at 0.38, 1.38, 2.38 and 3.38 s, so the frames at 0.4, 1.4, 2.4 and 3.4 s are the ones returned.
  const fs::path source = video("window.mp4", {.width = 160, .height = 128,
                                               .frameTimes = fixtures::regularFrameTimes(120, 30),
                                               .keyframeInterval = 30, .bFrames = 2});
  const auto result = VideoInspector::inspect(source, 4, 900, scratch / "window frames");
  ASSERT_EQ(result.samples.size(), 4u);
  const double requested[] = {0.5, 1.5, 2.5, 3.5};
  // The first whole frame at or after each window's start: 0.38 x 30 = 11.4 gives 12, and 3.38 x
  // 30 = 101.4 gives 102. The frames nearest the requests would be 15 and 105, so a nearest-frame
  // search fails here.
  const int shown[] = {12, 42, 72, 102};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& sample = result.samples[i];
    SCOPED_TRACE(::testing::Message() << "sample " << i);
    EXPECT_NEAR(sample.requestedTime, requested[i], 1e-9);
    EXPECT_NEAR(sample.actualTime, shown[i] / 30.0, 1e-6);
    EXPECT_EQ(indexShownIn(sample.path), shown[i]);
  }
}

TEST_F(VideoInspection, ManySamplesNeverDecodeAFrameTwice) {
  const fs::path source = video("short.mp4", {.width = 128, .height = 96,
                                              .frameTimes = fixtures::regularFrameTimes(60, 30),
                                              .keyframeInterval = 12, .bFrames = 2});
  VideoInspector::Statistics statistics;
  // Twenty samples of two seconds lie 0.1 s apart while each window spans 0.24 s, so neighbouring
  // windows overlap. Decoding each sample from its keyframe afresh would soon pass the 60 frames
  // the file holds.
  const auto result = VideoInspector::inspect(source, 20, 900, scratch / "dense", &statistics);
  ASSERT_EQ(result.samples.size(), 20u);
  EXPECT_LE(statistics.decodedFrames, 60);
  double previous = -1;
  for (const auto& sample : result.samples) {
    EXPECT_EQ(indexShownIn(sample.path), std::lround(sample.actualTime * 30));
    // Equal times are allowed, since overlapping windows may share a frame, but time must not run
    // backwards.
    EXPECT_GE(sample.actualTime, previous);
    previous = sample.actualTime;
  }
}

TEST_F(VideoInspection, AudioAndMetadataOnly) {
  const fs::path withAudio = video("audio.mp4", {.frameTimes = fixtures::regularFrameTimes(30, 30),
                                                 .audioDuration = 1.5});
  const fs::path folder = scratch / "nested" / "metadata only";
  // A count of zero is a valid request for the metadata alone. The folder is still made, together
  // with its missing parent, and stays empty.
  const auto result = VideoInspector::inspect(withAudio, 0, 900, folder);
  EXPECT_TRUE(result.hasAudio);
  EXPECT_TRUE(result.samples.empty());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  // The container's duration covers the longer audio track.
  EXPECT_NEAR(result.duration, 1.5, 0.05);
}

TEST_F(VideoInspection, HevcReportsItsSampleEntryTag) {
  // The encoder's name and the tag differ on purpose: the codec reported must be the tag stored in
  // the file, hvc1.
  const fs::path source = video("hevc.mp4", {.width = 160, .height = 128,
                                             .frameTimes = fixtures::regularFrameTimes(10, 30),
                                             .encoder = "libx265", .codecTag = "hvc1"});
  const auto result = VideoInspector::inspect(source, 1, 900, scratch / "hevc frames");
  EXPECT_EQ(result.codec, "hvc1");
  ASSERT_EQ(result.samples.size(), 1u);
  EXPECT_EQ(indexShownIn(result.samples[0].path), std::lround(result.samples[0].actualTime * 30));
}

// Returns the kind of the failure thrown and lets other exception types through. If nothing is
// thrown, it records that and returns frameWriteFailed, which no caller here expects, so the
// comparison fails as well.
Failure::Kind failureKind(const std::function<void()>& call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.kind();
  }
  ADD_FAILURE() << "no VideoInspector::Failure";
  return Failure::Kind::frameWriteFailed;
}

TEST_F(VideoInspection, FailuresBeforeAnyFrame) {
  // Shared by several of the calls below and checked again at the end: a source that is missing,
  // has no video track or cannot be opened must fail before the folder is created.
  const fs::path folder = scratch / "never";
  EXPECT_EQ(failureKind([&] { VideoInspector::inspect(scratch / "missing.mp4", 8, 900, folder); }),
            Failure::Kind::sourceMissing);
  EXPECT_FALSE(fs::exists(folder));

  // The recipe has no frame times, so the file holds sound alone.
  const fs::path audioOnly = video("voice.m4a", {.audioDuration = 1.0});
  EXPECT_EQ(failureKind([&] { VideoInspector::inspect(audioOnly, 8, 900, folder); }), Failure::Kind::noVideoTrack);

  const fs::path source = video("fine.mp4", {.frameTimes = fixtures::regularFrameTimes(10, 30)});
  fixtures::writeFile(scratch / "a file", "x");
  // The parent of the wanted folder is a regular file, so the folder cannot be created whatever
  // the user's rights are.
  EXPECT_EQ(failureKind([&] { VideoInspector::inspect(source, 8, 900, scratch / "a file" / "frames"); }),
            Failure::Kind::outputDirectoryUnavailable);

  // A file FFmpeg cannot open passes its error through unchanged.
  fixtures::writeFile(scratch / "text.mp4", "not a video");
  EXPECT_THROW(VideoInspector::inspect(scratch / "text.mp4", 8, 900, folder), video::MediaFrameworkError);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(VideoInspection, SourcesThatAreNotRegularFilesAreRefusedBeforeTheyAreOpened) {
  const fs::path fifo = scratch / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One folder for all three sources, so the single check after the loop shows that none of them
  // got as far as creating it.
  const fs::path folder = scratch / "frames";
  // Opening the FIFO would wait for a writer that never comes.
  for (const fs::path& source : {fifo, scratch.path(), fs::path("/dev/null")}) {
    SCOPED_TRACE(source.string());
    try {
      VideoInspector::inspect(source, 8, 900, folder);
      ADD_FAILURE() << "inspected";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Failure::Kind::sourceNotRegularFile);
      EXPECT_EQ(failure.errorDescription(), "Source video at " + source.string() +
                                                " is not a regular file; a folder, FIFO, socket or device cannot "
                                                "be inspected.");
    }
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(VideoInspection, AStoppedInspectionIsACancellationAndMakesNoFolder) {
  const fs::path source = video("fine.mp4", {.frameTimes = fixtures::regularFrameTimes(10, 30)});
  std::stop_source stop;
  stop.request_stop();
  // inspect takes no token, so the stopped one reaches it through this scope. It must outlast the
  // call.
  const ScopedStopToken scope(stop.get_token());
  const fs::path folder = scratch / "frames";
  EXPECT_THROW(VideoInspector::inspect(source, 8, 900, folder), CancellationError);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(VideoInspection, AStoppedTokenInterruptsFFmpegsReads) {
  const fs::path source = video("fine.mp4", {.frameTimes = fixtures::regularFrameTimes(10, 30)});
  std::stop_source stop;
  // Opens the same file with a live token first, so the failure after the stop can only come from
  // the stop and not from the file.
  EXPECT_NO_THROW(video::VideoFrameSampler(source, stop.get_token()));
  stop.request_stop();
  try {
    video::VideoFrameSampler sampler(source, stop.get_token());
    ADD_FAILURE() << "opened with a stopped token";
  } catch (const video::MediaFrameworkError& error) {
    // AVERROR_EXIT is FFmpeg's code for an operation ended by its interrupt callback. The sampler
    // reports it as a framework error, while a stopped inspection surfaces as CancellationError.
    EXPECT_EQ(error.code(), AVERROR_EXIT);
  }
}

// The byte offset of the first video packet shown at or after `seconds`.
std::int64_t packetOffsetAt(const fs::path& path, double seconds) {
  // Goes through the packets in file order and keeps the position of the first whose time reaches
  // the mark, or -1 if none does. The stream's kind is not looked at, so the file passed in should
  // hold video alone. The small slack covers time base rounding.
  auto format = video::openInputFile(path.string());
  auto packet = video::makePacket();
  std::int64_t offset = -1;
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    const AVStream* stream = format->streams[packet->stream_index];
    if (offset < 0 && packet->pts * av_q2d(stream->time_base) >= seconds - 1e-6) offset = packet->pos;
    // av_read_frame hands over a new reference each time, so it is released before the packet is
    // filled again.
    av_packet_unref(packet.get());
  }
  return offset;
}

TEST_F(VideoInspection, AFileCutShortFailsAtTheFirstSampleBeyondTheCutAndRemovesItsFrames) {
  // With the index ahead of the media, the shortened file still opens and declares its full 10 s.
  // Were the index at the end, the cut would remove it and opening would fail before any sample.
  const fs::path source = video("cut.mp4", {.width = 160, .height = 128,
                                            .frameTimes = fixtures::regularFrameTimes(300, 30),
                                            .keyframeInterval = 30, .moovFirst = true});
  // Eight samples of 10 s ask for 0.625, 1.875, 3.125 and then 4.375 s, so a cut at 4.0 s leaves
  // three that decode. The fourth is the one named in the message, as 4.38.
  const std::int64_t cut = packetOffsetAt(source, 4.0);  // 40 % of the media
  ASSERT_GT(cut, 0);
  fs::resize_file(source, static_cast<std::uintmax_t>(cut));
  // The first three samples decode; the answer lists none of them, so none stays: a folder the inspection made
  // goes whole, and in a folder that was there only its own frames go.
  const fs::path made = scratch / "cut frames";
  const fs::path existing = scratch / "existing";
  fs::create_directories(existing);
  fixtures::writeFile(existing / "notes.txt", "not the inspection's");
  for (const fs::path& folder : {made, existing}) {
    SCOPED_TRACE(folder.string());
    try {
      VideoInspector::inspect(source, 8, 900, folder);
      // FAIL leaves the whole test, so the folder checks after the loop are reached only when
      // neither call returned normally.
      FAIL() << "a cut file inspected without failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), Failure::Kind::frameGenerationFailed);
      EXPECT_TRUE(failure.errorDescription().starts_with("Could not sample the video near 4.38 seconds. "))
          << failure.errorDescription();
    }
  }
  EXPECT_FALSE(fs::exists(made));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(existing)) left.push_back(entry.path().filename().string());
  // The earlier file is the only one left, so the cleanup took the frames and nothing else.
  EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
}


// AV1 in Matroska and WebM cut inside the packet shown at 2.50 s (SVT-AV1, hierarchical levels 4, 5 s): dav1d decodes
// on past a sample and may meet the end of the data there, before any later sample reads it. Whichever way a call
// meets the end, every sample past the cut fails naming where the data ends, and a call whose samples all lie
// before it answers as on the intact file.
TEST_F(VideoInspection, AnAV1FileCutInsideAPacketFailsEverySamplePastTheCutHoweverTheEndIsMet) {
  const fs::path recorded = fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data" / "av1-svt-hierarchical-levels-4.mkv";
  constexpr double kCutShown = 2.5;
  for (const char* extension : {".mkv", ".webm"}) {
    SCOPED_TRACE(extension);
    const fs::path intact = scratch / (std::string("intact") + extension);
    fixtures::remuxVideoFixture(recorded, intact);
    const std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(intact);
    // Times are compared with a millisecond of slack, because containers store them rounded to
    // their own time base.
    const auto torn = std::ranges::find_if(packets, [](const auto& p) { return std::abs(p.shown - kCutShown) < 1e-3; });
    ASSERT_NE(torn, packets.end());
    const fs::path cut = scratch / (std::string("cut") + extension);
    // Keeps everything up to the middle of the packet: at position 1000 with 300 bytes, 1150 bytes
    // stay. The packet's start is there but its data is incomplete, unlike a cut on a packet
    // boundary.
    const auto keep = static_cast<std::size_t>(torn->position + torn->size / 2);
    fixtures::writeFile(cut, fixtures::readFile(intact).substr(0, keep));
    // The last sample of a 5 s file is asked for at 5 - 2.5 / count: 2.5 s for one sample, 3.75 s
    // for two, 4.72 s for nine. The single sample is therefore the close case, right at the cut.
    for (int count = 1; count <= 9; ++count) {
      SCOPED_TRACE(::testing::Message() << count << " samples");
      // The intact file is the reference: it shows which frames this count leads to, and so
      // whether the cut file should answer or fail.
      const VideoInspector::Result whole = VideoInspector::inspect(intact, count, 64, scratch / "whole frames");
      const bool pastTheCut = std::ranges::any_of(whole.samples, [](const VideoInspector::Sample& sample) {
        // Judged by the actual time, because the frame returned may lie before the requested time.
        // The slack makes the frame at 2.50 s itself, whose packet is torn, count as past the cut.
        return sample.actualTime >= kCutShown - 1e-3;
      });
      try {
        const VideoInspector::Result read = VideoInspector::inspect(cut, count, 64, scratch / "cut frames");
        EXPECT_FALSE(pastTheCut) << "a sample past the cut answered";
        // Stops before the loop if the counts differ, as the loop indexes both lists with the same
        // number.
        ASSERT_EQ(read.samples.size(), whole.samples.size());
        for (std::size_t i = 0; i < read.samples.size(); ++i) {
          EXPECT_EQ(read.samples[i].actualTime, whole.samples[i].actualTime) << "sample " << i;
        }
      } catch (const Failure& failure) {
        // Failing is right only if the intact run had a sample past the cut; together with the
        // check after the successful call, either outcome is tested against the reference.
        EXPECT_TRUE(pastTheCut) << failure.errorDescription();
        // The message must give the end of the data, 2.50 s, and the declared 5.00 s, whichever
        // sample ran into it and whether the decoder met the end early while reading ahead.
        EXPECT_NE(failure.errorDescription().find(" ends at 2.50 s, before the 5.00 s its header declares"),
                  std::string::npos)
            << failure.errorDescription();
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
