// Whether a file whose data stops early lost frames is one verdict, taken from the file's bytes, and the frame
// reader (style_video) and the frame sampler (inspect_video) give it alike: the same words and the same time for a
// file cut short, and for a file whose frames are all there (only another track's data lost, only the index after
// the frames) the very answer its intact original gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/video_frame_reader.h"
#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 2;  // both tools' own
constexpr int kSamples = 7;
constexpr double kTolerance = 0.12;  // inspect_video's

struct Answer {
  std::vector<double> times;  // every frame the reader hands on, or each sample's time
  std::optional<std::string> error;
};

int videoStream(const fs::path& path) {
  const video::InputFormatPtr format = video::openInputFile(path.string());
  return av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
}

Answer readEveryFrame(const fs::path& path) {
  VideoFrameReader reader(path.string(), videoStream(path), kThreads);
  Answer answer;
  if (reader.startReading()) {
    while (const auto sample = reader.copyNextSample()) answer.times.push_back(sample->presentationTime);
  }
  if (reader.status() == VideoReaderStatus::failed) answer.error = reader.errorText().value_or("");
  return answer;
}

// Samples spread over the whole timeline (the file's duration), in time order, until the first failure.
Answer sampleThrough(const fs::path& path) {
  Answer answer;
  try {
    video::VideoFrameSampler sampler(path, {}, kThreads);
    sampler.setMaximumSide(64);
    const double duration = sampler.containerDuration().value_or(0);
    for (int i = 0; i < kSamples; ++i) {
      const double time = duration * i / (kSamples - 1);
      const auto next = i + 1 < kSamples ? std::optional(duration * (i + 1) / (kSamples - 1)) : std::nullopt;
      answer.times.push_back(sampler.frameNear(time, kTolerance, next).time);
    }
  } catch (const video::MediaFrameworkError& error) {
    answer.error = error.what();
  }
  return answer;
}

// Where the video stream's last packet ends, in bytes.
std::size_t videoDataEnd(const fs::path& path) {
  const video::InputFormatPtr format = video::openInputFile(path.string());
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const video::PacketPtr packet = video::makePacket();
  std::int64_t end = 0;
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) end = std::max(end, packet->pos + packet->size);
    av_packet_unref(packet.get());
  }
  return static_cast<std::size_t>(end);
}

enum class Expect { cutShort, whole };

struct Row {
  std::string name;
  std::string original;  // a file of the sources below
  // Where the copy stops, in the original's bytes.
  std::size_t (*keep)(const fs::path& original);
  Expect expect;
};

std::size_t fraction(const fs::path& original, double part) {
  return static_cast<std::size_t>(static_cast<double>(fs::file_size(original)) * part);
}

// Inside the cluster that holds the middle of the file.
std::size_t insideMiddleCluster(const fs::path& original) {
  const std::string bytes = fixtures::readFile(original);
  for (const fixtures::MatroskaCluster& cluster : fixtures::matroskaClusters(bytes)) {
    if (cluster.end > bytes.size() / 2) return (cluster.position + cluster.end) / 2;
  }
  return bytes.size() / 2;
}

std::size_t afterLastCluster(const fs::path& original) {
  return fixtures::matroskaClusters(fixtures::readFile(original)).back().end;
}

TEST(CutShort, ReaderAndSamplerGiveOneVerdictByTheBytesLeft) {
  fixtures::ScratchFolder scratch{"tarnwick-cut-short-"};
  // Three seconds at 30 fps with B-frames, the index in front so a cut copy keeps it.
  const fs::path mp4 = scratch / "b-frames.mp4";
  fixtures::writeVideoFixture(mp4, {.frameTimes = fixtures::regularFrameTimes(90, 30), .keyframeInterval = 30,
                                    .bFrames = 2, .moovFirst = true, .movingTexture = true});
  fixtures::remuxVideoFixture(mp4, scratch / "clusters.mkv");
  // Audio a second longer than the video sets the file's duration; its last second follows every video sample.
  fixtures::writeVideoFixture(scratch / "audio.mp4", {.frameTimes = fixtures::regularFrameTimes(90, 30), .bFrames = 2,
                                                       .audioDuration = 4.0, .moovFirst = true,
                                                       .movingTexture = true});

  const std::vector<Row> rows{
      {"MP4 cut at a third", "b-frames.mp4", [](const fs::path& o) { return fraction(o, 0.33); }, Expect::cutShort},
      {"MP4 cut at a half", "b-frames.mp4", [](const fs::path& o) { return fraction(o, 0.5); }, Expect::cutShort},
      {"MP4 cut near its end", "b-frames.mp4", [](const fs::path& o) { return fraction(o, 0.97); },
       Expect::cutShort},
      {"Matroska cut inside a cluster", "clusters.mkv", insideMiddleCluster, Expect::cutShort},
      // Only the index after the frames is lost.
      {"Matroska cut after its last cluster", "clusters.mkv", afterLastCluster, Expect::whole},
      // Only audio is lost: the video's data ends a second before the duration, yet every frame is there.
      {"MP4 with longer audio cut after its video", "audio.mp4",
       [](const fs::path& o) { return (videoDataEnd(o) + static_cast<std::size_t>(fs::file_size(o))) / 2; },
       Expect::whole},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path original = scratch / row.original;
    const fs::path copy = scratch / ("cut " + row.original);
    fixtures::writeFile(copy, fixtures::readFile(original).substr(0, row.keep(original)));
    const Answer read = readEveryFrame(copy), sampled = sampleThrough(copy);
    if (row.expect == Expect::whole) {
      const Answer intactRead = readEveryFrame(original), intactSampled = sampleThrough(original);
      ASSERT_FALSE(intactRead.error) << *intactRead.error;
      ASSERT_FALSE(intactSampled.error) << *intactSampled.error;
      EXPECT_FALSE(read.error) << *read.error;
      EXPECT_FALSE(sampled.error) << *sampled.error;
      EXPECT_EQ(read.times, intactRead.times);
      EXPECT_EQ(sampled.times, intactSampled.times);
      continue;
    }
    ASSERT_TRUE(read.error);
    ASSERT_TRUE(sampled.error);
    EXPECT_EQ(*sampled.error, *read.error);
    EXPECT_EQ(read.error->rfind("The video data of " + copy.string() + " ends at ", 0), 0u) << *read.error;
    EXPECT_NE(read.error->find("the file is cut short."), std::string::npos) << *read.error;
  }
}

}  // namespace
}  // namespace tarnwick
