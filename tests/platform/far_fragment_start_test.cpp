// A fragmented MP4 whose middle fragment, or whose last one beside another track's samples, states a start for one
// track's samples years or days past the rest, as a damaged `tfdt` puts it. On the video, every call that needs that fragment's slots fails at once, naming a time at
// or before the first frame a plain decode shows otherwise, and hands on no frame from the years between (a render
// would hold the one before through them); on the audio, no video frame changes, so every call answers as on the
// intact file. Either way the file lasts what its frames hold, not what the damaged start claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/video/video_inspector.h"
#include "platform/video/far_fragments.h"
#include "platform/video/ffmpeg_support.h"
#include "platform/video/lost_stretches.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/reader_runs.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr std::array kThreadCounts{1, 2, 8};
constexpr double kTolerance = VideoInspector::kFrameTimeTolerance;
// A failure names its time in hundredths of a second: a frame's own time may print up to half of one later.
constexpr double kNamedPrecision = 0.005;
constexpr std::uint64_t kYears = std::uint64_t{1} << 40;  // two years at the video's 15360 ticks a second
constexpr std::uint64_t kDays = 0xF0000000;               // three days of the video's ticks, a day of the audio's

// The length both tools take for the file.
double durationOf(const fs::path& path) {
  const video::InputFormatPtr format = video::openInputFile(path.string());
  const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  EXPECT_GE(video, 0);
  return video::containerDuration(*format, *format->streams[video]).value_or(0);
}

// Which frames of the original, by presentation time, a plain decode of the copy does not give alike.
struct Oracle {
  std::vector<double> times;
  std::vector<bool> changed;

  Oracle(const fs::path& original, const fs::path& copy) {
    const fixtures::JudgedDecode intact = fixtures::decodeEveryFrame(original);
    const fixtures::JudgedDecode judged = fixtures::decodeEveryFrame(copy);
    for (const fixtures::JudgedFrame& frame : intact.frames) {
      times.push_back(static_cast<double>(frame.pts) * intact.secondsPerTick);
      changed.push_back(std::ranges::find(judged.frames, frame) == judged.frames.end());
    }
  }
  // The first of them among those shown from `from` (the one on screen there) to `to`.
  std::optional<double> firstChanged(double from, double to) const {
    for (std::size_t i = 0; i < times.size(); ++i) {
      const bool onScreenAtFrom = times[i] <= from && (i + 1 == times.size() || times[i + 1] > from);
      if ((onScreenAtFrom || times[i] > from) && times[i] <= to && changed[i]) return times[i];
    }
    return std::nullopt;
  }
};

