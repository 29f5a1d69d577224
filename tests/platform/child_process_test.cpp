/*
 * Runs real programs through the child process code and checks their output, exit status, signals
 * and inherited state, partly by reading /proc. Most cases use run, which takes a child from start
 * to result in one call; the others hold a ChildProcess and drive wait, terminate and sendSignal
 * themselves. A wait that ends by deadline or cancellation leaves the child running, so ending it
 * is a separate step, left to terminate or the destructor. Tests that change this process's signal
 * state put it back before they check results.
 */
#include "platform/subprocess/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <thread>

namespace tarnwick::subprocess {
namespace {

using namespace std::chrono_literals;

SpawnOptions command(std::string executable, std::vector<std::string> arguments = {}) {
  SpawnOptions options;
  options.executable = std::move(executable);
  options.arguments = std::move(arguments);
  return options;
}

SpawnOptions shell(const std::string& script) { return command("/bin/sh", {"-c", script}); }

// One signal mask of /proc/<pid>/status ("SigIgn", "SigBlk"), without signals 32 and 33: the C library keeps
// those for itself and its posix_spawn leaves them ignored in the child.
std::uint64_t statusMask(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      // Signal n is bit n - 1 in these masks, so signals 32 and 33 are bits 31 and 32.
      const std::uint64_t reserved = (1ull << 31) | (1ull << 32);
      return std::stoull(line.substr(field.size() + 1), nullptr, 16) & ~reserved;
    }
  }
  // A field that is not found gives all ones, so an empty or failed read cannot pass for the zero
  // mask the tests expect.
  return ~0ull;
}

TEST(ChildProcess, CapturesBothStreamsAndTheExitStatus) {
  const RunResult result = run(shell("printf out; printf err >&2; exit 3"), 10s);
  EXPECT_FALSE(result.timedOut);
  // The first member tells death by a signal from a normal exit, the second holds the signal
  // number or exit code: {false, 3} here, {true, SIGTERM} for a child stopped at its limit.
  EXPECT_EQ(result.status, (ExitStatus{false, 3}));
  EXPECT_EQ(result.standardOutput, "out");
  EXPECT_EQ(result.standardError, "err");
}

TEST(ChildProcess, StandardInputIsDevNullUnlessFed) {
  EXPECT_EQ(run(command("/bin/readlink", {"/proc/self/fd/0"}), 10s).standardOutput, "/dev/null\n");

  SpawnOptions fed = command("/bin/cat");
  fed.input = std::string(300 * 1024, 'a') + "end";  // larger than a pipe: written while output is drained
  const RunResult result = run(fed, 10s);
  EXPECT_TRUE(result.status.succeeded());
  EXPECT_EQ(result.standardOutput, *fed.input);

  SpawnOptions empty = command("/bin/cat");
  // cat stops only at end of input, so that end has to reach it even when there is nothing to
  // write.
  empty.input = "";
  EXPECT_EQ(run(empty, 10s).standardOutput, "");
}

TEST(ChildProcess, DrainsAMebibyteOnEachStreamWithoutDeadlock) {
  // The child fills one stream after the other. A parent that read standard output to its end
  // first would hang, with the child blocked on a full standard error pipe.
  const RunResult result = run(shell("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; echo done"), 30s);
  EXPECT_TRUE(result.status.succeeded());
  // The extra 5 bytes are "done" and its newline.
  EXPECT_EQ(result.standardOutput.size(), 1048576u + 5u);
  EXPECT_EQ(result.standardError.size(), 1048576u);
}

TEST(ChildProcess, AChildThatStopsReadingItsInputDoesNotHurtTheParent) {
  SpawnOptions options = command("/bin/true");
  // true exits without reading, so writing 4 MiB runs into a broken pipe; an unhandled SIGPIPE
  // would end the test process itself.
  options.input = std::string(4 * 1024 * 1024, 'x');
  const RunResult result = run(options, 10s);
  EXPECT_TRUE(result.status.succeeded());
}

TEST(ChildProcess, OutputCanBeDiscardedOrInherited) {
  SpawnOptions options = shell("echo out; echo err >&2");
  options.standardOutput = Output::discard;
  options.standardError = Output::discard;
  const RunResult result = run(options, 10s);
  EXPECT_TRUE(result.status.succeeded());
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");
}

