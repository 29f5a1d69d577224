// Screen recordings that pause (the recorder writes no frame while the screen stands still) in containers whose
// timing alone reads like data lost: an MP4 in fragments, whose last sample before a pause keeps its nominal
// duration while the next fragment starts after the pause, and a transport stream, whose clock skips the pause.
// Whole, the frame reader and the frame sampler answer as on the same frames remuxed to Matroska, which no such
// rule touches; with data lost, they fail at the first frame a plain decode loses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/video/container_account.h"
#include "platform/video/media_framework_error.h"
#include "platform/video/mp4_sample_table.h"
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

constexpr double kSameTime = 1e-3;  // Matroska keeps milliseconds
// Samples are asked this far off a frame's time, so the remux's rounding to milliseconds cannot move them across it.
constexpr double kOffFrame = 0.002;
constexpr double kFrameStep = 1 / 30.0;
// An error names its time to hundredths of a second.
constexpr double kNamedTime = 0.006;

// Four seconds at 30 fps, paused for 0.2 s where the second second's group starts (a fragment's start) and for
// 0.13 s inside that group.
std::vector<double> pausingFrameTimes() {
  std::vector<double> times;
  for (int n = 0; n < 120; ++n) times.push_back(n * kFrameStep + (n >= 30 ? 0.2 : 0) + (n >= 45 ? 4 * kFrameStep : 0));
  return times;
}

using fixtures::hashPixels;

struct Shown {
  double time = 0;
  std::uint64_t pixels = 0;
};

struct Answer {
  std::vector<Shown> frames;
  std::optional<std::string> error;
};

Answer readEveryFrame(const fs::path& path) {
  Answer run;
  VideoFrameReader reader(path.string(), 0, 2);
  if (reader.startReading()) {
    while (const auto sample = reader.copyNextSample()) {
      if (!sample->hasImage) continue;
      reader.holdLastSampleImage();
      const image::ConstPixelsView view = reader.heldImage();
      run.frames.push_back({sample->presentationTime, hashPixels(view.data, view.width, view.height, view.stride)});
    }
  }
  if (reader.status() != VideoReaderStatus::completed) run.error = reader.errorText().value_or("failed");
  return run;
}

Answer sample(const fs::path& path, const std::vector<double>& times, double tolerance) {
  Answer run;
  try {
    video::VideoFrameSampler sampler(path, {}, 2);
    for (std::size_t i = 0; i < times.size(); ++i) {
      const auto next = i + 1 < times.size() ? std::optional(times[i + 1]) : std::nullopt;
      const auto frame = sampler.frameNear(times[i], tolerance, next);
      run.frames.push_back({frame.time, hashPixels(frame.image.data(), frame.image.width(), frame.image.height(),
                                                   frame.image.stride())});
    }
  } catch (const video::MediaFrameworkError& error) {
    run.error = error.what();
  }
  return run;
}

// `shift`: where the file's own timeline starts against the remux's, to the remux's millisecond.
void expectSameFrames(const Answer& run, const Answer& expected, double shift) {
  ASSERT_FALSE(expected.error.has_value()) << *expected.error;
  ASSERT_FALSE(run.error.has_value()) << *run.error;
  ASSERT_EQ(run.frames.size(), expected.frames.size());
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    EXPECT_NEAR(run.frames[i].time, expected.frames[i].time + shift, kSameTime) << "frame " << i;
    EXPECT_EQ(run.frames[i].pixels, expected.frames[i].pixels) << "frame " << i;
  }
}

// The time an error names: "... is damaged at 2.33 s: ...".
std::optional<double> namedTime(const std::optional<std::string>& error) {
  constexpr std::string_view kAt = " is damaged at ";
  if (!error) return std::nullopt;
  const std::size_t at = error->find(kAt);
  if (at == std::string::npos) return std::nullopt;
  return std::stod(error->substr(at + kAt.size()));
}

// The first frame of the original a plain decode of the copy does not give out alike, and the end of the one shown
// before it (by its nominal duration).
struct FirstLoss {
  double intactUntil = 0;
  double lost = 0;
};

