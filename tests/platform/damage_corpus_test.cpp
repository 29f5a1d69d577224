// The frame reader and the frame sampler on damaged copies of small recordings, judged against the intact
// originals by a plain one-thread FFmpeg decode (tests/helpers/damage_corpus.h). A reading of every frame
// completes exactly when the copy still holds every frame of its original; whatever either reader shows is the
// original's picture at that time; the sampler's outcome is the same for any number of decoder threads. Besides
// the usual corpus, a few sources take the shape of files met in use that are easy to get wrong, each with the
// damage (or none) such a file comes with, and the samples and ranges it was asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/util/cpu_count.h"
#include "platform/video/video_frame_reader.h"
#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/pixel_hash.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using fixtures::Damage;

constexpr std::uint32_t kSeed = 0x7a4e1c;
constexpr std::array kThreadCounts{1, 2, 8};
constexpr int kSampleCount = 6;
constexpr double kSampleTolerance = 0.02;
constexpr double kInspectionTolerance = 0.12;  // inspect_video's: a sample's window spans several frames
constexpr int kMaximumSide = 650;  // the largest source's own size: samples are not scaled

// One sampler run: `count` samples spread evenly over the source, each taking the first frame within `tolerance`.
struct Sampling {
  int count = kSampleCount;
  double tolerance = kSampleTolerance;
  auto operator<=>(const Sampling&) const = default;
};

using fixtures::hashPixels;

std::string seconds(double time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", time);
  return text;
}

// ---- The sources -------------------------------------------------------------------------------------------------

struct Source {
  std::string name;
  fs::path path;
  bool matroska = false;
};

// How a source is made: encoded to MP4 (index in front, so a cut copy still declares the whole length, unless in
// fragments) or WebM, then for Matroska remuxed as `ffmpeg -c copy` would; and the rows made of it.
struct Recipe {
  std::string name;
  std::string file;
  std::string encoder = "libx264";
  int keyframeInterval = 30;
  int bFrames = 2;
  std::vector<double> frameTimes = fixtures::regularFrameTimes(90, 30);
  bool throughPipe = false;  // no index, no duration, a Segment of unknown size
  std::vector<std::pair<std::string, std::string>> muxerOptions{};
  int width = 320;
  int height = 240;
  std::string x264Preset = "ultrafast";
  bool fragmented = false;
  bool intraRefresh = false;
  std::optional<double> audioDuration{};  // an AAC track beside the video, the file written as it is named
  std::vector<Damage> damage = fixtures::everydayDamage();
  std::vector<Sampling> samplings{Sampling{}};  // each row's sampler runs
  // A reading of only this stretch besides the reading of every frame, so that the reader enters by a seek.
  std::optional<VideoFrameReader::TimeRange> readerRange{};
};

std::vector<double> thirtyThenSixty() {
  std::vector<double> times = fixtures::regularFrameTimes(45, 30);
  for (double t : fixtures::regularFrameTimes(90, 60, 1.5)) times.push_back(t);
  return times;
}

// Two seconds at 30 fps, then nothing until one last frame at 5.9 s: a recording of a screen that stood still.
std::vector<double> pauseBeforeLastFrame() {
  std::vector<double> times = fixtures::regularFrameTimes(60, 30);
  times.push_back(5.9);
  return times;
}

