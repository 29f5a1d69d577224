// Taps, key presses and human-paced typing against the in-memory window system: the events posted and the pauses
// requested (never timed), the key tables, cancellation, and the refusals that keep input out of other windows.
#include "tarnwick_mcp/simulator/host_input_driver.h"

#include "helpers/fake_window_system.h"
#include "platform/util/cancellation.h"
#include "tarnwick_mcp/server/failure_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarnwick::testing {
namespace {

using K = SimulatorHostInputError::Kind;
using Log = std::vector<std::string>;

// The second rectangle is the area taps are measured against; it lies inside the first. The
// leading 7 is the window number the fake uses for focus and covering.
const LocatedSimulatorWindow kWindow{7, "iPhone 16 Pro \u2013 iOS 18.2", 42, CGRect{100, 50, 430, 932},
                                     CGRect{115, 90, 400, 800}};

// Builds the text the fake logs for a key event, with the flags in hexadecimal: 0x20000 is Shift.
std::string key(bool down, int code, bool shift = false) {
  return std::string("key ") + (down ? "down " : "up ") + std::to_string(code) + (shift ? " 0x20000" : " 0x0");
}

class HostInput : public ::testing::Test {
 protected:
  // Key input is refused unless the target window has the focus, so the tests start with the focus
  // on kWindow.
  void SetUp() override { windows.keyboardFocusWindow = 7; }

  // Returns the error so that a test can check both its kind and its message. The value after
  // ADD_FAILURE only satisfies the return type; the test has already failed by then.
  SimulatorHostInputError failure(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const SimulatorHostInputError& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return SimulatorHostInputError::accessibilityNotTrusted();
  }

