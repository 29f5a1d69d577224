#include "platform/image/image_memory.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/util/no_destructor.h"

namespace tarnwick::image {
namespace {

using Clock = std::chrono::steady_clock;

// Freed memory stays with the heap this long after the last render, so that stills in quick succession reuse
// pages already mapped; then it goes back to the system.
constexpr auto kTrimDelay = std::chrono::milliseconds(800);

int coreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

ConcurrencyGate& gate();

// One thread, started on first use, that trims the heap once the gate has stayed idle for the delay.
class DelayedTrim {
 public:
  void schedule(std::uint64_t admissions) {
    {
      const std::lock_guard lock(mutex_);
      due_ = Clock::now() + kTrimDelay;
      admissions_ = admissions;
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    changed_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return due_.has_value(); });
      if (Clock::now() < *due_) {
        changed_.wait_until(lock, *due_);
        continue;
      }
      const std::uint64_t scheduledAt = admissions_;
      due_.reset();
      lock.unlock();
      // Skipped when a render came in meanwhile: its own end schedules the next trim.
      if (gate().holders() == 0 && gate().admissions() == scheduledAt) malloc_trim(0);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> due_;
  std::uint64_t admissions_ = 0;
  bool started_ = false;
};

DelayedTrim& trimmer() {
  static NoDestructor<DelayedTrim> instance;
  return *instance;
}

ConcurrencyGate& gate() {
  static NoDestructor<ConcurrencyGate> instance(coreCount(), [] { trimmer().schedule(gate().admissions()); });
  return *instance;
}

}  // namespace

void keepImageMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value the C library accepts
  // Each arena keeps at most this much free memory at its top; malloc_trim cannot give back the tops of the
  // arenas other threads use, so this bounds what a burst leaves behind. One arena per core is enough for renders
  // that the gate bounds to one per core, and every further arena would keep memory of its own.
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_ARENA_MAX, coreCount());
}

ConcurrencyGate& stillRenderGate() { return gate(); }

}  // namespace tarnwick::image
