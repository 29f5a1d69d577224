#pragma once
// A process that is not our child, named by a number another program wrote down.
//
// A bare number can be reused by a stranger once its process is gone, and "-1" or "0" would reach whole groups
// of processes. A pinned process is held by a pidfd taken while /proc still showed the expected parent, and by its
// start time (field 22 of /proc/<pid>/stat); every liveness test and signal goes through the pidfd, and a start
// time that no longer matches means the process is gone.
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace tarnwick::subprocess {

// The fields of /proc/<pid>/stat this system reads.
struct ProcessStat {
  char state = '?';  // R, S, D, Z, ...
  pid_t parent = 0;
  std::uint64_t startTime = 0;  // clock ticks after boot
};
std::optional<ProcessStat> readProcessStat(pid_t pid);

class PinnedProcess {
 public:
  // Pins `pid` when it is above 1, not this process, and /proc names `parent` as its parent; nothing otherwise.
  static std::optional<PinnedProcess> pinChildOf(pid_t pid, pid_t parent);

  // Holds `pid` as the process that started at `startTime`; a pidfd is opened when the kernel has them.
  PinnedProcess(pid_t pid, std::uint64_t startTime);
  ~PinnedProcess();
  PinnedProcess(PinnedProcess&& other) noexcept;
  PinnedProcess& operator=(PinnedProcess&& other) noexcept;
  PinnedProcess(const PinnedProcess&) = delete;
  PinnedProcess& operator=(const PinnedProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::uint64_t startTime() const { return startTime_; }

  // Alive when it has not exited (a zombie has) and still has its start time; a signal refused with EPERM
  // counts as alive, since the process is there.
  bool isAlive() const;
  // Sends the signal only while alive; true when it was delivered.
  bool sendSignal(int signal) const;

 private:
  pid_t pid_;
  std::uint64_t startTime_;
  int pidfd_ = -1;
};

}  // namespace tarnwick::subprocess
