// The styled video render end to end through VideoStyler::render's internal entry: generated sources whose
// frames show their index, the output read back with libavformat and libavcodec.
#include "TarnwickCore/video/video_styler_render.h"

#include "TarnwickCore/video/edit_plan_resolution.h"
#include "TarnwickCore/video/video_encoder_helpers.h"
#include "helpers/drawn_artwork.h"
#include "helpers/scratch_folder.h"
#include "helpers/styled_video_window.h"
#include "helpers/video_fixtures.h"
#include "helpers/video_probe.h"
#include "platform/util/cancellation.h"
#include "platform/util/parallel_for.h"
#include "platform/video/video_file_writer.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace tarnwick;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = VideoStylerFailure::Kind;

namespace {

constexpr int kSourceWidth = 402;   // the iPhone 17 Pro's screen shape, so the content fills the window unclipped
constexpr int kSourceHeight = 874;
// Limits the output's longer side, which at 9:16 gives 270 by 480.
constexpr double kMaxDimension = 480;

// What a test may vary about a render, with defaults for the rest. phases is a borrowed pointer:
// the vector has to outlive the render, and null means that no list is kept. The transaction id,
// which names the staging file, is drawn afresh for each setup.
struct RenderSetup {
  VideoStyler::EditPlan plan = VideoStyler::EditPlan::identity();
  std::optional<std::int64_t> frameRate;
  std::vector<VideoStyler::ZoomCue> cues;
  DeviceMockup device = DeviceMockup::iPhone17Pro();
  UUID transaction = UUID::random();
  std::vector<std::string>* phases = nullptr;
  std::function<void(const std::string&)> onPhase;
  VideoRenderHeartbeat heartbeat;
};

VideoStyler::Options optionsFor(const RenderSetup& setup) {
  // The callback captures copies of the pointer and the function, not the setup, so it stays valid
  // when a test passes a temporary setup. A phase is recorded before onPhase runs, so onPhase
  // finds it already in the list.
  auto phases = setup.phases;
  auto onPhase = setup.onPhase;
  return VideoStyler::Options(std::nullopt, setup.device, AspectRatioPreset::nineSixteen, kMaxDimension,
                              setup.frameRate, setup.cues, {}, setup.plan, setup.transaction,
                              [phases, onPhase](const std::string& phase) {
                                if (phases) phases->push_back(phase);
                                if (onPhase) onPhase(phase);
                              },
                              setup.heartbeat);
}

// The frames of every "encoding_progress" line the lifecycle wrote, in order.
std::vector<std::int64_t> loggedProgress(const std::string& stderrText) {
  std::vector<std::int64_t> frames;
  std::istringstream lines(stderrText);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, a line that is not JSON parses to a value that is not an object
    // and is passed over, since other output may be mixed into stderr. Missing keys read as empty
    // text.
    const json::Json event = json::Json::parse(line, nullptr, false);
    if (!event.is_object() || event.value("event", "") != "tarnwick.video_render" ||
        event.value("phase", "") != "encoding_progress")
      continue;
    frames.push_back(event["frames_completed"].get<std::int64_t>());
  }
  return frames;
}

// The frames after which the lifecycle reports progress for a render of `total` frames.
std::vector<std::int64_t> quarterFrames(std::int64_t total) {
  std::vector<std::int64_t> frames;
  // Asks isEncodingProgressReported about each frame instead of working out the quarters again;
  // the tests with 75 and 8 frames hold the literal lists.
  for (std::int64_t done = 1; done <= total; ++done) {
    if (isEncodingProgressReported(done, total)) frames.push_back(done);
  }
  return frames;
}

class StyledVideoRenderTest : public ::testing::Test {
 protected:
  fs::path source(const std::string& name, fixtures::VideoFixtureRecipe spec) {
    const fs::path path = folder_ / name;
    // A size of 320 by 240 counts as not chosen and is replaced by the screen-shaped one, so a
    // test cannot ask for that size here. Tests that set another size keep it.
    if (spec.width == 320 && spec.height == 240) spec.width = kSourceWidth, spec.height = kSourceHeight;
    fixtures::writeVideoFixture(path, spec);
    return path;
  }

  VideoStyler::Result render(const fs::path& from, const fs::path& to, const RenderSetup& setup,
                             VideoRenderEnvironment environment = {}) {
    return renderStyledVideo(from, to, optionsFor(setup), assets_, environment);
  }

  // Exceptions of other types pass through. If nothing is thrown, the failure is recorded and a
  // placeholder of kind sourceMissing comes back, so the caller's checks go on.
  template <class Call>
  VideoStylerFailure failureOf(Call&& call) {
    try {
      call();
    } catch (const VideoStylerFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "no failure";
    return VideoStylerFailure(Kind::sourceMissing, "none");
  }

  std::vector<int> shownIndices(const VideoStyler::Result& result) const {
    std::vector<int> indices;
    const auto region = fixtures::styledScreenWindow(result, kMaxDimension);
    for (const Image& frame : fixtures::decodeVideoFrames(result.outputURL)) {
      // An index that cannot be read becomes -1 and keeps its place, so the list stays as long as
      // the video and a mismatch shows at the right frame.
      indices.push_back(fixtures::readFrameIndex(frame, region).value_or(-1));
    }
    return indices;
  }

  static bool hasHiddenRenderFiles(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // The trailing hyphen matters: staging files and their markers carry an id after it, while
      // the lock file's name goes on with .lock and may stay behind.
      if (name.find(".tarnwick-render-") != std::string::npos) return true;
    }
    return false;
  }

