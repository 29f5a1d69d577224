// Where the data ends is one fact, placed after the last packet read, whichever read met it: a look-ahead that judges
// bytes the demuxer skipped may read to the end while the packets it kept still wait for the reading. A sample answers
// as the intact file does until the reading itself gets to the end, and fails past a cut however the end was met.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/reader_runs.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_probe.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr double kTolerance = 0.12;  // inspect_video's window around a sample

// AV1 in Matroska, 3 s at 30 fps, keyframes at 0, 1.333 and 2.667 s, in many small clusters (kept: the encoder does
// not give these bytes again).
fs::path recording() { return fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data" / "av1-gap-near-end.mkv"; }

// inspect_video's sample times for `count` samples of a 3 s file.
std::vector<double> sampleTimes(int count) {
  std::vector<double> times;
  for (int j = 0; j < count; ++j) times.push_back((j + 0.5) / count * 3.0);
  return times;
}

std::string withZerosAt(const std::string& bytes, std::size_t at) {
  return bytes.substr(0, at) + std::string(64, '\0') + bytes.substr(at);
}

// Zero bytes in front of a cluster near the end lose no frame: every sample answers as on the intact file, the one
// whose window a keyframe read after the skipped bytes opens included.
TEST(WhereTheDataEnds, BytesSkippedNearTheEndLeaveEverySampleAsOnTheIntactFile) {
  fixtures::ScratchFolder scratch{"tarnwick-data-end-gap-"};
  const std::string bytes = fixtures::readFile(recording());
  for (const std::size_t at : {49771u, 51370u, 54763u}) {
    const fs::path damaged = scratch / ("zeros at " + std::to_string(at) + ".mkv");
    fixtures::writeFile(damaged, withZerosAt(bytes, at));
    for (const int count : {7, 19, 20}) {
      for (const int threads : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "zeros at " << at << ", " << count << " samples, " << threads
                                          << " decoder threads");
        const std::vector<double> times = sampleTimes(count);
        const fixtures::ReaderAnswer intact = fixtures::sampleFramesInTurn(recording(), times, kTolerance, threads);
        ASSERT_FALSE(intact.error) << *intact.error;
        const fixtures::ReaderAnswer answer = fixtures::sampleFramesInTurn(damaged, times, kTolerance, threads);
        EXPECT_FALSE(answer.error) << *answer.error;
        EXPECT_EQ(answer.frames, intact.frames);
      }
    }
  }
}

// The same skipped bytes, and the file cut inside a packet a few packets on: the look-ahead that judges the bytes
// meets the real end. Every sample that needs a frame the cut took fails naming no later time; the rest answer as
// on the intact file.
TEST(WhereTheDataEnds, AnEndTheGapLookAheadMeetsFailsEverySamplePastTheCut) {
  fixtures::ScratchFolder scratch{"tarnwick-data-end-cut-"};
  constexpr std::size_t kZerosAt = 54763;  // in front of the cluster at 2.50 s
  const fs::path skipped = scratch / "zeros.mkv";
  fixtures::writeFile(skipped, withZerosAt(fixtures::readFile(recording()), kZerosAt));
  const std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(skipped);
  const auto torn =
      std::ranges::find_if(packets, [](const auto& packet) { return std::abs(packet.shown - 2.833) < 1e-3; });
  ASSERT_NE(torn, packets.end());
  ASSERT_GT(torn->position, static_cast<std::int64_t>(kZerosAt));
  const fs::path cut = scratch / "zeros then cut.mkv";
  const auto keep = static_cast<std::size_t>(torn->position + torn->size / 2);
  fixtures::writeFile(cut, fixtures::readFile(skipped).substr(0, keep));
  const double lost = fixtures::firstLostFrame(recording(), cut);
  for (const int count : {7, 19, 20}) {
    const std::vector<double> times = sampleTimes(count);
    const fixtures::ReaderAnswer intact = fixtures::sampleFramesInTurn(recording(), times, kTolerance, 1);
    ASSERT_FALSE(intact.error) << *intact.error;
    for (const int threads : {1, 2}) {
      // One call per sample on from the first, so each sample past the cut is seen to fail.
      for (std::size_t upTo = 1; upTo <= times.size(); ++upTo) {
        SCOPED_TRACE(::testing::Message() << count << " samples, the first " << upTo << ", " << threads
                                          << " decoder threads");
        const auto first = [&](const auto& all) {
          return std::vector(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(upTo));
        };
        const std::vector<double> asked = first(times);
        const fixtures::ReaderAnswer answer = fixtures::sampleFramesInTurn(cut, asked, kTolerance, threads);
        const bool needsLost = intact.frames[upTo - 1].time >= lost - 1e-3;
        if (!needsLost) {
          EXPECT_FALSE(answer.error) << *answer.error;
          EXPECT_EQ(answer.frames, first(intact.frames));
          continue;
        }
        ASSERT_TRUE(answer.error) << "a sample that needs the frame at " << lost << " s answered";
        const std::size_t at = answer.error->find(" ends at ");
        ASSERT_NE(at, std::string::npos) << *answer.error;
        EXPECT_LE(std::stod(answer.error->substr(at + 9)), lost + 0.005) << *answer.error;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
