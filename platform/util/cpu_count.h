#pragma once
// How many CPUs this process may run on. Pools sized by the machine's cores alone start threads that only wait
// for a core when the process is pinned to a few (taskset, a container's cpuset); the affinity mask counts them.

namespace tarnwick {

// The CPUs in the calling thread's affinity mask, else the machine's count when the mask cannot be read; at least 1.
int usableCpuCount();

}  // namespace tarnwick
