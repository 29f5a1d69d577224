/*
 * Starts a program, feeds its standard input, collects its output and reaps it. The ChildProcess
 * constructor builds pipes, arguments and environment, then starts the child through posix_spawn
 * or, for a parent-death signal, through forkAndExec with a ForkPlan that carries the same
 * choices. What lives on after the start sits in State: wait() polls its descriptors and calls
 * feed, drain and reap, while isRunning and sendSignal call reap before they answer or act. run()
 * joins start, wait and termination into one call.
 */
#include "platform/subprocess/child_process.h"

#include "platform/util/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>

extern char** environ;

namespace tarnwick::subprocess {
namespace {

using namespace std::chrono_literals;

// A descriptor numbered 3 or above, so that dup2 onto 0..2 in the child never meets itself and keeps CLOEXEC.
UniqueFd aboveStandardStreams(UniqueFd fd) {
  if (fd.get() >= 3) return fd;
  // Takes the lowest free number from 3 up. If our own stdin is closed, pipe2 may hand out 0,
  // which is moved to 3 or higher here.
  const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw std::system_error(errno, std::generic_category(), "fcntl");
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read, write;
};

Pipe makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  // Both raw descriptors get an owner before aboveStandardStreams can throw, so a failure on one
  // end does not leak the other.
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  Pipe p;
  p.read = aboveStandardStreams(std::move(readEnd));
  p.write = aboveStandardStreams(std::move(writeEnd));
  return p;
}

// Used on our pipe ends only. Each end of a pipe has its own status flags, so the child's end
// stays blocking as programs expect.
void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Our environment with `overrides` added or replacing entries of the same name.
std::vector<std::string> buildEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    // An entry without '=' gives npos, and the whole entry then counts as its name.
    const std::string_view name = entry.substr(0, eq);
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const auto& o) { return o.first == name; });
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// The result points into the strings' own buffers and ends with the null that exec requires. The
// vector passed in must stay alive and unchanged until the child has been started.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Ties the file actions to a scope, so they are destroyed also when check() throws halfway through
// the constructor.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// The posix_spawn family returns its error number instead of setting errno, so rc goes straight
// into the exception.
void check(int rc, const std::string& executable) {
  if (rc != 0) throw SpawnError(rc, executable);
}

// An exit with status 3 becomes {false, 3}; a death by SIGKILL becomes {true, 9}.
ExitStatus statusFromWait(int status) {
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WEXITSTATUS(status)};
}

// write() that turns a reader's disappearance into EPIPE without raising SIGPIPE in a process that does not ignore
// it (the tests, a worker child).
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeSet, pending, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  // A SIGPIPE that was already pending belongs to someone else and must survive this call, so its
  // presence is noted before ours can be added.
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = ::write(fd, data, size);
  const int error = errno;
  // The failed write left a SIGPIPE pending on this thread. It is taken off with a zero timeout
  // before the old mask returns; otherwise it would be delivered at that moment.
  if (n < 0 && error == EPIPE && !wasPending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The calls since the write may have changed errno, and feed() decides by it.
  errno = error;
  return n;
}

