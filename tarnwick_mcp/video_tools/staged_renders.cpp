/*
 * Keeps one process-wide table of the running render workers and the paths they stage, so that the
 * exit path can stop and clean up renders whose calls may not run again. StagedRender::start adds
 * an entry and the destructor drops it. removeStagedRenders marks the table as ending, then kills,
 * waits and deletes, in that order. All three hold the same mutex for their whole run, so a start
 * that comes after the removal is refused.
 */
#include "tarnwick_mcp/video_tools/staged_renders.h"

#include "platform/util/cancellation.h"
#include "platform/util/no_destructor.h"
#include "platform/util/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarnwick {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Entry {
  pid_t worker = -1;
  UniqueFd pidfd;  // reaches the worker even should its call reap it meanwhile; absent on kernels without pidfds
  std::vector<fs::path> paths;
};

struct Registry {
  std::mutex mutex;
  bool ending = false;
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, Entry> entries;
};

Registry& registry() {
  static NoDestructor<Registry> instance;
  return *instance;
}

// The pid must belong to a child not yet reaped, or the number could already name another process.
// On failure the entry has no usable pidfd and the waitid checks take over.
UniqueFd openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return UniqueFd(fd);
#else
  (void)pid;
  return {};
#endif
}

// Without a pidfd: only a child nobody has reaped yet is still ours to signal.
bool unreaped(pid_t pid) {
  // WNOWAIT leaves an exited child in place for its own call to reap. The result is 0 for a
  // running child as well as an exited one, and fails once the child has been reaped.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

bool exited(const Entry& entry) {
  if (entry.pidfd) {
    pollfd fd{entry.pidfd.get(), POLLIN, 0};
    // A pidfd turns readable when its process ends. A poll error also counts as exited, so it
    // cannot hold up the exit path.
    return ::poll(&fd, 1, 0) != 0;
  }
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(entry.worker), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  // With WNOHANG a child that is still running leaves si_pid at 0.
  return info.si_pid != 0;
}

void killWorker(const Entry& entry) {
  if (entry.worker <= 0) return;
  if (entry.pidfd) {
#ifdef SYS_pidfd_send_signal
    ::syscall(SYS_pidfd_send_signal, entry.pidfd.get(), SIGKILL, nullptr, 0);
#endif
  } else if (unreaped(entry.worker)) {
    ::kill(entry.worker, SIGKILL);
  }
}

}  // namespace

StagedRender::~StagedRender() {
  // There is no id when start was never called or threw, so nothing was recorded.
  if (!id_) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.erase(*id_);
}

void StagedRender::start(const std::function<Started()>& start) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.ending) throw CancellationError();
  // If this throws, no entry is made, and whatever the callback had set up is left to its caller's
  // own cleanup.
  Started started = start();
  Entry entry;
  entry.worker = started.worker;
  if (started.worker > 0) entry.pidfd = openPidfd(started.worker);
  entry.paths = std::move(started.paths);
  const std::uint64_t id = r.nextId++;
  r.entries.emplace(id, std::move(entry));
  id_ = id;
}

void removeStagedRenders(std::chrono::milliseconds workerGrace) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.ending = true;
  // Every worker is signalled before any is waited for, so they end side by side and share one
  // deadline: with a grace of 500 ms, a first worker that takes 300 ms leaves 200 ms for the rest.
  for (const auto& [id, entry] : r.entries) killWorker(entry);
  // A worker that is still there could stage again after the removal below.
  const auto deadline = Clock::now() + workerGrace;
  for (const auto& [id, entry] : r.entries) {
    if (entry.worker <= 0) continue;
    while (!exited(entry) && Clock::now() < deadline) {
      if (entry.pidfd) {
        // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop
        // spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{entry.pidfd.get(), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  // Runs even when the grace ran out. Errors are dropped path by path, so one that cannot be
  // removed does not keep the others.
  for (const auto& [id, entry] : r.entries) {
    for (const fs::path& path : entry.paths) {
      if (path.empty()) continue;
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  }
}

}  // namespace tarnwick
