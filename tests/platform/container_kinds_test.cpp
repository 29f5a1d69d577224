// Containers beyond those the readers were built around, as FFmpeg opens them all: each is either read as its
// Matroska remux reads, from the start and after a seek, the same every time, or refused at once by both the frame
// reader and the frame sampler, naming the container.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  const char* encoder;
  int bFrames;
  // What both refuse it as, after "Could not open <file> as a video: "; absent where the rule holds.
  std::optional<std::string> refusedAs;
};

TEST(ContainerKinds, EachReadsAsItsMatroskaRemuxOrIsRefusedAtOnceByName) {
  fixtures::ScratchFolder scratch("tarnwick-container-kinds-");
  const std::string programStream = "it is an MPEG program stream (MPEG-PS, as in .mpg and .vob files)";
  const Row rows[] = {
      {"raw H.264", "stream.h264", "libx264", 2, "it is a video stream outside any container (raw H.264 video)"},
      {"raw H.264 without B-frames", "plain.h264", "libx264", 0,
       "it is a video stream outside any container (raw H.264 video)"},
      {"raw MPEG-2 video", "stream.m2v", "mpeg2video", 2, "it is a video stream outside any container (raw MPEG video)"},
      {"MPEG program stream", "stream.mpg", "mpeg2video", 2, programStream},
      {"MPEG program stream without B-frames", "plain.mpg", "mpeg2video", 0, programStream},
      {"DVD video object", "stream.vob", "mpeg2video", 2, programStream},
      // A tag lost whole leaves no trace in an FLV file.
      {"FLV", "stream.flv", "libx264", 2, "it is FLV (Flash Video) (flv), a container the tools do not check for lost frames"},
      {"FLV without B-frames", "plain.flv", "libx264", 0,
       "it is FLV (Flash Video) (flv), a container the tools do not check for lost frames"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path source = scratch / row.file;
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

    if (row.refusedAs) {
      const std::string says = "Could not open " + source.string() + " as a video: " + *row.refusedAs;
      const Answer reading = readEveryFrame(source);
      ASSERT_TRUE(reading.error.has_value());
      EXPECT_NE(reading.error->find(says), std::string::npos) << *reading.error;
      EXPECT_NE(reading.error->find("remux it to MP4 or Matroska"), std::string::npos) << *reading.error;
      const Answer sampled = sample(source, {1.2}, 0.12);
      ASSERT_TRUE(sampled.error.has_value());
      EXPECT_NE(sampled.error->find(says), std::string::npos) << *sampled.error;
      continue;
    }

    const fs::path remuxed = scratch / (source.stem().string() + ".mkv");
    fixtures::remuxVideoFixture(source, remuxed);
    const Answer reading = readEveryFrame(source), remuxReading = readEveryFrame(remuxed);
    ASSERT_FALSE(reading.frames.empty()) << reading.error.value_or("");
    ASSERT_FALSE(remuxReading.frames.empty()) << remuxReading.error.value_or("");
    const double shift = reading.frames.front().time - remuxReading.frames.front().time;
    expectSameFrames(reading, remuxReading, shift);
    expectSameFrames(readEveryFrame(source), reading, 0);
    EXPECT_EQ(reading.frames.size(), fixtures::decodeEveryFrame(source).frames.size());
    // Samples that seek, between frames' times, and spread as inspect_video asks them.
    const std::vector<double> exact{0.52, 1.215, 1.71, 2.45};
    const std::vector<double> spread{0.25, 0.75, 1.25, 1.75, 2.25, 2.75};
    for (const auto& [times, tolerance] : {std::pair{exact, 1e-4}, std::pair{spread, 0.12}}) {
      std::vector<double> shifted;
      for (const double time : times) shifted.push_back(time + shift);
      const Answer sampled = sample(source, shifted, tolerance);
      expectSameFrames(sampled, sample(remuxed, times, tolerance), shift);
      expectSameFrames(sample(source, shifted, tolerance), sampled, 0);
    }
  }
}

}  // namespace
}  // namespace tarnwick
