#include "TarnwickCore/video/render_heartbeat.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tarnwick;
using Report = RenderProgressPacer::Report;

namespace {

struct Reports {
  std::vector<std::int64_t> progress;    // frames with an "encoding_progress" event
  std::vector<std::int64_t> heartbeats;  // frames with a heartbeat instead
};

// `total` frames, frame n completing at n * `step` after the start.
Reports paced(RenderProgressPacer& pacer, std::int64_t total, std::chrono::nanoseconds step) {
  const auto start = std::chrono::steady_clock::time_point{};
  Reports reports;
  for (std::int64_t done = 1; done <= total; ++done) {
    switch (pacer.afterFrame(done, total, start + step * done)) {
      case Report::encodingProgress: reports.progress.push_back(done); break;
      case Report::heartbeat: reports.heartbeats.push_back(done); break;
      case Report::none: break;
    }
  }
  return reports;
}

}  // namespace

TEST(RenderProgressPacer, HeartbeatFillsLongGapsBetweenQuarters) {
  // 40 frames, one every 100 ms, a heartbeat of 350 ms: the quarters are the only progress events, and between them
  // the first frame at least 350 ms after the last event or heartbeat beats.
  RenderProgressPacer pacer(std::chrono::milliseconds(350));
  const Reports reports = paced(pacer, 40, std::chrono::milliseconds(100));
  EXPECT_EQ(reports.progress, (std::vector<std::int64_t>{1, 10, 20, 30, 40}));
  EXPECT_EQ(reports.heartbeats, (std::vector<std::int64_t>{5, 9, 14, 18, 24, 28, 34, 38}));
}

TEST(RenderProgressPacer, FastFramesGetOnlyTheQuarters) {
  RenderProgressPacer pacer;
  const Reports reports = paced(pacer, 75, std::chrono::microseconds(1));
  EXPECT_EQ(reports.progress, (std::vector<std::int64_t>{1, 18, 36, 54, 72, 75}));
  EXPECT_TRUE(reports.heartbeats.empty());
}

TEST(RenderProgressPacer, AReadingBeatsAtOnceThenOncePerInterval) {
  // The reader decodes towards the first frame: the first word at once, then one per interval; the first frame's
  // progress event still comes, and a reading right after it waits its interval.
  using std::chrono::milliseconds;
  RenderProgressPacer pacer(milliseconds(500));
  const auto start = std::chrono::steady_clock::time_point{};
  EXPECT_EQ(pacer.whileReading(start), Report::heartbeat);
  EXPECT_EQ(pacer.whileReading(start + milliseconds(499)), Report::none);
  EXPECT_EQ(pacer.whileReading(start + milliseconds(500)), Report::heartbeat);
  EXPECT_EQ(pacer.afterFrame(1, 75, start + milliseconds(600)), Report::encodingProgress);
  EXPECT_EQ(pacer.whileReading(start + milliseconds(1000)), Report::none);
  EXPECT_EQ(pacer.whileReading(start + milliseconds(1100)), Report::heartbeat);
  EXPECT_EQ(pacer.afterFrame(2, 75, start + milliseconds(1200)), Report::none);
}