  fixtures::ScratchFolder folder_;
  fixtures::NamedArtwork assets_;  // no artwork: the frame is left out, the screen content is still drawn
};

// range(0, 45, 2) gives 45 values: 0, 2 and so on up to 88.
std::vector<int> range(int from, int count, int step = 1) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(from + i * step);
  return values;
}

}  // namespace

TEST_F(StyledVideoRenderTest, RendersEveryFrameInOrderAndReportsEachPhase) {
  // 75 frames at 30 a second make the 2.5 s checked below. B-frames are stored out of display
  // order, so the reader has to put them back in order.
  const fs::path from = source("src.mp4", {.frameTimes = fixtures::regularFrameTimes(75, 30), .bFrames = 2});
  // Nothing here creates the folder "out", so the render has to.
  const fs::path to = folder_ / "out" / "styled.mp4";
  std::vector<std::string> phases;
  RenderSetup setup;
  setup.phases = &phases;
  std::vector<std::string> progressLines;
  ::testing::internal::CaptureStderr();
  const VideoStyler::Result result = render(from, to, setup);
  const std::string stderrText = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(result.outputURL, to);
  EXPECT_EQ(result.frameCount, 75);
  EXPECT_EQ(result.frameRate, 30);
  EXPECT_DOUBLE_EQ(result.duration, 2.5);
  EXPECT_EQ(result.width, 270);
  EXPECT_EQ(result.height, 480);
  EXPECT_EQ(result.sourceWidth, kSourceWidth);
  EXPECT_EQ(result.sourceHeight, kSourceHeight);
  EXPECT_NEAR(result.sourceDuration, 2.5, 0.05);
  EXPECT_EQ(result.sourceCodec, "avc1");
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_FALSE(result.editSummary.hasEdits);
  EXPECT_EQ(result.editSummary.segmentCount, 1);

  // The six quarter events and no others, however slowly the frames come.
  const auto progressEvents = std::count(phases.begin(), phases.end(), "encoding_progress");
  EXPECT_EQ(progressEvents, 6);
  // A quarter of 75 in whole frames is 18, so reports come at 18, 36, 54 and 72, with the first
  // and the last frame added.
  EXPECT_EQ(loggedProgress(stderrText), (std::vector<std::int64_t>{1, 18, 36, 54, 72, 75})) << stderrText;
  std::vector<std::string> distinct = phases;
  // unique removes adjacent repeats, which folds the progress events into one and would still show
  // a phase that came back later.
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(distinct, (std::vector<std::string>{"requested", "prepared", "encoding_started", "encoding_progress",
                                                "finalizing", "publishing", "published", "complete"}));
  for (int done : {1, 18, 36, 54, 72, 75}) {
    EXPECT_NE(stderrText.find("\"frames_completed\":" + std::to_string(done) + ",\"frames_total\":75"),
              std::string::npos)
        << done;
  }
  // compactText escapes the path and puts it in quotes; substr(1) drops the opening quote, which
  // the pattern already holds.
  EXPECT_NE(stderrText.find("\"output_path\":\"" + json::compactText(to.string()).substr(1)), std::string::npos)
      << stderrText;

  const auto facts = fixtures::probeVideo(to);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->codec, AV_CODEC_ID_H264);
  EXPECT_EQ(facts->pixelFormat, "yuv420p");
  EXPECT_EQ(facts->width, 270);
  EXPECT_EQ(facts->height, 480);
  EXPECT_EQ(facts->frames, 75);
  EXPECT_NEAR(facts->containerDuration, 2.5, 0.001);
  // With the index ahead of the media data, a player can start before the whole file has arrived.
  EXPECT_TRUE(facts->moovBeforeMdat);
  EXPECT_EQ(facts->primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(facts->transfer, AVCOL_TRC_BT709);
  EXPECT_EQ(facts->colorSpace, AVCOL_SPC_BT709);
  // AVCOL_RANGE_MPEG is the limited range, in which 8-bit luma runs from 16 to 235.
  EXPECT_EQ(facts->range, AVCOL_RANGE_MPEG);
  EXPECT_EQ(facts->audioStreams, 0);

  EXPECT_EQ(shownIndices(result), range(0, 75));
  EXPECT_FALSE(hasHiddenRenderFiles(to.parent_path()));
  // The lock file stays after a render, while the claim on the destination must be gone.
  EXPECT_TRUE(fs::exists(to.parent_path() / ".styled.mp4.tarnwick-render.lock"));
  EXPECT_FALSE(VideoRenderCoordinator::shared().isActive(to));

  // The flat default background comes out within a few levels of #D8D8D8.
  const std::vector<Image> frames = fixtures::decodeVideoFrames(to);
  ASSERT_FALSE(frames.empty());
  // A pixel this near the corner lies in the padding, clear of the device. The margin of 3 covers
  // the colour conversion and the lossy encoding.
  const std::uint8_t* corner = frames.front().pixel(4, 4);
  for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(corner[channel], 0xD8, 3) << channel;
}