TEST(FarFragmentStart, NamedWhereItsSlotsStartOnTheVideoAndLeavesEveryAnswerAloneOnTheAudio) {
  fixtures::ScratchFolder scratch{"tarnwick-far-fragment-start-"};
  // Six seconds at 30 fps, a keyframe a second, in fragments behind a movie box that lists the first second's samples.
  fixtures::VideoFixtureRecipe recipe{.width = 320,
                                      .height = 180,
                                      .frameTimes = fixtures::regularFrameTimes(180, 30),
                                      .keyframeInterval = 30,
                                      .muxerOptions = {{"movflags", "frag_keyframe"}},
                                      .movingTexture = true};
  const fs::path silent = scratch / "silent.mp4", withAudio = scratch / "with audio.mp4";
  fixtures::writeVideoFixture(silent, recipe);
  recipe.audioDuration = 6.0;
  fixtures::writeVideoFixture(withAudio, recipe);
  constexpr std::uint32_t kVideo = 1, kAudio = 2;

  struct Row {
    const char* name;
    const fs::path& original;
    std::uint32_t track;
    std::uint64_t start;  // where the fragment says its samples of `track` start
    int fragment = 3;     // counted from the first after the movie box
  };
  // The last fragment has none after it to go back; there the samples of the other track beside it tell.
  const std::vector<Row> rows{{"the video's years late", silent, kVideo, kYears},
                              {"the video's days late, beside audio", withAudio, kVideo, kDays},
                              {"the audio's years late", withAudio, kAudio, kYears},
                              {"the audio's a day late", withAudio, kAudio, kDays},
                              {"the last fragment's video days late, beside audio", withAudio, kVideo, kDays, 5},
                              {"the last fragment's audio years late", withAudio, kAudio, kYears, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path damaged = scratch / (std::string(row.name) + ".mp4");
    std::string bytes = fixtures::readFile(row.original);
    fixtures::setFragmentStart(bytes, row.fragment, row.track, row.start);
    fixtures::writeFile(damaged, bytes);
    const Oracle oracle(row.original, damaged);
    const bool videoChanged = oracle.firstChanged(0, 1e9).has_value();
    ASSERT_EQ(videoChanged, row.track == kVideo);

    const double duration = durationOf(damaged);
    EXPECT_EQ(duration, durationOf(row.original)) << "the file lasts what its frames hold";
    // inspect_video's samples, spread over the damaged file's own length.
    std::vector<double> samples;
    for (const int count : {5, 9}) {
      std::ranges::copy(VideoInspector::inspectionSampleTimes(count, duration), std::back_inserter(samples));
    }
    std::ranges::sort(samples);

    struct Call {
      const char* name;
      std::optional<video::TimeSpan> trim;  // absent: the whole file, or the samples
      bool sampled = false;
    };
    const std::vector<Call> calls{{"the whole file", std::nullopt},
                                  {"a trim before the damage", video::TimeSpan{0.5, 2.5}},
                                  {"a trim across it", video::TimeSpan{2.5, 3.5}},
                                  {"a trim inside the fragment after it", video::TimeSpan{4.2, 4.8}},
                                  {"the samples", std::nullopt, true}};
    const fixtures::ReaderAnswer everyFrame = fixtures::readFrames(row.original, std::nullopt, 1);
    for (const Call& call : calls) {
      SCOPED_TRACE(call.name);
      const auto run = [&](const fs::path& path, int threads) {
        return call.sampled ? fixtures::sampleFramesInTurn(path, samples, kTolerance, threads)
                            : fixtures::readFrames(path, call.trim, threads);
      };
      const fixtures::ReaderAnswer intact = run(row.original, 1);
      ASSERT_FALSE(intact.error) << *intact.error;
      const video::TimeSpan needed = call.sampled
                                         ? video::TimeSpan{samples.front() - kTolerance, samples.back() + kTolerance}
                                         : call.trim.value_or(video::TimeSpan{0, 1e9});
      const std::optional<double> spoilt = oracle.firstChanged(needed.start, needed.end);
      for (const int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const fixtures::ReaderAnswer answer = run(damaged, threads);
        if (!spoilt) {
          EXPECT_FALSE(answer.error) << *answer.error;
          EXPECT_EQ(answer.frames, intact.frames);
          continue;
        }
        ASSERT_TRUE(answer.error) << "a call that needs the frame at " << *spoilt << " s succeeded";
        const std::optional<double> named = fixtures::damagedAtNamed(answer.error);
        ASSERT_TRUE(named) << *answer.error;
        EXPECT_LE(*named, *spoilt + kNamedPrecision) << *answer.error;
        // What it handed on before it failed, the intact file's frames at their times alone: none from the years
        // between.
        for (const fixtures::ShownFrame& frame : answer.frames) {
          const std::vector<fixtures::ShownFrame>& whole = call.sampled ? intact.frames : everyFrame.frames;
          EXPECT_NE(std::ranges::find(whole, frame), whole.end()) << "a frame at " << frame.time << " s";
        }
      }
    }
  }
}

// The last fragment's start is held to the other track's samples beside it in the same fragment: past the end of
// every one of them it is far out; after a pause the other track kept recording through, or beside a track whose
// samples or clock say nothing, it is a pause.
TEST(FarFragmentStart, TheLastFragmentIsHeldToTheOtherTrackBesideIt) {
  constexpr std::uint32_t kVideo = 1, kAudio = 2;
  const std::vector<video::TrackClock> clocks{{kVideo, {1, 15360}}, {kAudio, {1, 44100}}};
  // Two-second fragments of video and audio; the last one's video starts at `videoStart` (in the video's ticks).
  const auto file = [](std::uint64_t videoStart, std::uint64_t audioSamples) {
    std::vector<video::Mp4Fragment> fragments;
    for (std::uint64_t i = 0; i < 3; ++i) {
      video::Mp4Fragment fragment;
      fragment.tracks.push_back({.id = kVideo,
                                 .decodeStart = i == 2 ? videoStart : i * 30720,
                                 .dataStart = std::nullopt,
                                 .decodeDuration = 30720,
                                 .samples = 60});
      fragment.tracks.push_back({.id = kAudio,
                                 .decodeStart = i * 88200,
                                 .dataStart = std::nullopt,
                                 .decodeDuration = audioSamples > 0 ? std::optional<std::uint64_t>{88200} : std::nullopt,
                                 .samples = audioSamples});
      fragments.push_back(fragment);
    }
    return fragments;
  };
  struct Row {
    const char* name;
    std::vector<video::Mp4Fragment> fragments;
    std::vector<video::TrackClock> clocks;
    bool far;
  };
  const std::vector<Row> rows{
      {"days past the audio's end", file(0xF0000000, 86), clocks, true},
      {"a second past the audio's end", file(6 * 15360 + 15360, 86), clocks, true},
      {"after a pause the audio recorded through", file(5 * 15360, 86), clocks, false},
      {"where it belongs", file(2 * 30720, 86), clocks, false},
      {"beside a track without samples", file(0xF0000000, 0), clocks, false},
      {"with the audio's clock unknown", file(0xF0000000, 86), {{kVideo, {1, 15360}}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(video::startsPastItsOtherTracks(row.fragments, 2, kVideo, row.clocks), row.far);
    EXPECT_EQ(video::mp4FragmentsFarOut(row.fragments, kVideo, row.clocks), row.far ? std::vector<std::size_t>{2}
                                                                                      : std::vector<std::size_t>{});
    // The audio beside it is where it belongs whatever the video says.
    EXPECT_FALSE(video::startsPastItsOtherTracks(row.fragments, 2, kAudio, row.clocks));
  }
}

}  // namespace
}  // namespace tarnwick
