// The frame sampler on recordings whose frames are reordered (B-frames, open GOPs) and unevenly timed: every
// sample shows the frame on screen at the time asked for or one within the tolerance of it, never one further
// away. Frames show their own index, so each still is checked by its pixels as well as by its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/pixel_hash.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_probe.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using fixtures::VideoFixtureRecipe;

constexpr double kTolerance = 0.12;  // the inspector's, on either side

struct Shown {
  double time;
  int index;  // read from the picture; -1 unreadable
};

Shown sample(video::VideoFrameSampler& sampler, double time, std::optional<double> next = std::nullopt) {
  const auto frame = sampler.frameNear(time, kTolerance, next);
  return {frame.time, fixtures::readFrameIndex(frame.image).value_or(-1)};
}

// The last frame shown at or before `time`: the one on screen then.
std::ptrdiff_t onScreenAt(const std::vector<double>& times, double time) {
  return std::max<std::ptrdiff_t>(0, std::ranges::upper_bound(times, time) - times.begin() - 1);
}

// The picture is the frame of the reported time, and that frame is on screen at `time` or within the tolerance.
void expectAcceptable(const std::vector<double>& times, double time, const Shown& shown) {
  SCOPED_TRACE(::testing::Message() << "asked " << time << ", got " << shown.time << " showing " << shown.index);
  ASSERT_GE(shown.index, 0);
  ASSERT_LT(shown.index, static_cast<int>(times.size()));
  EXPECT_NEAR(shown.time, times[shown.index], 1e-6);
  EXPECT_TRUE(shown.index == onScreenAt(times, time) || std::abs(shown.time - time) <= kTolerance + 1e-9);
}

// 60 fps animation up to frame `held`, which stays for 5 s, then another second at 60 fps.
std::vector<double> heldScreenTimes(int held) {
  auto times = fixtures::regularFrameTimes(held + 1, 60);
  const auto tail = fixtures::regularFrameTimes(60, 60, times.back() + 5.0);
  times.insert(times.end(), tail.begin(), tail.end());
  return times;
}

class VideoFrameSampling : public ::testing::Test {
 protected:
  fs::path video(const std::string& name, const VideoFixtureRecipe& spec) {
    fs::path path = scratch / name;
    fixtures::writeVideoFixture(path, spec);
    return path;
  }
  fixtures::ScratchFolder scratch;
};

TEST_F(VideoFrameSampling, AScreenHeldAmongShortFramesShowsThroughoutItsStretch) {
  // The held frame falls on every place of the B-frame pattern across the cases; in decoding order it is followed
  // closely, so its packet lasts one animation step although it stays on screen for 5 s.
  struct Case {
    int bFrames;
    int keyframeInterval;
    std::string preset;
  };
  const Case cases[] = {{2, 250, "ultrafast"}, {3, 250, "medium"}, {3, 40, "medium"}, {2, 30, "medium"}};
  for (const auto& c : cases) {
    for (int held = 70; held < 74; ++held) {
      SCOPED_TRACE(::testing::Message() << c.bFrames << " B-frames, keyframes every " << c.keyframeInterval << ", "
                                        << c.preset << ", held frame " << held);
      const auto times = heldScreenTimes(held);
      const fs::path source =
          video("held.mp4", {.width = 160, .height = 128, .frameTimes = times,
                             .keyframeInterval = c.keyframeInterval, .bFrames = c.bFrames, .x264Preset = c.preset});
      const double start = times[held];
      // Inside the stretch and more than the tolerance away from both of its ends, only the held frame is right.
      const std::vector<double> asked = {start + 0.13, start + 1.13, start + 2.69, start + 4.24, start + 4.87};
      video::VideoFrameSampler sampler(source);
      for (std::size_t i = 0; i < asked.size(); ++i) {
        std::optional<double> next;
        if (i + 1 < asked.size()) next = asked[i + 1];
        const Shown shown = sample(sampler, asked[i], next);
        EXPECT_EQ(shown.index, held) << "asked " << asked[i];
        EXPECT_NEAR(shown.time, start, 1e-6) << "asked " << asked[i];
      }
      EXPECT_LE(sampler.decodedFrameCount(), static_cast<std::int64_t>(times.size())) << "a frame decoded twice";
    }
  }
}

