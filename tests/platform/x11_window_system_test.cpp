// The X11 window system under a private Xvfb, driven through the Simulator input driver against the stand-in
// window program: location with the device-screen child as the content, a tap at its centre, typing that arrives
// as the intended keys, refusals when another window has the focus or covers the tap point, a server without XTEST,
// and a window or server vanishing during a call.
#include "platform/x11/x11_window_system.h"

#include "helpers/private_xvfb.h"
#include "helpers/scratch_folder.h"
#include "tarnwick_mcp/server/failure_mapping.h"
#include "tarnwick_mcp/simulator/host_input_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace tarnwick::testing {
namespace {

using K = SimulatorHostInputError::Kind;
using Lines = std::vector<std::string>;

const SimulatorDevice kDevice{"UDID-1", "iPhone 16 Pro", "Booted", "iOS 18.2", std::nullopt, std::nullopt};

class X11Input : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }  // as the server does

  std::string logPath(const char* name) { return (folder / name).string(); }

  fixtures::ScratchFolder folder{"tarnwick-x11-"};
};

TEST_F(X11Input, LocatesTapsAndTypesIntoTheStandInWindow) {
  PrivateXvfb xvfb;
  StandInWindow simulator(xvfb.display(), logPath("simulator.log"), {});
  x11::X11WindowSystem windows(xvfb.display());
  SimulatorHostInputDriver driver(windows);

  const LocatedSimulatorWindow located = driver.locateSimulatorWindow(kDevice);
  EXPECT_EQ(located.windowID, simulator.window());
  EXPECT_EQ(located.title, "iPhone 16 Pro \u2013 iOS 18.2");
  EXPECT_EQ(located.ownerPID, simulator.pid());
  EXPECT_EQ(located.bounds, CGRect(100, 50, 430, 932));
  EXPECT_EQ(located.contentRect, CGRect(115, 90, 400, 860));

  EXPECT_EQ(driver.tapSimulator(located, 0.5, 0.5), (CGPoint{315, 520}));
  EXPECT_EQ(simulator.waitForEvents(1), (Lines{"button 1 200 430 child"}));

  driver.typeTextHumanPaced(located, "Hi there!", 0, 0);
  driver.pressKey(located, 36, 0);
  // Shift is a key event of its own around the shifted ones.
  const Lines keys = {"key Shift_L child", "key H child", "key i child",       "key space child",
                      "key t child",       "key h child", "key e child",       "key r child",
                      "key e child",       "key Shift_L child", "key exclam child", "key Return child"};
  Lines expected = {"button 1 200 430 child"};
  expected.insert(expected.end(), keys.begin(), keys.end());
  EXPECT_EQ(simulator.waitForEvents(expected.size()), expected);
}

TEST_F(X11Input, AnotherWindowWithTheFocusOrOverThePointGetsNothing) {
  PrivateXvfb xvfb;
  StandInWindow simulator(xvfb.display(), logPath("simulator.log"), {});
  StandInWindow::Options plain;
  plain.title = "Terminal";
  plain.windowClass = "XTerm";
  plain.deviceScreen = false;
  plain.x = 300;
  StandInWindow other(xvfb.display(), logPath("other.log"), plain);
  x11::X11WindowSystem windows(xvfb.display());
  SimulatorHostInputDriver driver(windows);

  const LocatedSimulatorWindow located = driver.locateSimulatorWindow(kDevice);
  windows.raiseWindow(other.window());  // now in front, with the keyboard focus

  try {
    driver.pressKey(located, 36, 0);
    ADD_FAILURE() << "a key was sent";
  } catch (const SimulatorHostInputError& e) {
    EXPECT_EQ(e.kind(), K::textInputFailed);
    EXPECT_EQ(hostInputErrorMessage(e),
              "Keyboard focus is not on the Simulator window \"iPhone 16 Pro \u2013 iOS 18.2\"; no key was sent.");
  }
  try {
    driver.tapSimulator(located, 0.5, 0.5);
    ADD_FAILURE() << "a click was posted";
  } catch (const SimulatorHostInputError& e) {
    EXPECT_EQ(e.kind(), K::contentRectUnavailable);
  }
  // A marker key into the other window proves its log is live; nothing came before it.
  windows.postKeyEvent(12, true, 0);
  windows.postKeyEvent(12, false, 0);
  EXPECT_EQ(other.waitForEvents(1), (Lines{"key q window"}));
  EXPECT_EQ(simulator.events(), Lines{});
}

TEST_F(X11Input, AServerWithoutXTestIsNotTrusted) {
  PrivateXvfb xvfb({"-extension", "XTEST"});
  StandInWindow simulator(xvfb.display(), logPath("simulator.log"), {});
  x11::X11WindowSystem windows(xvfb.display());
  SimulatorHostInputDriver driver(windows);
  try {
    driver.locateSimulatorWindow(kDevice);
    ADD_FAILURE();
  } catch (const SimulatorHostInputError& e) {
    EXPECT_EQ(e.kind(), K::accessibilityNotTrusted);
  }
}

// Runs the real X11 calls, with a hook after the window list has been read.
class ListHook : public x11::X11WindowSystem {
 public:
  using X11WindowSystem::X11WindowSystem;
  std::vector<input::WindowListEntry> onScreenWindows() override {
    auto entries = X11WindowSystem::onScreenWindows();
    if (afterList) afterList();
    return entries;
  }
  std::function<void()> afterList;
};

TEST_F(X11Input, AWindowVanishingDuringLocationFailsTheCall) {
  PrivateXvfb xvfb;
  StandInWindow simulator(xvfb.display(), logPath("simulator.log"), {});
  ListHook windows(xvfb.display());
  windows.afterList = [&] {
    simulator.close();
    // The server drops a closed client's windows on its own schedule: wait until this one is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (windows.frame(simulator.window()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  SimulatorHostInputDriver driver(windows);
  try {
    driver.locateSimulatorWindow(kDevice);
    ADD_FAILURE() << "located a closed window";
  } catch (const SimulatorHostInputError& e) {
    EXPECT_EQ(e.kind(), K::contentRectUnavailable);
  }
}

TEST_F(X11Input, AServerDyingMidCallFailsTheCall) {
  PrivateXvfb xvfb;
  StandInWindow simulator(xvfb.display(), logPath("simulator.log"), {});
  ListHook windows(xvfb.display());
  // The first query after the list finds its connection open and its server gone.
  windows.afterList = [&] {
    windows.afterConnect = [&] {
      windows.afterConnect = nullptr;
      xvfb.kill();
    };
  };
  SimulatorHostInputDriver driver(windows);
  EXPECT_THROW(driver.locateSimulatorWindow(kDevice), input::WindowSystemError);
  // Later calls fail the same way: the display cannot be opened.
  EXPECT_THROW(windows.onScreenWindows(), input::WindowSystemError);
}

}  // namespace
}  // namespace tarnwick::testing
