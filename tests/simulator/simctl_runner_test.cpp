#include "platform/subprocess/child_process.h"
#include "platform/util/cancellation.h"
#include "simulator/simulator_fixtures.h"

#include <signal.h>

#include <atomic>
#include <thread>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using Kind = SimctlError::Kind;

// Time limits shrunk to a twentieth: the 15 s listing limit becomes 0.75 s.
constexpr double kShortLimits = 0.05;

// Signal 0 delivers nothing and only looks the pid up; a zombie still counts as present, so true
// also means the child was reaped.
bool processGone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

class SimctlRunner : public ::testing::Test {
 protected:
  void SetUp() override { xcrun.setDevices({{kUDID1, "iPhone", "Booted"}}); }

  // Waits until the stand-in has logged `count` runs.
  void waitForRuns(size_t count) {
    for (int i = 0; i < 1000 && xcrun.logEntries().size() < count; ++i) std::this_thread::sleep_for(10ms);
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_GE(xcrun.logEntries().size(), count);
  }

  StandInXcrun xcrun;
  // Declared after xcrun, whose executable it is built from.
  SimctlClient client{xcrun.executable()};
};

TEST_F(SimctlRunner, FailureMessagesComeFromStandardErrorOrTheExitStatus) {
  struct Case {
    int status;
    std::string standardError;
    std::string description;
  };
  // Status 1 with empty output still gives the bare prefix, while bytes that are not UTF-8 make
  // the message fall back to the status, and surrounding whitespace is trimmed.
  const Case cases[] = {
      {1, "Busy\n", "simctl failed: Busy"},
      {1, "", "simctl failed: "},
      {2, "bad \xff\xfe bytes\n", "simctl failed: exit 2"},
      {148, "\n  Invalid device: X \n", "simctl failed: Invalid device: X"},
  };
  for (const auto& c : cases) {
    xcrun.setFault("list", {.exitStatus = c.status, .standardError = c.standardError});
    expectSimctlError([&] { client.listBootedDevices(); }, Kind::commandFailed, c.description);
  }
}

TEST_F(SimctlRunner, ALimitReachedTerminatesTheCommand) {
  SimctlClient hurried(xcrun.executable(), kShortLimits);
  xcrun.setFault("list", {.delaySeconds = 30});
  expectSimctlError([&] { hurried.listDevices(false); }, Kind::commandFailed,
                    "simctl failed: Timed out running simctl list devices -j");
  expectSimctlError([&] { hurried.listBootedDevices(); }, Kind::commandFailed,
                    "simctl failed: Timed out running simctl list devices booted -j");
  for (const auto& entry : xcrun.logEntries()) EXPECT_TRUE(processGone(entry["pid"].get<int>()));
}

TEST_F(SimctlRunner, ACommandIgnoringSIGTERMIsKilled) {
  SimctlClient hurried(xcrun.executable(), kShortLimits);
  // With SIGTERM ignored, the pid can only vanish this early through a stronger signal.
  xcrun.setFault("status_bar", {.delaySeconds = 60, .ignoreSIGTERM = true});
  expectSimctlError([&] { hurried.clearStatusBar(kUDID1); }, Kind::commandFailed,
                    std::string("simctl failed: Timed out running simctl status_bar ") + kUDID1 + " clear");
  EXPECT_TRUE(processGone(xcrun.logEntries().back()["pid"].get<int>()));
}

TEST_F(SimctlRunner, ABootWaitOverItsLimitIsABootTimeout) {
  SimctlClient hurried(xcrun.executable(), kShortLimits);
  // launchApp waits for the boot before launching, so a slow bootstatus fails it with a kind of
  // its own.
  xcrun.setFault("bootstatus", {.delaySeconds = 30});
  expectSimctlError([&] { hurried.launchApp(kUDID1, "com.example.demo", false); }, Kind::bootTimedOut,
                    std::string("Timed out waiting for simulator ") + kUDID1 + " to finish booting.");
}