TEST_F(VideoFrameSampling, EverySampleIsOnScreenOrWithinTheTolerance) {
  struct Case {
    const char* name;
    VideoFixtureRecipe spec;
    // Written as Matroska and copied into an MP4 stream by stream: the first B-frames' decoding times cannot go
    // before the keyframe's, so they share it.
    bool copiedFromMatroska = false;
  };
  std::vector<Case> cases = {
      {"held screen", {.frameTimes = heldScreenTimes(71), .keyframeInterval = 250, .bFrames = 3,
                       .x264Preset = "medium"}},
      {"open GOP", {.frameTimes = fixtures::regularFrameTimes(90, 30), .keyframeInterval = 12, .bFrames = 3,
                    .openGop = true, .x264Preset = "medium"}},
      {"open GOP, held screen", {.frameTimes = heldScreenTimes(71), .keyframeInterval = 24, .bFrames = 3,
                                 .openGop = true, .x264Preset = "medium"}},
      {"HEVC open GOP", {.frameTimes = fixtures::regularFrameTimes(90, 30), .keyframeInterval = 12, .bFrames = 3,
                         .openGop = true, .encoder = "libx265", .codecTag = "hvc1"}},
      {"HEVC open GOP, held screen",
       {.frameTimes = heldScreenTimes(71), .keyframeInterval = 24, .bFrames = 3, .openGop = true,
        .encoder = "libx265", .codecTag = "hvc1"}},
      {"first samples sharing the keyframe's decoding time",
       {.frameTimes = fixtures::regularFrameTimes(120, 30), .keyframeInterval = 60, .bFrames = 3,
        .x264Preset = "medium"},
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spec.width = 160;
    c.spec.height = 128;
    fs::path source = scratch / "source.mp4";
    if (c.copiedFromMatroska) {
      fixtures::remuxVideoFixture(video("source.mkv", c.spec), source);
    } else {
      source = video("source.mp4", c.spec);
    }
    std::vector<double> times = c.spec.frameTimes;
    if (c.copiedFromMatroska) {
      for (double& time : times) time = std::round(time * 1000) / 1000;  // Matroska keeps milliseconds
    }
    std::vector<double> asked;
    for (double t = 0; t < times.back(); t += 0.07) asked.push_back(t);
    // Each time by itself, as the first sample after a seek, and all in order through one sampler.
    for (double time : asked) {
      video::VideoFrameSampler alone(source);
      expectAcceptable(times, time, sample(alone, time));
    }
    video::VideoFrameSampler sampler(source);
    for (std::size_t i = 0; i < asked.size(); ++i) {
      std::optional<double> next;
      if (i + 1 < asked.size()) next = asked[i + 1];
      expectAcceptable(times, asked[i], sample(sampler, asked[i], next));
    }
    EXPECT_LE(sampler.decodedFrameCount(), static_cast<std::int64_t>(times.size())) << "a frame decoded twice";
  }
}

// Pictures shown before an open GOP's keyframe refer across it: a seek to that keyframe drops them, though they are
// the window's first frames. The answer is the window's first frame, as a reading forward without an index finds it.
TEST_F(VideoFrameSampling, AnOpenGopKeyframeInTheWindowDoesNotHideThePicturesShownBeforeIt) {
  struct Case {
    const char* name;
    VideoFixtureRecipe spec;
    // Written as Matroska and copied into an MP4 stream by stream: the first B-frames' decoding times cannot go
    // before the keyframe's, so they share it.
    bool copiedFromMatroska = false;
  };
  std::vector<Case> cases = {
      {"x264 open GOP", {.frameTimes = fixtures::regularFrameTimes(90, 30), .keyframeInterval = 12, .bFrames = 3,
                         .openGop = true, .x264Preset = "medium"}},
      {"HEVC open GOP", {.frameTimes = fixtures::regularFrameTimes(90, 30), .keyframeInterval = 12, .bFrames = 3,
                         .openGop = true, .encoder = "libx265", .codecTag = "hvc1"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spec.width = 160;
    c.spec.height = 128;
    const fs::path source = video("source.mp4", c.spec);
    const auto& times = c.spec.frameTimes;
    for (double time = 0.2; time < times.back() - kTolerance; time += 0.05) {
      const auto first = std::ranges::lower_bound(times, time - kTolerance - 1e-9);
      ASSERT_NE(first, times.end());
      video::VideoFrameSampler alone(source);
      const Shown shown = sample(alone, time);
      EXPECT_EQ(shown.index, first - times.begin()) << "asked " << time << ", got " << shown.time;
    }
  }
}

// dav1d skips no frame it is told to, so the sampler itself passes over AV1 units that no later frame refers to
// (a hierarchy's top layer) when the next unit is still before the window. A sample read alone from its keyframe
// then shows exactly the pixels of a reading through every frame, and decodes fewer frames than it reads.
TEST_F(VideoFrameSampling, AV1FramesNothingRefersToArePassedOverBeforeTheWindowWithoutChangingASample) {
  struct Case {
    const char* name;
    VideoFixtureRecipe spec;
    bool topLayer;  // shown frames that refresh no slot
  };
  std::vector<Case> cases = {
      {"SVT-AV1, mini-GOPs of 16", {.encoder = "libsvtav1", .encoderOptions = {{"preset", "12"}}}, true},
      {"libaom, hidden frames shown later",
       {.encoder = "libaom-av1", .encoderOptions = {{"cpu-used", "8"}, {"lag-in-frames", "19"}}}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fixtures::videoEncoderAvailable(c.spec.encoder));
    c.spec.width = 192;
    c.spec.height = 128;
    c.spec.frameTimes = fixtures::regularFrameTimes(75, 30);
    c.spec.keyframeInterval = 75;
    const fs::path source = video("source.mp4", c.spec);
    const auto& times = c.spec.frameTimes;
    const auto hashOf = [](const video::VideoFrameSampler::Frame& frame) {
      return fixtures::hashPixels(frame.image.row(0), frame.image.width(), frame.image.height(),
                                  frame.image.stride());
    };
    constexpr double kWithinAFrame = 0.005;  // the container rounds frame times
    video::VideoFrameSampler throughEvery(source);
    std::int64_t decodedAlone = 0, readAlone = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "frame " << i);
      const std::optional<double> next = i + 1 < times.size() ? std::optional(times[i + 1]) : std::nullopt;
      const auto every = throughEvery.frameNear(times[i], kWithinAFrame, next);
      ASSERT_NEAR(every.time, times[i], kWithinAFrame);
      const std::uint64_t expected = hashOf(every);
      video::VideoFrameSampler alone(source);
      const auto shown = alone.frameNear(times[i], kWithinAFrame);
      EXPECT_EQ(shown.time, every.time);
      EXPECT_EQ(hashOf(shown), expected);
      decodedAlone += alone.decodedFrameCount();
      readAlone += static_cast<std::int64_t>(i) + 1;
    }
    if (c.topLayer) {
      EXPECT_LT(decodedAlone, readAlone * 9 / 10) << "frames nothing refers to were decoded anyway";
    }
  }
}

// Recordings joined from AV1 encoders of other header layouts (`ffmpeg -f concat -c copy`): a later part's layout
// comes in its keyframe's sequence header, which the decoder may be given inside a window or while decoding ahead
// after a sample, never asked about. Units read after it, more than the units decoded ahead later in the same group,
// are passed over only by their own layout: every sample shows the pixels of a reading through every unit.
TEST_F(VideoFrameSampling, AV1SamplesAfterAnotherLayoutsSequenceHeaderMatchAReadingThroughEveryUnit) {
  const auto part = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> options,
                        int frames) {
    return video(name, {.width = 192, .height = 128, .frameTimes = fixtures::regularFrameTimes(frames, 30),
                        .keyframeInterval = frames, .encoder = "libaom-av1", .encoderOptions = std::move(options),
                        .movingTexture = true});
  };
  // Read with the first part's layout (no order hints), the second's frame headers put zeros where
  // refresh_frame_flags is looked for every 16 frames.
  const fs::path first = part("no-order-hints.mkv", {{"aom-params", "enable-order-hint=0"}}, 60);
  const fs::path second = part("realtime.mkv", {{"usage", "realtime"}}, 120);
  const fs::path joined = scratch / "joined.mkv";
  fixtures::remuxVideoFixture(first, joined, {.followedBy = {second}});
  struct Case {
    const char* name;
    fs::path source;
    std::vector<double> asked;
  };
  const std::vector<Case> cases = {
      {"libaom without order hints, then realtime; the second part's keyframe at 2 s in the first window", joined,
       {2.1, 4.3, 5.9}},
      {"rav1e, libaom without order hints, libaom realtime; keyframes at 0, 1, 2 and 6 s",
       fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data" / "av1-joined-layouts.mkv",
       {2.1, 5.5, 6.1, 9.5}},
  };
  constexpr double kWindow = 0.1;
  constexpr double kWithinAFrame = 0.005;  // the container rounds frame times
  const auto hashOf = [](const video::VideoFrameSampler::Frame& frame) {
    return fixtures::hashPixels(frame.image.row(0), frame.image.width(), frame.image.height(), frame.image.stride());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> times;
    for (const fixtures::VideoPacket& packet : fixtures::videoPackets(c.source)) times.push_back(packet.shown);
    std::ranges::sort(times);
    // Each frame its own sample: no unit lies before a window, so every one is decoded.
    std::vector<std::pair<double, std::uint64_t>> everyUnit;
    video::VideoFrameSampler throughEvery(c.source);
    for (std::size_t i = 0; i < times.size(); ++i) {
      const std::optional<double> next = i + 1 < times.size() ? std::optional(times[i + 1]) : std::nullopt;
      const auto frame = throughEvery.frameNear(times[i], kWithinAFrame, next);
      everyUnit.emplace_back(frame.time, hashOf(frame));
    }
    const auto expectAsEveryUnit = [&](const video::VideoFrameSampler::Frame& shown) {
      const auto found = std::ranges::find(everyUnit, shown.time, &std::pair<double, std::uint64_t>::first);
      ASSERT_NE(found, everyUnit.end()) << "shown " << shown.time;
      EXPECT_EQ(hashOf(shown), found->second) << "shown " << shown.time;
    };
    // On one thread too, where no damage is read a second time.
    for (const int threads : {video::VideoFrameSampler::kDefaultDecoderThreads, 1}) {
      SCOPED_TRACE(::testing::Message() << threads << " decoder threads");
      video::VideoFrameSampler sampler(c.source, {}, threads);
      for (std::size_t i = 0; i < c.asked.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "asked " << c.asked[i]);
        const std::optional<double> next = i + 1 < c.asked.size() ? std::optional(c.asked[i + 1]) : std::nullopt;
        try {
          expectAsEveryUnit(sampler.frameNear(c.asked[i], kWindow, next));
          video::VideoFrameSampler alone(c.source, {}, threads);
          expectAsEveryUnit(alone.frameNear(c.asked[i], kWindow));
        } catch (const std::exception& error) {
          ADD_FAILURE() << error.what();
        }
      }
    }
  }
}

