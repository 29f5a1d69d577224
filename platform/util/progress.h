#pragma once
// Progress of a long tool call.
//
// The server hands a call whose request asked for progress a sink and installs it as the thread's current one,
// beside the call's stop token (platform/util/cancellation.h). Deep layers report through reportProgress without
// knowing whether anyone listens: outside such a call it does nothing. Code that starts threads of its own passes
// currentProgressSink() on explicitly, like the stop token. The sink decides what reaches the client (it drops
// values that do not increase and paces what it sends).
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

struct ProgressReport {
  double progress = 0;
  std::optional<double> total;  // absent when unknown
  std::string message;          // short, for a person watching
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Callable from any thread; never throws.
  virtual void report(const ProgressReport& report) noexcept = 0;
};

// The sink of the call running on this thread; null when nobody listens.
std::shared_ptr<ProgressSink> currentProgressSink();

// Installs a sink (null: none) as this thread's current one for the lifetime of the guard.
class ScopedProgressSink {
 public:
  explicit ScopedProgressSink(std::shared_ptr<ProgressSink> sink);
  ~ScopedProgressSink();
  ScopedProgressSink(const ScopedProgressSink&) = delete;
  ScopedProgressSink& operator=(const ScopedProgressSink&) = delete;

 private:
  std::shared_ptr<ProgressSink> previous_;
};

// Tells the current sink, if any. Never throws.
void reportProgress(double progress, std::optional<double> total, const std::string& message);

// Inside its scope, reports count as the stretch [from, to] of an outer task of `total` steps: an inner `progress`
// of `innerTotal` becomes from + (to - from) * progress / innerTotal (clamped to the stretch); an inner report
// without a total stays at `from`. Does nothing when no sink is current. Spans nest.
class ScopedProgressSpan {
 public:
  ScopedProgressSpan(double from, double to, double total);
  ScopedProgressSpan(const ScopedProgressSpan&) = delete;
  ScopedProgressSpan& operator=(const ScopedProgressSpan&) = delete;

 private:
  ScopedProgressSink scope_;
};

}  // namespace tarnwick
