// Pinned processes: only a live child of the named parent is accepted, and a process whose start time differs is
// neither alive nor ever signalled.
#include "platform/subprocess/child_process.h"
#include "platform/subprocess/pinned_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <thread>

namespace tarnwick::subprocess {
namespace {

using namespace std::chrono_literals;

ChildProcess sleeper() {
  SpawnOptions options;
  options.executable = "/bin/sleep";
  options.arguments = {"60"};
  return ChildProcess(options);
}

TEST(PinnedProcess, AcceptsOnlyALiveChildOfTheParent) {
  ChildProcess child = sleeper();
  const auto pinned = PinnedProcess::pinChildOf(child.pid(), ::getpid());
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->isAlive());
  EXPECT_EQ(pinned->pid(), child.pid());

  // Numbers that must never be pinned: groups, init, ourselves, and a process with another parent.
  for (pid_t refused : {0, 1, -1, -3, ::getpid(), static_cast<pid_t>(INT32_MAX)}) {
    EXPECT_FALSE(PinnedProcess::pinChildOf(refused, ::getpid())) << refused;
  }
  EXPECT_FALSE(PinnedProcess::pinChildOf(child.pid(), ::getppid()));

  ASSERT_TRUE(pinned->sendSignal(SIGTERM));
  ASSERT_EQ(child.wait(Clock::now() + 30s), WaitResult::exited);
  EXPECT_FALSE(pinned->isAlive());
  EXPECT_FALSE(pinned->sendSignal(SIGTERM));
}

TEST(PinnedProcess, AZombieIsGone) {
  ChildProcess child = sleeper();
  const auto pinned = PinnedProcess::pinChildOf(child.pid(), ::getpid());
  ASSERT_TRUE(pinned);
  ::kill(child.pid(), SIGKILL);  // not reaped yet: a zombie
  for (int i = 0; i < 3000 && readProcessStat(child.pid()) && readProcessStat(child.pid())->state != 'Z'; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(pinned->isAlive());
  child.wait(Clock::now() + 30s);
}

TEST(PinnedProcess, AnotherStartTimeIsNeverSignalled) {
  ChildProcess child = sleeper();
  const auto stat = readProcessStat(child.pid());
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->parent, ::getpid());
  const PinnedProcess stranger(child.pid(), stat->startTime + 1);
  EXPECT_FALSE(stranger.isAlive());
  EXPECT_FALSE(stranger.sendSignal(SIGTERM));
  EXPECT_EQ(child.wait(Clock::now() + 200ms), WaitResult::deadlineReached);  // still running, untouched
  EXPECT_TRUE(child.isRunning());
  EXPECT_TRUE(child.terminate());
}

TEST(ChildProcess, OwnProcessGroup) {
  SpawnOptions options;
  options.executable = "/bin/sleep";
  options.arguments = {"60"};
  options.ownProcessGroup = true;
  ChildProcess own(options);
  EXPECT_EQ(::getpgid(own.pid()), own.pid());
  options.ownProcessGroup = false;
  ChildProcess shared(options);
  EXPECT_EQ(::getpgid(shared.pid()), ::getpgid(0));
}

}  // namespace
}  // namespace tarnwick::subprocess