// A recording without an index is read forward from sample to sample: a loss the samples have passed is never looked
// at again, so however many a long file holds, only those ahead are kept.
TEST_F(VideoFrameSampling, AReadingForwardKeepsOnlyTheLossesStillAhead) {
  const fs::path original = video("clip.mkv", {.frameTimes = fixtures::regularFrameTimes(240, 30), .keyframeInterval = 15});
  const fs::path damaged = scratch / "damaged.mkv";
  std::mt19937 random(7);
  fixtures::writeDamagedCopy(original, damaged, fixtures::Damage::indexCut, random);
  // Frame data broken inside every cluster but the first and the last.
  std::string bytes = fixtures::readFile(damaged);
  const std::vector<fixtures::MatroskaCluster> clusters = fixtures::matroskaClusters(bytes);
  std::size_t broken = 0;
  for (std::size_t i = 1; i + 1 < clusters.size(); ++i, ++broken) {
    const std::size_t at = clusters[i].position + (clusters[i].end - clusters[i].position) * 3 / 5;
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 64, '\xff');
  }
  fixtures::writeFile(damaged, bytes);
  ASSERT_GE(broken, 4u);

  video::VideoFrameSampler sampler(damaged, {}, 1);
  std::size_t failed = 0, mostKept = 0;
  for (double time = 0.1; time < 7.9; time += 0.25) {
    try {
      sampler.frameNear(time, 0.02);
    } catch (const video::MediaFrameworkError&) {
      ++failed;
    }
    mostKept = std::max(mostKept, sampler.lossesKept());
  }
  EXPECT_GE(failed, 3u) << "the broken clusters fail samples";
  EXPECT_LE(mostKept, 2u);
}

}  // namespace
}  // namespace tarnwick
