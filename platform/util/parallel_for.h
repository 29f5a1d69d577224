#pragma once
// Loops split across the cores, made to stay fast when other processes hold them.
//
// The calling thread always works on its own loop; pool threads join in as the scheduler lets them and take
// chunks one at a time. A pool thread that never gets a core takes nothing and holds up nobody, and idle pool
// threads sleep instead of spinning. The pool has one thread fewer than the cores this process may run on (or
// than OMP_NUM_THREADS, when set). A loop started inside another loop's body runs on the thread that started it.
//
// Which thread runs which chunk varies from run to run; bodies must give the same result whatever the split.
#include <functional>

namespace tarnwick::parallel {

// body(first, last, slot) handles the items [first, last). `slot` is below threadLimit() and no two threads
// working on the same loop at once share one, so that a caller can keep scratch space per slot.
using ChunkBody = std::function<void(int first, int last, int slot)>;

// Runs `body` over [0, count) in chunks of about `grain` items (0 picks a size that balances well). Returns when
// every item is done; the first exception a body throws is rethrown here once the chunks already started have ended.
void forChunks(int count, int grain, const ChunkBody& body);

// The same, one item at a time.
template <class Item>
void forEach(int count, int grain, Item&& item) {
  forChunks(count, grain, [&item](int first, int last, int) {
    for (int i = first; i < last; ++i) item(i);
  });
}

// How many threads (the caller included) a loop started on this thread may use.
int threadLimit();

// Caps threadLimit() for loops started on this thread while it lives (tests and benchmarks compare thread counts).
class ScopedThreadLimit {
 public:
  explicit ScopedThreadLimit(int threads);
  ~ScopedThreadLimit();
  ScopedThreadLimit(const ScopedThreadLimit&) = delete;
  ScopedThreadLimit& operator=(const ScopedThreadLimit&) = delete;

 private:
  int previous_;
};

}  // namespace tarnwick::parallel
