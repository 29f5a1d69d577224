#pragma once
// An in-memory window system for the input driver tests: a window list, element trees, focus and covering set by
// the test, and a log of every query that matters, event and requested pause, in order, as short texts:
//   "list", "children <element>", "activate <pid>", "raise <element>", "pause <seconds>",
//   "mouse moved|down|up <x>,<y>", "key down|up <code> <flags hex>".
#include "platform/input/window_system.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::testing {

class FakeWindowSystem : public input::WindowSystem {
 public:
  struct Element {
    std::optional<std::string> title;
    std::optional<CGRect> frame;
    std::vector<input::ElementRef> children;
  };

  // Adds an element and returns its reference.
  input::ElementRef add(Element element);
  // A Simulator window-list entry with every value readable.
  static input::WindowListEntry simulatorEntry(std::int64_t number, std::int64_t pid, CGRect bounds,
                                               std::optional<std::string> name = std::nullopt);
  // The text a pause is logged as.
  static std::string pauseText(double seconds);
  void logPause(double seconds) { log.push_back(pauseText(seconds)); }

  bool trusted = true;
  std::vector<input::WindowListEntry> windowList;
  std::map<std::int64_t, std::vector<input::ElementRef>> appWindowLists;  // missing pid: unreadable
  std::map<std::int64_t, input::ElementRef> focusedWindows;
  std::optional<std::int64_t> keyboardFocusWindow;  // window number holding the keyboard focus
  std::set<std::int64_t> coveredWindows;            // a click on these lands elsewhere
  std::set<std::uint16_t> unproducibleKeys;
  std::function<void()> onList;  // runs when the window list is read
  // Run for each posted event, after it is logged: what a program behind the window would receive.
  std::function<void(input::MouseEventType type, CGPoint point)> onMouse;
  std::function<void(std::uint16_t keyCode, bool keyDown, std::uint64_t flags)> onKey;
  std::vector<std::string> log;
  int queries = 0;  // every call that reads the window system

  bool isTrusted() override;
  std::vector<input::WindowListEntry> onScreenWindows() override;
  std::optional<std::vector<input::ElementRef>> appWindows(std::int64_t pid) override;
  std::optional<input::ElementRef> focusedWindow(std::int64_t pid) override;
  std::optional<std::string> title(input::ElementRef element) override;
  std::optional<CGRect> frame(input::ElementRef element) override;
  std::optional<std::vector<input::ElementRef>> children(input::ElementRef element) override;
  void activateApp(std::int64_t pid) override;
  void raiseWindow(input::ElementRef window) override;
  void postMouseEvent(input::MouseEventType type, CGPoint point) override;
  bool postKeyEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) override;
  bool keyboardFocusIsIn(std::int64_t windowNumber) override;
  bool pointIsIn(CGPoint point, std::int64_t windowNumber) override;

  // The log without queries: events and pauses only.
  std::vector<std::string> eventsAndPauses() const;

 private:
  std::map<input::ElementRef, Element> elements_;
  input::ElementRef next_ = 1;
};

}  // namespace tarnwick::testing
