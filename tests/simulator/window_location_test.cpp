// Locating the Simulator window of a device against the in-memory window system: trust, candidates, title folding
// and matching, the Accessibility title of each candidate, raising before the content search, and the content
// rectangle search with its margins, areas and depth.
#include "tarnwick_mcp/simulator/host_input_driver.h"

#include "helpers/fake_window_system.h"
#include "tarnwick_mcp/server/failure_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick::testing {
namespace {

using input::ElementRef;
using K = SimulatorHostInputError::Kind;

const SimulatorDevice kDevice{"UDID-1", "iPhone 16 Pro", "Booted", "iOS 18.2", std::nullopt, std::nullopt};
constexpr CGRect kBounds{100, 50, 430, 932};
// Lies 15 points right of and 40 below the window's corner, and ends inside it: 115 + 400 = 515
// against 530, and 90 + 860 = 950 against 982.
constexpr CGRect kContent{115, 90, 400, 860};

// Holds a fake window system and a driver reading from it. The system keeps two views of a window,
// the window list and each process's Accessibility windows, and the driver has to pair them;
// addWindow fills both, while tests of the pairing fill them by hand.
class WindowLocation : public ::testing::Test {
 protected:
  // A Simulator window: list entry, Accessibility window with `axTitle` and one content child.
  ElementRef addWindow(std::int64_t number, std::int64_t pid, CGRect bounds, std::optional<std::string> axTitle,
                       std::optional<std::string> listName = std::nullopt,
                       std::optional<CGRect> content = std::nullopt) {
    std::vector<ElementRef> children;
    if (content) children.push_back(windows.add({std::nullopt, *content, {}}));
    const ElementRef window = windows.add({std::move(axTitle), bounds, children});
    windows.windowList.push_back(FakeWindowSystem::simulatorEntry(number, pid, bounds, std::move(listName)));
    // Filed under the same pid and with the same bounds as the list entry, which is what lets the
    // driver pair the two.
    windows.appWindowLists[pid].push_back(window);
    return window;
  }

  SimulatorHostInputError locateFailure() {
    try {
      driver.locateSimulatorWindow(kDevice);
    } catch (const SimulatorHostInputError& e) {
      return e;
    }
    ADD_FAILURE() << "location succeeded";
    return SimulatorHostInputError::simulatorWindowNotFound("");
  }

  FakeWindowSystem windows;
  // Declared after windows, which it is constructed from. Both pause callbacks log the seconds
  // instead of sleeping; the second also reports true.
  SimulatorHostInputDriver driver{windows, [this](double s) { windows.logPause(s); },
                                  [this](double s) { windows.logPause(s); return true; }};
};

TEST(WindowTitles, FoldingAndTheMatchRule) {
  // Three shapes match after folding: the name alone, the name followed by a dash with a space on
  // both sides and any text, or the name joined to the runtime by a bare dash. So "Pro-iOS 18.2"
  // matches, but "Pro-iOS 17.5" has another runtime and "Pro -iOS 18.2" a space on one side only.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"iPhone 16 Pro", true},
      {"iphone 16 pro", true},
      {"  iPhone   16\tPro ", true},
      {"iPhone_16_Pro", true},
      {"íPhöne 16 Pro", true},
      {"IPHONE 16 PRO \u2013 iOS 18.2", true},
      {"iPhone 16 Pro \u2014 anything", true},
      {"iPhone 16 Pro-iOS 18.2", true},
      {"iPhone 16 Pro-iOS 17.5", false},
      {"iPhone 16 Pro Max", false},
      {"iPhone 16 Pro -iOS 18.2", false},
      {"iPhone 16", false},
      {"", false},
  };
  for (const auto& [title, matches] : cases) EXPECT_EQ(windowTitleMatchesDevice(title, kDevice), matches) << title;
  // A device name that folds to nothing must not match, though an empty text begins every title.
  EXPECT_FALSE(windowTitleMatchesDevice("anything", SimulatorDevice{"U", " ", "Booted", "iOS 18.2", std::nullopt, std::nullopt}));
  // Folding trims the ends, drops accents and case, and turns the underscore into a space and the
  // en dash into a hyphen.
  EXPECT_EQ(normalizedWindowTitle(" Ça_va \u2013 ÉTÉ  "), "ca va - ete");
  // The sum of the differences in x, y, width and height: 1 + 2 + 3 + 4 = 10.
  EXPECT_EQ(frameDistance({0, 0, 10, 10}, {1, -2, 13, 6}), 10);
}

TEST_F(WindowLocation, NotTrustedQueriesNothing) {
  windows.trusted = false;
  // This window would be found with trust granted, so only the missing trust can cause the error.
  addWindow(7, 42, kBounds, "iPhone 16 Pro", std::nullopt, kContent);
  EXPECT_EQ(locateFailure().kind(), K::accessibilityNotTrusted);
  EXPECT_EQ(windows.queries, 0);
  EXPECT_TRUE(windows.log.empty());
}