TEST_F(StyledVideoRenderTest, EditsPickTheSourceFrameOfEachOutputFrame) {
  const fs::path from = source("src.mp4", {.frameTimes = fixtures::regularFrameTimes(90, 30)});
  struct Case {
    const char* name;
    VideoStyler::EditPlan plan;
    std::vector<int> expected;
  };
  VideoStyler::EditPlan fast;
  fast.playbackSpeed = 2;
  VideoStyler::EditPlan trimmed;
  trimmed.trimStart = 1;
  trimmed.trimEnd = 2;
  VideoStyler::EditPlan tiny;
  tiny.trimEnd = 0.01;
  // The source has 90 frames at 30 a second. Speed 2 takes every second one, giving 45 frames; the
  // trim from 1 to 2 s covers frames 30 to 59; 0.01 s is shorter than one frame but still yields
  // one.
  const Case cases[] = {
      {"speed 2", fast, range(0, 45, 2)},
      {"trim 1 s", trimmed, range(30, 30)},
      {"0.01 s", tiny, {0}},
  };
  for (const Case& c : cases) {
    RenderSetup setup;
    setup.plan = c.plan;
    const fs::path to = folder_ / (std::string(c.name) + ".mp4");
    const VideoStyler::Result result = render(from, to, setup);
    EXPECT_EQ(result.frameCount, static_cast<std::int64_t>(c.expected.size())) << c.name;
    EXPECT_EQ(shownIndices(result), c.expected) << c.name;
    EXPECT_TRUE(result.editSummary.hasEdits) << c.name;
  }
}

TEST_F(StyledVideoRenderTest, LongSourceShowsTheSameFramesWhereTheReaderSeeks) {
  // Two minutes at 10 fps, small and with a keyframe a second, so late times are reached by seeking.
  const std::vector<double> times = fixtures::regularFrameTimes(1200, 10);
  const fs::path from = source("long.mp4", {.width = 120, .height = 260, .frameTimes = times,
                                            .keyframeInterval = 10, .bFrames = 2});
  // Starts between two frames: 100.02 s still shows frame 1000, which began at 100.0. The
  // remaining 1.98 s give 20 output frames, since 19.8 is rounded up.
  VideoStyler::EditPlan late;
  late.trimStart = 100.02;
  late.trimEnd = 102;
  VideoStyler::EditPlan deleted;
  // Keeps 2 to 4 and 114 to 117, five seconds out of two minutes, so the reader has to cross a gap
  // of 110 s.
  deleted.trimStart = 2;
  deleted.trimEnd = 117;
  deleted.deleteRanges = {{4, 114}};
  VideoStyler::EditPlan slices;
  // 1 s, 1.5 s at double speed and 1 s make 2.75 s of output, so 28 frames.
  slices.segments = {{1, 2, 1}, {50, 51.5, 2}, {110, 111, 1}};
  const std::pair<const char*, VideoStyler::EditPlan> cases[] = {
      {"late trim", late}, {"long delete range", deleted}, {"slices far apart", slices}};
  for (const auto& [name, plan] : cases) {
    RenderSetup setup;
    setup.plan = plan;
    // Fixes the rate that the division by 10 below relies on.
    setup.frameRate = 10;
    const VideoStyler::Result result = render(from, folder_ / (std::string(name) + ".mp4"), setup);
    // What a reading of every frame holds: the latest frame at or before each output frame's source time (every
    // cut lies on a frame, so none of them begins inside a cut).
    const ResolvedEdit edit = resolvedEditSegments(plan, result.sourceDuration);
    std::vector<int> expected;
    for (std::int64_t i = 0; i < result.frameCount; ++i) {
      const double at =
          placeOutputFrame(edit.segments, static_cast<double>(i) / 10, edit.outputDuration).sourceTime;
      // upper_bound finds the first frame after the time, so the one before it is the frame on
      // show: for 100.02 it gives index 1001 and the result is 1000. The 0.001 absorbs rounding in
      // times that should fall on a frame, and the maximum with 0 covers a time before the first
      // frame.
      const auto after = std::upper_bound(times.begin(), times.end(), at + 0.001);
      expected.push_back(static_cast<int>(std::max<std::ptrdiff_t>(0, after - times.begin() - 1)));
    }
    EXPECT_EQ(result.frameCount, static_cast<std::int64_t>(std::ceil(edit.outputDuration * 10))) << name;
    EXPECT_EQ(shownIndices(result), expected) << name;
  }
}