FirstLoss firstLostFrame(const fs::path& original, const fs::path& copy) {
  const fixtures::JudgedDecode whole = fixtures::decodeEveryFrame(original), damaged = fixtures::decodeEveryFrame(copy);
  std::vector<fixtures::JudgedFrame> wholeFrames = whole.frames;
  std::ranges::sort(wholeFrames, {}, &fixtures::JudgedFrame::pts);
  for (std::size_t i = 0; i < wholeFrames.size(); ++i) {
    if (std::ranges::find(damaged.frames, wholeFrames[i]) == damaged.frames.end()) {
      const double lost = static_cast<double>(wholeFrames[i].pts) * whole.secondsPerTick;
      if (i == 0) return {lost, lost};
      return {std::min(static_cast<double>(wholeFrames[i - 1].pts) * whole.secondsPerTick + kFrameStep, lost), lost};
    }
  }
  throw std::runtime_error("the copy lost no frame");
}

// The error names a time no earlier than the end of what was read intact and no later than the first lost frame: where
// the last frame before the loss stays on screen through a pause, the lost data's start is gone with it.
void expectFailsAt(const Answer& run, FirstLoss loss) {
  const std::optional<double> named = namedTime(run.error);
  ASSERT_TRUE(named.has_value()) << run.error.value_or("no error");
  EXPECT_GE(*named, loss.intactUntil - kNamedTime) << *run.error;
  EXPECT_LE(*named, loss.lost + kNamedTime) << *run.error;
}

// ---- Damage ------------------------------------------------------------------------------------------------------

std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The copy without the `n`th movie fragment (from 1): its moof box and the media data after it, up to the next.
std::string withoutFragment(const std::string& bytes, int n) {
  std::vector<std::size_t> fragments;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    if (std::string_view(bytes).substr(at + 4, 4) == "moof") fragments.push_back(at);
    at += bigEndian(bytes, at);
  }
  const auto index = static_cast<std::size_t>(n - 1);
  if (index + 1 >= fragments.size()) throw std::runtime_error("no fragment after it");
  return bytes.substr(0, fragments[index]) + bytes.substr(fragments[index + 1]);
}

constexpr std::size_t kPacket = 188;

// Where each video frame's PES starts in a transport stream, and its presentation time in 90 kHz ticks.
struct PesStart {
  std::size_t position = 0;
  std::int64_t pts = 0;
};

std::vector<PesStart> videoPesStarts(const std::string& bytes) {
  std::vector<PesStart> starts;
  for (std::size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
    const auto* packet = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const bool unitStart = packet[1] & 0x40;
    std::size_t payload = 4;
    if (packet[3] & 0x20) payload += 1 + packet[4];
    if (!unitStart || payload + 14 > kPacket) continue;
    const unsigned char* pes = packet + payload;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[3] & 0xF0) != 0xE0 || !(pes[7] & 0x80)) continue;
    const std::int64_t pts = (std::int64_t{pes[9]} >> 1 & 0x07) << 30 | std::int64_t{pes[10]} << 22 |
                             (std::int64_t{pes[11]} >> 1) << 15 | std::int64_t{pes[12]} << 7 | pes[13] >> 1;
    starts.push_back({at, pts});
  }
  return starts;
}

// A frame read in decoding order that is shown after every frame read before it: a group of B-frames opens there.
std::size_t groupStartFrom(const std::vector<PesStart>& starts, std::size_t from) {
  for (std::size_t i = std::max<std::size_t>(from, 1); i < starts.size(); ++i) {
    const bool latest = std::ranges::all_of(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(i),
                                            [&](const PesStart& before) { return before.pts < starts[i].pts; });
    if (latest) return i;
  }
  throw std::runtime_error("no group starts there");
}

// The copy without the bytes from `skip` bytes into the PES of the frame that opens a group past the frame read
// `from`th, up to `skip + extra` bytes into that of the frame opening the group after the next: whole frames lost
// when both are 0, and a frame torn as well when not.
std::string withoutTransportBytes(const std::string& bytes, std::size_t from, std::size_t skip, std::size_t extra) {
  const std::vector<PesStart> starts = videoPesStarts(bytes);
  const std::size_t first = groupStartFrom(starts, from);
  const std::size_t last = groupStartFrom(starts, groupStartFrom(starts, first + 1) + 1);
  const std::size_t begin = starts[first].position + skip, end = starts[last].position + skip + extra;
  return bytes.substr(0, begin) + bytes.substr(end);
}

