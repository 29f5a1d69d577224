/*
 * Connects a fake window system to an in-process app: posted mouse and key events come in through
 * two callbacks, are checked against cover, position and focus, and reach the app as taps and
 * keys.
 */
#include "helpers/kesto_simulator.h"

namespace tarnwick::testing {

InProcessKestoSimulator::InProcessKestoSimulator(const StandInXcrun& xcrun, const std::string& udid,
                                                 const std::string& title, stand_in::KestoOptions options,
                                                 const Window& window)
    : window_(window) {
  options.screenPath = xcrun.stateFolder() / "screens" / (udid + ".png");
  app_ = std::make_unique<stand_in::KestoStandIn>(std::move(options));

  // The content element is added first because the window element lists its reference as a child.
  const input::ElementRef content = windows.add({std::nullopt, window.content, {}});
  const input::ElementRef top = windows.add({title, window.bounds, {content}});
  windows.windowList = {FakeWindowSystem::simulatorEntry(window.number, window.pid, window.bounds, title)};
  windows.appWindowLists[window.pid] = {top};
  windows.focusedWindows[window.pid] = top;
  windows.keyboardFocusWindow = window.number;
  // Both callbacks capture `this`, so the object must stay at one address. Key releases are
  // dropped.
  windows.onMouse = [this](input::MouseEventType type, CGPoint point) { mouse(type, point); };
  windows.onKey = [this](std::uint16_t code, bool down, std::uint64_t flags) {
    if (down && windows.keyboardFocusWindow == window_.number) app_->key(code, flags);
  };
}

void InProcessKestoSimulator::mouse(input::MouseEventType type, CGPoint point) {
  const CGRect& content = window_.content;
  const bool onScreen = !windows.coveredWindows.contains(window_.number) && point.x >= content.minX() &&
                        point.x <= content.maxX() && point.y >= content.minY() && point.y <= content.maxY();
  if (type == input::MouseEventType::leftMouseDown) {
    // A press off the screen clears the state, so its release makes no tap.
    pressed_ = onScreen ? std::optional<CGPoint>(point) : std::nullopt;
  } else if (type == input::MouseEventType::leftMouseUp) {
    if (pressed_ && onScreen) {
      // With the default content rect, a release at (315, 523.5) becomes (0.5, 0.5).
      const CGPoint normalized{(point.x - content.minX()) / content.width(),
                               (point.y - content.minY()) / content.height()};
      taps_.push_back(normalized);
      app_->tap(normalized.x, normalized.y);
    }
    pressed_.reset();
  }
}

}  // namespace tarnwick::testing