TEST_F(StyledVideoRenderTest, AReadingThatMovesTowardsTheFirstFrameShownIsProgress) {
  // A keyframe every 10 s: a trim from 35 s seeks to the keyframe at 30 s and reads five seconds of frames before the
  // first one it shows. A pause as the encoding starts and another in the reading's first heartbeat each take more
  // than half the stall window, so the first frame comes only because the reading starts the stall clock over
  // between them. The worker's client hears of the reading through the heartbeat; the lifecycle never does.
  constexpr auto window = 7s;
  constexpr auto pause = 4s;
  // The two pauses add up to 8 s and would overrun a 7 s window that was not restarted, while
  // either one alone leaves 3 s for the real work.
  static_assert(pause * 2 > window && window - pause >= 3s);
  const fs::path from = source("far.mp4", {.width = 120, .height = 260,
                                           .frameTimes = fixtures::regularFrameTimes(1350, 30),
                                           .keyframeInterval = 300});
  VideoStyler::EditPlan late;
  late.trimStart = 35;
  late.trimEnd = 36;
  std::vector<std::string> phases;
  std::vector<std::pair<std::int64_t, std::int64_t>> beats;
  std::size_t phasesBeforeFirstBeat = 0;
  RenderSetup setup;
  setup.plan = late;
  setup.phases = &phases;
  setup.onPhase = [pause](const std::string& phase) {
    if (phase == "encoding_started") sleepFor(pause);
  };
  setup.heartbeat = [&, pause](std::int64_t done, std::int64_t total) {
    // The pause comes once, in the first beat. The number of phases seen by then shows afterwards
    // that this beat came before any progress event.
    if (beats.empty()) {
      phasesBeforeFirstBeat = phases.size();
      sleepFor(pause);
    }
    beats.emplace_back(done, total);
  };
  VideoRenderEnvironment environment;
  environment.renderTimeout = window;
  ::testing::internal::CaptureStderr();
  const VideoStyler::Result result = render(from, folder_ / "far styled.mp4", setup, environment);
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.frameCount, 30);
  // Before the first frame completes, the reading's heartbeat tells none of the 30 frames completed yet.
  ASSERT_FALSE(beats.empty());
  EXPECT_EQ(beats.front(), (std::pair<std::int64_t, std::int64_t>{0, 30}));
  ASSERT_GT(phasesBeforeFirstBeat, 0u);
  EXPECT_EQ(phases[phasesBeforeFirstBeat - 1], "encoding_started");
  // The reading's beats must not reach the log, which holds the reports for the 30 finished frames
  // and nothing more.
  EXPECT_EQ(loggedProgress(stderrText), quarterFrames(30)) << stderrText;
}

TEST_F(StyledVideoRenderTest, LastFrameIsHeldAcrossGapsAndPastTheVideosEnd) {
  // Frames 0-9 over the first third of a second, then a gap to 1 s, frames 10-14 after it; the audio track makes
  // the file two seconds long.
  std::vector<double> times = fixtures::regularFrameTimes(10, 30);
  for (double t : fixtures::regularFrameTimes(5, 30, 1.0)) times.push_back(t);
  const fs::path from = source("gaps.mp4", {.frameTimes = times, .audioDuration = 2.0});
  RenderSetup setup;
  setup.frameRate = 30;  // the gap makes the source's average rate about 13 frames a second
  const VideoStyler::Result result = render(from, folder_ / "out.mp4", setup);
  EXPECT_NEAR(result.sourceDuration, 2.0, 0.05);
  EXPECT_EQ(result.warnings, std::vector<std::string>{"Audio tracks are not preserved by styled video MCP v1."});
  const std::vector<int> shown = shownIndices(result);
  ASSERT_EQ(static_cast<std::int64_t>(shown.size()), result.frameCount);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Output frames 10 to 29 fall in the gap and repeat frame 9. From 1 s on, output frame 30
    // shows source frame 10, hence the 20 taken off, and after output frame 34 the last one, 14,
    // is held.
    const int expected = i < 10 ? static_cast<int>(i) : i < 30 ? 9 : i < 35 ? static_cast<int>(i) - 20 : 14;
    EXPECT_EQ(shown[i], expected) << "output frame " << i;
  }
  EXPECT_EQ(fixtures::probeVideo(folder_ / "out.mp4")->audioStreams, 0);
}

