#pragma once
// Child processes: the one way this system starts another program.
//
// posix_spawn (fork and exec when a parent-death signal is asked for) with an argument vector (never a shell unless
// the caller names one), every descriptor of ours closed in the child, default signal dispositions and an empty
// signal mask in the child. Standard input is /dev/null unless input bytes are given. Captured output is drained
// with poll while waiting, so a child that fills a pipe never looks like a hung one. Every wait takes a
// steady_clock deadline and a stop token. A ChildProcess destroyed while its child still runs kills and reaps it:
// no child outlives its owner unnoticed.
#include "platform/util/cancellation.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::subprocess {

using Clock = std::chrono::steady_clock;

// Where the child's standard output or standard error goes.
enum class Output {
  capture,  // a pipe that wait() drains into standardOutput()/standardError()
  discard,  // /dev/null
  inherit,  // our own descriptor (the server's fd 1 already points at stderr)
};

struct SpawnOptions {
  std::string executable = {};              // run as given; a name without "/" is searched on PATH
  std::vector<std::string> arguments = {};  // argv[1...]
  std::optional<std::string> argv0 = {};    // argv[0]; absent: `executable`
  std::vector<std::pair<std::string, std::string>> environment = {};  // added to, or replacing in, ours
  std::optional<std::string> input = {};    // written to stdin, which is then closed; absent: stdin is /dev/null
  Output standardOutput = Output::capture;
  Output standardError = Output::capture;
  // Standard error shares standard output's destination (one pipe, one interleaved text in standardOutput());
  // `standardError` is then ignored.
  bool standardErrorIntoOutput = false;
  // A process group of its own, so that a signal to our group (a terminal's Ctrl-C) does not reach it.
  bool ownProcessGroup = false;
  // Sent to the child when the thread that started it ends (with the process, however it ends); a child whose
  // starter is already gone before it runs exits with status 127. The starting thread must outlive the child, as
  // a thread waiting on its ChildProcess does. Started by fork and exec, since posix_spawn cannot ask for it.
  std::optional<int> parentDeathSignal = {};
};

struct ExitStatus {
  bool signalled = false;  // ended by a signal rather than by exiting
  int code = 0;            // the exit status, or the signal number when signalled

  bool succeeded() const { return !signalled && code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// The child could not be started. what() reads "Could not start <executable>: <reason>".
class SpawnError : public std::system_error {
 public:
  SpawnError(int error, const std::string& executable);
};

enum class WaitResult { exited, deadlineReached, cancelled };

class ChildProcess {
 public:
  // Starts the child; throws SpawnError.
  explicit ChildProcess(const SpawnOptions& options);
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const;
  // Reaps the child when it has exited.
  bool isRunning();
  const std::optional<ExitStatus>& exitStatus() const;
  // Sends a signal; does nothing and returns false once the child is reaped (its pid may belong to another).
  bool sendSignal(int signal);

  // Feeds the input and drains captured output until the child has exited, the deadline passes or `stop` is
  // requested. Returns at once with `exited` when the child was already reaped. May be called again after
  // deadlineReached or cancelled.
  WaitResult wait(Clock::time_point deadline, std::stop_token stop = {});

  // SIGTERM; when the child is still there after `grace`, SIGKILL and up to `grace` more. Not cancellable.
  // True when the child has been reaped.
  bool terminate(Clock::duration grace = std::chrono::seconds(2));

  // Everything captured so far.
  std::string& standardOutput();
  std::string& standardError();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct RunResult {
  bool timedOut = false;  // the child outlived its limit and was terminated
  ExitStatus status;      // meaningful when not timed out
  std::string standardOutput;
  std::string standardError;
};

// Runs a child to its end within `timeout`. A child still running then is terminated (SIGTERM, SIGKILL 2 s later)
// and the result says timedOut. Throws SpawnError, or CancellationError once a cancelled child has been terminated.
RunResult run(const SpawnOptions& options, Clock::duration timeout, std::stop_token stop = currentStopToken());

}  // namespace tarnwick::subprocess