// Wakes a poll() when the stop token is triggered.
struct WakeWriter {
  int fd;
  void operator()() const noexcept {
    // An eventfd takes writes of exactly eight bytes, which are added to its counter and make it
    // readable.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  }
};

// Gives a descriptor that poll() reports as readable when the process exits, or -1 where the
// kernel or the headers lack the call; wait() then falls back to looking at intervals.
int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// What posix_spawn's file actions and attributes say, for the fork path.
struct ForkPlan {
  int input = -1;  // dup2'd onto 0; -1: /dev/null
  int output = -1;  // the capture pipe's writing end, when captured
  int error = -1;
  Output standardOutput = Output::capture;
  Output standardError = Output::capture;
  bool errorIntoOutput = false;
  bool ownProcessGroup = false;
  int deathSignal = 0;
  // Our pid, taken before the fork, for the child to compare with getppid().
  pid_t parent = 0;
};

// The child between fork and exec: only async-signal-safe calls. A failure is reported as an errno on `report`.
[[noreturn]] void execForkedChild(const ForkPlan& plan, const char* exe, bool searchPath, char* const argv[],
                                  char* const envp[], int report) {
  // The errno fits in one small pipe write, so the parent reads it whole or not at all. _exit
  // skips the exit handlers and the stdio buffers copied from the parent.
  auto fail = [report](int error) {
    [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
    _exit(127);
  };
  // exec resets handlers by itself but keeps ignored signals ignored, so each disposition is set
  // back explicitly.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &defaults, nullptr);
  if (plan.ownProcessGroup && ::setpgid(0, 0) != 0) fail(errno);
  // The death signal is armed first and the parent checked after. In the other order, a parent
  // dying between the two steps would go unnoticed.
  if (::prctl(PR_SET_PDEATHSIG, plan.deathSignal) != 0) fail(errno);
  if (::getppid() != plan.parent) _exit(127);  // the starter went before the death signal was armed

  auto onto = [&](int fd, int target) {
    // With equal numbers there is nothing to move, and dup2 would change nothing.
    if (fd != target && ::dup2(fd, target) < 0) fail(errno);
  };
  auto nullOnto = [&](int target, int flags) {
    // Opened without O_CLOEXEC because the descriptor may land directly on the target, when that
    // number was free, and must then survive exec.
    const int fd = ::open("/dev/null", flags);
    if (fd < 0) fail(errno);
    onto(fd, target);
    if (fd != target) ::close(fd);
  };
  // Output::inherit matches neither line, which leaves the target as it came from the parent.
  auto route = [&](Output how, int pipeEnd, int target) {
    if (how == Output::capture) onto(pipeEnd, target);
    if (how == Output::discard) nullOnto(target, O_WRONLY);
  };
  if (plan.input >= 0)
    onto(plan.input, STDIN_FILENO);
  else
    nullOnto(STDIN_FILENO, O_RDONLY);
  // Standard output is settled before standard error, since errorIntoOutput copies whatever
  // descriptor 1 refers to at that point.
  route(plan.standardOutput, plan.output, STDOUT_FILENO);
  if (plan.errorIntoOutput)
    onto(STDOUT_FILENO, STDERR_FILENO);
  else
    route(plan.standardError, plan.error, STDERR_FILENO);
  // Every descriptor but the report, which exec closes.
  if (report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);

  // Signals have been blocked since before the fork. They are let in only now, when the
  // dispositions are the defaults, and the mask must be emptied because exec passes it on.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (searchPath)
    ::execvpe(exe, argv, envp);
  else
    ::execve(exe, argv, envp);
  // Reached only when exec failed, as a successful exec does not return.
  fail(errno);
  _exit(127);
}

// fork and exec with the plan; returns the child's pid or throws SpawnError (also when exec failed).
pid_t forkAndExec(ForkPlan plan, const std::string& exe, char* const argv[], char* const envp[]) {
  // Both ends are close-on-exec, so a successful exec closes the child's end and the read below
  // sees end of file. A failure arrives as an errno instead.
  Pipe report = makePipe();
  plan.parent = ::getpid();
  const bool searchPath = exe.find('/') == std::string::npos;
  // Nothing of ours may run in the child before its dispositions are the defaults.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) execForkedChild(plan, exe.c_str(), searchPath, argv, envp, report.write.get());
  // Copied at once, before another call can overwrite errno.
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) throw SpawnError(forkError, exe);
  // Our copy of the writing end has to go first; while it is open, the read below would never
  // reach end of file after a successful exec.
  report.write.reset();
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(report.read.get(), &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof childError)) {
    // The child that reported a failure is exiting and no ChildProcess will own it, so it is
    // reaped here to leave no zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw SpawnError(childError, exe);
  }
  return pid;
}

}  // namespace

SpawnError::SpawnError(int error, const std::string& executable)
    : std::system_error(error, std::generic_category(), "Could not start " + executable) {}

// The pid is ours to signal only while exitStatus is empty. Each descriptor is reset when its part
// is over, and wait() leaves empty ones out of its poll set.
struct ChildProcess::State {
  pid_t pid = -1;
  UniqueFd pidfd;   // readable once the child has exited; absent on kernels without pidfd_open
  UniqueFd input;   // our end of the child's stdin, while input remains
  UniqueFd output;  // our ends of the captured pipes, until end of file
  UniqueFd error;
  std::string pendingInput;
  size_t inputOffset = 0;
  std::string standardOutput;
  std::string standardError;
  std::optional<ExitStatus> exitStatus;