TEST_F(StyledVideoRenderTest, FirstFrameFillsTheStartWhenTheSourceStartsLate) {
  // The first frame is stamped 0.2 s, which is 6 output frames at 30 a second. Output frames 0 to
  // 5 come before it and borrow it, frame 6 shows it at its own time, and frame 7 moves on to the
  // next.
  const fs::path from = source("late.mp4", {.frameTimes = fixtures::regularFrameTimes(20, 30, 0.2)});
  const VideoStyler::Result result = render(from, folder_ / "out.mp4", {});
  const std::vector<int> shown = shownIndices(result);
  ASSERT_GE(shown.size(), 7u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(shown[static_cast<std::size_t>(i)], 0) << i;
  EXPECT_EQ(shown[6], 0);
  EXPECT_EQ(shown[7], 1);
}

TEST_F(StyledVideoRenderTest, QuarterTurnedSourceComesOutUpright) {
  const fs::path from = source(
      "turned.mp4", {.frameTimes = fixtures::regularFrameTimes(10, 30), .turn = fixtures::DisplayTurn::quarterClockwise});
  const VideoStyler::Result result = render(from, folder_ / "out.mp4", {});
  // The reported size has the turn applied, so it is portrait and equal to the constants.
  EXPECT_EQ(result.sourceWidth, kSourceWidth);
  EXPECT_EQ(result.sourceHeight, kSourceHeight);
  EXPECT_LT(result.sourceWidth, result.sourceHeight);
  std::vector<int> expected = range(0, 10);
  expected.resize(static_cast<std::size_t>(result.frameCount), 9);  // the last frame held to the file's end
  EXPECT_EQ(shownIndices(result), expected);
}

TEST_F(StyledVideoRenderTest, SourceFailures) {
  // No frame times and a second of audio give a file with a sound track alone.
  const fs::path audioOnly = source("audio.mp4", {.frameTimes = {}, .audioDuration = 1.0});
  auto failure = failureOf([&] { render(audioOnly, folder_ / "a.mp4", {}); });
  EXPECT_EQ(failure.kind(), Kind::noVideoTrack);
  EXPECT_EQ(failure.detail(), audioOnly.string());

  std::vector<std::string> phases;
  RenderSetup setup;
  setup.phases = &phases;
  failure = failureOf([&] { render(folder_ / "missing.mp4", folder_ / "b.mp4", setup); });
  EXPECT_EQ(failure.kind(), Kind::sourceMissing);
  // A missing source still closes the sequence with "failed", and the destination is let go.
  EXPECT_EQ(phases, (std::vector<std::string>{"requested", "failed"}));
  EXPECT_FALSE(VideoRenderCoordinator::shared().isActive(folder_ / "b.mp4"));

  // A file whose video data is all zeros has a track and a duration, but no frame decodes.
  const fs::path broken = source("broken.mp4", {.frameTimes = fixtures::regularFrameTimes(10, 30)});
  {
    std::string bytes = fixtures::readFile(broken);
    const auto mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    // An MP4 box starts with its size in four big-endian bytes, followed by its type, so the size
    // sits just before "mdat". Going through uint8_t keeps bytes of 0x80 and above from being
    // widened as negative numbers.
    const std::uint32_t size = (std::uint32_t(std::uint8_t(bytes[mdat - 4])) << 24) |
                               (std::uint32_t(std::uint8_t(bytes[mdat - 3])) << 16) |
                               (std::uint32_t(std::uint8_t(bytes[mdat - 2])) << 8) | std::uint8_t(bytes[mdat - 1]);
    // The box begins at mdat - 4 and ends size bytes later, and its payload starts after the four
    // letters. The other boxes keep their bytes, so the file still opens and describes its track.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(mdat + 4),
              bytes.begin() + static_cast<std::ptrdiff_t>(mdat - 4 + size), '\0');
    fixtures::writeFile(broken, bytes);
  }
  failure = failureOf([&] { render(broken, folder_ / "c.mp4", {}); });
  EXPECT_EQ(failure.kind(), Kind::noFramesRead);
  EXPECT_EQ(failure.detail(), broken.string());
  EXPECT_FALSE(fs::exists(folder_ / "c.mp4"));
  EXPECT_FALSE(hasHiddenRenderFiles(folder_.path()));
}

TEST_F(StyledVideoRenderTest, StaleStagingFileIsRemovedBeforeRendering) {
  const fs::path audioOnly = source("audio.mp4", {.frameTimes = {}, .audioDuration = 1.0});
  RenderSetup setup;
  const fs::path to = folder_ / "out.mp4";
  // Uses the id that the render will use, so the planted file sits where the render would write.
  const VideoOutputTransaction transaction = makeStagingURL(to, setup.transaction);
  fixtures::writeFile(transaction.stagingURL, "left by a crashed render");
  // The source has no video track, so this render cannot have moved the file into place. The
  // returned failure is not needed here.
  failureOf([&] { render(audioOnly, to, setup); });
  EXPECT_FALSE(fs::exists(transaction.stagingURL));
}

TEST_F(StyledVideoRenderTest, DeadlineBusyDestinationAndFolderFailures) {
  const fs::path from = source("src.mp4", {.frameTimes = fixtures::regularFrameTimes(5, 30)});

  std::vector<std::string> phases;
  RenderSetup setup;
  setup.phases = &phases;
  VideoRenderEnvironment noTime;
  // A window of zero has run out by the first check of the deadline, and the detail names the
  // stage that was reached.
  noTime.renderTimeout = 0s;
  auto failure = failureOf([&] { render(from, folder_ / "t.mp4", setup, noTime); });
  EXPECT_EQ(failure.kind(), Kind::renderTimedOut);
  EXPECT_EQ(failure.detail(), "starting the render");
  EXPECT_EQ(phases, (std::vector<std::string>{"requested", "failed"}));

  phases.clear();
  const fs::path busy = folder_ / "busy.mp4";
  // The test takes the destination through the same shared coordinator as the render, so the
  // refusal happens within one process.
  VideoRenderCoordinator::shared().acquireRenderDestination(busy);
  ::testing::internal::CaptureStderr();
  failure = failureOf([&] { render(from, busy, setup); });
  const std::string lines = ::testing::internal::GetCapturedStderr();
  // Given back before the checks, as the shared coordinator lives on into later tests.
  VideoRenderCoordinator::shared().releaseRenderDestination(busy);
  EXPECT_EQ(failure.kind(), Kind::outputBusy);
  // A busy destination ends in "rejected", not "failed", and the reason is logged.
  EXPECT_EQ(phases, (std::vector<std::string>{"requested", "rejected"}));
  EXPECT_NE(lines.find("\"reason\":\"output_busy\""), std::string::npos) << lines;

  phases.clear();
  // A plain file where a folder is needed makes creating the folder impossible. The detail names
  // the folder, not the video, and no phase follows "requested".
  fixtures::writeFile(folder_ / "plain-file", "x");
  failure = failureOf([&] { render(from, folder_ / "plain-file" / "sub" / "v.mp4", setup); });
  EXPECT_EQ(failure.kind(), Kind::outputDirectoryUnavailable);
  EXPECT_EQ(failure.detail(), (folder_ / "plain-file" / "sub").string());
  EXPECT_EQ(phases, (std::vector<std::string>{"requested"}));
}

