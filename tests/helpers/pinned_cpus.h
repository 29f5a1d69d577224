#pragma once
// Running test code as if under `taskset`: on a thread of its own pinned to some of the CPUs this process may use,
// so that the rest of the test process keeps its mask. What the thread starts (a server, a render's threads)
// inherits the mask.
#include <cstddef>
#include <functional>
#include <vector>

namespace tarnwick::fixtures {

// The CPUs the calling thread may run on, in ascending order.
std::vector<int> allowedCpus();

// Runs `run` on a thread pinned to the first `count` CPUs of allowedCpus() (all of them when there are fewer), and
// rethrows what it throws. Returns how many CPUs the thread was pinned to; 0 when it could not be pinned, and then
// `run` did not run.
int runPinnedTo(std::size_t count, const std::function<void()>& run);

}  // namespace tarnwick::fixtures
