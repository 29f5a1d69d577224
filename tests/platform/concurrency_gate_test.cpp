/*
 * Exercises ConcurrencyGate with real threads: how many callers it admits at once, the order it
 * admits them in, how a stop token ends a wait, and when the idle action runs. Each enter() yields
 * a Pass that occupies a place until it is released or destroyed. Tests that need a queue hold the
 * only place of a one-place gate and poll waiting() before going on, so thread start-up time
 * cannot change the outcome.
 */
#include "platform/util/concurrency_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include "helpers/polling.h"
#include "platform/util/cancellation.h"

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

TEST(ConcurrencyGate, NeverLetsMoreInThanItsCapacity) {
  std::atomic<int> idle{0};
  ConcurrencyGate gate(3, [&] { ++idle; });
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::jthread> callers;
  for (int i = 0; i < 12; ++i)
    callers.emplace_back([&] {
      // Destroyed after the body ends, so `inside` drops before the place is given back and cannot
      // count a caller that has left.
      const ConcurrencyGate::Pass pass = gate.enter(std::stop_token());
      const int now = ++inside;
      // Raises `most` to `now`; a failed exchange reloads `seen`, so the loop ends once another
      // thread has stored as much.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      // Keeps places occupied long enough for callers to overlap.
      std::this_thread::sleep_for(10ms);
      --inside;
      ++done;
    });
  // Joins every thread, so the counts below are final.
  callers.clear();
  EXPECT_EQ(done.load(), 12);
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(gate.holders(), 0);
  EXPECT_EQ(gate.waiting(), 0);
  EXPECT_GE(idle.load(), 1);
}

TEST(ConcurrencyGate, AWaiterLeavesWithCancellationWhenItsTokenStops) {
  ConcurrencyGate gate(1);
  ConcurrencyGate::Pass held = gate.enter(std::stop_token());
  std::stop_source stop;
  std::atomic<int> outcome{0};  // 1 admitted, 2 cancelled
  std::jthread waiter([&] {
    try {
      const ConcurrencyGate::Pass pass = gate.enter(stop.get_token());
      outcome = 1;
    } catch (const CancellationError&) {
      outcome = 2;
    }
  });
  // Stopping before the waiter queues would test refusal at entry instead.
  ASSERT_TRUE(tarnwick::testing::eventually([&] { return gate.waiting() == 1; }, 20s));
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(outcome.load(), 2);
  EXPECT_EQ(gate.waiting(), 0);
  EXPECT_EQ(gate.holders(), 1);  // the holder is untouched
  held.release();
  EXPECT_EQ(gate.holders(), 0);
  // The place a cancelled waiter gave up goes to the next in line.
  ConcurrencyGate::Pass again = gate.enter(std::stop_token());
  EXPECT_TRUE(again.holds());
}

TEST(ConcurrencyGate, AStoppedTokenIsRefusedWithoutWaiting) {
  ConcurrencyGate gate(2);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(gate.enter(stop.get_token()), CancellationError);
  EXPECT_EQ(gate.holders(), 0);
}

TEST(ConcurrencyGate, WaitersAreAdmittedInArrivalOrder) {
  ConcurrencyGate gate(1);
  ConcurrencyGate::Pass held = gate.enter(std::stop_token());
  std::vector<int> order;
  std::mutex mutex;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      const ConcurrencyGate::Pass pass = gate.enter(std::stop_token());
      const std::lock_guard lock(mutex);
      order.push_back(i);
    });
    // Queues each waiter before the next starts, making arrival order equal `i`.
    ASSERT_TRUE(tarnwick::testing::eventually([&] { return gate.waiting() == i + 1; }, 20s));
  }
  held.release();
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ConcurrencyGate, TheIdleActionRunsWhenTheLastHolderLeavesAndNobodyWaits) {
  int idle = 0;
  ConcurrencyGate gate(2, [&] { ++idle; });
  ConcurrencyGate::Pass a = gate.enter(std::stop_token());
  ConcurrencyGate::Pass b = gate.enter(std::stop_token());
  a.release();
  EXPECT_EQ(idle, 0);
  ConcurrencyGate::Pass moved = std::move(b);
  EXPECT_FALSE(b.holds());
  EXPECT_EQ(idle, 0);
  moved.release();
  EXPECT_EQ(idle, 1);
  moved.release();  // releasing twice leaves once
  EXPECT_EQ(idle, 1);
}

}  // namespace
