#include "platform/util/cpu_count.h"

#include "TarnwickCore/video/video_encoder_helpers.h"
#include "helpers/pinned_cpus.h"

#include <gtest/gtest.h>

#include <cstddef>

using namespace tarnwick;

namespace {

struct PinnedCounts {
  int pinnedTo = 0;  // CPUs in the mask the thread was given
  int usable = 0;
  RenderThreadCounts render;
};

// Counts on a thread pinned to the first `count` CPUs this process may use.
PinnedCounts countsPinnedTo(std::size_t count) {
  PinnedCounts counts;
  counts.pinnedTo = fixtures::runPinnedTo(count, [&] {
    counts.usable = usableCpuCount();
    counts.render = renderThreadCounts(counts.usable);
  });
  return counts;
}

}  // namespace

TEST(UsableCpuCount, CountsTheAffinityMaskNotTheMachine) {
  for (std::size_t pinned : {1u, 2u}) {
    const PinnedCounts counts = countsPinnedTo(pinned);
    ASSERT_GT(counts.pinnedTo, 0) << "could not pin a thread to " << pinned << " CPUs";
    EXPECT_EQ(counts.usable, counts.pinnedTo) << pinned;
  }
  // One CPU gets the fewest threads of each pool.
  const RenderThreadCounts single = countsPinnedTo(1).render;
  EXPECT_EQ(single.decoder, 1);
  EXPECT_EQ(single.encoder, 2);
}
