/*
 * Runs a callable on a short-lived thread confined to the lowest-numbered allowed CPUs. The caller
 * joins that thread before reading the locals shared with it, so they need no lock.
 */
#include "helpers/pinned_cpus.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>

namespace tarnwick::fixtures {

std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

int runPinnedTo(std::size_t count, const std::function<void()>& run) {
  int pinned = 0;
  std::exception_ptr failure;
  std::thread([&] {
    const std::vector<int> cpus = allowedCpus();
    cpu_set_t set;
    CPU_ZERO(&set);
    // With CPUs 2, 3, 6 and 7 allowed and a count of 2, the mask gets 2 and 3.
    for (std::size_t i = 0; i < std::min(count, cpus.size()); ++i) CPU_SET(cpus[i], &set);
    if (CPU_COUNT(&set) == 0 || sched_setaffinity(0, sizeof(set), &set) != 0) return;
    pinned = CPU_COUNT(&set);
    try {
      run();
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is carried across
      // the join and rethrown there.
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
  return pinned;
}

}  // namespace tarnwick::fixtures
