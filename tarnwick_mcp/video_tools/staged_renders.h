#pragma once
// The renders in flight in this process: each one's worker and what it stages (the staging file and committed
// marker beside the destination, the worker's private temporary folder). A call removes its own once its worker
// is reaped, but a server that ends does not wait for that: on a busy machine a stopped call may not run again
// before the process exits. The exit path calls removeStagedRenders, which kills the workers still there and
// removes what they staged.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

class StagedRender {
 public:
  struct Started {
    pid_t worker = -1;                         // a child of this process, not yet reaped
    std::vector<std::filesystem::path> paths;  // removed whole; empty ones are skipped
  };

  StagedRender() = default;
  // Forgets the render: by then the call has reaped its worker and removed what it staged.
  ~StagedRender();
  StagedRender(const StagedRender&) = delete;
  StagedRender& operator=(const StagedRender&) = delete;

  // Runs `start`, which makes what the render stages and starts its worker, and records what it returns, all under
  // the registry's lock: an ending process either finds all of it or stops it from being made. Throws
  // CancellationError without running `start` once removeStagedRenders has run, else what `start` throws. Once.
  void start(const std::function<Started()>& start);

 private:
  std::optional<std::uint64_t> id_;
};

// For the exit path, from any thread: kills every registered worker with SIGKILL, waits up to `workerGrace` for
// them to be gone, and removes what the renders staged. Renders not yet started are refused from then on.
void removeStagedRenders(std::chrono::milliseconds workerGrace);

}  // namespace tarnwick
