/*
 * Holds the current thread's progress sink and rescales reports made inside a span. reportProgress
 * hands a report to that sink; a span installs a SpanSink around the sink it found, so nested
 * spans pass a report outward through one rescaling each. Guards put back what they replaced, so
 * they must end in reverse order, on the thread that made them.
 */
#include "platform/util/progress.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

thread_local std::shared_ptr<ProgressSink> tCurrent;

// Maps reports onto a stretch of the outer sink's scale.
class SpanSink : public ProgressSink {
 public:
  SpanSink(std::shared_ptr<ProgressSink> outer, double from, double to, double total)
      : outer_(std::move(outer)), from_(from), to_(to), total_(total) {}

  void report(const ProgressReport& inner) noexcept override {
    double progress = from_;
    if (inner.total && *inner.total > 0 && std::isfinite(inner.progress)) {
      // In a stretch from 20 to 60, an inner 5 of 10 gives 40, and 12 of 10 is clamped to 60.
      const double fraction = std::clamp(inner.progress / *inner.total, 0.0, 1.0);
      progress = from_ + (to_ - from_) * fraction;
    }
    outer_->report(ProgressReport{progress, total_, inner.message});
  }

 private:
  std::shared_ptr<ProgressSink> outer_;
  double from_, to_, total_;
};

std::shared_ptr<ProgressSink> spanOf(double from, double to, double total) {
  if (!tCurrent) return nullptr;
  return std::make_shared<SpanSink>(tCurrent, from, to, total);
}

}  // namespace

std::shared_ptr<ProgressSink> currentProgressSink() { return tCurrent; }

ScopedProgressSink::ScopedProgressSink(std::shared_ptr<ProgressSink> sink) : previous_(std::move(tCurrent)) {
  tCurrent = std::move(sink);
}

ScopedProgressSink::~ScopedProgressSink() { tCurrent = std::move(previous_); }

void reportProgress(double progress, std::optional<double> total, const std::string& message) {
  if (!tCurrent) return;
  try {
    tCurrent->report(ProgressReport{progress, total, message});
  } catch (...) {
    // Progress is advisory: building the report must never fail the work.
  }
}

// spanOf runs before scope_ takes over tCurrent, so the wrapper still gets the outer sink.
ScopedProgressSpan::ScopedProgressSpan(double from, double to, double total) : scope_(spanOf(from, to, total)) {}

}  // namespace tarnwick