  // Returns true once the child is gone and stores its status a single time; later calls answer
  // from exitStatus without touching a pid that may have been reused. With block false it returns
  // false at once while the child runs.
  bool reap(bool block) {
    if (exitStatus) return true;
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      exitStatus = statusFromWait(status);
      pidfd.reset();
      return true;
    }
    if (r < 0 && errno == ECHILD) {  // reaped elsewhere (SIGCHLD ignored): gone, status unknown
      exitStatus = ExitStatus{false, -1};
      pidfd.reset();
      return true;
    }
    return false;
  }

  // Reads what is there now; closes the descriptor at end of file.
  static void drain(UniqueFd& fd, std::string& into) {
    char buffer[65536];
    // Reads until the pipe is empty (EAGAIN), at end of file, or broken. This relies on the
    // descriptor being non-blocking; a blocking one would hold up wait() past its deadline.
    while (fd) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        fd.reset();
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
      } else {
        fd.reset();
      }
    }
  }

  // Writes as much as the pipe accepts and returns on EAGAIN, keeping inputOffset for the next
  // POLLOUT. When all is written, or the reader is gone, it closes the pipe, which is how the
  // child sees the end of its input.
  void feed() {
    while (input && inputOffset < pendingInput.size()) {
      const size_t chunk = std::min<size_t>(pendingInput.size() - inputOffset, 65536);
      ssize_t n = writeWithoutSigpipe(input.get(), pendingInput.data() + inputOffset, chunk);
      if (n > 0) {
        inputOffset += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        break;  // the child stopped reading; what it does next shows in its exit status
      }
    }
    input.reset();
    pendingInput.clear();
  }
};

ChildProcess::ChildProcess(const SpawnOptions& options) : state_(std::make_unique<State>()) {
  FileActions files;
  SpawnAttributes attributes;
  const std::string& exe = options.executable;

  // The child's ends stay in these locals and go with them when the constructor is left. If our
  // copy of a writing end stayed open, drain() would never see end of file.
  Pipe inputPipe, outputPipe, errorPipe;
  if (options.input) {
    inputPipe = makePipe();
    check(posix_spawn_file_actions_adddup2(&files.actions, inputPipe.read.get(), STDIN_FILENO), exe);
  } else {
    check(posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0), exe);
  }
  // File actions run in the child in the order they are added here. A pipe is made only for
  // capture; for the other choices it stays empty and no reading end is taken over below.
  auto route = [&](Output how, int target, Pipe& pipe) {
    switch (how) {
      case Output::capture:
        pipe = makePipe();
        check(posix_spawn_file_actions_adddup2(&files.actions, pipe.write.get(), target), exe);
        break;
      case Output::discard:
        check(posix_spawn_file_actions_addopen(&files.actions, target, "/dev/null", O_WRONLY, 0), exe);
        break;
      case Output::inherit: break;
    }
  };
  // Comes before standard error, because standardErrorIntoOutput duplicates descriptor 1 as it
  // stands at that step.
  route(options.standardOutput, STDOUT_FILENO, outputPipe);
  if (options.standardErrorIntoOutput)
    check(posix_spawn_file_actions_adddup2(&files.actions, STDOUT_FILENO, STDERR_FILENO), exe);
  else
    route(options.standardError, STDERR_FILENO, errorPipe);
  // Descriptors that some library opened without CLOEXEC must not leak into the child either.
  check(posix_spawn_file_actions_addclosefrom_np(&files.actions, 3), exe);

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  check(posix_spawnattr_setsigdefault(&attributes.attributes, &all), exe);
  check(posix_spawnattr_setsigmask(&attributes.attributes, &none), exe);
  // The signal set and mask stored above take effect only when their flags are set, and the same
  // holds for the process group.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.ownProcessGroup) {
    // Group 0 means a new group whose id is the child's own pid.
    check(posix_spawnattr_setpgroup(&attributes.attributes, 0), exe);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  check(posix_spawnattr_setflags(&attributes.attributes, flags), exe);

  // With executable "sort", no argv0 and arguments {"-r"}, the child receives {"sort", "-r"}.
  std::vector<std::string> argv{options.argv0.value_or(exe)};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> envp = buildEnvironment(options.environment);
  // Taken only after argv and envp are complete, since adding a string could move the buffers
  // these point to.
  auto argvPointers = pointers(argv);
  auto envpPointers = pointers(envp);

  pid_t pid = -1;
  if (options.parentDeathSignal) {
    // The file actions and attributes prepared above do not apply on this path, so each choice is
    // repeated in the plan. A new option has to be added to both.
    ForkPlan plan;
    plan.input = options.input ? inputPipe.read.get() : -1;
    plan.output = outputPipe.write.get();
    plan.error = errorPipe.write.get();
    plan.standardOutput = options.standardOutput;
    plan.standardError = options.standardError;
    plan.errorIntoOutput = options.standardErrorIntoOutput;
    plan.ownProcessGroup = options.ownProcessGroup;
    plan.deathSignal = *options.parentDeathSignal;
    pid = forkAndExec(plan, exe, argvPointers.data(), envpPointers.data());
  } else {
    const bool searchPath = exe.find('/') == std::string::npos;
    const int rc = searchPath ? posix_spawnp(&pid, exe.c_str(), &files.actions, &attributes.attributes,
                                             argvPointers.data(), envpPointers.data())
                              : posix_spawn(&pid, exe.c_str(), &files.actions, &attributes.attributes,
                                            argvPointers.data(), envpPointers.data());
    if (rc != 0) throw SpawnError(rc, exe);
  }

  state_->pid = pid;
  state_->pidfd = UniqueFd(pidfdOpen(pid));
  if (options.input) {
    state_->input = std::move(inputPipe.write);
    setNonBlocking(state_->input.get());
    state_->pendingInput = *options.input;
    // Empty input still means a pipe, closed right away so that the child reads end of file
    // instead of waiting.
    if (state_->pendingInput.empty()) state_->input.reset();
  }
  if (outputPipe.read) {
    state_->output = std::move(outputPipe.read);
    setNonBlocking(state_->output.get());
  }
  if (errorPipe.read) {
    state_->error = std::move(errorPipe.read);
    setNonBlocking(state_->error.get());
  }
}