TEST_F(StyledVideoRenderTest, ZeroSizeDeviceFailsBeforeAnyFileIsWritten) {
  const fs::path from = source("src.mp4", {.frameTimes = fixtures::regularFrameTimes(5, 30)});
  RenderSetup setup;
  // Clears both the frame and the screen, so the canvas worked out from them has no usable size
  // and the render has to stop before it stages a file.
  setup.device.frameSize = CGSize{0, 0};
  setup.device.screenRect = CGRect{};
  const auto failure = failureOf([&] { render(from, folder_ / "zero.mp4", setup); });
  EXPECT_EQ(failure.kind(), Kind::writerStartFailed);
  EXPECT_NE(failure.detail().find("The output size"), std::string::npos) << failure.detail();
  EXPECT_FALSE(hasHiddenRenderFiles(folder_.path()));
  EXPECT_FALSE(fs::exists(folder_ / "zero.mp4"));
}

namespace {

// The FFmpeg writer until `failAfter` frames were appended; then a writer that failed with a disk error.
class FailingSink : public VideoFrameSink {
 public:
  FailingSink(const std::string& path, const VideoWriterSettings& settings, int failAfter)
      : inner_(path, settings), failAfter_(failAfter) {}
  bool startWriting() override { return inner_.startWriting(); }
  image::YUV420View dequeueBuffer() override { return inner_.dequeueBuffer(); }
  bool appendBuffer(std::int64_t frameIndex) override {
    // The frame that reaches the limit is still passed on, so with 10 the real writer has been
    // given ten frames when the sink begins to report failure. The caller learns of it from status
    // and errorText, not from this return value.
    if (++appended_ >= failAfter_) failed_ = true;
    return inner_.appendBuffer(frameIndex);
  }
  void markAsFinished() override { inner_.markAsFinished(); }
  // After the failure the sink is not ready again, so a loop that waits for readiness has to look
  // at the status as well.
  bool isReadyForMoreMediaData() const override { return !failed_ && inner_.isReadyForMoreMediaData(); }
  VideoWriterStatus status() const override { return failed_ ? VideoWriterStatus::failed : inner_.status(); }
  std::optional<std::string> errorText() const override {
    return failed_ ? std::optional<std::string>("No space left on device") : inner_.errorText();
  }
  void finishWriting() override { inner_.finishWriting(); }
  // The real writer is still open after the simulated failure, so cancelling has to reach it.
  void cancelWriting() override { inner_.cancelWriting(); }

 private:
  VideoFileWriter inner_;
  int failAfter_;
  int appended_ = 0;
  bool failed_ = false;
};

}  // namespace

TEST_F(StyledVideoRenderTest, WriterFailingMidFileLeavesTheDestinationUntouched) {
  const fs::path from = source("src.mp4", {.frameTimes = fixtures::regularFrameTimes(30, 30)});
  const fs::path to = folder_ / "existing.mp4";
  fixtures::writeFile(to, "the previous video");
  std::vector<std::string> phases;
  RenderSetup setup;
  setup.phases = &phases;
  VideoRenderEnvironment environment;
  environment.makeWriter = [](const std::string& path, const VideoWriterSettings& settings) {
    return std::make_unique<FailingSink>(path, settings, 10);
  };
  const auto failure = failureOf([&] { render(from, to, setup, environment); });
  EXPECT_EQ(failure.kind(), Kind::writerFailed);
  EXPECT_STREQ(failure.what(), "Styled MP4 writer failed. No space left on device");
  EXPECT_EQ(phases.back(), "failed");
  EXPECT_EQ(fixtures::readFile(to), "the previous video");
  EXPECT_FALSE(hasHiddenRenderFiles(folder_.path()));
  EXPECT_FALSE(VideoRenderCoordinator::shared().isActive(to));
}

TEST_F(StyledVideoRenderTest, CancellingDuringTheFrameLoopCleansUp) {
  const fs::path from = source("src.mp4", {.frameTimes = fixtures::regularFrameTimes(60, 30)});
  const fs::path to = folder_ / "existing.mp4";
  fixtures::writeFile(to, "the previous video");
  std::stop_source stop;
  std::vector<std::string> phases;
  RenderSetup setup;
  setup.phases = &phases;
  setup.onPhase = [&stop](const std::string& phase) {
    // The first progress event comes after frame 1 of 60, so the stop lands inside the frame loop;
    // asking again at a later event would change nothing.
    if (phase == "encoding_progress") stop.request_stop();
  };
  // Nothing passes the token to render; it is picked up from this scope, which has to stay open
  // during the call.
  ScopedStopToken token(stop.get_token());
  // Cancelling ends in its own exception type and its own last phase, and like a failure it leaves
  // the old video as it was.
  EXPECT_THROW(render(from, to, setup), CancellationError);
  EXPECT_EQ(phases.back(), "cancelled");
  EXPECT_EQ(fixtures::readFile(to), "the previous video");
  EXPECT_FALSE(hasHiddenRenderFiles(folder_.path()));
  EXPECT_FALSE(VideoRenderCoordinator::shared().isActive(to));
}

TEST_F(StyledVideoRenderTest, ReplacesAnExistingDestinationWhenComplete) {
  const fs::path from = source("src.mp4", {.frameTimes = fixtures::regularFrameTimes(6, 30)});
  const fs::path to = folder_ / "clip.mov";
  fixtures::writeFile(to, "old");
  const VideoStyler::Result result = render(from, to, {});
  // The text "old" would not probe as a video, so six frames here show that the file was replaced.
  const auto facts = fixtures::probeVideo(to);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->frames, 6);
  EXPECT_EQ(result.frameCount, 6);
}