TEST_F(WindowLocation, FindsRaisesPausesThenSearchesTheContent) {
  const ElementRef window = addWindow(7, 42, kBounds, "iPhone 16 Pro \u2013 iOS 18.2", std::nullopt, kContent);
  const LocatedSimulatorWindow located = driver.locateSimulatorWindow(kDevice);
  EXPECT_EQ(located.windowID, 7u);
  EXPECT_EQ(located.ownerPID, 42);
  EXPECT_EQ(located.title, "iPhone 16 Pro \u2013 iOS 18.2");
  EXPECT_EQ(located.bounds, kBounds);
  EXPECT_EQ(located.contentRect, kContent);
  // The content search (which reads children) comes after raising and the 0.25 s pause.
  std::vector<std::string> log = windows.log;
  // The number of children entries depends on the search, so the log is cut at the first one and
  // only the steps before it are compared.
  const auto firstChildren = std::find_if(log.begin(), log.end(), [](auto& e) { return e.starts_with("children"); });
  log.erase(firstChildren, log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"list", "activate 42", "raise " + std::to_string(window), "pause 0.25"}));
}

TEST_F(WindowLocation, CandidateFilters) {
  // None of these is a candidate.
  windows.windowList = {
      {"simulator", 1, 42, kBounds, 1, "iPhone 16 Pro"},
      {"Simulator", std::nullopt, 42, kBounds, 1, "iPhone 16 Pro"},
      {"Simulator", -1, 42, kBounds, 1, "iPhone 16 Pro"},
      {"Simulator", 2, std::nullopt, kBounds, 1, "iPhone 16 Pro"},
      {"Simulator", 3, 42, std::nullopt, 1, "iPhone 16 Pro"},
      {"Simulator", 4, 42, kBounds, 0, "iPhone 16 Pro"},
      {"Simulator", 5, 42, kBounds, std::nullopt, "iPhone 16 Pro"},
      {"Simulator", 6, 42, CGRect{0, 0, 100, 400}, 1, "iPhone 16 Pro"},
      {"Simulator", 7, 42, CGRect{0, 0, 400, 100}, 1, "iPhone 16 Pro"},
      {"Finder", 8, 42, kBounds, 1, "iPhone 16 Pro"},
  };
  // Each entry breaks one rule, such as the owner's exact spelling, a missing or negative number,
  // or a side of only 100 points. One check covers them all, since a lone candidate would be
  // chosen whatever its title.
  const auto error = locateFailure();
  EXPECT_EQ(error.kind(), K::simulatorWindowNotFound);
  EXPECT_EQ(hostInputErrorMessage(error), "No on-screen Simulator windows were found.");
}

TEST_F(WindowLocation, MatchingOutcomes) {
  struct Case {
    const char* label;
    std::vector<std::optional<std::string>> titles;  // Accessibility titles of the windows, front to back
    std::optional<std::int64_t> chosen;                // window number, else the error
    K kind = K::simulatorWindowNotFound;
    std::string message = {};
  };
  // One window is taken whatever its title; among several, exactly one has to match. Missing,
  // blank and "(no title)" titles are left out of the message, and with none left the message
  // lists no windows.
  const std::vector<Case> cases = {
      {"a single unrelated window is still chosen", {"iPad Air"}, 1},
      {"one match among several", {"iPad Air", "iPhone 16 Pro", "iPhone SE"}, 2},
      {"two matches", {"iPhone 16 Pro", "IPHONE 16 PRO \u2013 iOS 18.2"}, std::nullopt, K::simulatorWindowAmbiguous,
       "Multiple Simulator windows matched the target: iPhone 16 Pro, IPHONE 16 PRO \u2013 iOS 18.2."},
      {"none of three, one untitled", {"iPad Air", std::nullopt, "iPhone SE"}, std::nullopt,
       K::simulatorWindowNotFound, "Could not match iPhone 16 Pro to visible Simulator windows: iPad Air, iPhone SE."},
      {"none of three, all untitled", {std::nullopt, "(no title)", "  "}, std::nullopt, K::simulatorWindowNotFound,
       "Could not match a Simulator window to iPhone 16 Pro."},
  };
  for (const Case& c : cases) {
    // Assigned in place, so the driver goes on using the same object while the last case's windows
    // disappear.
    windows = FakeWindowSystem();
    for (std::size_t i = 0; i < c.titles.size(); ++i) {
      const double x = 600.0 * static_cast<double>(i);
      addWindow(static_cast<std::int64_t>(i + 1), 42, CGRect{x, 0, 430, 932}, c.titles[i], std::nullopt,
                CGRect{x + 15, 40, 400, 860});
    }
    if (c.chosen) {
      EXPECT_EQ(driver.locateSimulatorWindow(kDevice).windowID, static_cast<std::uint32_t>(*c.chosen)) << c.label;
    } else {
      const auto error = locateFailure();
      EXPECT_EQ(error.kind(), c.kind) << c.label;
      EXPECT_EQ(hostInputErrorMessage(error), c.message) << c.label;
    }
  }
}