TEST_F(SimctlRunner, AMebibyteOfOutputIsReadWhole) {
  // 1 << 20 is 1,048,576 characters, more than a pipe usually holds, so the client has to read
  // while the child runs; the final newline is dropped from the result.
  xcrun.setFault("launch", {.exitStatus = 0, .standardOutput = std::string(1 << 20, 'y') + "\n"});
  EXPECT_EQ(client.launchApp(kUDID1, "com.example.demo", false), std::string(1 << 20, 'y'));
}

TEST_F(SimctlRunner, ChildrenReadNothingFromOurStandardInput) {
  client.listBootedDevices();
  client.overrideStatusBar(kUDID1, false);
  for (const auto& entry : xcrun.logEntries()) EXPECT_TRUE(entry["stdinIsDevNull"].get<bool>()) << entry.dump();
}

TEST_F(SimctlRunner, AMissingExecutableIsAStartFailure) {
  // The start failure reaches the caller as SpawnError, not wrapped in a SimctlError.
  SimctlClient missing(xcrun.root().string() + "/no-xcrun");
  EXPECT_THROW(missing.listBootedDevices(), subprocess::SpawnError);
}

TEST_F(SimctlRunner, CancellingACallTerminatesItsCommand) {
  xcrun.setFault("list", {.delaySeconds = 60});
  std::atomic<bool> cancelled = false;
  std::jthread call([&](std::stop_token stop) {
    // listBootedDevices takes no token; this scope is what lets request_stop reach it.
    ScopedStopToken scoped(stop);
    try {
      client.listBootedDevices();
    } catch (const CancellationError&) {
      cancelled = true;
    }
  });
  // Without this the stop could come before the command starts, leaving no pid to check.
  waitForRuns(1);
  call.request_stop();
  call.join();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(processGone(xcrun.logEntries()[0]["pid"].get<int>()));
}

TEST_F(SimctlRunner, PasteboardCopyFeedsTheText) {
  client.copyToPasteboard(kUDID1, "Hello, caf\u00e9\nsecond line");
  EXPECT_EQ(xcrun.pasteboard(kUDID1), "Hello, caf\u00e9\nsecond line");
  const auto entries = xcrun.logEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["argv"], (json::Json{"simctl", "bootstatus", kUDID1, "-b"}));
  EXPECT_EQ(entries[1]["argv"], (json::Json{"simctl", "pbcopy", kUDID1}));
  // pbcopy takes its text on standard input, unlike the commands that get /dev/null.
  EXPECT_FALSE(entries[1]["stdinIsDevNull"].get<bool>());

  client.copyToPasteboard(kUDID1, "");
  EXPECT_EQ(xcrun.pasteboard(kUDID1), "");

  xcrun.setFault("pbcopy", {.exitStatus = 1, .standardError = "Pasteboard unavailable\n"});
  expectSimctlError([&] { client.copyToPasteboard(kUDID1, "x"); }, Kind::commandFailed,
                    "simctl failed: Pasteboard unavailable");
}

TEST_F(SimctlRunner, APasteboardChildThatNeverEndsIsKilled) {
  SimctlClient hurried(xcrun.executable(), kShortLimits);
  xcrun.setFault("pbcopy", {.delaySeconds = 60, .ignoreSIGTERM = true});
  expectSimctlError([&] { hurried.copyToPasteboard(kUDID1, "text"); }, Kind::commandFailed,
                    std::string("simctl failed: Timed out running simctl pbcopy ") + kUDID1);
  EXPECT_TRUE(processGone(xcrun.logEntries().back()["pid"].get<int>()));
}

TEST_F(SimctlRunner, OtherOperationsRunWhileThePasteboardChildWorks) {
  // Five seconds keep pbcopy busy long enough for the listing to finish first.
  xcrun.setFault("pbcopy", {.delaySeconds = 5});
  std::atomic<bool> copied = false;
  std::jthread copy([&] {
    client.copyToPasteboard(kUDID1, "text");
    copied = true;
  });
  waitForRuns(2);  // the boot wait and pbcopy have started
  EXPECT_EQ(client.listBootedDevices().size(), 1u);
  EXPECT_FALSE(copied);  // the listing did not wait for the copy
  copy.join();
  EXPECT_TRUE(copied);
}

}  // namespace
}  // namespace tarnwick::testing