std::vector<Recipe> sourceRecipes() {
  std::vector<Recipe> all{
      {.name = "H.264 B-frames MP4", .file = "h264.mp4"},
      {.name = "H.264 piped Matroska", .file = "piped.mkv", .keyframeInterval = 15, .throughPipe = true},
      // Clusters of 250 ms against keyframes every 9 frames: most clusters open on a frame other than a keyframe.
      {.name = "H.264 Matroska short clusters", .file = "short.mkv", .keyframeInterval = 9,
       .muxerOptions = {{"cluster_time_limit", "250"}}},
      {.name = "HEVC MP4", .file = "hevc.mp4", .encoder = "libx265"},
      {.name = "VP9 WebM", .file = "vp9.webm", .encoder = "libvpx-vp9", .keyframeInterval = 15, .bFrames = 0},
  };
  all.push_back({.name = "H.264 VFR MP4", .file = "vfr.mp4", .frameTimes = thirtyThenSixty()});

  // Streaming recorders' MP4: a fragment lost whole leaves no trace in what the demuxer reads but the times.
  all.push_back({.name = "H.264 fragmented MP4", .file = "fragmented.mp4", .bFrames = 3, .width = 300,
                 .height = 650, .fragmented = true,
                 .damage = {Damage::none, Damage::secondFragmentRenamed, Damage::secondFragmentZeroed}});
  // B-frames predicted from their neighbours: a bad slice header spoils frames the decoder only logs about and
  // still gives out.
  all.push_back({.name = "H.264 veryfast MP4", .file = "veryfast.mp4", .x264Preset = "veryfast",
                 .damage = {Damage::none, Damage::sliceHeaderBitFirstGroup, Damage::sliceHeaderBitSecondGroup}});
  // One frame no other refers to lost, found only as its packet goes in: whether a sample whose window holds it
  // sees it must not depend on how far the decoder threads read ahead.
  all.push_back({.name = "H.264 portrait MP4", .file = "portrait.mp4", .bFrames = 3, .width = 300, .height = 650,
                 .damage = {Damage::none, Damage::nalLengthSaturated},
                 .samplings = {{}, {.count = 12, .tolerance = kInspectionTolerance}}});
  // After the first frame only recovery points: a reading that seeks starts on a frame that is no keyframe in full,
  // misses the references of that recovery point and paints its refresh over a picture it never had. Long enough
  // that the range lies more than three keyframe intervals in, where the reader seeks to it; one and three samples
  // land 1.4 s after a recovery point.
  all.push_back({.name = "H.264 intra refresh MP4", .file = "refresh.mp4", .keyframeInterval = 60,
                 .frameTimes = fixtures::regularFrameTimes(210, 30), .x264Preset = "veryfast", .intraRefresh = true,
                 .damage = {Damage::none}, .samplings = {{1}, {3}, {4}, {5}},
                 .readerRange = VideoFrameReader::TimeRange{6.2, 6.6}});
  // One group of B-frames, its Cues written last: losing them loses no frame.
  all.push_back({.name = "H.264 Matroska one group", .file = "onegroup.mkv", .keyframeInterval = 120, .bFrames = 3,
                 .frameTimes = fixtures::regularFrameTimes(120, 30),
                 .damage = {Damage::none, Damage::indexCut, Damage::lastByteCut, Damage::lastClusterCut}});
  // A fragment per frame, as some streaming recorders write: bytes lost from the middle break the chain of boxes,
  // and the demuxer stops there as if the file ended.
  all.push_back({.name = "H.264 MP4 in a fragment per frame", .file = "everyframe.mp4", .bFrames = 2,
                 .muxerOptions = {{"movflags", "frag_every_frame+empty_moov+default_base_moof"}},
                 .damage = {Damage::none, Damage::middleBytesDeleted}});
  // Audio that lasts a second longer than the video sets the file's duration: losing the index loses no frame.
  all.push_back({.name = "H.264 Matroska, longer audio", .file = "audio.mkv", .frameTimes = fixtures::regularFrameTimes(90, 30),
                 .audioDuration = 4.0,
                 .damage = {Damage::none, Damage::indexCut, Damage::lastByteCut, Damage::lastClusterCut}});
  for (const bool piped : {false, true}) {
    all.push_back({.name = piped ? "H.264 piped Matroska, pause" : "H.264 Matroska, pause",
                   .file = piped ? "pause-piped.mkv" : "pause.mkv", .frameTimes = pauseBeforeLastFrame(),
                   .throughPipe = piped, .damage = {Damage::none}, .samplings = {{1}, {}}});
  }
  return all;
}

// A few seconds of 320 x 240 mostly, detail moving in every frame so that no two frames look alike.
Source writeSource(const Recipe& recipe, const fs::path& folder) {
  Source source{recipe.name, folder / recipe.file};
  source.matroska = source.path.extension() != ".mp4";
  const bool remuxed =
      !recipe.audioDuration && (source.path.extension() == ".mkv" || !recipe.muxerOptions.empty());
  const fs::path encoded =
      remuxed ? folder / (source.path.stem().string() + "-encoded.mp4") : source.path;
  fixtures::writeVideoFixture(encoded, {.width = recipe.width,
                                        .height = recipe.height,
                                        .frameTimes = recipe.frameTimes,
                                        .keyframeInterval = recipe.keyframeInterval,
                                        .bFrames = recipe.bFrames,
                                        .encoder = recipe.encoder,
                                        .audioDuration = recipe.audioDuration,
                                        .moovFirst = !recipe.fragmented && encoded.extension() == ".mp4",
                                        .fragmented = recipe.fragmented,
                                        .intraRefresh = recipe.intraRefresh,
                                        .x264Preset = recipe.x264Preset,
                                        .movingTexture = true});
  if (remuxed) {
    fixtures::remuxVideoFixture(encoded, source.path,
                                {.throughPipe = recipe.throughPipe, .muxerOptions = recipe.muxerOptions});
  }
  return source;
}

