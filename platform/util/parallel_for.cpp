/*
 * Splits a loop into chunks that the caller and a process-wide pool of detached threads claim from
 * a shared atomic counter. The caller queues a job, wakes helpers, works as slot 0 and then sleeps
 * until the finished count equals the chunk count. Small, capped or nested loops skip the pool and
 * run the body inline. Thread-local values hold each thread's cap and whether it is inside a body.
 */
#include "platform/util/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/util/cpu_count.h"
#include "platform/util/no_destructor.h"

namespace tarnwick::parallel {
namespace {

int defaultThreadCount() {
  int cores = usableCpuCount();
  // The usual knob for OpenMP programs keeps working here.
  if (const char* text = std::getenv("OMP_NUM_THREADS")) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text without a leading number, zero and negatives are ignored; "4,2" counts as 4, and larger
    // values stop at 256.
    if (end != text && value > 0) cores = static_cast<int>(std::min(value, 256L));
  }
  return cores;
}

int processThreadCount() {
  // Fixed at first use, so later changes to the variable or the affinity mask have no effect.
  static const int count = defaultThreadCount();
  return count;
}

thread_local int localLimit = 0;    // 0: no cap of this thread's own
thread_local bool insideBody = false;

struct Job {
  // Points at the caller's body. A helper arriving late finds no chunk and never follows the
  // pointer, which may be dangling by then.
  const ChunkBody* body = nullptr;
  int count = 0, grain = 1, chunks = 0, limit = 1;
  std::atomic<int> next{0};
  std::atomic<int> finished{0};
  std::atomic<int> slots{1};  // slot 0 is the caller's
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::exception_ptr error;

  bool open() const { return next.load(std::memory_order_relaxed) < chunks; }

  // Takes chunks until none are left. After a failure the remaining chunks are only counted.
  void work(int slot) {
    const bool outer = insideBody;
    insideBody = true;
    for (int c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      if (!failed.load(std::memory_order_relaxed)) {
        try {
          const int first = c * grain;
          (*body)(first, std::min(count, first + grain), slot);
        } catch (...) {
          const std::lock_guard lock(errorMutex);
          if (!error) error = std::current_exception();
          failed.store(true, std::memory_order_relaxed);
        }
      }
      // Skipped chunks count too, or the caller would wait forever after a failure. The release
      // half publishes the body's writes and the stored error to the caller's acquiring load.
      if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) finished.notify_all();
    }
    insideBody = outer;
  }
};

class Pool {
 public:
  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) std::thread([this] { serve(); }).detach();
    size_ = threads;
  }

  int size() const { return size_; }

  void run(const std::shared_ptr<Job>& job) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(job);
    }
    // The caller takes one place and one chunk itself, so both counts are reduced by one.
    const int helpers = std::min({job->limit - 1, job->chunks - 1, size_});
    if (helpers >= size_) {
      wake_.notify_all();
    } else {
      for (int i = 0; i < helpers; ++i) wake_.notify_one();
    }
    job->work(0);
    // Helpers may still be inside a body after the caller runs out of chunks to claim.
    for (int done; (done = job->finished.load(std::memory_order_acquire)) < job->chunks;) job->finished.wait(done);
    const std::lock_guard lock(mutex_);
    std::erase(jobs_, job);
  }

 private:
  void serve() {
    for (;;) {
      std::shared_ptr<Job> job;
      int slot = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] {
          for (const auto& candidate : jobs_) {
            if (!candidate->open()) continue;
            // Slot numbers are handed out once per job: with a limit of 4, helpers get 1, 2 and 3,
            // and one that draws 4 looks at the next job.
            const int s = candidate->slots.fetch_add(1, std::memory_order_relaxed);
            if (s < candidate->limit) {
              job = candidate, slot = s;
              return true;
            }
          }
          return false;
        });
      }
      job->work(slot);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  int size_ = 0;
};

Pool& pool() {
  // Never destroyed, because the detached threads keep using its mutex and queue until the process
  // ends.
  static NoDestructor<Pool> instance(processThreadCount() - 1);
  return *instance;
}

}  // namespace

int threadLimit() {
  const int all = processThreadCount();
  return localLimit > 0 ? std::min(localLimit, all) : all;
}

void forChunks(int count, int grain, const ChunkBody& body) {
  if (count <= 0) return;
  const int limit = insideBody ? 1 : threadLimit();
  // Aims at about eight chunks per thread: 100 items on 4 threads give a grain of 3 and 34 chunks,
  // the last holding one item.
  if (grain <= 0) grain = std::max(1, count / (limit * 8));
  const int chunks = (count + grain - 1) / grain;
  if (limit == 1 || chunks == 1) {
    const bool outer = insideBody;
    // Set here as well, so loops nested in an inline body also stay on this thread.
    insideBody = true;
    try {
      body(0, count, 0);
    } catch (...) {
      insideBody = outer;
      throw;
    }
    insideBody = outer;
    return;
  }
  auto job = std::make_shared<Job>();
  job->body = &body;
  job->count = count, job->grain = grain, job->chunks = chunks, job->limit = std::min(limit, chunks);
  pool().run(job);
  if (job->error) std::rethrow_exception(job->error);
}

// Zero would mean no cap, so smaller values become 1.
ScopedThreadLimit::ScopedThreadLimit(int threads) : previous_(localLimit) { localLimit = std::max(1, threads); }

ScopedThreadLimit::~ScopedThreadLimit() { localLimit = previous_; }

}  // namespace tarnwick::parallel