TEST(ChildProcess, EnvironmentEntriesAreAddedOrReplaced) {
  SpawnOptions options = shell("printf '%s|%s' \"$TARNWICK_CHILD_TEST\" \"$HOME\"");
  // HOME is normally set already and shows replacement; the other entry shows addition, with its
  // space kept.
  options.environment = {{"TARNWICK_CHILD_TEST", "a b"}, {"HOME", "/nowhere"}};
  EXPECT_EQ(run(options, 10s).standardOutput, "a b|/nowhere");
}

TEST(ChildProcess, AChildOutlivingItsLimitIsTerminated) {
  // A passed limit is reported in the result, while a cancelled run throws.
  const RunResult result = run(command("/bin/sleep", {"30"}), 100ms);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.status, (ExitStatus{true, SIGTERM}));
}

TEST(ChildProcess, AChildIgnoringSIGTERMIsKilled) {
  // The script prints "ready" only once the trap is set, and exec keeps SIGTERM ignored in sleep,
  // since ignored signals stay ignored across exec.
  ChildProcess child(shell("trap '' TERM; echo ready; exec sleep 30"));
  // Terminating before "ready" appears could catch the shell without its trap, and SIGTERM would
  // then end it.
  while (child.standardOutput().find("ready") == std::string::npos) {
    ASSERT_EQ(child.wait(Clock::now() + 20ms), WaitResult::deadlineReached);
  }
  // SIGTERM gets two seconds to work, then SIGKILL follows, which cannot be ignored; the status
  // below shows which one ended the child.
  EXPECT_TRUE(child.terminate(2s));
  ASSERT_TRUE(child.exitStatus());
  EXPECT_EQ(*child.exitStatus(), (ExitStatus{true, SIGKILL}));
}

TEST(ChildProcess, TheChildStartsWithDefaultSignalsAndAnEmptyMaskAndNoInheritedDescriptors) {
  // Conditions a server thread may be in: a signal ignored, another blocked, a descriptor without CLOEXEC.
  struct sigaction ignore {}, previous {};
  // An ignored signal, a blocked mask and a descriptor without O_CLOEXEC all survive exec, so each
  // would reach the child unless the start clears it.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &previous);
  sigset_t blocked, oldMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
  const int leaked = ::open("/dev/null", O_RDONLY);

  const RunResult status = run(command("/bin/cat", {"/proc/self/status"}), 10s);
  const RunResult fds = run(shell("ls /proc/$$/fd"), 10s);

  ::close(leaked);
  // Restored ahead of the expectations, so later tests in this process begin with the old signal
  // state whatever the outcome.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(statusMask(status.standardOutput, "SigIgn"), 0u);
  EXPECT_EQ(statusMask(status.standardOutput, "SigBlk"), 0u);
  EXPECT_EQ(fds.standardOutput, "0\n1\n2\n");
}

TEST(ChildProcess, CancellationTerminatesTheChild) {
  std::stop_source stop;
  ChildProcess child(command("/bin/sleep", {"30"}));
  // The stop comes about 50 ms into a wait of 30 s, so the result shows that a waiting call
  // notices it.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_EQ(child.wait(Clock::now() + 30s, stop.get_token()), WaitResult::cancelled);
  // Cancelling ends the wait alone; the child runs on until terminate.
  EXPECT_TRUE(child.isRunning());
  EXPECT_TRUE(child.terminate());

  std::stop_source stopped;
  // With a token stopped beforehand, run throws and returns no result.
  stopped.request_stop();
  EXPECT_THROW(run(command("/bin/sleep", {"30"}), 30s, stopped.get_token()), CancellationError);
}