// ---- What the readers do -----------------------------------------------------------------------------------------

struct ReaderRun {
  VideoReaderStatus status = VideoReaderStatus::unknown;
  bool opened = true;
  std::optional<VideoReaderFailureCause> cause;
  std::string error;
  std::vector<std::pair<double, std::uint64_t>> frames;  // each delivered image: its time and a hash of its BGRA
};

// Every frame, or only what a consumer of `range` needs.
ReaderRun readFrames(const fs::path& path, int threads,
                     const std::optional<VideoFrameReader::TimeRange>& range = std::nullopt) {
  ReaderRun run;
  try {
    VideoFrameReader reader(path.string(), 0, threads);
    if (range) reader.restrictToRanges({*range});
    if (reader.startReading()) {
      while (const auto sample = reader.copyNextSample()) {
        if (!sample->hasImage) continue;
        reader.holdLastSampleImage();
        const image::ConstPixelsView view = reader.heldImage();
        run.frames.emplace_back(sample->presentationTime, hashPixels(view.data, view.width, view.height, view.stride));
      }
    }
    run.status = reader.status();
    run.cause = reader.failureCause();
    run.error = reader.errorText().value_or("");
  } catch (const video::MediaFrameworkError& error) {
    run.status = VideoReaderStatus::failed;
    run.opened = false;
    run.error = error.what();
  }
  return run;
}

struct SampledFrame {
  double time = 0;
  std::uint64_t pixels = 0;
};

struct SamplerRun {
  std::vector<std::string> outcome;  // each sample's time, then the error that ended the run, if any
  std::vector<SampledFrame> frames;
  std::optional<std::string> error;
  bool frameworkError = true;  // the error was a MediaFrameworkError
};

// Samples asked for in time order, as a consumer of the sampler asks them, until the first error.
SamplerRun sample(const fs::path& path, const std::vector<double>& times, int threads, double tolerance) {
  SamplerRun run;
  const auto fail = [&run](std::string text, bool framework) {
    run.outcome.push_back("error: " + text);
    run.error = std::move(text);
    run.frameworkError = framework;
  };
  try {
    video::VideoFrameSampler sampler(path, {}, threads);
    if (!sampler.hasVideoTrack()) {
      fail("no video track", false);
      return run;
    }
    sampler.setMaximumSide(kMaximumSide);
    for (std::size_t i = 0; i < times.size(); ++i) {
      const auto next = i + 1 < times.size() ? std::optional(times[i + 1]) : std::nullopt;
      const auto frame = sampler.frameNear(times[i], tolerance, next);
      const Image& image = frame.image;
      run.frames.push_back({frame.time, hashPixels(image.data(), image.width(), image.height(), image.stride())});
      run.outcome.push_back(seconds(frame.time));
    }
  } catch (const video::MediaFrameworkError& error) {
    fail(error.what(), true);
  } catch (const std::exception& error) {
    fail(error.what(), false);
  }
  return run;
}

// ---- The table ---------------------------------------------------------------------------------------------------

struct Row {
  const Source* source = nullptr;
  Damage damage = Damage::none;
  // FFmpeg logs nothing for this copy, yet its frames differ: no reader can know, so only determinism is checked.
  bool silent = false;
  std::vector<Sampling> samplings{Sampling{}};
  std::optional<VideoFrameReader::TimeRange> readerRange{};
  std::string name() const { return source->name + " / " + std::string(fixtures::damageName(damage)); }
};

// Copies whose loss FFmpeg never reports (`ffmpeg -v error -threads 1 -i copy -f null -` prints nothing while
// frames differ): zeros or noise over VP9 frame data decode as other pictures without a complaint.
bool silentLoss(const Source& source, Damage damage) {
  return source.path.extension() == ".webm" && (damage == Damage::zeroedBlock || damage == Damage::randomBytes);
}

template <class Run>
using PerThreadCount = std::array<Run, kThreadCounts.size()>;

struct Reference {  // one per source
  fixtures::JudgedDecode judged;
  std::map<Sampling, std::vector<double>> sampleTimes;
  PerThreadCount<ReaderRun> readers;
  std::map<Sampling, PerThreadCount<SamplerRun>> samplers;
};

