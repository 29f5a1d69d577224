#pragma once
// Other work holding the cores, for benchmarks that measure how we fare beside it: processes that spin until they
// are killed, with the load average read out so that a run can say what the machine was doing.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/util/cpu_count.h"

extern char** environ;

namespace tarnwick::bench {

class CpuSpinners {
 public:
  explicit CpuSpinners(int count) {
    char shell[] = "/bin/sh", flag[] = "-c", loop[] = "while :; do :; done";
    char* argv[] = {shell, flag, loop, nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = 0;
      if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
    }
  }
  ~CpuSpinners() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  CpuSpinners(const CpuSpinners&) = delete;
  CpuSpinners& operator=(const CpuSpinners&) = delete;

  int count() const { return static_cast<int>(pids_.size()); }

 private:
  std::vector<pid_t> pids_;
};

inline int coreCount() { return usableCpuCount(); }

// The one-minute load average.
inline double loadAverage() {
  double load = 0;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  return load;
}

}  // namespace tarnwick::bench
