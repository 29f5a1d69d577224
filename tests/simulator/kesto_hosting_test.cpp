// The stand-in Kesto app driven by the real host input driver: in process over the fake window system, and under
// a private Xvfb through the X11 window system into the stand-in Simulator window that hosts it. Either way the
// demo's taps and keys reach the app, and the stand-in xcrun's screenshot shows the result row. The demo's own
// onboarding and result observation read the app as they would read Kesto.
#include "helpers/kesto_simulator.h"
#include "helpers/polling.h"
#include "helpers/private_xvfb.h"
#include "helpers/scratch_folder.h"
#include "platform/x11/x11_window_system.h"
#include "simulator/simulator_fixtures.h"
#include "tarnwick_mcp/simulator/host_input_driver.h"
#include "tarnwick_mcp/simulator/screen_observation.h"
#include "tarnwick_mcp/video_tools/demo_screen_observation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const SimulatorDevice kDevice{kUDID1, "iPhone 16 Pro", "Booted", "iOS 18.2", std::nullopt, std::nullopt};
const std::string kTitle = "iPhone 16 Pro \u2013 iOS 18.2";
const std::string kMeal = "salmon rice bowl with avocado, cucumber, and spicy mayo";

// The demo's script up to the submit, without its pauses: through onboarding and the sheets, clear the field,
// type the meal, Return.
void runScript(SimulatorHostInputDriver& driver, int onboardingPages, int sheets) {
  LocatedSimulatorWindow window = driver.locateSimulatorWindow(kDevice);
  for (int i = 0; i < onboardingPages; ++i) driver.tapSimulator(window, 0.5, 0.92);
  for (int i = 0; i < sheets; ++i) driver.tapSimulator(window, 0.91, 0.065);
  driver.tapSimulator(window, 0.5, 0.24);
  driver.pressKey(window, 0, input::kCommandFlag);
  driver.pressKey(window, 51, 0);
  driver.typeTextHumanPaced(window, kMeal, 0, 0);
  driver.pressKey(window, 36, 0);
}

// Screenshots through the stand-in xcrun until one shows the result row: that reading, or the first one taken after
// a generous deadline. Only the reading's own moment counts, since a recognition on a busy machine can take longer
// than the app takes to show its result.
SimulatorScreenObservation waitForResultRow(const StandInXcrun& xcrun, const fs::path& folder) {
  SimctlClient client(xcrun.executable());
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (int poll = 0;; ++poll) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    const fs::path shot = folder / ("poll-" + std::to_string(poll) + ".png");
    client.captureScreenshot(kUDID1, shot);
    SimulatorScreenObservation reading = observeSimulatorScreen(shot);
    const auto texts = reading.recognizedTexts();
    const bool meal = std::find(texts.begin(), texts.end(), "Salmon Avocado Bowl") != texts.end();
    const bool calories = std::find(texts.begin(), texts.end(), "650 cal") != texts.end();
    if ((meal && calories) || late) return reading;
    std::this_thread::sleep_for(100ms);
  }
}

void expectResultRow(const SimulatorScreenObservation& observation) {
  const RecognizedTextItem* meal = nullptr;
  const RecognizedTextItem* calories = nullptr;
  bool placeholder = false;
  for (const auto& item : observation.recognizedItems) {
    if (item.text == "Salmon Avocado Bowl") meal = &item;
    if (item.text == "650 cal") calories = &item;
    if (item.text == stand_in::kKestoPlaceholder) placeholder = true;
  }
  ASSERT_TRUE(meal && calories) << ::testing::PrintToString(observation.recognizedTexts());
  EXPECT_LT(std::abs(meal->boundingBox.midY() - calories->boundingBox.midY()), 0.055);
  EXPECT_GT(calories->boundingBox.midX(), meal->boundingBox.midX());
  EXPECT_TRUE(placeholder);  // the field is empty again
  EXPECT_TRUE(detectDemoResult(observation, kMeal));
}

stand_in::KestoOptions appOptions() {
  stand_in::KestoOptions options;
  options.onboardingPages = 2;
  options.overlays = 1;
  options.initialText = "yesterday's lunch";
  options.calculatingSeconds = 0.3;
  options.width = 590;
  options.height = 1278;
  return options;
}

TEST(KestoInProcess, TheHostInputDriverOverTheFakeDrivesTheApp) {
  StandInXcrun xcrun;
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}});
  fixtures::ScratchFolder folder{"tarnwick-kesto-"};
  InProcessKestoSimulator simulator(xcrun, kUDID1, kTitle, appOptions());
  SimulatorHostInputDriver driver(simulator.windows, [](double) {}, [](double) { return true; });

  runScript(driver, 2, 1);
  EXPECT_EQ(simulator.app().submittedMeals(), std::vector<std::string>{kMeal});
  ASSERT_EQ(simulator.taps().size(), 4u);
  EXPECT_NEAR(simulator.taps().back().x, 0.5, 0.003);
  EXPECT_NEAR(simulator.taps().back().y, 0.24, 0.003);
  // The app's own state says when the result is on its screen file; only then is the screen read.
  ASSERT_TRUE(eventually([&] { return !simulator.app().screen().meals.empty(); }, 60s));
  ASSERT_TRUE(simulator.app().waitUntilWritten());
  expectResultRow(waitForResultRow(xcrun, folder.path()));
}