namespace {

// The FFmpeg writer that takes `pause` over every frame, and after `stallAfter` frames (when set) takes no more.
class PacedSink : public VideoFrameSink {
 public:
  PacedSink(const std::string& path, const VideoWriterSettings& settings, std::chrono::milliseconds pause,
            std::optional<int> stallAfter = std::nullopt)
      : inner_(path, settings), pause_(pause), stallAfter_(stallAfter) {}
  bool startWriting() override { return inner_.startWriting(); }
  image::YUV420View dequeueBuffer() override { return inner_.dequeueBuffer(); }
  bool appendBuffer(std::int64_t frameIndex) override {
    // Sleeps in the calling thread, which slows the code that appends frames and not the encoder
    // behind it.
    sleepFor(pause_);
    ++appended_;
    return inner_.appendBuffer(frameIndex);
  }
  void markAsFinished() override { inner_.markAsFinished(); }
  bool isReadyForMoreMediaData() const override {
    // Once stalled, readiness stays false while status remains the inner writer's, so nothing
    // reports an error and the deadline is what ends the wait.
    return !(stallAfter_ && appended_ >= *stallAfter_) && inner_.isReadyForMoreMediaData();
  }
  VideoWriterStatus status() const override { return inner_.status(); }
  std::optional<std::string> errorText() const override { return inner_.errorText(); }
  void finishWriting() override { inner_.finishWriting(); }
  void cancelWriting() override { inner_.cancelWriting(); }

 private:
  VideoFileWriter inner_;
  std::chrono::milliseconds pause_;
  std::optional<int> stallAfter_;
  int appended_ = 0;
};

}  // namespace

TEST_F(StyledVideoRenderTest, TheDeadlineBoundsAStallNotTheWholeRender) {
  // Eight frames at 750 ms each outlast a 4 s window, but no frame ever waits that long after the one before. The
  // window also bounds each frame's real work (the first one's includes starting the decoder and x264), which a
  // sanitizer build on a busy machine can stretch past a second, so it is wide and few long pauses make up the length.
  constexpr auto window = 4s;
  constexpr int frames = 8;
  constexpr auto pause = 750ms;
  // Eight pauses of 750 ms make 6 s, more than a second over the 4 s window, while four of them, 3
  // s, still fit in it.
  static_assert(frames * pause > window + 1s && pause * 4 < window);
  // One second at eight frames a second, so the output has exactly that many frames.
  const fs::path from = source("src.mp4", {.frameTimes = fixtures::regularFrameTimes(frames, frames)});
  RenderSetup setup;
  VideoRenderEnvironment environment;
  environment.renderTimeout = window;
  environment.makeWriter = [pause](const std::string& path, const VideoWriterSettings& settings) {
    return std::make_unique<PacedSink>(path, settings, pause);
  };
  const VideoStyler::Result result = render(from, folder_ / "long.mp4", setup, environment);
  EXPECT_EQ(result.frameCount, frames);

  // An encoder that stops taking frames still fails the render one window after the last frame.
  std::vector<std::string> phases;
  setup.phases = &phases;
  environment.makeWriter = [](const std::string& path, const VideoWriterSettings& settings) {
    // No pause, but no frame is accepted after the third. The window of 4 s still applies, so this
    // part takes at least that long to fail.
    return std::make_unique<PacedSink>(path, settings, 0ms, 3);
  };
  const auto failure = failureOf([&] { render(from, folder_ / "stalled.mp4", setup, environment); });
  EXPECT_EQ(failure.kind(), Kind::renderTimedOut);
  EXPECT_STREQ(failure.what(),
               "Styled video render exceeded its overall deadline while waiting for the encoder to accept a video "
               "frame.");
  EXPECT_EQ(phases.back(), "failed");
  EXPECT_FALSE(fs::exists(folder_ / "stalled.mp4"));
  EXPECT_FALSE(hasHiddenRenderFiles(folder_.path()));
}

TEST_F(StyledVideoRenderTest, SlowFramesBeatBetweenTheProgressEventsAndNeverLogMore) {
  // Eight frames, each over 600 ms in the encoder: more than a heartbeat interval passes between any two, so every
  // frame that is no quarter beats, and the lifecycle still holds the quarter events alone.
  constexpr int frames = 8;
  constexpr auto pause = 600ms;
  // If the interval were raised above the pause, a frame could pass without a beat and the check
  // at the end would no longer hold.
  static_assert(pause > kRenderHeartbeatInterval);
  const fs::path from = source("src.mp4", {.frameTimes = fixtures::regularFrameTimes(frames, frames)});
  std::vector<std::string> phases;
  std::vector<std::int64_t> beats;
  RenderSetup setup;
  setup.phases = &phases;
  setup.heartbeat = [&beats](std::int64_t done, std::int64_t total) {
    EXPECT_EQ(total, std::int64_t{frames});
    beats.push_back(done);
  };
  VideoRenderEnvironment environment;
  environment.makeWriter = [pause](const std::string& path, const VideoWriterSettings& settings) {
    return std::make_unique<PacedSink>(path, settings, pause);
  };
  ::testing::internal::CaptureStderr();
  const VideoStyler::Result result = render(from, folder_ / "slow.mp4", setup, environment);
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.frameCount, frames);
  // A quarter of 8 is 2, so the reports are 1, 2, 4, 6 and 8, which leaves 3, 5 and 7 to the
  // heartbeat.
  EXPECT_EQ(loggedProgress(stderrText), (std::vector<std::int64_t>{1, 2, 4, 6, 8})) << stderrText;
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "encoding_progress"), 5);
  // Looks for these among the beats without ruling out others, such as those sent while the source
  // is being read.
  for (std::int64_t beaten : {3, 5, 7}) EXPECT_NE(std::ranges::find(beats, beaten), beats.end()) << beaten;
}

