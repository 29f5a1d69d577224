/*
 * Keeps one stop token per thread, which scoped guards swap in and put back, so nested guards must
 * end in reverse order on the thread that made them.
 */
#include "platform/util/cancellation.h"

#include <condition_variable>
#include <mutex>

namespace tarnwick {
namespace {
thread_local std::stop_token tCurrent;
}

std::stop_token currentStopToken() { return tCurrent; }

ScopedStopToken::ScopedStopToken(std::stop_token token) : previous_(tCurrent) { tCurrent = std::move(token); }
ScopedStopToken::~ScopedStopToken() { tCurrent = std::move(previous_); }

void throwIfCancelled() {
  if (tCurrent.stop_requested()) throw CancellationError();
}

bool sleepFor(std::chrono::nanoseconds duration, std::stop_token token) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // Nobody notifies this local condition variable: only the timeout or the token ends the wait.
  cv.wait_for(lock, token, duration, [] { return false; });
  return !token.stop_requested();
}

}  // namespace tarnwick
