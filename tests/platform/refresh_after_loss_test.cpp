// Recordings made with intra refresh, damaged a little after a recovery point: the refresh that comes next paints
// over a broken picture for a whole refresh period, though its recovery point is flagged as a keyframe. The frame
// reader and the sampler, on 1, 2 and 8 decoder threads, fail what needs a changed frame, naming the damage, and
// answer what lies past the next clean refresh exactly as on the intact original, the same way every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/video/ffmpeg_support.h"
#include "platform/video/video_frame_reader.h"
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

constexpr std::array kThreadCounts{1, 2, 8};
constexpr double kInspectionTolerance = 0.12;  // inspect_video's window around a sample

using fixtures::hashPixels;

// What a consumer got: every image with its time, or the error that ended it.
struct Outcome {
  std::vector<std::pair<double, std::uint64_t>> frames;
  std::optional<std::string> error;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << outcome.frames.size() << " frames";
  if (!outcome.frames.empty()) *out << " from " << outcome.frames.front().first << " s";
  for (const auto& [time, pixels] : outcome.frames) *out << " " << time << ":" << (pixels % 1000);
  if (outcome.error) *out << ", then: " << *outcome.error;
}

// The frames a consumer of `range` is given, from the one on screen at its start to the first after its end (the
// reader hands on others it reads on the way).
Outcome readRange(const fs::path& path, int threads, VideoFrameReader::TimeRange range) {
  constexpr double kFrame = 1.0 / 30;
  Outcome outcome;
  VideoFrameReader reader(path.string(), 0, threads);
  reader.restrictToRanges({range});
  if (!reader.startReading()) return {{}, reader.errorText().value_or("did not start")};
  while (const auto sample = reader.copyNextSample()) {
    if (!sample->hasImage) continue;
    if (sample->presentationTime <= range.start - kFrame || sample->presentationTime >= range.end + kFrame) continue;
    reader.holdLastSampleImage();
    const image::ConstPixelsView view = reader.heldImage();
    outcome.frames.emplace_back(sample->presentationTime, hashPixels(view.data, view.width, view.height, view.stride));
  }
  if (reader.status() != VideoReaderStatus::completed) outcome.error = reader.errorText().value_or("failed");
  return outcome;
}

// As inspect_video asks them: `count` samples spread over the recording, in time order, until the first error.
Outcome sampleSpread(const fs::path& path, int threads, const std::vector<double>& times, double tolerance) {
  Outcome outcome;
  try {
    video::VideoFrameSampler sampler(path, {}, threads);
    for (std::size_t i = 0; i < times.size(); ++i) {
      const auto next = i + 1 < times.size() ? std::optional(times[i + 1]) : std::nullopt;
      const auto frame = sampler.frameNear(times[i], tolerance, next);
      const Image& image = frame.image;
      outcome.frames.emplace_back(frame.time, hashPixels(image.data(), image.width(), image.height(), image.stride()));
    }
  } catch (const video::MediaFrameworkError& error) {
    outcome.error = error.what();
  }
  return outcome;
}

using Packet = fixtures::VideoPacket;
using fixtures::videoPackets;

using fixtures::damagedAt;

struct Shape {
  const char* name;
  const char* file;
  int keyframeInterval;
};

struct Damage {
  const char* name;
  bool matroskaOnly;
  // The file's bytes with the run at `at` changed.
  std::function<void(std::string&, std::size_t at)> apply;
};

// A container and a damage to it: a test each, so none waits on the others' reads.
struct Case {
  Shape shape;
  Damage damage;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.shape.name << ", " << c.damage.name; }

std::vector<Case> cases() {
  const Shape shapes[] = {
      {"MP4", "refresh.mp4", 60},
      {"Matroska", "refresh.mkv", 60},
  };
  const Damage damages[] = {
      {"2000 bytes zeroed", false, [](std::string& bytes, std::size_t at) { std::fill_n(bytes.begin() + at, 2000, '\0'); }},
      {"2000 bytes duplicated over the next",
       false,
       [](std::string& bytes, std::size_t at) { bytes.replace(at, 2000, bytes.substr(at - 2000, 2000)); }},
      {"1500 bytes deleted", true, [](std::string& bytes, std::size_t at) { bytes.erase(at, 1500); }},
  };
  std::vector<Case> all;
  for (const Shape& shape : shapes) {
    for (const Damage& damage : damages) {
      if (!damage.matroskaOnly || std::string_view(shape.file).ends_with(".mkv")) all.push_back({shape, damage});
    }
  }
  return all;
}

class RefreshAfterLoss : public ::testing::TestWithParam<Case> {};

