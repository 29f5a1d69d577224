#include "platform/image/image_memory.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/util/no_destructor.h"

namespace tarnwick::image {
namespace {

int coreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

void keepImageMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value the C library accepts
  mallopt(M_TRIM_THRESHOLD, 192 << 20);
}

ConcurrencyGate& stillRenderGate() {
  static NoDestructor<ConcurrencyGate> gate(coreCount(), [] { malloc_trim(0); });
  return *gate;
}

}  // namespace tarnwick::image
