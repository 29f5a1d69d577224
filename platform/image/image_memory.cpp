#include "platform/image/image_memory.h"

#include <malloc.h>

#include "platform/image/pixel_buffer.h"
#include "platform/util/cpu_count.h"
#include "platform/util/no_destructor.h"

namespace tarnwick::image {
namespace {

ConcurrencyGate& gate() {
  // Memory freed by stills stays with the heap for a while, so that stills in quick succession reuse pages already
  // mapped; then it goes back, unless another still came in meanwhile (whose own end asks again).
  static NoDestructor<ConcurrencyGate> instance(usableCpuCount(), [] {
    trimHeapWhenUnused([admissions = gate().admissions()] {
      return gate().holders() == 0 && gate().admissions() == admissions;
    });
  });
  return *instance;
}

}  // namespace

void keepImageMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value the C library accepts
  // Each arena keeps at most this much free memory at its top; malloc_trim cannot give back the tops of the
  // arenas other threads use, so this bounds what a burst leaves behind. One arena per core is enough for renders
  // that the gate bounds to one per core, and every further arena would keep memory of its own.
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_ARENA_MAX, usableCpuCount());
}

ConcurrencyGate& stillRenderGate() { return gate(); }

}  // namespace tarnwick::image
