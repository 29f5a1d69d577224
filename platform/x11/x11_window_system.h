#pragma once
// The window system on X11: Simulator windows are top-level X windows of class "Simulator".
//
// The window list is the root's _NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST, else its children (Xvfb has no
// window manager), front to back. Owner name: the class of WM_CLASS; owner pid: _NET_WM_PID; window number: the
// XID; name and title: _NET_WM_NAME, else WM_NAME; on screen: viewable; bounds and frames: the window in root
// coordinates (one point is one pixel). An app's windows are the listed windows with its pid; an element's
// children are its viewable child windows in stacking order. Raising asks the window manager through
// _NET_ACTIVE_WINDOW when it supports that, else raises and focuses the window itself. Events go through XTEST;
// keys are mapped through the server's current keyboard map, so any layout types the intended character.
//
// Every operation opens its own connection and closes it again; nothing is shared between threads. An X error
// (a window vanishing mid-query) makes that value absent; a lost connection throws input::WindowSystemError.
#include "platform/input/window_system.h"

#include <functional>
#include <optional>
#include <string>

namespace tarnwick::x11 {

class X11WindowSystem : public input::WindowSystem {
 public:
  // The display to use; none: $DISPLAY.
  explicit X11WindowSystem(std::optional<std::string> displayName = std::nullopt);

  bool isTrusted() override;
  std::vector<input::WindowListEntry> onScreenWindows() override;
  std::optional<std::vector<input::ElementRef>> appWindows(std::int64_t pid) override;
  std::optional<input::ElementRef> focusedWindow(std::int64_t pid) override;
  std::optional<std::string> title(input::ElementRef element) override;
  std::optional<CGRect> frame(input::ElementRef element) override;
  std::optional<std::vector<input::ElementRef>> children(input::ElementRef element) override;
  // X11 has no application to bring forward; raiseWindow does the work.
  void activateApp(std::int64_t pid) override;
  void raiseWindow(input::ElementRef window) override;
  void postMouseEvent(input::MouseEventType type, CGPoint point) override;
  bool postKeyEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) override;
  bool keyboardFocusIsIn(std::int64_t windowNumber) override;
  bool pointIsIn(CGPoint point, std::int64_t windowNumber) override;

  // Runs right after each operation has connected (tests break the connection here).
  std::function<void()> afterConnect;

 private:
  std::optional<std::string> displayName_;
};

}  // namespace tarnwick::x11