TEST(KestoInProcess, InputElsewhereNeverReachesTheApp) {
  StandInXcrun xcrun;
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}});
  stand_in::KestoOptions options = appOptions();
  options.onboardingPages = 0;
  options.overlays = 0;
  InProcessKestoSimulator simulator(xcrun, kUDID1, kTitle, options);
  const CGRect content = simulator.window().content;
  // A click outside the device screen, and keys while another window has the focus.
  simulator.windows.postMouseEvent(input::MouseEventType::leftMouseDown, {content.minX() - 5, content.minY() + 200});
  simulator.windows.postMouseEvent(input::MouseEventType::leftMouseUp, {content.minX() - 5, content.minY() + 200});
  EXPECT_TRUE(simulator.taps().empty());
  SimulatorHostInputDriver driver(simulator.windows, [](double) {}, [](double) { return true; });
  const LocatedSimulatorWindow window = driver.locateSimulatorWindow(kDevice);
  driver.tapSimulator(window, 0.5, 0.24);
  simulator.windows.keyboardFocusWindow = 99;
  simulator.windows.postKeyEvent(4, true, 0);
  EXPECT_EQ(simulator.app().screen().fieldText, "yesterday's lunch");
  simulator.windows.keyboardFocusWindow = simulator.window().number;
  simulator.windows.postKeyEvent(4, true, 0);
  EXPECT_EQ(simulator.app().screen().fieldText, "yesterday's lunchh");
}

// The demo's observation of the app in process. Its pauses wait for the app's screen file to catch up instead of
// for the clock, so the screenshot after a tap shows what the tap did.
class KestoObservedInProcess : public ::testing::Test {
 protected:
  void start(const stand_in::KestoOptions& options) {
    simulator.emplace(xcrun, kUDID1, kTitle, options);
    driver.emplace(simulator->windows, [](double) {}, [](double) { return true; });
    services.captureScreenshot = [this](const std::string& udid, const fs::path& to) {
      client.captureScreenshot(udid, to);
    };
    services.observe = [](const fs::path& screenshot) { return observeSimulatorScreen(screenshot); };
    services.tap = [this](const LocatedSimulatorWindow& w, double x, double y) { return driver->tapSimulator(w, x, y); };
    services.locateWindow = [this](const SimulatorDevice& device) { return driver->locateSimulatorWindow(device); };
    services.pause = [this](double) { return simulator->app().waitUntilWritten(); };
    services.pauseIgnoringCancellation = [this](double) { simulator->app().waitUntilWritten(); };
    services.now = [] { return DemoClock::now(); };
    services.temporaryFolder = folder.path();
  }

  StandInXcrun xcrun;
  SimctlClient client{xcrun.executable()};
  fixtures::ScratchFolder folder{"tarnwick-kesto-"};
  std::optional<InProcessKestoSimulator> simulator;
  std::optional<SimulatorHostInputDriver> driver;
  DemoObservationServices services;

  void SetUp() override { xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}}); }
};

TEST_F(KestoObservedInProcess, OnboardingTapsEndWithTheMarkersOrAtTheLimit) {
  struct Case {
    int pages, taps;
  };
  for (const Case& c : std::vector<Case>{{0, 0}, {2, 2}, {5, 4}}) {
    stand_in::KestoOptions options = appOptions();
    options.onboardingPages = c.pages;
    start(options);
    LocatedSimulatorWindow window = driver->locateSimulatorWindow(kDevice);
    EXPECT_EQ(dismissDemoOnboarding(services, kDevice, window), c.taps) << c.pages;
    EXPECT_EQ(simulator->app().screen().onboardingPage, c.taps) << c.pages;
  }
}

TEST_F(KestoObservedInProcess, TheResultWaitSeesTheResultOrTheCalculatingScreen) {
  for (const bool shows : {true, false}) {
    stand_in::KestoOptions options = appOptions();
    options.showsResult = shows;
    start(options);
    runScript(*driver, options.onboardingPages, options.overlays);
    const DemoResultDetection detection =
        waitForDemoResult(services, kUDID1, kMeal, shows ? 30 : 1.5, DemoClock::now());
    EXPECT_EQ(detection.detected, shows);
    EXPECT_FALSE(detection.lastError) << *detection.lastError;
    EXPECT_THAT(detection.recognizedText,
                ::testing::Contains(shows ? "Salmon Avocado Bowl" : "Calculating..."));
  }
}

TEST(KestoOnX11, TheX11InputDriverDrivesTheAppInTheStandInWindow) {
  std::signal(SIGPIPE, SIG_IGN);
  StandInXcrun xcrun;
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}});
  fixtures::ScratchFolder folder{"tarnwick-kesto-x11-"};
  PrivateXvfb xvfb;
  StandInWindow::Options options;
  options.kesto = appOptions();
  options.kesto->screenPath = xcrun.stateFolder() / "screens" / (std::string(kUDID1) + ".png");
  StandInWindow simulator(xvfb.display(), (folder / "simulator.log").string(), options);
  ASSERT_TRUE(fs::exists(options.kesto->screenPath));
  x11::X11WindowSystem windows(xvfb.display());
  SimulatorHostInputDriver driver(windows);

  EXPECT_EQ(driver.locateSimulatorWindow(kDevice).contentRect, CGRect(115, 90, 400, 867));
  runScript(driver, 2, 1);
  expectResultRow(waitForResultRow(xcrun, folder.path()));
}

}  // namespace
}  // namespace tarnwick::testing
