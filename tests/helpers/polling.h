#pragma once
// Waiting in tests for something another process does: poll with a deadline, never a fixed sleep.
#include "platform/subprocess/pinned_process.h"

#include <sys/types.h>

#include <chrono>
#include <thread>

namespace tarnwick::testing {

// Polls `condition` every 20 ms until it holds (true) or `limit` passes (false).
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gone, or a zombie nobody has reaped yet.
inline bool processGone(pid_t pid) {
  const auto stat = subprocess::readProcessStat(pid);
  return !stat || stat->state == 'Z';
}

}  // namespace tarnwick::testing
