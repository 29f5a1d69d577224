/*
 * Tests the code that watches a simulator screen by screenshot and recognised text: deciding
 * whether a meal result is showing, tapping through onboarding screens, and polling until a result
 * appears or time runs out. The text rules are checked with plain tables. The two loops run
 * against a fake simulator whose service callbacks share one log, one clock and one list of
 * captured paths, so a test sets screens and failures first, runs the loop, then reads the log,
 * the clock and the files left on disk. No test waits in real time.
 */
#include "tarnwick_mcp/video_tools/demo_screen_observation.h"

#include "helpers/scratch_folder.h"
#include "platform/util/cancellation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Meal text with several long words, so detection looks for a meal item with a calorie count
// beside it. Meals such as "rice and egg" take the looser path instead.
constexpr const char* kDefaultMeal = "salmon rice bowl with avocado, cucumber, and spicy mayo";

// An item whose box is centred on (midX, midY).
RecognizedTextItem item(std::string text, double midX = 0.5, double midY = 0.5) {
  return {std::move(text), CGRect(midX - 0.1, midY - 0.01, 0.2, 0.02)};
}

// Leaves the other fields at their defaults, as detection is tested here on recognised items
// alone.
SimulatorScreenObservation observation(std::vector<RecognizedTextItem> items) {
  SimulatorScreenObservation result;
  result.recognizedItems = std::move(items);
  return result;
}

