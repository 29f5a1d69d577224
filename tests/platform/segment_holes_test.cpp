// A Matroska file that lost whole Clusters from its middle, its Segment's size left as written: the demuxer passes
// over every hole without a word. Each hole is damage from where its frames stop to the next clean start, the second
// and third as well as the first; a call that shows none of them answers as on the intact original, and one that
// reaches the cut of a file also cut at its end is told the file is cut short. Whatever the decoder threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/video/container_account.h"
#include "platform/video/ffmpeg_support.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/reader_runs.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr int kSeconds = 12;
constexpr double kFrameStep = 1 / 30.0;
constexpr double kNamedTime = 0.006;  // an error names its time to hundredths of a second
constexpr double kTolerance = 0.12;   // inspect_video's window around a sample

enum class Verdict { whole, damaged, cutShort };

struct Call {
  std::optional<video::TimeSpan> range;  // absent: the whole file
  Verdict verdict;
  std::optional<double> sample{};  // instead of reading a range, the sampler's frame near this time
};

struct Row {
  const char* name;
  const char* original;
  std::vector<std::size_t> lostClusters;          // by their place in the original, a second each
  std::optional<std::size_t> cutInsideCluster{};  // the copy also ends half way through this one
  std::vector<Call> calls;
};

// The original without the Clusters lost, and cut where the row says.
std::string damagedBytes(const std::string& bytes, const Row& row) {
  const std::vector<fixtures::MatroskaCluster> clusters = fixtures::matroskaClusters(bytes);
  std::size_t end = bytes.size();
  if (row.cutInsideCluster)
    end = (clusters.at(*row.cutInsideCluster).position + clusters[*row.cutInsideCluster].end) / 2;
  std::string kept;
  std::size_t from = 0;
  for (const std::size_t lost : row.lostClusters) {
    kept.append(bytes, from, clusters.at(lost).position - from);
    from = clusters[lost].end;
  }
  kept.append(bytes, from, end - from);
  return kept;
}

// The first frame of the original from `from` on that a plain decode of the copy does not give alike.
std::optional<double> firstLostFrom(const fixtures::JudgedDecode& original, const fixtures::JudgedDecode& copy,
                                    double origin, double from) {
  std::vector<fixtures::JudgedFrame> frames = original.frames;
  std::ranges::sort(frames, {}, &fixtures::JudgedFrame::pts);
  for (const fixtures::JudgedFrame& frame : frames) {
    const double time = static_cast<double>(frame.pts) * original.secondsPerTick - origin;
    if (time >= from - kNamedTime && std::ranges::find(copy.frames, frame) == copy.frames.end()) return time;
  }
  return std::nullopt;
}

// Where the copy's frames stop before `lost`: the latest frame of the original before it that the copy gives alike.
double lastKeptBefore(const fixtures::JudgedDecode& original, const fixtures::JudgedDecode& copy, double origin,
                      double lost) {
  double kept = -1;
  for (const fixtures::JudgedFrame& frame : original.frames) {
    const double time = static_cast<double>(frame.pts) * original.secondsPerTick - origin;
    if (time < lost && std::ranges::find(copy.frames, frame) != copy.frames.end()) kept = std::max(kept, time);
  }
  return kept;
}

// The time a cut-short text names: "... ends at 10.47 s, ...".
std::optional<double> endsAtNamed(const std::string& error) {
  constexpr std::string_view kAt = " ends at ";
  const std::size_t at = error.find(kAt);
  if (at == std::string::npos) return std::nullopt;
  return std::stod(error.substr(at + kAt.size()));
}

// The frames an answer gives for `range`, the one on screen at its start included: a reading may start anywhere
// before it (a copy whose index no longer fits is read from its start).
std::vector<fixtures::ShownFrame> framesIn(const fixtures::ReaderAnswer& answer, const video::TimeSpan& range) {
  std::vector<fixtures::ShownFrame> frames;
  for (const fixtures::ShownFrame& frame : answer.frames) {
    if (frame.time > range.start - kFrameStep && frame.time <= range.end) frames.push_back(frame);
  }
  return frames;
}