TEST_F(WindowLocation, TitlesComeFromTheNearestUnassignedAccessibilityWindow) {
  // Two list entries with the same bounds: the one Accessibility window near them names only the first; the
  // second falls back to its list name.
  const ElementRef content = windows.add({std::nullopt, kContent, {}});
  // Its distance from kBounds is 10 + 5 = 15, under the limit of 24.
  const ElementRef axWindow = windows.add({"iPhone 16 Pro", CGRect{110, 55, 430, 932}, {content}});
  windows.appWindowLists[42] = {axWindow};
  windows.windowList = {FakeWindowSystem::simulatorEntry(1, 42, kBounds, "iPad Air"),
                        FakeWindowSystem::simulatorEntry(2, 42, kBounds, " iPhone SE\n")};
  const LocatedSimulatorWindow located = driver.locateSimulatorWindow(kDevice);
  // Had the one Accessibility window named both entries, two matches would have made the result
  // ambiguous.
  EXPECT_EQ(located.windowID, 1u);
  EXPECT_EQ(located.title, "iPhone 16 Pro");

  // 24 points away or more is another window: the list name is used.
  windows = FakeWindowSystem();
  // Only x differs, by 124 - 100 = 24, which is already too far.
  const ElementRef far = windows.add({"iPhone 16 Pro", CGRect{124, 50, 430, 932}, {}});
  windows.appWindowLists[42] = {far};
  windows.windowList = {FakeWindowSystem::simulatorEntry(1, 42, kBounds, "iPad Air"),
                        FakeWindowSystem::simulatorEntry(2, 42, CGRect{700, 0, 430, 932})};
  // The second entry has no name from either source, so only the first is listed.
  EXPECT_EQ(hostInputErrorMessage(locateFailure()),
            "Could not match iPhone 16 Pro to visible Simulator windows: iPad Air.");
}

TEST_F(WindowLocation, ContentRectangleRules) {
  struct Case {
    const char* label;
    std::vector<CGRect> children;
    std::optional<CGRect> expected;
  };
  const CGRect b = kBounds;
  // The tolerance outside the window allows 1 point (99 against 100) and refuses 3. Area decides
  // between children, 300 x 300 = 90,000 over 200 x 200 = 40,000, and 200 x 300 against 300 x 200
  // is a tie that goes to the earlier child.
  const std::vector<Case> cases = {
      {"the window's own size never qualifies", {CGRect{b.origin.x, b.origin.y, b.size.width, b.size.height}},
       std::nullopt},
      {"one point outside qualifies", {CGRect{b.origin.x - 1, b.origin.y, 300, 300}},
       CGRect{b.origin.x - 1, b.origin.y, 300, 300}},
      {"three points outside does not", {CGRect{b.origin.x - 3, b.origin.y, 300, 300}}, std::nullopt},
      {"too small", {CGRect{b.origin.x, b.origin.y, 100, 500}}, std::nullopt},
      {"the larger wins", {CGRect{110, 60, 200, 200}, CGRect{110, 60, 300, 300}}, CGRect{110, 60, 300, 300}},
      {"equal areas: the first wins", {CGRect{110, 60, 200, 300}, CGRect{120, 70, 300, 200}},
       CGRect{110, 60, 200, 300}},
  };
  for (const Case& c : cases) {
    windows = FakeWindowSystem();
    std::vector<ElementRef> children;
    for (const CGRect& frame : c.children) children.push_back(windows.add({std::nullopt, frame, {}}));
    windows.appWindowLists[42] = {windows.add({"iPhone 16 Pro", kBounds, children})};
    windows.windowList = {FakeWindowSystem::simulatorEntry(1, 42, kBounds)};
    if (c.expected) {
      EXPECT_EQ(driver.locateSimulatorWindow(kDevice).contentRect, *c.expected) << c.label;
    } else {
      const auto error = locateFailure();
      EXPECT_EQ(error.kind(), K::contentRectUnavailable) << c.label;
      EXPECT_EQ(hostInputErrorMessage(error),
                "Could not locate the iPhone display area inside Simulator window \"iPhone 16 Pro\".")
          << c.label;
    }
  }
}

TEST_F(WindowLocation, TheSearchGoesEightLevelsDeep) {
  for (const int depth : {8, 9}) {
    windows = FakeWindowSystem();
    ElementRef inner = windows.add({std::nullopt, kContent, {}});
    // Wraps the content so that it ends at the given level, counting the window's children as
    // level 1: depth 8 takes 7 wrappers, depth 9 takes 8. The wrappers have no frame, so none can
    // qualify itself and the search has to pass through them.
    for (int level = depth - 1; level >= 1; --level) inner = windows.add({std::nullopt, std::nullopt, {inner}});
    windows.appWindowLists[42] = {windows.add({"iPhone 16 Pro", kBounds, {inner}})};
    windows.windowList = {FakeWindowSystem::simulatorEntry(1, 42, kBounds)};
    if (depth == 8) {
      EXPECT_EQ(driver.locateSimulatorWindow(kDevice).contentRect, kContent);
    } else {
      EXPECT_EQ(locateFailure().kind(), K::contentRectUnavailable);
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