struct RowResult {
  fs::path path;
  std::optional<std::string> setupError;
  fixtures::JudgedDecode judged;
  bool intact = false;
  PerThreadCount<ReaderRun> readers;
  PerThreadCount<ReaderRun> rangeReaders;  // with a reader range
  std::map<Sampling, PerThreadCount<std::array<SamplerRun, 2>>> samplers;
  std::map<double, SampledFrame> original;  // the sampler on the original, at each time a copy's sampler returned
};

Reference referenceOf(const Source& source, const std::set<Sampling>& samplings) {
  Reference reference;
  reference.judged = fixtures::decodeEveryFrame(source.path);
  if (reference.judged.frames.empty()) return reference;
  const double end = static_cast<double>(reference.judged.frames.back().pts) * reference.judged.secondsPerTick;
  for (const Sampling& sampling : samplings) {
    for (int i = 0; i < sampling.count; ++i) {
      reference.sampleTimes[sampling].push_back(end * (i + 0.5) / sampling.count);
    }
  }
  for (std::size_t t = 0; t < kThreadCounts.size(); ++t) {
    reference.readers[t] = readFrames(source.path, kThreadCounts[t]);
    for (const auto& [sampling, times] : reference.sampleTimes) {
      reference.samplers[sampling][t] = sample(source.path, times, kThreadCounts[t], sampling.tolerance);
    }
  }
  return reference;
}

RowResult runRow(const Row& row, const Reference& reference, const fs::path& folder, int rowNumber) {
  RowResult result;
  result.path = folder / ("copy-" + std::to_string(rowNumber) + row.source->path.extension().string());
  try {
    std::seed_seq seed{kSeed, static_cast<std::uint32_t>(rowNumber)};
    std::mt19937 random(seed);
    fixtures::writeDamagedCopy(row.source->path, result.path, row.damage, random);
  } catch (const std::exception& error) {
    result.setupError = error.what();
    return result;
  }
  result.judged = fixtures::decodeEveryFrame(result.path);
  result.intact = result.judged == reference.judged;
  std::set<double> returned;
  for (std::size_t t = 0; t < kThreadCounts.size(); ++t) {
    result.readers[t] = readFrames(result.path, kThreadCounts[t]);
    if (row.readerRange) result.rangeReaders[t] = readFrames(result.path, kThreadCounts[t], row.readerRange);
    for (const Sampling& sampling : row.samplings) {
      for (auto& run : result.samplers[sampling][t]) {
        run = sample(result.path, reference.sampleTimes.at(sampling), kThreadCounts[t], sampling.tolerance);
        for (const SampledFrame& frame : run.frames) returned.insert(frame.time);
      }
    }
  }
  // The original's frame at each of those times, asked with next to no tolerance.
  const std::vector<double> times(returned.begin(), returned.end());
  const SamplerRun original = sample(row.source->path, times, 1, 1e-4);
  for (std::size_t i = 0; i < original.frames.size(); ++i) result.original[times[i]] = original.frames[i];
  return result;
}

// Runs `work(i)` for i in [0, count) on every core; `work` must not use gtest's assertions.
void onEveryCore(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
  for (int i = 0; i < usableCpuCount(); ++i) {
    workers.emplace_back([&] {
      for (std::size_t item = next++; item < count; item = next++) work(item);
    });
  }
}

const char* causeName(const std::optional<VideoReaderFailureCause>& cause) {
  if (!cause) return "none";
  switch (*cause) {
    case VideoReaderFailureCause::sourceCutShort: return "sourceCutShort";
    case VideoReaderFailureCause::sourceDamaged: return "sourceDamaged";
    case VideoReaderFailureCause::readError: return "readError";
    case VideoReaderFailureCause::decoderUnavailable: return "decoderUnavailable";
    case VideoReaderFailureCause::internalError: return "internalError";
  }
  return "?";
}