// ---- The table ---------------------------------------------------------------------------------------------------

struct Recipe {
  const char* name;
  const char* file;
  int keyframeInterval;
  int bFrames;
  // Whether the damaged copies are named at their first lost frame. Not yet where an index left behind by a lost
  // fragment points into the fragments after it, where a lost reordered frame in a transport stream is named a
  // little early, or where whole frames lost from a transport stream keep every packet count in step.
  bool damageJudged;
};

struct Damage {
  const char* name;
  std::function<std::string(const std::string&)> apply;
};

TEST(PausedRecording, ReadsAsItsMatroskaRemuxWholeAndFailsAtTheFirstLostFrameDamaged) {
  fixtures::ScratchFolder scratch("tarnwick-paused-recording-");
  const Recipe recipes[] = {
      {"fragmented MP4", "fragments.mp4", 30, 0, true},
      {"fragmented MP4 with B-frames", "fragments-b.mp4", 30, 2, true},
      {"fragmented MP4, every frame a keyframe", "fragments-i.mp4", 1, 0, false},
      {"transport stream", "stream.ts", 30, 0, true},
      {"transport stream with B-frames", "stream-b.ts", 30, 2, false},
      {"transport stream, every frame a keyframe", "stream-i.ts", 1, 0, false},
  };
  const Damage fragmentDamage[] = {
      {"the third fragment deleted", [](const std::string& bytes) { return withoutFragment(bytes, 3); }},
  };
  // Past the pauses and a run of steady frames, where the clock's steps are regular.
  constexpr std::size_t kLostFrom = 72;
  const Damage streamDamage[] = {
      {"whole frames' packets deleted",
       [](const std::string& bytes) { return withoutTransportBytes(bytes, kLostFrom, 0, 0); }},
      {"packets deleted from inside a frame",
       [](const std::string& bytes) { return withoutTransportBytes(bytes, kLostFrom, 3 * kPacket, 0); }},
      {"an odd length deleted", [](const std::string& bytes) { return withoutTransportBytes(bytes, kLostFrom, 1000, 77); }},
  };
  for (const Recipe& recipe : recipes) {
    SCOPED_TRACE(recipe.name);
    const fs::path source = scratch / recipe.file;
    const bool transport = source.extension() == ".ts";
    const fs::path encoded = transport ? scratch / (source.stem().string() + ".mp4") : source;
    fixtures::writeVideoFixture(encoded, {.width = 300,
                                          .height = 650,
                                          .frameTimes = pausingFrameTimes(),
                                          .packetDuration = 1 / 30.0,
                                          .keyframeInterval = recipe.keyframeInterval,
                                          .bFrames = recipe.bFrames,
                                          .fragmented = !transport,
                                          .movingTexture = true});
    if (transport) fixtures::remuxVideoFixture(encoded, source);
    const fs::path remuxed = scratch / (source.stem().string() + ".mkv");
    fixtures::remuxVideoFixture(source, remuxed);

    const Answer reading = readEveryFrame(source), remuxReading = readEveryFrame(remuxed);
    ASSERT_FALSE(reading.frames.empty()) << reading.error.value_or("");
    ASSERT_FALSE(remuxReading.frames.empty()) << remuxReading.error.value_or("");
    // Matroska rounds the first frame's time as well: a shift of a fraction of a millisecond is that rounding.
    const double shift = reading.frames.front().time - remuxReading.frames.front().time;
    expectSameFrames(reading, remuxReading, shift);
    EXPECT_EQ(reading.frames.size(), fixtures::decodeEveryFrame(source).frames.size());
    // Samples just before and after frames around the pauses, and spread over the whole, as inspect_video asks them.
    std::vector<double> exact;
    for (const double time : {0.9, 1.0, 1.2, 1.5, 1.6, 1.7}) {
      exact.push_back(time - kOffFrame);
      exact.push_back(time + kOffFrame);
    }
    const std::vector<double> spread{0.35, 1.05, 1.75, 2.45, 3.15, 3.85};
    for (const auto& [times, tolerance] : {std::pair{exact, 1e-4}, std::pair{spread, 0.12}}) {
      std::vector<double> shifted;
      for (const double time : times) shifted.push_back(time + shift);
      expectSameFrames(sample(source, shifted, tolerance), sample(remuxed, times, tolerance), shift);
    }

    if (!recipe.damageJudged) continue;
    for (const Damage& damage : transport ? std::span<const Damage>(streamDamage) : std::span<const Damage>(fragmentDamage)) {
      SCOPED_TRACE(damage.name);
      const fs::path copy = scratch / ("damaged" + source.extension().string());
      fixtures::writeFile(copy, damage.apply(fixtures::readFile(source)));
      const FirstLoss loss = firstLostFrame(source, copy);
      {
        SCOPED_TRACE("read");
        expectFailsAt(readEveryFrame(copy), loss);
      }
      SCOPED_TRACE("sampled");
      expectFailsAt(sample(copy, {loss.lost}, 1e-4), loss);
    }
  }
}