TEST(SegmentHoles, EveryClusterLostFromTheMiddleIsDamageWhereItsFramesStop) {
  fixtures::ScratchFolder scratch("tarnwick-segment-holes-");
  fixtures::VideoFixtureRecipe spec{.width = 240,
                                  .height = 528,
                                  .frameTimes = fixtures::regularFrameTimes(30 * kSeconds, 30),
                                  .keyframeInterval = 30,
                                  .bFrames = 2,
                                  .movingTexture = true};
  fixtures::writeVideoFixture(scratch / "plain.mp4", spec);
  // A Cluster a second, each opening on a keyframe.
  fixtures::remuxVideoFixture(scratch / "plain.mp4", scratch / "h264.mkv",
                              {.muxerOptions = {{"cluster_time_limit", "1000"}}});
  std::vector<Row> rows = {
      {"H.264, Clusters 3 and 6 lost",
       "h264.mkv",
       {3, 6},
       std::nullopt,
       {{std::nullopt, Verdict::damaged},
        {video::TimeSpan{4.2, 7.5}, Verdict::damaged},
        {video::TimeSpan{1.0, 2.5}, Verdict::whole},
        {video::TimeSpan{7.2, 9.5}, Verdict::whole},
        // The data runs to the end the Segment declares: the bytes it lacks are the holes', none at the end.
        {video::TimeSpan{7.2, kSeconds}, Verdict::whole},
        {std::nullopt, Verdict::damaged, 6.5},
        {std::nullopt, Verdict::whole, 7.5}}},
      {"H.264, Clusters 2, 5 and 8 lost",
       "h264.mkv",
       {2, 5, 8},
       std::nullopt,
       {{std::nullopt, Verdict::damaged},
        {video::TimeSpan{3.2, 4.5}, Verdict::whole},
        {video::TimeSpan{6.2, 8.5}, Verdict::damaged},
        {video::TimeSpan{9.2, kSeconds}, Verdict::whole}}},
      {"H.264, Clusters 3 and 6 lost, cut inside Cluster 10",
       "h264.mkv",
       {3, 6},
       10,
       {{std::nullopt, Verdict::damaged},
        {video::TimeSpan{7.2, 9.5}, Verdict::whole},
        {video::TimeSpan{7.2, 11.5}, Verdict::cutShort}}},
  };
  {  // The same from VP8 in WebM, which has no B-frames.
    spec.encoder = "libvpx";
    spec.bFrames = 0;
    fixtures::writeVideoFixture(scratch / "plain.webm", spec);
    fixtures::remuxVideoFixture(scratch / "plain.webm", scratch / "vp8.webm",
                                {.muxerOptions = {{"cluster_time_limit", "1000"}}});
    rows.push_back({"VP8, Clusters 3 and 6 lost",
                    "vp8.webm",
                    {3, 6},
                    std::nullopt,
                    {{std::nullopt, Verdict::damaged},
                     {video::TimeSpan{4.2, 7.5}, Verdict::damaged},
                     {video::TimeSpan{1.0, 2.5}, Verdict::whole},
                     {video::TimeSpan{7.2, 9.5}, Verdict::whole}}});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path original = scratch / row.original;
    const std::string bytes = fixtures::readFile(original);
    const std::vector<fixtures::MatroskaCluster> clusters = fixtures::matroskaClusters(bytes);
    ASSERT_EQ(clusters.size(), static_cast<std::size_t>(kSeconds));
    ASSERT_TRUE(std::ranges::all_of(clusters, &fixtures::MatroskaCluster::startsOnKeyframe));
    const fs::path copy = scratch / ("damaged " + std::string(row.name) + original.extension().string());
    fixtures::writeFile(copy, damagedBytes(bytes, row));
    const fixtures::JudgedDecode whole = fixtures::decodeEveryFrame(original),
                                 damaged = fixtures::decodeEveryFrame(copy);
    const double origin = video::timelineOrigin(*video::openInputFile(original.string()));

    for (const Call& call : row.calls) {
      const video::TimeSpan range = call.sample ? video::TimeSpan{*call.sample - kTolerance, *call.sample + kTolerance}
                                                : call.range.value_or(video::TimeSpan{0, kSeconds});
      SCOPED_TRACE(call.sample ? "a sample at " + std::to_string(*call.sample)
                               : "trim " + std::to_string(range.start) + " - " + std::to_string(range.end));
      const auto run = [&](const fs::path& path, int threads) {
        return call.sample ? fixtures::sampleFrames(path, {*call.sample}, kTolerance, threads)
                           : fixtures::readFrames(path, call.range, threads);
      };
      const std::optional<double> firstLost = firstLostFrom(whole, damaged, origin, range.start);
      const bool needsLost = firstLost && *firstLost <= range.end;
      ASSERT_EQ(needsLost, call.verdict != Verdict::whole) << "the fixture does not lose what the row says";
      const fixtures::ReaderAnswer intact = run(original, 1);
      ASSERT_FALSE(intact.error) << *intact.error;
      ASSERT_FALSE(framesIn(intact, range).empty());
      for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " decoder threads");
        const fixtures::ReaderAnswer answer = run(copy, threads);
        if (call.verdict == Verdict::whole) {
          EXPECT_FALSE(answer.error) << *answer.error;
          EXPECT_EQ(framesIn(answer, range), framesIn(intact, range));
          continue;
        }
        if (!answer.error) {
          ADD_FAILURE() << "a success on frames the copy lacks from " << *firstLost << " s";
          continue;
        }
        if (call.verdict == Verdict::damaged) {
          const std::optional<double> named = fixtures::damagedAtNamed(answer.error);
          ASSERT_TRUE(named) << *answer.error;
          EXPECT_NE(answer.error->find(video::ContainerAccount::kClustersMissing), std::string::npos) << *answer.error;
          EXPECT_LE(*named, *firstLost + kNamedTime) << *answer.error;
          EXPECT_GE(*named, lastKeptBefore(whole, damaged, origin, *firstLost)) << *answer.error;
        } else {
          const std::optional<double> named = endsAtNamed(*answer.error);
          ASSERT_TRUE(named) << *answer.error;
          EXPECT_NE(answer.error->find("the file is cut short."), std::string::npos) << *answer.error;
          EXPECT_LE(*named, *firstLost + kNamedTime) << *answer.error;
          EXPECT_GT(*named, range.start) << *answer.error;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
