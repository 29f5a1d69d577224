// Readings that start with a seek show what a reading from the file's first packet shows, frame for frame, on
// recordings whose later keyframes are intra-refresh recovery points (a decoder that lands on one misses its
// references and paints the refresh over a picture it never had) and on ordinary ones. x264's faster presets let
// the fixture's moving detail leak across the refresh, so that no reading but one from the first packet matches
// it: these are encoded with a preset that keeps the refresh exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/video/video_frame_reader.h"
#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Every 4th pixel's colour of a BGRA picture: enough to tell a wrong picture from a right one.
using Thumbnail = std::vector<std::uint8_t>;

Thumbnail thumbnail(const std::uint8_t* data, int width, int height, int stride) {
  Thumbnail thumb;
  for (int y = 0; y < height; y += 4) {
    for (int x = 0; x < width; x += 4) {
      const std::uint8_t* pixel = data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x;
      thumb.insert(thumb.end(), pixel, pixel + 3);
    }
  }
  return thumb;
}

double meanDifference(const Thumbnail& a, const Thumbnail& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

std::map<double, Thumbnail> readFrames(const fs::path& path, int threads,
                                       std::vector<VideoFrameReader::TimeRange> ranges = {}) {
  std::map<double, Thumbnail> frames;
  VideoFrameReader reader(path.string(), 0, threads);
  if (!ranges.empty()) reader.restrictToRanges(std::move(ranges));
  EXPECT_TRUE(reader.startReading());
  while (const auto sample = reader.copyNextSample()) {
    if (!sample->hasImage) continue;
    reader.holdLastSampleImage();
    const image::ConstPixelsView view = reader.heldImage();
    frames[sample->presentationTime] = thumbnail(view.data, view.width, view.height, view.stride);
  }
  EXPECT_EQ(reader.status(), VideoReaderStatus::completed) << reader.errorText().value_or("");
  return frames;
}

struct Shape {
  const char* name;
  fixtures::VideoFixtureRecipe spec;
};

// A picture within a few levels of the reading from the start is the same picture (the two readings convert the
// same decoded frame); a wrong one differs by tens.
constexpr double kSamePicture = 5;

TEST(WholeAfterSeek, EveryFrameAfterASeekIsTheFrameOfAReadingFromTheStart) {
  fixtures::ScratchFolder scratch{"tarnwick-whole-after-seek-"};
  const std::vector<Shape> shapes{
      {"intra refresh, 2 s between recovery points",
       {.frameTimes = fixtures::regularFrameTimes(240, 30), .keyframeInterval = 60, .intraRefresh = true,
        .x264Preset = "medium"}},
      {"intra refresh with B-frames, 1 s",
       {.frameTimes = fixtures::regularFrameTimes(210, 30), .keyframeInterval = 30, .bFrames = 3,
        .intraRefresh = true, .x264Preset = "medium"}},
      {"ordinary keyframes with B-frames", {.frameTimes = fixtures::regularFrameTimes(210, 30), .bFrames = 2}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const fs::path path = scratch / (std::string("clip-") + std::to_string(&shape - shapes.data()) + ".mp4");
    fixtures::writeVideoFixture(path, shape.spec);
    const std::map<double, Thumbnail> fromStart = readFrames(path, 1);
    ASSERT_GT(fromStart.size(), 200u);
    const double end = fromStart.rbegin()->first;

    // Trims that start far enough in for the reader to seek, every quarter second.
    for (const int threads : {1, 8}) {
      for (double start = 3.5; start < end - 0.3; start += 0.25) {
        SCOPED_TRACE("range from " + std::to_string(start) + " s on " + std::to_string(threads) + " threads");
        const std::map<double, Thumbnail> read = readFrames(path, threads, {{start, start + 0.2}});
        ASSERT_FALSE(read.empty());
        EXPECT_LE(read.begin()->first, start) << "the frame on screen at the range's start is missing";
        for (const auto& [time, picture] : read) {
          ASSERT_TRUE(fromStart.contains(time)) << time;
          EXPECT_LE(meanDifference(picture, fromStart.at(time)), kSamePicture) << "frame at " << time << " s";
        }
      }
    }
    // Samples spread over the recording, each decoded from the keyframe before it.
    for (const int count : {1, 2, 3, 4, 5, 7, 9, 13}) {
      SCOPED_TRACE(std::to_string(count) + " samples");
      video::VideoFrameSampler sampler(path, {}, 2);
      for (int i = 0; i < count; ++i) {
        const double time = end * (i + 0.5) / count;
        const auto frame = sampler.frameNear(time, 0.12);
        ASSERT_TRUE(fromStart.contains(frame.time)) << frame.time;
        const Thumbnail sampled = thumbnail(frame.image.data(), frame.image.width(), frame.image.height(),
                                            frame.image.stride());
        EXPECT_LE(meanDifference(sampled, fromStart.at(frame.time)), kSamePicture) << "sample at " << frame.time;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