// `original` is a reading of every frame of the original. A reading of a range completes on any copy that holds the
// range's frames, so only on an intact one is it bound to.
void checkReader(const Row& row, const RowResult& result, const ReaderRun& run, const ReaderRun& original,
                 const std::optional<VideoFrameReader::TimeRange>& range = std::nullopt) {
  const std::string path = result.path.string();
  const bool completed = run.status == VideoReaderStatus::completed;
  if (!row.silent) {
    if (result.intact) {
      EXPECT_TRUE(completed) << "reader failed on an intact copy: " << run.error;
    } else if (!range) {
      EXPECT_FALSE(completed) << "reader completed on a damaged copy (" << run.frames.size() << " frames)";
    }
  }
  if (completed && !row.silent) {
    const std::map<double, std::uint64_t> shown(original.frames.begin(), original.frames.end());
    for (const auto& [time, pixels] : run.frames) {
      const auto found = shown.find(time);
      if (found == shown.end()) {
        ADD_FAILURE() << "reader delivered a frame at " << seconds(time) << " s, a time the original has no frame at";
      } else if (found->second != pixels) {
        ADD_FAILURE() << "reader delivered " << seconds(time) << " s showing other pixels than the original";
      }
    }
    if (result.intact && !range) {
      EXPECT_EQ(run.frames.size(), original.frames.size()) << "reader left frames out";
    }
    if (range) {  // the frame on screen at the range's start, every frame in it, and the first after it
      std::set<double> delivered;
      for (const auto& frame : run.frames) delivered.insert(frame.first);
      const auto needed = [&](std::size_t i) {
        const double time = original.frames[i].first;
        const bool later = i + 1 < original.frames.size();
        return (time <= range->end && (!later || original.frames[i + 1].first > range->start)) ||
               (time > range->end && (i == 0 || original.frames[i - 1].first <= range->end));
      };
      for (std::size_t i = 0; i < original.frames.size(); ++i) {
        if (needed(i) && !delivered.contains(original.frames[i].first)) {
          ADD_FAILURE() << "reader of " << seconds(range->start) << " - " << seconds(range->end) << " s left out "
                        << seconds(original.frames[i].first) << " s";
        }
      }
    }
  }
  if (!completed) {
    EXPECT_EQ(run.status, VideoReaderStatus::failed);
    if (run.opened) {
      EXPECT_TRUE(run.cause == VideoReaderFailureCause::sourceCutShort ||
                  run.cause == VideoReaderFailureCause::sourceDamaged)
          << "reader failed with cause " << causeName(run.cause) << ": " << run.error;
    }
    EXPECT_NE(run.error.find(path), std::string::npos) << "reader's error does not name the file: " << run.error;
  }
}

// The frame a sample at `time` shows by the judge's decode: the first within the tolerance, else the one on screen
// at `time` (the first frame before it starts, the last past the end).
double judgedFrameNear(const fixtures::JudgedDecode& judged, double time, double tolerance) {
  std::vector<double> times;
  for (const fixtures::JudgedFrame& frame : judged.frames) {
    times.push_back(static_cast<double>(frame.pts) * judged.secondsPerTick);
  }
  std::ranges::sort(times);
  const auto inWindow = std::ranges::lower_bound(times, time - tolerance);
  if (inWindow != times.end() && *inWindow <= time + tolerance) return *inWindow;
  const auto after = std::ranges::upper_bound(times, time);
  return after == times.begin() ? times.front() : *std::prev(after);
}

// `original` is the sampler on the original at the same `times`; `judged` the judge's decode of the original.
void checkSampler(const Row& row, const RowResult& result, const SamplerRun& run, const SamplerRun& original,
                  const std::vector<double>& times, double tolerance, const fixtures::JudgedDecode& judged) {
  const std::string path = result.path.string();
  if (run.error) {
    EXPECT_TRUE(run.frameworkError) << "sampler threw something other than a MediaFrameworkError: " << *run.error;
    EXPECT_NE(run.error->find(path), std::string::npos) << "sampler's error does not name the file: " << *run.error;
  }
  if (result.intact) {
    EXPECT_FALSE(run.error.has_value()) << "sampler failed on an intact copy: " << run.error.value_or("");
    EXPECT_EQ(run.outcome, original.outcome) << "sampler chose other frames than on the original";
  }
  if (row.silent) return;
  // A frame held across lost data is no answer for a time inside it: the sample is the original's frame or fails.
  for (std::size_t i = 0; i < run.frames.size() && i < times.size(); ++i) {
    const double expected = judgedFrameNear(judged, times[i], tolerance);
    EXPECT_NEAR(run.frames[i].time, expected, 1e-6)
        << "sampler at " << seconds(times[i]) << " s returned another frame than the original shows";
  }
  for (const SampledFrame& frame : run.frames) {
    const auto found = result.original.find(frame.time);
    const bool sameFrame = found != result.original.end() && found->second.time == frame.time;
    if (!sameFrame) {
      ADD_FAILURE() << "sampler returned " << seconds(frame.time) << " s, a time the original has no frame at";
    } else if (found->second.pixels != frame.pixels) {
      ADD_FAILURE() << "sampler returned " << seconds(frame.time) << " s showing other pixels than the original";
    }
  }
}

