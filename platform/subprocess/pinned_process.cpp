/*
 * Holds on to a process that this program need not have started, and signals it without hitting
 * another that later got the same pid. pinChildOf checks the parent and remembers the start time
 * from /proc, which together with the pid identifies the process; the constructor adds a pidfd
 * where the kernel offers one. sendSignal goes through isAlive, which compares the start time
 * again.
 */
#include "platform/subprocess/pinned_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace tarnwick::subprocess {
namespace {

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// 0 when delivered, else the errno.
int signalThrough(int pidfd, pid_t pid, int signal) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0 ? 0 : errno;
#endif
  (void)pidfd;
  // Without a pidfd the number is all there is, so callers check the start time first.
  return ::kill(pid, signal) == 0 ? 0 : errno;
}

}  // namespace

std::optional<ProcessStat> readProcessStat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  // The command name sits in parentheses and may itself hold blanks and parentheses: fields resume after the last.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // For "42 (a) b) S 7 ..." the rest starts at "S", giving state S and parent 7.
  std::istringstream fields(line.substr(close + 1));
  ProcessStat stat;
  std::string skipped;
  fields >> stat.state >> stat.parent;
  for (int field = 5; field < 22 && fields; ++field) fields >> skipped;  // fields 5..21
  fields >> stat.startTime;
  // A line that is too short or malformed leaves the stream failed, so no half-filled result gets
  // out.
  if (!fields) return std::nullopt;
  return stat;
}

std::optional<PinnedProcess> PinnedProcess::pinChildOf(pid_t pid, pid_t parent) {
  // Pids up to 1 are refused: to kill(), 0 and negative numbers mean whole groups, and 1 is init.
  if (pid <= 1 || pid == ::getpid()) return std::nullopt;
  const auto stat = readProcessStat(pid);
  if (!stat || stat->parent != parent) return std::nullopt;
  PinnedProcess pinned(pid, stat->startTime);
  // The pidfd must name the process just checked, not one that took its number in between.
  const auto again = readProcessStat(pid);
  if (!again || again->startTime != stat->startTime || again->parent != parent) return std::nullopt;
  return pinned;
}

PinnedProcess::PinnedProcess(pid_t pid, std::uint64_t startTime)
    : pid_(pid), startTime_(startTime), pidfd_(pid > 1 ? openPidfd(pid) : -1) {}

PinnedProcess::~PinnedProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

// The source keeps -1, so just one object closes the pidfd.
PinnedProcess::PinnedProcess(PinnedProcess&& other) noexcept
    : pid_(other.pid_), startTime_(other.startTime_), pidfd_(std::exchange(other.pidfd_, -1)) {}

PinnedProcess& PinnedProcess::operator=(PinnedProcess&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = other.pid_;
    startTime_ = other.startTime_;
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

bool PinnedProcess::isAlive() const {
  if (pid_ <= 1) return false;
  const auto stat = readProcessStat(pid_);
  // A zombie still has its /proc entry but counts as dead here.
  if (stat && (stat->startTime != startTime_ || stat->state == 'Z')) return false;
  // Without a pidfd the number alone is trusted only while /proc shows the same process.
  if (pidfd_ < 0 && !stat) return false;
  // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but may
  // not be signalled by us.
  const int error = signalThrough(pidfd_, pid_, 0);
  return error == 0 || error == EPERM;
}

bool PinnedProcess::sendSignal(int signal) const {
  if (!isAlive()) return false;
  return signalThrough(pidfd_, pid_, signal) == 0;
}

}  // namespace tarnwick::subprocess
