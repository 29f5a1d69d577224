/*
 * Answers window queries from maps and flags the test fills in, and writes actions as short texts
 * to one log, so their order can be checked. Reads of the window list, elements and focused window
 * bump a counter; the trust, keyboard focus and covering checks do not. Event hooks run after the
 * log entry is written, so they can change state that later calls read.
 */
#include "helpers/fake_window_system.h"


#include <cstdio>

namespace tarnwick::testing {

namespace {
// Six significant digits without trailing zeros: 0.50 gives "0.5", 120.0 gives "120", but 1234567
// gives "1.23457e+06".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}
}  // namespace

input::ElementRef FakeWindowSystem::add(Element element) {
  // References count up from 1 and are not reused, so a child must be added before its parent can
  // list it.
  elements_[next_] = std::move(element);
  return next_++;
}

input::WindowListEntry FakeWindowSystem::simulatorEntry(std::int64_t number, std::int64_t pid, CGRect bounds,
                                                        std::optional<std::string> name) {
  return {"Simulator", number, pid, bounds, 1, std::move(name)};
}

std::string FakeWindowSystem::pauseText(double seconds) { return "pause " + number(seconds); }

bool FakeWindowSystem::isTrusted() { return trusted; }

std::vector<input::WindowListEntry> FakeWindowSystem::onScreenWindows() {
  ++queries;
  log.push_back("list");
  // Runs before the copy below, so a hook that edits windowList changes what this same call
  // returns.
  if (onList) onList();
  return windowList;
}

std::optional<std::vector<input::ElementRef>> FakeWindowSystem::appWindows(std::int64_t pid) {
  ++queries;
  const auto found = appWindowLists.find(pid);
  if (found == appWindowLists.end()) return std::nullopt;
  return found->second;
}

std::optional<input::ElementRef> FakeWindowSystem::focusedWindow(std::int64_t pid) {
  ++queries;
  const auto found = focusedWindows.find(pid);
  if (found == focusedWindows.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> FakeWindowSystem::title(input::ElementRef element) {
  ++queries;
  const auto found = elements_.find(element);
  // An unknown reference and an element without a title look the same to the caller.
  return found == elements_.end() ? std::nullopt : found->second.title;
}

std::optional<CGRect> FakeWindowSystem::frame(input::ElementRef element) {
  ++queries;
  const auto found = elements_.find(element);
  return found == elements_.end() ? std::nullopt : found->second.frame;
}

std::optional<std::vector<input::ElementRef>> FakeWindowSystem::children(input::ElementRef element) {
  ++queries;
  log.push_back("children " + std::to_string(element));
  const auto found = elements_.find(element);
  if (found == elements_.end()) return std::nullopt;
  return found->second.children;
}

void FakeWindowSystem::activateApp(std::int64_t pid) { log.push_back("activate " + std::to_string(pid)); }

void FakeWindowSystem::raiseWindow(input::ElementRef window) { log.push_back("raise " + std::to_string(window)); }

void FakeWindowSystem::postMouseEvent(input::MouseEventType type, CGPoint point) {
  const char* name = type == input::MouseEventType::moved           ? "moved"
                     : type == input::MouseEventType::leftMouseDown ? "down"
                                                                    : "up";
  log.push_back(std::string("mouse ") + name + " " + number(point.x) + "," + number(point.y));
  if (onMouse) onMouse(type, point);
}

bool FakeWindowSystem::postKeyEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) {
  // A refused key leaves no log entry and runs no hook.
  if (unproducibleKeys.contains(keyCode)) return false;
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(flags));
  log.push_back(std::string("key ") + (keyDown ? "down " : "up ") + std::to_string(keyCode) + " " + hex);
  if (onKey) onKey(keyCode, keyDown, flags);
  return true;
}

// While no focus is set, the empty optional equals no number and this is false for every window.
bool FakeWindowSystem::keyboardFocusIsIn(std::int64_t windowNumber) { return keyboardFocusWindow == windowNumber; }

// The point is ignored: a window counts as covered everywhere or nowhere.
bool FakeWindowSystem::pointIsIn(CGPoint, std::int64_t windowNumber) { return !coveredWindows.contains(windowNumber); }

std::vector<std::string> FakeWindowSystem::eventsAndPauses() const {
  std::vector<std::string> out;
  for (const auto& entry : log) {
    // Activate and raise entries are dropped along with the queries.
    if (entry.starts_with("mouse ") || entry.starts_with("key ") || entry.starts_with("pause ")) out.push_back(entry);
  }
  return out;
}

}  // namespace tarnwick::testing
