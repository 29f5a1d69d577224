/*
 * Counts the CPUs in the affinity mask; hardware_concurrency may return 0 for unknown, hence the
 * minimum of 1.
 */
#include "platform/util/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tarnwick {

int usableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace tarnwick