// A recording of a mostly still screen keeps one keyframe, so a recorder that writes fragments puts all of it in one
// fragment, skips and pauses included (as does a fragment longer than the recording). That fragment's run lists its
// samples one after another, so a step between two of them is the recording's own, however the file numbers its
// fragments. Each shape answers, in both readers and on every thread count, as the same stream copied into a plain
// MP4 does.
TEST(PausedRecording, OneFragmentReadsAsItsPlainMp4Copy) {
  struct Shape {
    const char* name;
    const char* file;
    fixtures::VideoFixtureRecipe recipe;
    // Options of a copy into `file`, made from the recipe's plain MP4; none: the recipe written fragmented.
    std::vector<std::pair<std::string, std::string>> copyOptions;
  };
  const auto skipping = [](int from, int to) {
    std::vector<double> times;
    for (int n = 0; n < 150; ++n) {
      if (n < from || n > to) times.push_back(n * kFrameStep);
    }
    return times;
  };
  const fixtures::VideoFixtureRecipe oneSkipped{
      .width = 320, .height = 240, .frameTimes = skipping(40, 40), .keyframeInterval = 1000, .movingTexture = true};
  fixtures::VideoFixtureRecipe withAudio = oneSkipped;
  withAudio.frameTimes = skipping(40, 60);
  withAudio.audioDuration = 5.0;
  withAudio.fragmented = true;
  fixtures::VideoFixtureRecipe fragmented = oneSkipped;
  fragmented.fragmented = true;
  fixtures::VideoFixtureRecipe hevc = oneSkipped;
  hevc.encoder = "libx265";
  hevc.bFrames = 4;
  fixtures::VideoFixtureRecipe keyframes = oneSkipped;
  keyframes.keyframeInterval = 60;
  keyframes.bFrames = 3;
  const Shape shapes[] = {
      {"x264, a frame skipped", "skipped.mp4", fragmented, {}},
      {"x264, 21 frames skipped, with an AAC track", "audio.mp4", withAudio, {}},
      {"x265 with four B-frames, CMAF", "cmaf.mp4", hevc, {{"movflags", "cmaf"}}},
      {"x264 in MOV", "skipped.mov", oneSkipped, {{"movflags", "frag_keyframe+empty_moov"}}},
      {"x264 with B-frames, a keyframe each 2 s, one fragment by its length", "long fragment.mp4", keyframes,
       {{"movflags", "empty_moov+default_base_moof"}, {"frag_duration", "20000000"}}},
  };
  fixtures::ScratchFolder scratch("tarnwick-one-fragment-");
  // Each shape on its own, so one that fails still lets the others show theirs.
  const auto check = [&](const Shape& shape) {
    const fs::path source = scratch / shape.file;
    if (shape.copyOptions.empty()) {
      fixtures::writeVideoFixture(source, shape.recipe);
    } else {
      const fs::path encoded = scratch / (std::string(shape.file) + " plain.mp4");
      fixtures::writeVideoFixture(encoded, shape.recipe);
      fixtures::remuxVideoFixture(encoded, source, {.muxerOptions = shape.copyOptions});
    }
    const std::string bytes = fixtures::readFile(source);
    std::size_t fragments = 0;
    for (std::size_t at = 0; at + 8 <= bytes.size() && bigEndian(bytes, at) >= 8; at += bigEndian(bytes, at)) {
      fragments += std::string_view(bytes).substr(at + 4, 4) == "moof";
    }
    ASSERT_EQ(fragments, 1u) << "every sample in one fragment";
    const fs::path plain = scratch / (source.stem().string() + " copy.mp4");
    fixtures::remuxVideoFixture(source, plain);

    const fixtures::ReaderAnswer plainReading = fixtures::readFrames(plain, std::nullopt, 1);
    ASSERT_FALSE(plainReading.error) << *plainReading.error;
    const std::vector<double> spread{0.3, 0.9, 1.4, 1.5, 2.1, 2.8, 3.5, 4.6};
    const fixtures::ReaderAnswer plainSamples = fixtures::sampleFramesInTurn(plain, spread, 0.12, 1);
    ASSERT_FALSE(plainSamples.error) << *plainSamples.error;
    for (const int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const fixtures::ReaderAnswer reading = fixtures::readFrames(source, std::nullopt, threads);
      ASSERT_FALSE(reading.error) << *reading.error;
      ASSERT_EQ(reading.frames.size(), plainReading.frames.size());
      // A copy into a plain MP4 gets an edit list that starts its timeline at the first frame shown.
      const double shift = reading.frames.front().time - plainReading.frames.front().time;
      for (std::size_t i = 0; i < reading.frames.size(); ++i) {
        EXPECT_NEAR(reading.frames[i].time, plainReading.frames[i].time + shift, kSameTime) << "frame " << i;
        EXPECT_EQ(reading.frames[i].pixels, plainReading.frames[i].pixels) << "frame " << i;
      }
      std::vector<double> shifted;
      for (const double time : spread) shifted.push_back(time + shift);
      const fixtures::ReaderAnswer samples = fixtures::sampleFramesInTurn(source, shifted, 0.12, threads);
      ASSERT_FALSE(samples.error) << *samples.error;
      ASSERT_EQ(samples.frames.size(), plainSamples.frames.size());
      for (std::size_t i = 0; i < samples.frames.size(); ++i) {
        EXPECT_NEAR(samples.frames[i].time, plainSamples.frames[i].time + shift, kSameTime) << "sample " << i;
        EXPECT_EQ(samples.frames[i].pixels, plainSamples.frames[i].pixels) << "sample " << i;
      }
    }
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    check(shape);
  }
}

