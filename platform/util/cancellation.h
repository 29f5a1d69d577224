#pragma once
// Cooperative cancellation of a tool call.
//
// Every tool call runs on its own thread with a std::stop_token; the server installs it as the thread's current
// token so that deep layers (waits, frame loops, child processes) can check it without threading it through every
// signature. Code that starts threads of its own passes currentStopToken() on explicitly.
#include <chrono>
#include <stdexcept>
#include <stop_token>

namespace tarnwick {

// Thrown when the call's task was cancelled; never turned into an envelope.
class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

// The stop token of the call running on this thread (a token that never stops outside a call).
std::stop_token currentStopToken();

// Installs a token as this thread's current one for the lifetime of the guard.
class ScopedStopToken {
 public:
  explicit ScopedStopToken(std::stop_token token);
  ~ScopedStopToken();
  ScopedStopToken(const ScopedStopToken&) = delete;
  ScopedStopToken& operator=(const ScopedStopToken&) = delete;

 private:
  std::stop_token previous_;
};

// Throws CancellationError when the current call was cancelled.
void throwIfCancelled();

// Sleeps up to `duration`; returns false (early) when the token is stopped.
bool sleepFor(std::chrono::nanoseconds duration, std::stop_token token = currentStopToken());

}  // namespace tarnwick