TEST_P(RefreshAfterLoss, ALossEndsOnlyWhereARefreshReadAfterItDecodesCleanly) {
  fixtures::ScratchFolder scratch{"tarnwick-refresh-after-loss-"};
  {
    const Shape& shape = GetParam().shape;
    // Eight seconds of a tall recording with detail in every frame. x264's medium preset keeps the refresh exact.
    const fs::path original = scratch / shape.file;
    const fs::path encoded = fs::path(original).replace_extension(".encoded.mp4");
    const bool matroska = original.extension() == ".mkv";
    fixtures::writeVideoFixture(matroska ? encoded : original,
                                {.width = 360,
                                 .height = 780,
                                 .frameTimes = fixtures::regularFrameTimes(240, 30),
                                 .keyframeInterval = shape.keyframeInterval,
                                 .intraRefresh = true,
                                 .x264Preset = "medium",
                                 .movingTexture = true});
    if (matroska) fixtures::remuxVideoFixture(encoded, original);
    const std::vector<Packet> packets = videoPackets(original);
    // The damage: inside a picture shown shortly before the first recovery point after a second.
    const auto refresh = std::ranges::find_if(packets, [](const Packet& p) { return p.key && p.shown > 1; });
    ASSERT_NE(refresh, packets.end());
    const auto hit = std::ranges::find_if(packets, [&](const Packet& p) {
      return !p.key && p.size > 2600 && p.shown >= refresh->shown - 0.3 && p.shown < refresh->shown;
    });
    ASSERT_NE(hit, packets.end());
    std::vector<double> recoveryPoints;  // the keyframe flags after the damage
    for (const Packet& p : packets) {
      if (p.key && p.shown > hit->shown) recoveryPoints.push_back(p.shown);
    }
    ASSERT_GE(recoveryPoints.size(), 3u);
    const fixtures::JudgedDecode intact = fixtures::decodeEveryFrame(original);
    const double end = static_cast<double>(intact.frames.back().pts) * intact.secondsPerTick;

    {
      const Damage& damage = GetParam().damage;
      std::string bytes = fixtures::readFile(original);
      damage.apply(bytes, static_cast<std::size_t>(hit->position) + 300);
      const fs::path damaged = scratch / (std::string(damage.name) + " " + shape.file);
      fixtures::writeFile(damaged, bytes);
      // The frames a one-thread decode of the copy shows otherwise, or lacks.
      const fixtures::JudgedDecode judged = fixtures::decodeEveryFrame(damaged);
      std::set<double> changed;
      for (const fixtures::JudgedFrame& frame : intact.frames) {
        if (std::ranges::find(judged.frames, frame) == judged.frames.end()) {
          changed.insert(static_cast<double>(frame.pts) * intact.secondsPerTick);
        }
      }
      ASSERT_FALSE(changed.empty()) << "the damage changes no frame";
      ASSERT_GT(*changed.rbegin(), recoveryPoints[0]) << "the next refresh paints over the broken picture";
      // The loss starts at the broken picture, or at a frame shown before it that refers to it.
      const auto namesTheDamage = [&](const std::string& error) {
        const double at = damagedAt(error);
        return at >= hit->shown - 0.25 && at <= hit->shown + 0.01;
      };

      // A trim starting just after each of the three recovery points after the damage: the first lies inside the
      // refresh that paints over the broken picture; the others start after it has passed.
      for (std::size_t r = 0; r < 3; ++r) {
        const VideoFrameReader::TimeRange range{recoveryPoints[r] + 0.05, recoveryPoints[r] + 0.55};
        SCOPED_TRACE("a trim from " + std::to_string(range.start) + " s");
        const Outcome expected = readRange(original, 1, range);
        ASSERT_FALSE(expected.error) << *expected.error;
        std::optional<Outcome> first;
        for (const int threads : kThreadCounts) {
          SCOPED_TRACE(std::to_string(threads) + " threads");
          const Outcome read = readRange(damaged, threads, range);
          if (r == 0) {
            ASSERT_TRUE(read.error) << "a trim inside the refresh after the damage succeeded";
            EXPECT_TRUE(namesTheDamage(*read.error)) << *read.error;
          } else {
            EXPECT_EQ(read, expected) << read.error.value_or("");
          }
          EXPECT_EQ(read, first.value_or(read)) << "another answer on another thread count";
          first = read;
        }
      }
      // Samples as inspect_video spreads them: a success answers exactly as the original (a sample may prove its
      // frame whole by a later refresh), a failure names the damage, and samples whose windows lie clear of the
      // damage and of the refresh after it succeed.
      for (const int count : {1, 2, 4, 6, 12, 13, 20}) {
        SCOPED_TRACE(std::to_string(count) + " samples");
        std::vector<double> times;
        for (int i = 0; i < count; ++i) times.push_back(end * (i + 0.5) / count);
        const Outcome expected = sampleSpread(original, 1, times, kInspectionTolerance);
        ASSERT_FALSE(expected.error) << *expected.error;
        const bool clear = std::ranges::all_of(times, [&](double time) {
          return time + kInspectionTolerance < hit->shown - 0.5 || time - kInspectionTolerance > recoveryPoints[1];
        });
        std::optional<Outcome> first;
        for (const int threads : kThreadCounts) {
          SCOPED_TRACE(std::to_string(threads) + " threads");
          const Outcome sampled = sampleSpread(damaged, threads, times, kInspectionTolerance);
          if (sampled.error) {
            EXPECT_FALSE(clear) << *sampled.error;
            EXPECT_TRUE(namesTheDamage(*sampled.error)) << *sampled.error;
          } else {
            EXPECT_EQ(sampled, expected);
          }
          EXPECT_EQ(sampled, first.value_or(sampled)) << "another answer on another thread count";
          first = sampled;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, RefreshAfterLoss, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string name = std::string(info.param.shape.name) + "_";
  for (const char c : std::string_view(info.param.damage.name)) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
});

}  // namespace
}  // namespace tarnwick
