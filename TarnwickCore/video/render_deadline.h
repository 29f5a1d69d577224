#pragma once
// The deadline of a styled video render, and the race of a slow step against it.
//
// The deadline bounds a stall, not the whole render: it is set `window` ahead when the render starts (so loading
// the source's metadata must finish within it) and moved `window` ahead again by restart() each time the render
// makes progress (the metadata loaded, a frame completed, the reader decoding towards the next frame it hands on). A
// long source therefore renders as long as it keeps moving; a hung decoder or encoder still fails within one window.
//
// check(phase) is a checkpoint: at or after the deadline instant it throws renderTimedOut carrying the phase text.
// run(phase, operation) runs the operation on a thread of its own and returns its result, rethrows its error,
// throws renderTimedOut the moment the deadline passes, or CancellationError the moment the calling call is
// cancelled, whichever comes first. A losing operation is asked to stop through its current stop token and
// abandoned, never awaited: it owns everything it touches (its closure is moved into the thread), and its late
// outcome is dropped. The clock keeps counting while the machine sleeps.
#include "TarnwickCore/video/video_failure.h"
#include "platform/util/boot_clock.h"
#include "platform/util/cancellation.h"
#include "platform/util/progress.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnwick {

// Shared by the waiting render and the operation thread; decided once, by the first outcome.
template <class T>
class VideoDeadlineRace {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  // Only the first resolution counts; the operation is asked to stop either way.
  void resolve(Value value) { settle(std::move(value), nullptr); }
  void resolve(std::exception_ptr error) { settle(std::nullopt, std::move(error)); }
  void cancel() { resolve(std::make_exception_ptr(CancellationError())); }

  std::stop_token operationToken() const { return operationStop_.get_token(); }

  // Waits until the race is decided, the deadline instant passes (then resolves with renderTimedOut and the
  // phase) or `callerToken` is stopped (then resolves with a cancellation). Returns the value or throws.
  Value await(BootClock::time_point deadline, const std::string& phase, std::stop_token callerToken) {
    std::unique_lock lock(mutex_);
    while (!resolved_) {
      const auto remaining = deadline - BootClock::now();
      if (remaining <= BootClock::duration::zero()) {
        lock.unlock();
        resolve(std::make_exception_ptr(VideoStylerFailure(VideoStylerFailure::Kind::renderTimedOut, phase)));
        lock.lock();
        break;
      }
      if (callerToken.stop_requested()) {
        lock.unlock();
        cancel();
        lock.lock();
        break;
      }
      // The condition variable counts on a clock that stops in suspend; short slices let the boot clock decide.
      const auto slice = std::min<BootClock::duration>(remaining, std::chrono::milliseconds(250));
      cv_.wait_for(lock, callerToken, slice, [this] { return resolved_; });
    }
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  void settle(std::optional<Value> value, std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (resolved_) return;
      resolved_ = true;
      value_ = std::move(value);
      error_ = std::move(error);
    }
    operationStop_.request_stop();
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool resolved_ = false;          // set once, never cleared
  std::optional<Value> value_;     // the winning value, when the operation won
  std::exception_ptr error_;       // the winning error otherwise
  std::stop_source operationStop_;  // asks a losing operation to stop
};

class VideoRenderDeadline {
 public:
  // The deadline `timeout` from now, and the window of every restart; a negative timeout counts as zero.
  static VideoRenderDeadline startingNow(std::chrono::nanoseconds timeout) {
    const auto window = std::max(timeout, std::chrono::nanoseconds::zero());
    return VideoRenderDeadline(BootClock::now() + window, window);
  }
  explicit VideoRenderDeadline(BootClock::time_point instant, std::chrono::nanoseconds window = {})
      : instant(instant), window(window) {}

  // Progress was made: the next stall is measured from now.
  void restart() { instant = BootClock::now() + window; }

  // Throws renderTimedOut with the phase text once the instant is reached (strict: at the instant is late).
  void check(const std::string& phase) const {
    if (BootClock::now() < instant) return;
    throw VideoStylerFailure(VideoStylerFailure::Kind::renderTimedOut, phase);
  }

  // Races `operation` (a callable taking no arguments) against the deadline and the current call's cancellation.
  // The operation runs on its own thread with a stop token of its own installed as its current token, and the
  // caller's progress sink as its current one.
  template <class Operation>
  std::invoke_result_t<Operation> run(const std::string& phase, Operation operation) const {
    using T = std::invoke_result_t<Operation>;
    throwIfCancelled();
    check(phase);
    auto race = std::make_shared<VideoDeadlineRace<T>>();
    std::thread([race, operation = std::move(operation), progress = currentProgressSink()]() mutable {
      ScopedStopToken token(race->operationToken());
      ScopedProgressSink progressScope(std::move(progress));
      try {
        if constexpr (std::is_void_v<T>) {
          operation();
          race->resolve(std::monostate{});
        } else {
          race->resolve(operation());
        }
      } catch (...) {
        race->resolve(std::current_exception());
      }
    }).detach();
    if constexpr (std::is_void_v<T>) {
      race->await(instant, phase, currentStopToken());
    } else {
      return race->await(instant, phase, currentStopToken());
    }
  }

  BootClock::time_point instant;  // after this moment the render counts as timed out
  std::chrono::nanoseconds window;  // how long the render may go without progress
};

}  // namespace tarnwick