// The moved-from object has no state_: it may be destroyed or assigned to, but its other methods
// would dereference null.
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far moves into `old`, whose destructor kills and reaps it at the end of
    // this block, after the new one has taken its place.
    ChildProcess old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

// Acts only when the child has not been reaped. It closes our pipe ends, sends SIGKILL and checks
// every 5 ms for up to 2 s, so destruction can block for that long.
ChildProcess::~ChildProcess() {
  if (!state_ || state_->exitStatus || state_->pid <= 0) return;
  state_->input.reset();
  state_->output.reset();
  state_->error.reset();
  ::kill(state_->pid, SIGKILL);
  const auto deadline = Clock::now() + 2s;
  while (!state_->reap(false)) {
    if (Clock::now() >= deadline) {
      // Stuck in the kernel; reap it whenever it goes so that no zombie stays behind.
      std::thread([pid = state_->pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

pid_t ChildProcess::pid() const { return state_->pid; }

// Not a pure query: it may reap the child and fill exitStatus. It does not read the pipes, so a
// later wait() is still needed to collect the remaining output.
bool ChildProcess::isRunning() { return !state_->reap(false); }

const std::optional<ExitStatus>& ChildProcess::exitStatus() const { return state_->exitStatus; }

// Until it is reaped, an exited child keeps its pid as a zombie, so checking through reap() first
// keeps the signal from reaching a stranger with the same number.
bool ChildProcess::sendSignal(int signal) {
  if (state_->reap(false)) return false;
  return ::kill(state_->pid, signal) == 0;
}

std::string& ChildProcess::standardOutput() { return state_->standardOutput; }
std::string& ChildProcess::standardError() { return state_->standardError; }

WaitResult ChildProcess::wait(Clock::time_point deadline, std::stop_token stop) {
  State& s = *state_;
  // Declared before onStop so that it is destroyed after it: the callback is unregistered, or has
  // finished, before the descriptor it writes to is closed.
  UniqueFd wake;
  std::optional<std::stop_callback<WakeWriter>> onStop;
  if (stop.stop_possible()) {
    wake = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake) onStop.emplace(stop, WakeWriter{wake.get()});
  }

  for (;;) {
    // An exit is looked for before the stop token and the deadline, so a child that has already
    // ended is reported as exited even if either has also come due.
    if (s.reap(false)) {
      // Everything the child wrote is in the pipes now; a grandchild that still holds them is not waited for.
      State::drain(s.output, s.standardOutput);
      State::drain(s.error, s.standardError);
      s.output.reset();
      s.error.reset();
      s.input.reset();
      return WaitResult::exited;
    }
    if (stop.stop_requested()) return WaitResult::cancelled;
    const auto now = Clock::now();
    if (now >= deadline) return WaitResult::deadlineReached;

    pollfd fds[5];
    nfds_t count = 0;
    auto add = [&](const UniqueFd& fd, short events) {
      if (fd) fds[count++] = pollfd{fd.get(), events, 0};
    };
    add(s.input, POLLOUT);
    add(s.output, POLLIN);
    add(s.error, POLLIN);
    add(s.pidfd, POLLIN);
    add(wake, POLLIN);

    // Rounded up, so that 0.4 ms left becomes a 1 ms poll and not a run of zero-timeout polls
    // until the deadline.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // Without a pidfd (or a wake descriptor) exits and stops are noticed by looking again every 50 ms.
    if (!s.pidfd || (stop.stop_possible() && !wake)) remaining = std::min(remaining, std::chrono::milliseconds(50));
    // poll takes an int; a longer wait is cut to INT_MAX milliseconds and the loop simply goes
    // round again.
    const int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(remaining.count(), INT_MAX));
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::this_thread::sleep_for(10ms);
      continue;
    }
    // Events on the pidfd and the wake descriptor match no branch; their use is to end the poll,
    // after which the top of the loop checks for exit and stop. Each descriptor is tested again
    // before comparing because an earlier entry may have closed it.
    for (nfds_t i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      if (s.input && fds[i].fd == s.input.get()) {
        // On the writing end of a pipe this means that nobody is left to read, so the rest of the
        // input is dropped.
        if (fds[i].revents & (POLLERR | POLLHUP)) {
          s.input.reset();
        } else {
          s.feed();
        }
      } else if (s.output && fds[i].fd == s.output.get()) {
        State::drain(s.output, s.standardOutput);
      } else if (s.error && fds[i].fd == s.error.get()) {
        State::drain(s.error, s.standardError);
      }
    }
  }
}

// Waits through wait(), which goes on draining the pipes, so a child writing its last output is
// not stuck on a full one. Each signal gets its own grace: with 2 s, up to about 4 s in all.
bool ChildProcess::terminate(Clock::duration grace) {
  if (!sendSignal(SIGTERM)) return true;
  if (wait(Clock::now() + grace) == WaitResult::exited) return true;
  sendSignal(SIGKILL);
  return wait(Clock::now() + grace) == WaitResult::exited;
}

RunResult run(const SpawnOptions& options, Clock::duration timeout, std::stop_token stop) {
  ChildProcess child(options);
  const auto now = Clock::now();
  // Adding a huge timeout such as Clock::duration::max() to now would overflow, so anything that
  // reaches past the clock's range becomes its largest time point, in effect no limit.
  const auto deadline = timeout >= Clock::time_point::max() - now ? Clock::time_point::max() : now + timeout;
  switch (child.wait(deadline, stop)) {
    case WaitResult::exited: break;
    case WaitResult::deadlineReached: {
      child.terminate();
      RunResult result;
      result.timedOut = true;
      // Absent when the child could not be reaped even after SIGKILL; dereferencing it unchecked
      // would be undefined.
      if (child.exitStatus()) result.status = *child.exitStatus();
      result.standardOutput = std::move(child.standardOutput());
      result.standardError = std::move(child.standardError());
      return result;
    }
    case WaitResult::cancelled:
      child.terminate();
      throw CancellationError();
  }
  // wait() returned exited, which implies that reap() has set exitStatus.
  return {false, *child.exitStatus(), std::move(child.standardOutput()), std::move(child.standardError())};
}

}  // namespace tarnwick::subprocess