  FakeWindowSystem windows;
  std::vector<double> typingPauses;
  std::optional<std::size_t> cancelAtPause;  // the pause (0-based) during which the call is cancelled
  // The first function serves the pauses within a tap and the second those between typed
  // characters. Both only log the requested length, so no test really waits. The driver is
  // declared last because it is built from the window system above.
  SimulatorHostInputDriver driver{windows, [this](double s) { windows.logPause(s); },
                                  [this](double s) {
                                    windows.logPause(s);
                                    typingPauses.push_back(s);
                                    // Returning false tells the driver that the call was cancelled
                                    // during this pause. The size minus one is the index of the
                                    // pause just recorded.
                                    return !(cancelAtPause && typingPauses.size() - 1 == *cancelAtPause);
                                  }};
};

TEST_F(HostInput, TapPointsAndEventOrder) {
  struct Case {
    double x, y;
    CGPoint expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Fractions are scaled to the content rectangle: 0.5 gives 115 + 0.5 * 400 = 315 and 90 + 0.5 *
  // 800 = 490. Values outside 0 to 1 are clamped, so 1.5 becomes 515 and -0.2 becomes 90. NaN
  // lands on the far edge, as 1 would.
  const std::vector<Case> cases = {
      {0.5, 0.5, {315, 490}}, {1.5, -0.2, {515, 90}}, {0, 1, {115, 890}}, {nan, nan, {515, 890}}, {0.25, nan, {215, 890}},
  };
  for (const Case& c : cases) {
    windows.log.clear();
    const CGPoint point = driver.tapSimulator(kWindow, c.x, c.y);
    EXPECT_EQ(point, c.expected) << c.x << "," << c.y;
    // Cutting the six characters of "pause " leaves the bare number, formatted the way the fake
    // formats numbers.
    const std::string at = FakeWindowSystem::pauseText(c.expected.x).substr(6) + "," +
                           FakeWindowSystem::pauseText(c.expected.y).substr(6);
    EXPECT_EQ(windows.log, (Log{"mouse moved " + at, "pause 0.04", "mouse down " + at, "pause 0.06", "mouse up " + at}));
  }
}

TEST_F(HostInput, ACoveredTapPointPostsNoClick) {
  windows.coveredWindows = {7};
  const auto error = failure([&] { driver.tapSimulator(kWindow, 0.5, 0.5); });
  EXPECT_EQ(error.kind(), K::contentRectUnavailable);
  EXPECT_EQ(hostInputErrorMessage(error),
            "The Simulator window \"iPhone 16 Pro \u2013 iOS 18.2\" is covered at the tap point; no click was posted.");
  // Even the mouse move is missing, so the cover check has to come before the first event.
  EXPECT_TRUE(windows.log.empty());
}

TEST_F(HostInput, KeyPressesPostDownAndUpWithTheFlags) {
  driver.pressKey(kWindow, 0, input::kCommandFlag);
  driver.pressKey(kWindow, 51, 0);
  driver.pressKey(kWindow, 36, 0);
  // The flags must appear on the release as well as on the press.
  EXPECT_EQ(windows.log, (Log{"key down 0 0x100000", "key up 0 0x100000", key(true, 51), key(false, 51),
                              key(true, 36), key(false, 36)}));
}

TEST_F(HostInput, FocusElsewhereSendsNoKey) {
  windows.keyboardFocusWindow = 99;
  for (const auto& operation : std::vector<std::function<void()>>{
           [&] { driver.pressKey(kWindow, 36, 0); },
           [&] { driver.typeTextHumanPaced(kWindow, "Hi", 0.01, 0.01); }}) {
    const auto error = failure(operation);
    EXPECT_EQ(error.kind(), K::textInputFailed);
    EXPECT_EQ(hostInputErrorMessage(error),
              "Keyboard focus is not on the Simulator window \"iPhone 16 Pro \u2013 iOS 18.2\"; no key was sent.");
  }
  EXPECT_TRUE(windows.log.empty());
}

TEST_F(HostInput, AKeyTheLayoutCannotMakeFails) {
  // Key 34 is "i". The character table knows it, but the fake layout cannot produce it, so "H" is
  // typed in full before the call fails.
  windows.unproducibleKeys = {34};
  const auto error = failure([&] { driver.typeTextHumanPaced(kWindow, "Hi", 0, 0); });
  EXPECT_EQ(hostInputErrorMessage(error), "Unsupported character for human-paced typing: i");
  EXPECT_EQ(windows.eventsAndPauses(), (Log{key(true, 4, true), key(false, 4, true), "pause 0.01"}));
  EXPECT_EQ(failure([&] { driver.pressKey(kWindow, 34, 0); }).kind(), K::textInputFailed);
}

TEST(KeyTable, LookupRules) {
  struct Case {
    std::string character;
    std::optional<std::pair<std::uint16_t, bool>> expected;
  };
  // Capitals and upper symbols share the key of their lower form, with Shift set: "-" and "_" are
  // both 27. Line breaks, tabs, accented letters in either composed or decomposed form, and the
  // empty string have no key.
  const std::vector<Case> cases = {
      {"a", {{0, false}}},   {"H", {{4, true}}},    {"i", {{34, false}}},   {" ", {{49, false}}},
      {"`", {{50, false}}},  {"~", {{50, true}}},   {"'", {{39, false}}},   {"\"", {{39, true}}},
      {"!", {{18, true}}},   {"@", {{19, true}}},   {"_", {{27, true}}},    {"-", {{27, false}}},
      {"|", {{42, true}}},   {"\\", {{42, false}}}, {"?", {{44, true}}},    {"/", {{44, false}}},
      {"l", {{37, false}}},  {"0", {{29, false}}},  {"\n", std::nullopt},   {"\t", std::nullopt},
      {"é", std::nullopt},   {"É", std::nullopt},   {"e\u0301", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(keyCodeForCharacter(c.character), c.expected) << c.character;
}

TEST_F(HostInput, TypingPostsEachKeyThenItsPause) {
  driver.typeTextHumanPaced(kWindow, "Hi a", 0, 0);
  // Delays of 0 are raised to 0.01. A space adds 0.055, which gives 0.065, and the last character
  // is followed by a pause too.
  EXPECT_EQ(windows.log, (Log{key(true, 4, true), key(false, 4, true), "pause 0.01", key(true, 34), key(false, 34),
                              "pause 0.01", key(true, 49), key(false, 49), "pause 0.065", key(true, 0), key(false, 0),
                              "pause 0.01"}));
}

TEST_F(HostInput, PausesAreDrawnBetweenTheOrderedDelays) {
  // The delays are passed with the larger one first and must be put in order before a pause is
  // drawn.
  driver.typeTextHumanPaced(kWindow, "abcdefghij k", 0.08, 0.04);
  ASSERT_EQ(typingPauses.size(), 12u);
  for (std::size_t i = 0; i < typingPauses.size(); ++i) {
    // Index 10 is the space, so its extra 0.055 is taken off before the range check.
    const double drawn = typingPauses[i] - (i == 10 ? 0.055 : 0.0);
    EXPECT_GE(drawn, 0.04) << i;
    EXPECT_LE(drawn, 0.08) << i;
  }
}

TEST_F(HostInput, EmptyTextPostsNothing) {
  driver.typeTextHumanPaced(kWindow, "", 0.1, 0.2);
  EXPECT_TRUE(windows.log.empty());
}

TEST_F(HostInput, UnsupportedCharactersFailAfterTheOnesBefore) {
  for (const std::string bad : {"\n", "\t", "é"}) {
    windows.log.clear();
    const auto error = failure([&] { driver.typeTextHumanPaced(kWindow, "a" + bad + "b", 0, 0); });
    EXPECT_EQ(error.kind(), K::textInputFailed);
    EXPECT_EQ(hostInputErrorMessage(error), "Unsupported character for human-paced typing: " + bad);
    // The text is checked as it is typed, not in advance: "a" is already sent when the bad
    // character fails, and "b" is never reached.
    EXPECT_EQ(windows.eventsAndPauses(), (Log{key(true, 0), key(false, 0), "pause 0.01"}));
  }
}

TEST_F(HostInput, CancellationDuringAPauseAndBeforeACharacter) {
  // Index 1 is the pause after "b", so two characters are posted and "c" is not.
  cancelAtPause = 1;
  EXPECT_THROW(driver.typeTextHumanPaced(kWindow, "abc", 0, 0), CancellationError);
  EXPECT_EQ(windows.eventsAndPauses(),
            (Log{key(true, 0), key(false, 0), "pause 0.01", key(true, 11), key(false, 11), "pause 0.01"}));

  windows.log.clear();
  cancelAtPause.reset();
  std::stop_source source;
  // The stop is requested before typing begins, so it must be noticed ahead of the first
  // character. cancelAtPause was reset, which leaves the token as the only cause.
  source.request_stop();
  const ScopedStopToken scope(source.get_token());
  EXPECT_THROW(driver.typeTextHumanPaced(kWindow, "abc", 0, 0), CancellationError);
  EXPECT_TRUE(windows.log.empty());
}

}  // namespace
}  // namespace tarnwick::testing
