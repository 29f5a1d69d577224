#pragma once
// A benchmark's child process run to its end, with its wall time, CPU time and peak RSS.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarnwick::bench {

struct ChildFigures {
  bool ok = false;
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double peakRSSMegabytes = 0;

  // CPU and peak RSS of an ended process, the children it waited for included.
  void take(const struct rusage& usage) {
    cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    peakRSSMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
};

// Runs a command to its end with its output sent to /dev/null (stderr kept when `keepStderr`).
inline ChildFigures runMeasured(const std::vector<std::string>& command, bool keepStderr = false) {
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!keepStderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ChildFigures figures;
  if (spawned != 0) return figures;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return figures;
  figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.take(usage);
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return figures;
}

}  // namespace tarnwick::bench