// The cases fix the number at two to four digits: "5 cal" and "12345 cal" fail. A letter or a
// comma may stand before the digits, a minus sign may not. The unit must end after "cal",
// "calorie" or "calories", and one good count is enough, as in "12 cal and 5 cal". Matching is
// case-sensitive, so "650 Cal" fails here although "1234 Calories" passes in the detection test,
// which works on whole screens.
TEST(DemoScreenObservation, CaloriePattern) {
  const std::pair<const char*, bool> cases[] = {
      {"85 calories", true},     {"85cal", true},          {"1234 calories", true}, {"650 cal", true},
      {"650 calorie", true},     {"(650 cal)", true},      {"total: 650 cal.", true}, {"85\tcal", true},
      {"about 85  cal", true},   {"a85 cal", true},        {"1,250 cal", true},       {"12 cal and 5 cal", true},
      {"5 cal", false},          {"-120 cal", false},      {"1,250 kcal", false},     {"12345 cal", false},
      {"650 cals", false},       {"650 calz", false},      {"650 calorieses", false}, {"650", false},
      {"650 Cal", false},        {"calories 650", false},  {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(containsCalorieCount(text), expected) << text;
}

TEST(DemoScreenObservation, ContainsAllTerms) {
  // With no terms there is nothing to miss, so the answer is true even for empty text. A caller
  // must not take that as evidence that a meal was seen.
  EXPECT_TRUE(containsAllTerms({}, "anything"));
  EXPECT_TRUE(containsAllTerms({}, ""));
  EXPECT_TRUE(containsAllTerms({"salmon", "avocado"}, "avocado and salmon"));
  EXPECT_FALSE(containsAllTerms({"salmon", "avocado"}, "salmon bowl"));
  EXPECT_FALSE(containsAllTerms({"salmon"}, "Salmon"));  // case-sensitive: callers lower-case both
}

// Each case builds a whole screen, since the verdict depends on how items relate: which one names
// the meal, which one carries the count, and whether another says the app is still calculating.
TEST(DemoScreenObservation, ResultDetection) {
  struct Case {
    const char* name;
    std::vector<RecognizedTextItem> items;
    const char* meal;
    bool expected;
  };
  // With the default meal, the count must be a separate item, to the right of the meal and with
  // centres at most about 0.05 apart vertically: 0.50 and 0.55 share a row, 0.50 and 0.56 do not.
  // "rice and egg" has only short words, so position and meal name stop mattering and " cal" or
  // "calor" anywhere is enough. A "Calculating" text vetoes both paths.
  const Case cases[] = {
      {"meal left, calories right on one row", {item("Salmon Avocado Bowl", 0.3), item("650 cal", 0.8)}, kDefaultMeal,
       true},
      {"calories written with a capital", {item("Salmon Avocado Bowl", 0.3), item("1234 Calories", 0.8)},
       kDefaultMeal, true},
      {"calories left of the meal", {item("650 cal", 0.2), item("Salmon Avocado Bowl", 0.7)}, kDefaultMeal, false},
      {"centres 0.05 apart", {item("Salmon Avocado Bowl", 0.3, 0.5), item("650 cal", 0.8, 0.55)}, kDefaultMeal,
       true},
      {"centres 0.06 apart", {item("Salmon Avocado Bowl", 0.3, 0.5), item("650 cal", 0.8, 0.56)}, kDefaultMeal,
       false},
      {"still calculating",
       {item("Calculating...", 0.5, 0.2), item("Salmon Avocado Bowl", 0.3), item("650 cal", 0.8)}, kDefaultMeal,
       false},
      {"one term is not a meal", {item("Salmon", 0.3), item("650 cal", 0.8)}, kDefaultMeal, false},
      {"every term on its own", {item("Spicy salmon, avocado & cucumber", 0.3), item("650 cal", 0.8)}, kDefaultMeal,
       true},
      {"a kcal number is no calorie count", {item("Salmon Avocado Bowl", 0.3), item("1,250 kcal", 0.8)},
       kDefaultMeal, false},
      {"meal and count in one item", {item("Salmon Avocado Bowl 650 cal", 0.5)}, kDefaultMeal, false},
      {"a later meal item finds its row",
       {item("Salmon avocado", 0.3, 0.9), item("Salmon Avocado Bowl", 0.3, 0.4), item("650 cal", 0.8, 0.41)},
       kDefaultMeal, true},
      {"one long term", {item("Banana", 0.3), item("105 cal", 0.8)}, "banana", true},
      {"no items", {}, kDefaultMeal, false},
      {"short words: a calorie word anywhere", {item("Total 320 cal", 0.5, 0.1)}, "rice and egg", true},
      {"short words: calor", {item("Calories", 0.5, 0.1)}, "rice and egg", true},
      {"short words: still calculating", {item("Calculating calories")}, "rice and egg", false},
      {"short words: cal without a space", {item("320cal")}, "rice and egg", false},
      {"short words: no calorie word", {item("Rice and egg")}, "rice and egg", false},
      {"short words: no items", {}, "rice and egg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detectDemoResult(observation(c.items), c.meal), c.expected) << c.name;
}

// Canned screens in capture order (the last repeats), a fake monotonic clock that only pauses and captures move,
// and a log of what the code under test did.
struct FakeScreen {
  std::vector<RecognizedTextItem> items;
  bool captureFails = false;
  bool recognitionFails = false;
  DemoClock::duration recognitionCost{};  // what a busy machine makes of one recognition
};

class FakeSimulator {
 public:
  std::vector<FakeScreen> screens;
  std::vector<std::string> log;
  // Starts well above zero so that tests can place the start of the measurement before the present
  // moment, as in clock - 1s.
  DemoClock::time_point clock = DemoClock::time_point(1000h);
  DemoClock::duration captureCost = 100ms;
  std::optional<int> failingTap;    // 1-based
  bool locationFails = false;
  // Counts calls to pause only. pauseIgnoringCancellation does not add to the count and is not
  // affected by it.
  std::optional<int> cancelledFromPause;  // 1-based: this pause and every later one is cancelled
  bool captureCancelled = false;
  // Goes up by one with each successful location, so a log line such as "tap 101" shows which
  // location the tapped window came from. Tests start with window 7 to keep the first window
  // distinct.
  std::uint32_t nextWindowID = 100;
  fixtures::ScratchFolder folder{"tarnwick-demo-observe-test-"};

  // The callbacks hold a pointer to this object, so it must outlive the returned services and stay
  // in place. Counters, log and clock live in the object, not in the services, and carry over if
  // services() is called again.
  DemoObservationServices services() {
    DemoObservationServices s;
    s.captureScreenshot = [this](const std::string& udid, const fs::path& destination) {
      log.push_back("capture " + udid);
      // Recorded before anything can throw, so failed captures count too. Both the screen chosen
      // and the number in the error message follow from this size.
      captured.push_back(destination);
      // Time passes even when the capture then fails or is cancelled, as a failed attempt also
      // costs time.
      clock += captureCost;
      if (captureCancelled) throw CancellationError();
      fixtures::writeFile(destination, "png");  // a failed capture may still leave a partial file
      if (screen().captureFails) throw std::runtime_error("capture failed #" + std::to_string(captured.size()));
    };
    s.observe = [this](const fs::path& screenshot) {
      // Fails when the code under test reads a path it never captured or deletes the file before
      // reading it.
      if (!fs::exists(screenshot)) throw std::runtime_error("no screenshot");
      const FakeScreen& current = screen();
      // Charged before the failure check, so a slow recognition that fails still uses up the wait.
      clock += current.recognitionCost;
      if (current.recognitionFails)
        throw std::runtime_error("recognition failed #" + std::to_string(captured.size()));
      SimulatorScreenObservation result;
      result.screenshotURL = screenshot;
      result.recognizedItems = current.items;
      return result;
    };
    s.tap = [this](const LocatedSimulatorWindow& window, double x, double y) {
      // Incremented before the comparison, which makes failingTap 1-based. The tap is logged
      // before it throws, so a failed tap still shows in the log. An empty failingTap equals no
      // count.
      ++taps;
      log.push_back("tap " + std::to_string(window.windowID) + " " + number(x) + "," + number(y));
      if (failingTap == taps) throw std::runtime_error("tap failed");
      return CGPoint{x, y};
    };
    s.locateWindow = [this](const SimulatorDevice&) {
      log.push_back("locate");
      if (locationFails) throw std::runtime_error("window gone");
      LocatedSimulatorWindow window;
      window.windowID = nextWindowID++;
      return window;
    };
    s.pause = [this](double seconds) {
      ++pauses;
      log.push_back("pause " + number(seconds));
      // The clock stays put here. A loop that relied on this pause alone after a cancellation
      // would poll back to back, which the cancellation tests check for.
      if (cancelledFromPause && pauses >= *cancelledFromPause) return false;  // returns at once
      advance(seconds);
      return true;
    };
    s.pauseIgnoringCancellation = [this](double seconds) {
      log.push_back("pauseIgnoringCancellation " + number(seconds));
      advance(seconds);
    };
    s.now = [this] { return clock; };
    s.temporaryFolder = folder.path();
    return s;
  }

  // Lists what is still on disk, in no defined order, so tests compare contents only where a
  // single file is expected.
  std::vector<fs::path> filesLeft() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder.path())) files.push_back(entry.path());
    return files;
  }

  std::vector<fs::path> captured;

 private:
  int taps = 0;
  int pauses = 0;

  // Gives the screen of the latest capture. With one screen and three captures, min(3, 1) - 1 = 0,
  // so the last screen repeats. At least one capture must have been recorded; with no screens set,
  // the index wraps round and at() throws.
  const FakeScreen& screen() const {
    return screens.at(std::min(captured.size(), screens.size()) - 1);
  }
  void advance(double seconds) {
    // Floating-point seconds need an explicit cast, because chrono does not implicitly convert
    // them to a duration counted in whole ticks.
    clock += std::chrono::duration_cast<DemoClock::duration>(std::chrono::duration<double>(seconds));
  }
  // Shortens the six decimals of std::to_string for readable log lines: 0.920000 becomes "0.92"
  // and 1.000000 becomes "1". Zeros are trimmed only back to the decimal point, so 10 stays "10".
  static std::string number(double value) {
    std::string text = std::to_string(value);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
  }
};

// Carries onboarding markers, so each look at it leads to a tap. kPlainApp has none and ends the
// loop.
const FakeScreen kWelcome{{item("Welcome to Kesto"), item("Get Started", 0.5, 0.1)}};
const FakeScreen kPlainApp{{item("What did you eat?")}};

class DemoOnboarding : public ::testing::Test {
 protected:
  FakeSimulator fake;
  SimulatorDevice device{"UDID-1", "iPhone 17 Pro", "Booted", "iOS 26.0", std::nullopt, std::nullopt};
  LocatedSimulatorWindow window{7, "iPhone 17 Pro", 1, {}, {}};

  // Passes the fixture's window, which the call updates in place, so tests read window.windowID
  // afterwards to see whether it was located again.
  int dismiss() { return dismissDemoOnboarding(fake.services(), device, window); }
};

TEST_F(DemoOnboarding, NoMarkersNoTap) {
  fake.screens = {kPlainApp};
  EXPECT_EQ(dismiss(), 0);
  // A single log line proves that an unmarked screen leads to no tap, pause or new location.
  EXPECT_EQ(fake.log, std::vector<std::string>{"capture UDID-1"});
  EXPECT_EQ(window.windowID, 7u);
  EXPECT_TRUE(fake.filesLeft().empty());
  ASSERT_EQ(fake.captured.size(), 1u);
  EXPECT_EQ(fake.captured[0].parent_path(), fake.folder.path());
  EXPECT_TRUE(fake.captured[0].filename().string().starts_with("tarnwick-mcp-onboarding-observe-"));
  EXPECT_EQ(fake.captured[0].extension(), ".png");
}

TEST_F(DemoOnboarding, TapsThroughMarkedScreens) {
  const std::vector<std::vector<RecognizedTextItem>> markedScreens = {
      {item("Welcome to Kesto")},
      {item("Get"), item("Started")},  // the token drops the separators between items
      {item("Already have an account?")},
      {item("Frictionless calorie-tracking")},
      {item("GET STARTED!")},
  };
  for (const auto& items : markedScreens) {
    SCOPED_TRACE(items.front().text);
    // A new fake for each case, since captures, taps and time add up and would shift the screen
    // shown to the next one.
    FakeSimulator fresh;
    fresh.screens = {{items}, kPlainApp};
    LocatedSimulatorWindow located{7, "", 1, {}, {}};
    EXPECT_EQ(dismissDemoOnboarding(fresh.services(), device, located), 1);
    // The order matters: after the tap comes a pause for the screen to change, then the window is
    // located again, and only then is the next screenshot taken.
    EXPECT_EQ(fresh.log, (std::vector<std::string>{"capture UDID-1", "tap 7 0.5,0.92", "pause 1", "locate",
                                                   "capture UDID-1"}));
    EXPECT_EQ(located.windowID, 100u);
    EXPECT_TRUE(fresh.filesLeft().empty());
  }
}

TEST_F(DemoOnboarding, AtMostFourTapsAndNoFifthScreenshot) {
  fake.screens = {kWelcome};  // every screen is marked
  EXPECT_EQ(dismiss(), 4);
  // Four captures for four taps: the limit ends the loop straight after the last location, without
  // looking at whether the fourth tap helped.
  EXPECT_EQ(fake.captured.size(), 4u);
  EXPECT_EQ(fake.log.back(), "locate");
  // Each tap goes to the window located after the previous one.
  std::vector<std::string> taps;
  for (const auto& line : fake.log)
    if (line.starts_with("tap")) taps.push_back(line);
  EXPECT_EQ(taps, (std::vector<std::string>{"tap 7 0.5,0.92", "tap 100 0.5,0.92", "tap 101 0.5,0.92",
                                            "tap 102 0.5,0.92"}));
  EXPECT_EQ(window.windowID, 103u);
  EXPECT_TRUE(fake.filesLeft().empty());
}

// Until a tap has succeeded nothing on the simulator has changed, so an ordinary failure yields 0
// and the caller's window stays as it was. A first tap that throws counts as such a failure.
TEST_F(DemoOnboarding, FailuresBeforeTheFirstTapAreSwallowed) {
  struct Case {
    const char* name;
    FakeScreen screen;
    std::optional<int> failingTap;
  };
  const Case cases[] = {
      {"capture", {kWelcome.items, true, false}, std::nullopt},
      {"recognition", {kWelcome.items, false, true}, std::nullopt},
      {"tap", kWelcome, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSimulator fresh;
    fresh.screens = {c.screen};
    fresh.failingTap = c.failingTap;
    LocatedSimulatorWindow located{7, "", 1, {}, {}};
    EXPECT_EQ(dismissDemoOnboarding(fresh.services(), device, located), 0);
    EXPECT_EQ(located.windowID, 7u);
    EXPECT_TRUE(fresh.filesLeft().empty());
  }
}

// Once a tap has gone through, an error must reach the caller instead of being turned into a
// count. The number in each message shows which capture was under way: with two welcome screens
// before the failing one, it is #3.
TEST_F(DemoOnboarding, FailuresAfterATapPassThroughAndLeaveNoFile) {
  struct Case {
    const char* name;
    std::vector<FakeScreen> screens;
    std::optional<int> failingTap;
    bool locationFails;
    std::optional<int> cancelledFromPause;
    const char* message;
  };
  const FakeScreen failingCapture{kWelcome.items, true, false};
  const FakeScreen failingRecognition{kWelcome.items, false, true};
  const Case cases[] = {
      {"capture after the second tap", {kWelcome, kWelcome, failingCapture}, std::nullopt, false, std::nullopt,
       "capture failed #3"},
      {"recognition after the first tap", {kWelcome, failingRecognition}, std::nullopt, false, std::nullopt,
       "recognition failed #2"},
      {"second tap", {kWelcome}, 2, false, std::nullopt, "tap failed"},
      {"location after the first tap", {kWelcome}, std::nullopt, true, std::nullopt, "window gone"},
      {"cancelled pause after the first tap", {kWelcome}, std::nullopt, false, 1, "The operation was cancelled."},
      {"cancelled pause after the third tap", {kWelcome}, std::nullopt, false, 3, "The operation was cancelled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSimulator fresh;
    fresh.screens = c.screens;
    fresh.failingTap = c.failingTap;
    fresh.locationFails = c.locationFails;
    fresh.cancelledFromPause = c.cancelledFromPause;
    LocatedSimulatorWindow located{7, "", 1, {}, {}};
    try {
      dismissDemoOnboarding(fresh.services(), device, located);
      ADD_FAILURE() << "no error";
    } catch (const CancellationError& error) {
      EXPECT_TRUE(c.cancelledFromPause);
      EXPECT_STREQ(error.what(), c.message);
    } catch (const std::runtime_error& error) {
      EXPECT_FALSE(c.cancelledFromPause);
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_TRUE(fresh.filesLeft().empty());
  }
}

// Cancels the very first capture, at a point where any ordinary failure would be swallowed and
// give 0.
TEST_F(DemoOnboarding, CancellationIsNeverSwallowed) {
  fake.screens = {kWelcome};
  fake.captureCancelled = true;
  EXPECT_THROW(dismiss(), CancellationError);
  EXPECT_TRUE(fake.filesLeft().empty());
}

const FakeScreen kResult{{item("Salmon Avocado Bowl", 0.3), item("650 cal", 0.8)}};
// The meal is in place but no count is, so a poll that sees this screen must go on waiting.
const FakeScreen kWaiting{{item("Salmon Avocado Bowl", 0.3), item("Calculating...", 0.8)}};

class DemoResultWait : public ::testing::Test {
 protected:
  FakeSimulator fake;

  // The since argument is second 0 for all times reported in the result; it need not be the moment
  // the wait begins.
  DemoResultDetection wait(double timeout, DemoClock::time_point since) {
    return waitForDemoResult(fake.services(), "UDID-1", kDefaultMeal, timeout, since);
  }
  // Compares whole lines, so "pause 0.7" does not count "pauseIgnoringCancellation 0.7".
  std::size_t countOf(std::string_view line) const {
    return static_cast<std::size_t>(std::count(fake.log.begin(), fake.log.end(), line));
  }
};

TEST_F(DemoResultWait, DetectionTimeComesFromTheMonotonicClock) {
  fake.screens = {kWaiting, kWaiting, kResult};
  // Second 0 lies one second before the wait starts; the fake clock is far from any real clock's reading, so only
  // the services' clock can give this elapsed time.
  const auto since = fake.clock - 1s;
  const auto detection = wait(14, since);
  EXPECT_TRUE(detection.detected);
  // Three captures of 0.1 s and two pauses of 0.7 s after second 1.
  ASSERT_TRUE(detection.detectedAtSeconds);
  EXPECT_DOUBLE_EQ(*detection.detectedAtSeconds, 2.7);
  // The result came up after the second capture began and before the third one ended.
  ASSERT_TRUE(detection.notShownAtSeconds);
  ASSERT_TRUE(detection.shownBySeconds);
  // Measured from since, the captures run from 1.0 to 1.1, 1.8 to 1.9 and 2.6 to 2.7. The lower
  // bound is the start of the last capture without a result, the upper bound the end of the one
  // that showed it.
  EXPECT_DOUBLE_EQ(*detection.notShownAtSeconds, 1.8);
  EXPECT_DOUBLE_EQ(*detection.shownBySeconds, 2.7);
  EXPECT_EQ(countOf("capture UDID-1"), 3u);
  EXPECT_EQ(countOf("pause 0.7"), 2u);
  EXPECT_FALSE(detection.lastError);
  // Only the detecting screenshot is left, and it is the one reported.
  ASSERT_TRUE(detection.screenshotPath);
  EXPECT_EQ(fake.filesLeft(), std::vector<fs::path>{fs::path(*detection.screenshotPath)});
  EXPECT_EQ(fs::path(*detection.screenshotPath), fake.captured.back());
  EXPECT_TRUE(fake.captured.back().filename().string().starts_with("tarnwick-mcp-demo-observe-"));
  EXPECT_EQ(detection.recognizedText, (std::vector<std::string>{"Salmon Avocado Bowl", "650 cal"}));
}

TEST_F(DemoResultWait, TheDeadlineFollowsTheMonotonicClock) {
  fake.screens = {kWaiting};
  const auto start = fake.clock;
  const auto detection = wait(2, start);
  // Polls start at 0, 0.8 and 1.6 s; the check at 2.4 s ends the wait after one more look. No real second passes.
  EXPECT_EQ(countOf("capture UDID-1"), 4u);
  // The fourth capture starts at 2.4 and ends at 2.5, so the wait overruns its 2 seconds by part
  // of one poll interval.
  EXPECT_GE(fake.clock - start, 2s);
  EXPECT_FALSE(detection.detected);
  EXPECT_FALSE(detection.detectedAtSeconds);
}

TEST_F(DemoResultWait, AReadingOlderThanTheDeadlineIsNeverTheAnswer) {
  struct Case {
    const char* name;
    std::vector<FakeScreen> screens;
    bool detected;
    std::vector<std::string> texts;
  };
  // The first screenshot, taken while the app still calculates, takes longer to read than the whole wait.
  FakeScreen slowWaiting = kWaiting;
  // Capture and reading end at 40.1 s, past the 30 s limit. The screen read is by then 40 s old,
  // so one more capture must decide, which is why every case expects exactly two.
  slowWaiting.recognitionCost = 40s;
  const Case cases[] = {
      {"the result shows by the deadline", {slowWaiting, kResult}, true, {"Salmon Avocado Bowl", "650 cal"}},
      {"still calculating at the deadline", {slowWaiting, kWaiting}, false, {"Salmon Avocado Bowl", "Calculating..."}},
      {"the last look fails", {slowWaiting, {kResult.items, true, false}}, false,
       {"Salmon Avocado Bowl", "Calculating..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSimulator fresh;
    fresh.screens = c.screens;
    const auto start = fresh.clock;
    const auto detection = waitForDemoResult(fresh.services(), "UDID-1", kDefaultMeal, 30, start);
    EXPECT_EQ(detection.detected, c.detected);
    EXPECT_EQ(detection.recognizedText, c.texts);
    EXPECT_EQ(fresh.captured.size(), 2u);
    if (c.detected) {
      EXPECT_EQ(fs::path(*detection.screenshotPath), fresh.captured.back());
    }
    // One file remains in each case: the last screenshot that was read. When the final look fails,
    // that is the first one, and its text is reported as well.
    EXPECT_EQ(fresh.filesLeft().size(), 1u);
  }
}

TEST_F(DemoResultWait, EveryPollFailing) {
  fake.screens = {{kResult.items, true, false}, {kResult.items, false, true}};
  const auto detection = wait(3, fake.clock);
  EXPECT_FALSE(detection.detected);
  EXPECT_FALSE(detection.detectedAtSeconds);
  EXPECT_FALSE(detection.screenshotPath);
  EXPECT_TRUE(detection.recognizedText.empty());
  // The error number equals the number of captures, so the reported error is that of the final
  // poll, not of the first.
  EXPECT_EQ(detection.lastError, "recognition failed #" + std::to_string(fake.captured.size()));
  // The first poll fails in capture and the later ones in recognition, so more than two captures
  // show that neither kind of failure ends the wait.
  EXPECT_GT(fake.captured.size(), 2u);
  EXPECT_TRUE(fake.filesLeft().empty());
}

TEST_F(DemoResultWait, KeepsOnlyTheLastRecognisedScreenshot) {
  // Recognised, recognised, then failing polls to the deadline.
  fake.screens = {kWaiting, {{item("Almost there")}}, {kWaiting.items, true, false}};
  const auto detection = wait(4, fake.clock);
  EXPECT_FALSE(detection.detected);
  ASSERT_TRUE(detection.screenshotPath);
  // Index 1 is the second capture. Reading it made the first file obsolete, and the later failed
  // captures must remove their partial files without touching this one.
  EXPECT_EQ(fs::path(*detection.screenshotPath), fake.captured[1]);
  EXPECT_EQ(detection.recognizedText, std::vector<std::string>{"Almost there"});
  EXPECT_EQ(fake.filesLeft(), std::vector<fs::path>{fake.captured[1]});
  EXPECT_TRUE(detection.lastError && detection.lastError->starts_with("capture failed #"));
}

TEST_F(DemoResultWait, AnEarlierFailureIsReportedWithTheDetection) {
  fake.screens = {{kWaiting.items, true, false}, kResult};
  const auto detection = wait(5, fake.clock);
  EXPECT_TRUE(detection.detected);
  // A later success does not clear the error, so a detection can carry both a result and the
  // failure that came before it.
  EXPECT_EQ(detection.lastError, "capture failed #1");
  EXPECT_EQ(fake.filesLeft().size(), 1u);
}

TEST_F(DemoResultWait, AfterACancellationThePollsKeepTheirInterval) {
  fake.screens = {kWaiting};
  // The first pause runs in full and the second is cut short, at the end of the poll that began at
  // 0.8 s. The pause that ignores cancellation then fills that same gap, which is why the expected
  // list has six pauses for five gaps.
  fake.cancelledFromPause = 2;
  const auto start = fake.clock;
  const auto detection = wait(4, start);
  EXPECT_FALSE(detection.detected);
  // Same polls as an uncancelled wait (0, 0.8, 1.6, 2.4, 3.2 s and the last look at 4.0 s): it runs to its deadline.
  EXPECT_EQ(countOf("capture UDID-1"), 6u);
  EXPECT_GE(fake.clock - start, 4s);
  // The cancelled pause returns at once; from then on every poll is followed by a full pause that ignores it.
  const std::vector<std::string> expected = {"pause 0.7", "pause 0.7", "pauseIgnoringCancellation 0.7",
                                             "pauseIgnoringCancellation 0.7", "pauseIgnoringCancellation 0.7",
                                             "pauseIgnoringCancellation 0.7"};
  std::vector<std::string> pauses;
  for (const auto& line : fake.log)
    if (line.starts_with("pause")) pauses.push_back(line);
  EXPECT_EQ(pauses, expected);
  EXPECT_EQ(fake.filesLeft().size(), 1u);
}

TEST_F(DemoResultWait, CapturesAfterACancellationStillPause) {
  // A client that refuses work once the call is cancelled: every poll fails at once, yet none is back to back.
  fake.screens = {kWaiting};
  fake.captureCancelled = true;
  fake.cancelledFromPause = 1;
  const auto start = fake.clock;
  const auto detection = wait(2, start);
  // Unlike the onboarding loop, the wait does not throw on cancellation: it keeps polling and
  // reports the message as its last error.
  EXPECT_EQ(detection.lastError, "The operation was cancelled.");
  for (std::size_t index = 1; index < fake.log.size(); ++index)
    EXPECT_FALSE(fake.log[index] == "capture UDID-1" && fake.log[index - 1] == "capture UDID-1") << index;
  // Polls start at 0, 0.8, 1.6 and 2.4 s. The three gaps between them are filled by pauses that
  // ignore the cancellation, since the ordinary one takes no time here.
  EXPECT_EQ(countOf("capture UDID-1"), 4u);
  EXPECT_EQ(countOf("pauseIgnoringCancellation 0.7"), 3u);
}

TEST(DemoScreenObservationFiles, WorkFilesDefaultToTheTemporaryDirectory) {
  fixtures::ScratchFolder folder("tarnwick-demo-tmpdir-");
  const char* previous = std::getenv("TMPDIR");
  // Copied into a string because a later setenv may invalidate the pointer returned by getenv. An
  // empty optional records that the variable was not set at all, which differs from being set to
  // nothing.
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ASSERT_EQ(::setenv("TMPDIR", folder.path().c_str(), 1), 0);
  FakeSimulator fake;
  fake.screens = {kResult};
  auto services = fake.services();
  // The fake fills in its own folder, so it has to be cleared for the default to apply.
  services.temporaryFolder.clear();
  const auto detection = waitForDemoResult(services, "UDID-1", kDefaultMeal, 5, fake.clock);
  // Restored before the assertions: a failing ASSERT returns from the test at once and would leave
  // later tests with a TMPDIR that points to a scratch folder.
  if (saved)
    ::setenv("TMPDIR", saved->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_TRUE(detection.screenshotPath);
  EXPECT_EQ(fs::path(*detection.screenshotPath).parent_path(), folder.path());
}

}  // namespace
}  // namespace tarnwick
