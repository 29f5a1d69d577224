#include "platform/util/cpu_count.h"

#include "TarnwickCore/video/video_encoder_helpers.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace tarnwick;

namespace {

// The CPUs the calling thread may run on, in ascending order.
std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

struct PinnedCounts {
  int pinnedTo = 0;  // CPUs in the mask the thread was given
  int usable = 0;
  RenderThreadCounts render;
};

// Counts on a thread of its own pinned to the first `count` CPUs this process may use, so that the rest of the
// test process keeps its mask.
PinnedCounts countsPinnedTo(std::size_t count) {
  PinnedCounts counts;
  std::thread([&] {
    const std::vector<int> cpus = allowedCpus();
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t i = 0; i < std::min(count, cpus.size()); ++i) CPU_SET(cpus[i], &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) return;
    counts.pinnedTo = CPU_COUNT(&set);
    counts.usable = usableCpuCount();
    counts.render = renderThreadCounts(counts.usable);
  }).join();
  return counts;
}

}  // namespace

TEST(UsableCpuCount, CountsTheAffinityMaskNotTheMachine) {
  EXPECT_EQ(usableCpuCount(), static_cast<int>(allowedCpus().size()));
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
