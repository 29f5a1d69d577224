/*
 * Checks how progress reports travel from reportProgress to the sink installed on the calling
 * thread, and how spans rescale them on the way. A scoped sink receives reports until its scope
 * ends; spans opened inside it nest, each mapping its steps onto a stretch of the one around it.
 * Without a sink, reports vanish quietly.
 */
#include "platform/util/progress.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

class RecordingSink : public ProgressSink {
 public:
  void report(const ProgressReport& report) noexcept override {
    std::lock_guard lock(mutex);
    reports.push_back(report);
  }
  std::mutex mutex;
  std::vector<ProgressReport> reports;
};

TEST(Progress, ReportsReachOnlyTheSinkOfTheirThread) {
  reportProgress(1, 2, "nobody listens");  // outside a call: nothing, no failure
  auto sink = std::make_shared<RecordingSink>();
  {
    const ScopedProgressSink scope(sink);
    EXPECT_EQ(currentProgressSink(), sink);
    reportProgress(1, 4, "one");
    // Joining at once fixes the order: had this report reached the sink, it would sit between the
    // other two and the count would be 3.
    std::thread([] { reportProgress(2, 4, "another thread"); }).join();
    reportProgress(3, std::nullopt, "three");
  }
  EXPECT_EQ(currentProgressSink(), nullptr);
  reportProgress(4, 4, "after the scope");
  ASSERT_EQ(sink->reports.size(), 2u);
  EXPECT_EQ(sink->reports[0].progress, 1);
  EXPECT_EQ(sink->reports[0].total, 4);
  EXPECT_EQ(sink->reports[0].message, "one");
  EXPECT_EQ(sink->reports[1].total, std::nullopt);
}

TEST(Progress, SpansMapInnerStepsOntoTheirStretchAndNest) {
  auto sink = std::make_shared<RecordingSink>();
  const ScopedProgressSink scope(sink);
  {
    // The stretch runs from 6 to 7 of 7, so 30 of 300 becomes 6 + 0.1 = 6.1.
    const ScopedProgressSpan outer(6, 7, 7);
    reportProgress(30, 300, "frames");  // a tenth of the stretch
    reportProgress(1, std::nullopt, "no total");  // stays at the start
    reportProgress(400, 300, "past the end");     // clamped
    {
      // Half of the outer stretch is 6 to 6.5, so 1 of 2 inside it lands on 6.25.
      const ScopedProgressSpan inner(0, 1, 2);  // the first half of the outer stretch
      reportProgress(1, 2, "half of the first half");
    }
  }
  reportProgress(7, 7, "back outside");
  struct Expected {
    double progress;
    double total;
  };
  // The last entry is reported after both spans have closed and so arrives unscaled.
  const Expected expected[] = {{6.1, 7}, {6, 7}, {7, 7}, {6.25, 7}, {7, 7}};
  ASSERT_EQ(sink->reports.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_NEAR(sink->reports[i].progress, expected[i].progress, 1e-9) << i;
    EXPECT_EQ(sink->reports[i].total, expected[i].total) << i;
  }
  EXPECT_EQ(sink->reports[0].message, "frames");
}

TEST(Progress, ASpanWithoutASinkStaysSilent) {
  const ScopedProgressSpan span(0, 1, 2);
  EXPECT_EQ(currentProgressSink(), nullptr);
  reportProgress(1, 2, "nobody");
}

}  // namespace
}  // namespace tarnwick
