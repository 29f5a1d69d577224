/*
 * Drives the parallel loops with bodies that count their own runs, and checks the counts once the
 * loop call has returned. Bodies that may run on several threads record into atomics, and the
 * expectations on those come after the loop. A ScopedThreadLimit sets the thread count for the
 * thread that creates it until its scope ends, so it has to be in place before the loop starts.
 */
#include "platform/util/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tarnwick;

namespace {

struct LoopCase {
  int count, grain, threads;
};

class ParallelForCases : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ParallelForCases, EveryItemRunsExactlyOnceAndSlotsAreNeverShared) {
  const LoopCase c = GetParam();
  const parallel::ScopedThreadLimit limit(c.threads);
  std::vector<std::atomic<int>> runs(static_cast<std::size_t>(std::max(c.count, 0)));
  // Sized after the limit is set, because slots index this vector and must stay below
  // threadLimit().
  std::vector<std::atomic<int>> inUse(static_cast<std::size_t>(parallel::threadLimit()));
  std::atomic<bool> sharedSlot{false}, slotOutOfRange{false};
  parallel::forChunks(c.count, c.grain, [&](int first, int last, int slot) {
    if (slot < 0 || slot >= static_cast<int>(inUse.size())) {
      slotOutOfRange = true;
      return;
    }
    // fetch_add returns the value before the addition, so anything but 0 means another chunk is
    // inside the same slot right now.
    if (inUse[static_cast<std::size_t>(slot)].fetch_add(1) != 0) sharedSlot = true;
    for (int i = first; i < last; ++i) runs[static_cast<std::size_t>(i)].fetch_add(1);
    // Yielding while the slot is still marked gives other threads a chance to overlap with it.
    std::this_thread::yield();
    inUse[static_cast<std::size_t>(slot)].fetch_sub(1);
  });
  EXPECT_FALSE(slotOutOfRange);
  EXPECT_FALSE(sharedSlot);
  for (int i = 0; i < c.count; ++i) EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << "item " << i;
}

// The edges include a loop without items, a single thread, and a grain of 100 over only 5 items.
INSTANTIATE_TEST_SUITE_P(Loops, ParallelForCases,
                         ::testing::Values(LoopCase{0, 0, 8}, LoopCase{1, 0, 8}, LoopCase{7, 1, 8},
                                           LoopCase{1000, 0, 8}, LoopCase{1000, 3, 8}, LoopCase{1000, 0, 1},
                                           LoopCase{1000, 0, 2}, LoopCase{5, 100, 8}, LoopCase{100000, 0, 64}));

TEST(ParallelFor, OneThreadRunsEverythingOnTheCaller) {
  const parallel::ScopedThreadLimit limit(1);
  EXPECT_EQ(parallel::threadLimit(), 1);
  std::set<std::thread::id> threads;
  parallel::forChunks(500, 1, [&](int, int, int slot) {
    EXPECT_EQ(slot, 0);
    threads.insert(std::this_thread::get_id());  // no lock: a second thread here would be the fault itself
  });
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ParallelFor, ALoopInsideALoopRunsOnTheThreadThatStartedIt) {
  std::atomic<bool> crossed{false};
  std::atomic<int> inner{0};
  parallel::forEach(64, 1, [&](int) {
    const auto outer = std::this_thread::get_id();
    parallel::forChunks(100, 1, [&](int first, int last, int slot) {
      if (std::this_thread::get_id() != outer || slot != 0) crossed = true;
      // Adding chunk lengths makes the total independent of how the range is split: 64 outer items
      // times 100 is 6400.
      inner += last - first;
    });
  });
  EXPECT_FALSE(crossed);
  EXPECT_EQ(inner.load(), 6400);
}

TEST(ParallelFor, TheFirstFailureReachesTheCallerAfterTheLoopEnds) {
  std::atomic<int> running{0};
  std::atomic<bool> stillRunningAfterwards{false};
  try {
    parallel::forEach(2000, 1, [&](int i) {
      ++running;
      if (i == 700) {
        // The throw skips the decrement at the end of the body, so this item takes itself off the
        // count first.
        --running;
        throw std::runtime_error("item 700");
      }
      std::this_thread::yield();
      --running;
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "item 700");
    stillRunningAfterwards = running.load() != 0;
  }
  EXPECT_FALSE(stillRunningAfterwards);
  // The pool still serves loops afterwards.
  std::atomic<int> sum{0};
  parallel::forEach(100, 1, [&](int i) { sum += i; });
  EXPECT_EQ(sum.load(), 4950);
}

TEST(ParallelFor, LoopsFromManyThreadsAtOnceAllComplete) {
  std::vector<std::jthread> callers;
  std::atomic<long> total{0};
  for (int t = 0; t < 12; ++t)
    callers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) parallel::forEach(300, 0, [&](int i) { total += i; });
    });
  // Destroying a jthread joins it, so every addition is done before the total is read.
  callers.clear();
  EXPECT_EQ(total.load(), 12L * 20 * (299 * 300 / 2));
}

TEST(ParallelFor, TheLimitIsScopedToTheThread) {
  const int all = parallel::threadLimit();
  {
    const parallel::ScopedThreadLimit limit(1);
    EXPECT_EQ(parallel::threadLimit(), 1);
    int seen = 0;
    // Joined before `seen` is read, so a plain int is enough.
    std::jthread([&] { seen = parallel::threadLimit(); }).join();
    EXPECT_EQ(seen, all);
  }
  EXPECT_EQ(parallel::threadLimit(), all);
}

}  // namespace