// The thread count x264 writes into the stream it encodes (its options, in the first picture's user data).
std::optional<int> x264ThreadsIn(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // The leading space keeps lookahead_threads= from matching, as an underscore precedes the word
  // there. atoi then stops at the first character that is not a digit.
  constexpr std::string_view kThreads = " threads=";
  const std::size_t at = bytes.find(kThreads);
  if (at == std::string::npos) return std::nullopt;
  return std::atoi(bytes.c_str() + at + kThreads.size());
}

TEST_F(StyledVideoRenderTest, ARenderOnOneCpuRunsTheFewestThreadsAndShowsTheSameFrames) {
  // Renders on a thread pinned to one CPU, to two, and to every CPU this process may use (the render's threads
  // inherit the mask), as `taskset` runs the server.
  constexpr int kFrames = 12;
  const fs::path from =
      source("src.mp4", {.frameTimes = fixtures::regularFrameTimes(kFrames, 30), .movingTexture = true});
  // Takes the CPUs from the process's own mask, which in a container may not start at 0 or be
  // consecutive; pinning to a CPU outside it could fail.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  struct Run {
    std::size_t cpus;
    std::optional<int> encoderThreads{};  // what the writer was given
    std::optional<VideoStyler::Result> result{};
  };
  // On a machine with fewer than two CPUs the second run is capped by the std::min further down.
  std::vector<Run> runs{{1}, {2}, {cpus.size()}};
  for (Run& run : runs) {
    SCOPED_TRACE(std::to_string(run.cpus) + " CPUs");
    VideoRenderEnvironment environment;
    // Notes the thread count before building the usual writer. run is captured by reference, which
    // holds because the writer is made within this pass of the loop.
    environment.makeWriter = [&run](const std::string& path, const VideoWriterSettings& settings) {
      run.encoderThreads = settings.encoderThreads;
      return std::make_unique<VideoFileWriter>(path, settings);
    };
    bool pinned = false;
    std::exception_ptr failure;
    // A thread of its own takes the narrowed mask away with it when it ends, so the test's thread
    // keeps its full one. Joining at once keeps the captured references valid.
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < std::min(run.cpus, cpus.size()); ++i) CPU_SET(cpus[i], &set);
      pinned = sched_setaffinity(0, sizeof(set), &set) == 0;
      if (!pinned) return;
      // An exception leaving a std::thread would terminate the process, so it is carried out and
      // thrown again after the join.
      try {
        run.result = render(from, folder_ / ("on " + std::to_string(run.cpus) + ".mp4"), {}, environment);
      } catch (...) {
        failure = std::current_exception();
      }
    }).join();
    ASSERT_TRUE(pinned);
    if (failure) std::rethrow_exception(failure);
    ASSERT_TRUE(run.result.has_value());
    ASSERT_TRUE(run.encoderThreads.has_value());
    // The file says how many threads x264 ran.
    EXPECT_EQ(x264ThreadsIn(run.result->outputURL), run.encoderThreads);
    EXPECT_EQ(run.result->frameCount, kFrames);
    EXPECT_EQ(shownIndices(*run.result), range(0, kFrames));
  }
  const Run& one = runs.front();
  for (const Run& run : runs) EXPECT_LE(one.encoderThreads, run.encoderThreads) << run.cpus << " CPUs";
  EXPECT_EQ(one.encoderThreads, renderThreadCounts(1).encoder);
}

// The frames are drawn and converted on however many threads there are; the file must come out byte for byte the
// same, through a zoom and its ramps.
TEST_F(StyledVideoRenderTest, TheFileIsTheSameWhateverTheThreadCount) {
  const fs::path from =
      source("threads.mp4", {.frameTimes = fixtures::regularFrameTimes(24, 30), .movingTexture = true});
  RenderSetup setup;
  // Eases in from 0.2 to 0.35 s and out from 0.6 to 0.75 s, all within the 0.8 s of video, so both
  // ramps and the full zoom are drawn.
  setup.cues = {{0.2, 0.6, 1.7, {0.4, 0.3}, 0.15}};
  auto bytesOf = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string single;
  {
    // The block ends this limit before the loop below sets others.
    const parallel::ScopedThreadLimit one(1);
    render(from, folder_ / "one.mp4", setup);
    single = bytesOf(folder_ / "one.mp4");
  }
  // Guards against two empty reads comparing equal.
  ASSERT_GT(single.size(), 1000u);
  for (int threads : {3, 16}) {
    const parallel::ScopedThreadLimit limit(threads);
    const fs::path to = folder_ / ("threads-" + std::to_string(threads) + ".mp4");
    render(from, to, setup);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole videos.
    EXPECT_TRUE(bytesOf(to) == single) << threads << " threads";
  }
}