TEST(ChildProcess, AMissingProgramIsAStartFailure) {
  try {
    run(command("/nonexistent/tarnwick-program"), 1s);
    FAIL() << "expected a start failure";
  } catch (const SpawnError& e) {
    // The failed exec surfaces as an exception carrying errno, not as an exit status of some
    // child.
    EXPECT_EQ(e.code().value(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("Could not start /nonexistent/tarnwick-program"), std::string::npos);
  }
}

TEST(ChildProcess, DestroyingARunningChildKillsAndReapsIt) {
  pid_t pid;
  {
    ChildProcess child(command("/bin/sleep", {"30"}));
    pid = child.pid();
  }
  // Signal 0 only probes the pid. A killed child that was not reaped would remain as a zombie and
  // the call would return 0, so ESRCH shows that it was reaped.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, SignalsAreNotSentOnceTheChildIsReaped) {
  ChildProcess child(command("/bin/true"));
  EXPECT_EQ(child.wait(Clock::now() + 10s), WaitResult::exited);
  // A reaped pid may be reused by another process, so no signal goes out; terminate still reports
  // true, as the child has already ended.
  EXPECT_FALSE(child.sendSignal(SIGTERM));
  EXPECT_TRUE(child.terminate());
}

// The fork path taken for a parent-death signal sets the child up as posix_spawn does.
TEST(ChildProcess, AChildWithAParentDeathSignalIsSetUpTheSameWay) {
  auto dying = [](SpawnOptions options) {
    // The signal fires when the starting thread ends; that thread outlives these runs, so only the
    // way the child is set up changes.
    options.parentDeathSignal = SIGTERM;
    return options;
  };
  const RunResult streams = run(dying(shell("printf out; printf err >&2; exit 3")), 10s);
  EXPECT_EQ(streams.status, (ExitStatus{false, 3}));
  EXPECT_EQ(streams.standardOutput, "out");
  EXPECT_EQ(streams.standardError, "err");

  SpawnOptions fed = dying(command("/bin/cat"));
  fed.input = std::string(300 * 1024, 'a');
  EXPECT_EQ(run(fed, 10s).standardOutput, *fed.input);
  EXPECT_EQ(run(dying(command("/bin/readlink", {"/proc/self/fd/0"})), 10s).standardOutput, "/dev/null\n");

  SpawnOptions merged = dying(shell("printf a; printf b >&2"));
  // With both streams merged, the output keeps the order of writing, "ab".
  merged.standardErrorIntoOutput = true;
  EXPECT_EQ(run(merged, 10s).standardOutput, "ab");
  SpawnOptions discarded = dying(shell("printf a; printf b >&2"));
  discarded.standardOutput = Output::discard;
  const RunResult quiet = run(discarded, 10s);
  EXPECT_EQ(quiet.standardOutput, "");
  EXPECT_EQ(quiet.standardError, "b");

  // Field 5 of /proc/<pid>/stat is the process group, which equals the pid for a group leader.
  SpawnOptions grouped = dying(shell("cut -d' ' -f5 /proc/$$/stat; echo $$"));
  grouped.ownProcessGroup = true;
  std::istringstream ids(run(grouped, 10s).standardOutput);
  std::string group, self;
  ids >> group >> self;
  EXPECT_EQ(group, self);

  // A forked child starts with this thread's mask and ignored signals, so this path has to clear
  // them itself before exec.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &previous);
  sigset_t blocked, oldMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
  const int leaked = ::open("/dev/null", O_RDONLY);
  const RunResult status = run(dying(command("/bin/cat", {"/proc/self/status"})), 10s);
  const RunResult fds = run(dying(shell("ls /proc/$$/fd")), 10s);
  ::close(leaked);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(statusMask(status.standardOutput, "SigIgn"), 0u);
  EXPECT_EQ(statusMask(status.standardOutput, "SigBlk"), 0u);
  EXPECT_EQ(fds.standardOutput, "0\n1\n2\n");

  try {
    // Here exec fails after the fork, inside the child, so its errno has to travel back to the
    // parent to become the same SpawnError.
    run(dying(command("/nonexistent/tarnwick-program")), 1s);
    FAIL() << "expected a start failure";
  } catch (const SpawnError& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  EXPECT_EQ(run(dying(command("true")), 10s).status, (ExitStatus{false, 0}));  // found on PATH
}

TEST(ChildProcess, AParentDeathSignalArrivesWhenTheStartingThreadEnds) {
  // Declared outside the thread that fills it, so the object, whose destructor kills a running
  // child, outlives that thread.
  std::optional<ChildProcess> child;
  SpawnOptions options = command("/bin/sleep", {"30"});
  options.parentDeathSignal = SIGTERM;
  // Linux ties the parent-death signal to the thread that forked, not to the whole process, so
  // SIGTERM arrives once this thread ends although the test goes on.
  std::thread([&] { child.emplace(options); }).join();
  // 20 s is shorter than the 30 s sleep, so an exit within it cannot be sleep finishing by itself.
  EXPECT_EQ(child->wait(Clock::now() + 20s), WaitResult::exited);
  ASSERT_TRUE(child->exitStatus());
  EXPECT_EQ(*child->exitStatus(), (ExitStatus{true, SIGTERM}));
}

}  // namespace
}  // namespace tarnwick::subprocess