// FFmpeg's crash-safe recording (fragments without an empty movie box: `frag_keyframe`, or a fragment duration) lists
// the first fragment's samples in the movie box's own table, as a plain MP4 does, and may hold every sample there. A
// step between two of them is the recording's own, and the first fragment follows them on where it starts where the
// table ends. Each shape answers, in both readers and on every thread count, as a copy of the same stream on the same
// timeline: a recording written straight, as the same stream with every frame in its own numbered fragment; a copy
// of a Matroska recording, as that recording.
TEST(PausedRecording, MovieBoxSamplesReadAsTheirTableLists) {
  struct Shape {
    const char* name;
    const char* file;
    fixtures::VideoFixtureRecipe recipe;
    bool fromMatroska = false;  // the recipe written as Matroska, then copied with the recipe's muxer options
  };
  // 30 fps with frames left out where the screen stood still.
  const auto skipping = [](int frames, std::vector<std::pair<int, int>> still) {
    std::vector<double> times;
    for (int n = 0; n < frames; ++n) {
      if (std::ranges::none_of(still, [n](const auto& run) { return n >= run.first && n <= run.second; })) {
        times.push_back(n * kFrameStep);
      }
    }
    return times;
  };
  const fixtures::VideoFixtureRecipe paused{.width = 320,
                                            .height = 180,
                                            .frameTimes = skipping(300, {{40, 80}}),
                                            .keyframeInterval = 120,
                                            .bFrames = 3,
                                            .muxerOptions = {{"movflags", "frag_keyframe"}},
                                            .x264Preset = "faster",
                                            .movingTexture = true};
  fixtures::VideoFixtureRecipe everySample = paused;
  everySample.muxerOptions = {{"frag_duration", "60000000"}};
  fixtures::VideoFixtureRecipe withAudio = paused;
  withAudio.audioDuration = 9.0;
  fixtures::VideoFixtureRecipe hevc = paused;
  hevc.encoder = "libx265";
  hevc.bFrames = 4;
  hevc.keyframeInterval = 60;
  hevc.frameTimes = skipping(240, {{20, 20}, {33, 37}, {100, 101}, {150, 170}});
  fixtures::VideoFixtureRecipe noBFrames = paused;
  noBFrames.bFrames = 0;
  const Shape shapes[] = {
      {"x264 with B-frames, paused in its first group", "paused.mp4", paused},
      {"a Matroska recording copied with every sample in the movie box", "every sample.mp4", everySample, true},
      {"x265 with four B-frames, skipping in the movie box and in fragments", "hevc.mp4", hevc},
      {"x264 with an AAC track", "audio.mp4", withAudio},
      {"x264 without B-frames in MOV", "paused.mov", noBFrames},
  };
  fixtures::ScratchFolder scratch("tarnwick-movie-box-samples-");
  const auto check = [&](const Shape& shape) {
    const fs::path source = scratch / shape.file;
    fs::path reference = scratch / (source.stem().string() + " every frame a fragment.mp4");
    if (shape.fromMatroska) {
      reference = scratch / (source.stem().string() + ".mkv");
      fixtures::VideoFixtureRecipe recorded = shape.recipe;
      recorded.muxerOptions.clear();
      fixtures::writeVideoFixture(reference, recorded);
      fixtures::remuxVideoFixture(reference, source, {.muxerOptions = shape.recipe.muxerOptions});
    } else {
      fixtures::writeVideoFixture(source, shape.recipe);
      fixtures::remuxVideoFixture(source, reference,
                                  {.muxerOptions = {{"movflags", "frag_every_frame+empty_moov+default_base_moof"}}});
    }
    ASSERT_TRUE(video::mp4HasMovieFragments(source.string()));
    ASSERT_GT(video::mp4SampleTableEnd(source.string(), 1).value_or(0), 0u) << "the movie box lists samples";

    const fixtures::ReaderAnswer referenceReading = fixtures::readFrames(reference, std::nullopt, 1);
    ASSERT_FALSE(referenceReading.error) << *referenceReading.error;
    const std::vector<double> spread{0.3, 1.2, 1.4, 2.1, 2.75, 3.9, 5.3, 5.45, 7.2};
    const fixtures::ReaderAnswer referenceSamples = fixtures::sampleFramesInTurn(reference, spread, 0.12, 1);
    ASSERT_FALSE(referenceSamples.error) << *referenceSamples.error;
    for (const int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const fixtures::ReaderAnswer reading = fixtures::readFrames(source, std::nullopt, threads);
      ASSERT_FALSE(reading.error) << *reading.error;
      EXPECT_EQ(reading.frames.size(), referenceReading.frames.size());
      for (std::size_t i = 0; i < reading.frames.size() && i < referenceReading.frames.size(); ++i) {
        EXPECT_NEAR(reading.frames[i].time, referenceReading.frames[i].time, kSameTime) << "frame " << i;
        EXPECT_EQ(reading.frames[i].pixels, referenceReading.frames[i].pixels) << "frame " << i;
      }
      const fixtures::ReaderAnswer samples = fixtures::sampleFramesInTurn(source, spread, 0.12, threads);
      ASSERT_FALSE(samples.error) << *samples.error;
      ASSERT_EQ(samples.frames.size(), referenceSamples.frames.size());
      for (std::size_t i = 0; i < samples.frames.size(); ++i) {
        EXPECT_NEAR(samples.frames[i].time, referenceSamples.frames[i].time, kSameTime) << "sample " << i;
        EXPECT_EQ(samples.frames[i].pixels, referenceSamples.frames[i].pixels) << "sample " << i;
      }
    }
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    check(shape);
  }
}

}  // namespace
}  // namespace tarnwick