TEST(DamageCorpus, ReadersFailOnLostFramesAndNeverShowOthers) {
  fixtures::ScratchFolder folder("tarnwick-damage-corpus-");
  const std::vector<Recipe> recipes = sourceRecipes();
  std::vector<Source> sources(recipes.size());
  std::vector<std::string> writeErrors(recipes.size());
  onEveryCore(recipes.size(), [&](std::size_t i) {
    try {
      sources[i] = writeSource(recipes[i], folder.path());
    } catch (const std::exception& error) {
      writeErrors[i] = error.what();
    }
  });
  for (const std::string& error : writeErrors) ASSERT_EQ(error, "");

  std::vector<Row> rows;
  std::vector<std::set<Sampling>> samplings(sources.size());
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const Source& source = sources[s];
    for (const Damage damage : recipes[s].damage) {
      if (fixtures::onlyForMatroska(damage) && !source.matroska) continue;
      rows.push_back({&source, damage, silentLoss(source, damage), recipes[s].samplings, recipes[s].readerRange});
      samplings[s].insert(recipes[s].samplings.begin(), recipes[s].samplings.end());
    }
  }

  std::vector<Reference> references(sources.size());
  onEveryCore(sources.size(), [&](std::size_t i) { references[i] = referenceOf(sources[i], samplings[i]); });
  std::vector<RowResult> results(rows.size());
  onEveryCore(rows.size(), [&](std::size_t i) {
    const auto source = static_cast<std::size_t>(rows[i].source - sources.data());
    results[i] = runRow(rows[i], references[source], folder.path(), static_cast<int>(i));
  });

  for (std::size_t s = 0; s < sources.size(); ++s) {
    SCOPED_TRACE(sources[s].name);
    ASSERT_TRUE(references[s].judged.opened);
    ASSERT_GT(references[s].judged.frames.size(), 60u);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const RowResult& result = results[i];
    const std::size_t s = static_cast<std::size_t>(row.source - sources.data());
    SCOPED_TRACE(row.name() + (result.intact ? " (intact)" : " (damaged)") + (row.silent ? " (silent loss)" : ""));
    if (result.setupError) {
      ADD_FAILURE() << "could not damage the copy: " << *result.setupError;
      continue;
    }
    if (row.damage == Damage::none) {
      EXPECT_TRUE(result.intact) << "the judge differs from itself";
    }
    for (std::size_t t = 0; t < kThreadCounts.size(); ++t) {
      SCOPED_TRACE(std::to_string(kThreadCounts[t]) + " decoder threads");
      if (row.damage == Damage::none) {
        EXPECT_EQ(result.readers[t].frames.size(), result.judged.frames.size()) << "reader left frames out";
      }
      checkReader(row, result, result.readers[t], references[s].readers[t]);
      EXPECT_EQ(result.readers[t].status, result.readers[0].status) << "reader verdict differs from 1 thread";
      EXPECT_EQ(result.readers[t].error, result.readers[0].error) << "reader's error differs from 1 thread";
      if (row.readerRange) {
        SCOPED_TRACE("reading " + seconds(row.readerRange->start) + " - " + seconds(row.readerRange->end) + " s");
        checkReader(row, result, result.rangeReaders[t], references[s].readers[t], row.readerRange);
        EXPECT_EQ(result.rangeReaders[t].status, result.rangeReaders[0].status) << "verdict differs from 1 thread";
        EXPECT_EQ(result.rangeReaders[t].error, result.rangeReaders[0].error) << "error differs from 1 thread";
      }
      for (const Sampling& sampling : row.samplings) {
        SCOPED_TRACE(std::to_string(sampling.count) + " samples within " + seconds(sampling.tolerance) + " s");
        const auto& runs = result.samplers.at(sampling);
        for (const SamplerRun& run : runs[t]) {
          checkSampler(row, result, run, references[s].samplers.at(sampling)[t],
                       references[s].sampleTimes.at(sampling), sampling.tolerance, references[s].judged);
        }
        for (std::size_t r = 0; r < runs[t].size(); ++r) {
          EXPECT_EQ(runs[t][r].outcome, runs[0][0].outcome)
              << "sampler outcome differs: 1 thread (first run) vs " << kThreadCounts[t] << " threads (run " << r + 1
              << ")";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
