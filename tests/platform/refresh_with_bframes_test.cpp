// Intra-refresh recordings made with B-frames: x264 can leave a decoder that started at a recovery point wrong
// seconds past the recovery picture, though the stream flags the point exact, and nothing in the stream tells which
// point. A trim or a sample that starts just after each recovery point shows what a reading from the file's first
// packet shows, tile for tile, on 1, 2 and 8 decoder threads; on a copy with bytes zeroed in a picture, it does so
// or fails naming the damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/video/ffmpeg_support.h"
#include "platform/video/media_framework_error.h"
#include "platform/video/video_frame_reader.h"
#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_probe.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr int kThreadCounts[] = {1, 2, 8};
constexpr int kTile = 12;
constexpr double kTileTolerance = 2;  // on 0-255: the same decoded frame, converted twice

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // BGR
};

Picture pictureOf(const std::uint8_t* data, int width, int height, int stride) {
  Picture picture{width, height, {}};
  picture.pixels.reserve(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) picture.pixels.insert(picture.pixels.end(), row + 4 * x, row + 4 * x + 3);
  }
  return picture;
}

// The first 12 x 12 tile (x, y) whose mean difference passes the tolerance, if any.
std::optional<std::pair<int, int>> wrongTile(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return std::pair{-1, -1};
  for (int ty = 0; ty < a.height; ty += kTile) {
    for (int tx = 0; tx < a.width; tx += kTile) {
      double sum = 0;
      int count = 0;
      for (int y = ty; y < std::min(a.height, ty + kTile); ++y) {
        for (int x = tx; x < std::min(a.width, tx + kTile); ++x) {
          for (int c = 0; c < 3; ++c) {
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 3 + c;
            sum += std::abs(a.pixels[at] - b.pixels[at]);
            ++count;
          }
        }
      }
      if (sum / count > kTileTolerance) return std::pair{tx, ty};
    }
  }
  return std::nullopt;
}

struct Reading {
  std::map<double, Picture> frames;
  std::optional<std::string> error;
};

Reading readFrames(const fs::path& path, int threads, std::vector<VideoFrameReader::TimeRange> ranges = {}) {
  Reading reading;
  VideoFrameReader reader(path.string(), 0, threads);
  if (!ranges.empty()) reader.restrictToRanges(std::move(ranges));
  if (!reader.startReading()) return {{}, reader.errorText().value_or("did not start")};
  while (const auto sample = reader.copyNextSample()) {
    if (!sample->hasImage) continue;
    reader.holdLastSampleImage();
    const image::ConstPixelsView view = reader.heldImage();
    reading.frames[sample->presentationTime] = pictureOf(view.data, view.width, view.height, view.stride);
  }
  if (reader.status() != VideoReaderStatus::completed) reading.error = reader.errorText().value_or("failed");
  return reading;
}

// Presentation times of the recovery points (the keyframes after the first) and of the packets, with where each
// packet's bytes lie.
using Packet = fixtures::VideoPacket;
using fixtures::videoPackets;

using fixtures::damagedAt;

// Every frame of `read` is the frame a reading from the start shows at its time; a failure names the frame.
void expectWhole(const Reading& read, const std::map<double, Picture>& fromStart) {
  for (const auto& [time, picture] : read.frames) {
    const auto same = fromStart.find(time);
    ASSERT_NE(same, fromStart.end()) << "no frame at " << time << " s from the start";
    const auto tile = wrongTile(picture, same->second);
    EXPECT_FALSE(tile) << "the frame at " << time << " s differs at tile " << tile->first << "," << tile->second;
  }
}

struct Source {
  const char* name;
  fixtures::VideoFixtureRecipe spec;
};

// The fixture's drifting stripes over its blocks; each of these leaves some recovery point wrong past its recovery
// picture when decoded from there.
std::vector<Source> sources() {
  const auto spec = [](int bFrames, bool texture, const char* preset, int keyframeInterval) {
    return fixtures::VideoFixtureRecipe{.frameTimes = fixtures::regularFrameTimes(240, 30),
                                      .keyframeInterval = keyframeInterval,
                                      .bFrames = bFrames,
                                      .intraRefresh = true,
                                      .x264Preset = preset,
                                      .movingTexture = texture};
  };
  return {
      {"1 B-frame, medium preset, a recovery point a second", spec(1, true, "medium", 30)},
      {"2 B-frames, medium preset, a recovery point a second", spec(2, true, "medium", 30)},
      {"2 B-frames, ultrafast preset, a recovery point a second", spec(2, true, "ultrafast", 30)},
      {"3 B-frames, medium preset, a recovery point a second", spec(3, true, "medium", 30)},
      {"3 B-frames, ultrafast preset, a recovery point every 1.5 s", spec(3, true, "ultrafast", 45)},
  };
}

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

// One row a test, so that each stays well inside a test's time limit on a busy machine.
class RefreshWithBFrames : public ::testing::TestWithParam<Source> {};

TEST_P(RefreshWithBFrames, ATrimOrSampleEnteredAtARecoveryPointShowsTheFramesOfAReadingFromTheStart) {
  fixtures::ScratchFolder scratch{"tarnwick-refresh-bframes-"};
  {
    const Source& source = GetParam();
    SCOPED_TRACE(source.name);
    const fs::path path = scratch / (std::string(source.name) + ".mp4");
    fixtures::writeVideoFixture(path, source.spec);
    const Reading fromStart = readFrames(path, 1);
    ASSERT_FALSE(fromStart.error) << *fromStart.error;
    const double end = fromStart.frames.rbegin()->first;
    std::vector<double> recoveryPoints;
    for (const Packet& packet : videoPackets(path)) {
      if (packet.key && packet.shown > 0 && packet.shown < end - 0.6) recoveryPoints.push_back(packet.shown);
    }
    ASSERT_GE(recoveryPoints.size(), 3u);
    std::ranges::sort(recoveryPoints);

    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      // Just after each recovery point, and part way into its refresh.
      for (const double point : recoveryPoints) {
        for (const double after : {0.05, 0.45}) {
          const double start = point + after;
          SCOPED_TRACE("a trim from " + std::to_string(start) + " s");
          const Reading read = readFrames(path, threads, {{start, start + 0.5}});
          ASSERT_FALSE(read.error) << *read.error;
          ASSERT_FALSE(read.frames.empty());
          EXPECT_LE(read.frames.begin()->first, start) << "the frame on screen at the trim's start is missing";
          expectWhole(read, fromStart.frames);
        }
      }
      // As inspect_video asks them: one sampler, in time order.
      video::VideoFrameSampler sampler(path, {}, threads);
      for (std::size_t i = 0; i < recoveryPoints.size(); ++i) {
        const double time = recoveryPoints[i] + 0.05;
        SCOPED_TRACE("a sample at " + std::to_string(time) + " s");
        const auto next = i + 1 < recoveryPoints.size() ? std::optional(recoveryPoints[i + 1] + 0.05) : std::nullopt;
        const auto frame = sampler.frameNear(time, 0.12, next);
        const auto same = fromStart.frames.find(frame.time);
        ASSERT_NE(same, fromStart.frames.end()) << frame.time;
        const Picture sampled = pictureOf(frame.image.data(), frame.image.width(), frame.image.height(),
                                          frame.image.stride());
        const auto tile = wrongTile(sampled, same->second);
        EXPECT_FALSE(tile) << "the sample at " << frame.time << " s differs at tile " << tile->first << ","
                           << tile->second;
      }
    }

    // Bytes zeroed inside a picture after the first recovery point: what a trim from after the next one shows is
    // the intact file's, or it fails naming the damage, the same way on every thread count.
    const std::vector<Packet> packets = videoPackets(path);
    const auto hit = std::ranges::find_if(packets, [&](const Packet& p) {
      return !p.key && p.size > 2600 && p.shown > recoveryPoints[0] + 0.1;
    });
    ASSERT_NE(hit, packets.end());
    std::string bytes = fixtures::readFile(path);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(hit->position) + 300, 2000, '\0');
    const fs::path damaged = scratch / (std::string(source.name) + " damaged.mp4");
    fixtures::writeFile(damaged, bytes);
    for (const double point : recoveryPoints) {
      if (point <= hit->shown) continue;
      SCOPED_TRACE("a trim of the damaged copy from just after " + std::to_string(point) + " s");
      std::optional<bool> failed;
      for (const int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Reading read = readFrames(damaged, threads, {{point + 0.05, point + 0.55}});
        if (read.error) {
          const double at = damagedAt(*read.error);
          EXPECT_TRUE(at >= hit->shown - 0.25 && at <= hit->shown + 0.01) << *read.error;
        } else {
          ASSERT_FALSE(read.frames.empty());
          EXPECT_LE(read.frames.begin()->first, point + 0.05);
          expectWhole(read, fromStart.frames);
        }
        EXPECT_EQ(read.error.has_value(), failed.value_or(read.error.has_value())) << "another answer";
        failed = read.error.has_value();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, RefreshWithBFrames, ::testing::ValuesIn(sources()),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           std::string name;
                           for (const char c : std::string_view(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace tarnwick
