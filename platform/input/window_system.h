#pragma once
// The host window system as the Simulator input driver sees it: the on-screen window list (front to back), an
// app's windows and their element trees, raising a window, posting mouse and key events, and the two checks that
// keep input inside the target window. Geometry is in global screen points, origin top-left, y down.
//
// Readers never throw for an element that is missing or unreadable: they answer none, as the driver's rules
// expect. A lost connection to the window system throws WindowSystemError.
#include "platform/geometry/geometry.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::input {

class WindowSystemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An element (window or part of one); its meaning belongs to the implementation.
using ElementRef = std::uint64_t;

// One entry of the on-screen window list; every value is optional, as an entry may lack or garble any of them.
struct WindowListEntry {
  std::optional<std::string> ownerName;
  std::optional<std::int64_t> windowNumber;
  std::optional<std::int64_t> ownerPID;
  std::optional<CGRect> bounds;
  std::optional<std::int64_t> isOnScreen;  // 1 when on screen
  std::optional<std::string> name;
};

enum class MouseEventType { moved, leftMouseDown, leftMouseUp };

// Modifier flags of key events, as the driver gives them.
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // May this process read windows and post input at all?
  virtual bool isTrusted() = 0;
  virtual std::vector<WindowListEntry> onScreenWindows() = 0;

  // The app's windows in its own order; none when unreadable.
  virtual std::optional<std::vector<ElementRef>> appWindows(std::int64_t pid) = 0;
  virtual std::optional<ElementRef> focusedWindow(std::int64_t pid) = 0;
  virtual std::optional<std::string> title(ElementRef element) = 0;
  virtual std::optional<CGRect> frame(ElementRef element) = 0;
  virtual std::optional<std::vector<ElementRef>> children(ElementRef element) = 0;

  // Neither reports failure.
  virtual void activateApp(std::int64_t pid) = 0;
  virtual void raiseWindow(ElementRef window) = 0;

  virtual void postMouseEvent(MouseEventType type, CGPoint point) = 0;
  // `keyCode` is a macOS virtual key code (US ANSI). False, with nothing posted, when the host's keyboard map
  // cannot produce that key.
  virtual bool postKeyEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) = 0;

  // Is the keyboard focus the window of this number or inside it?
  virtual bool keyboardFocusIsIn(std::int64_t windowNumber) = 0;
  // Is the window that receives a click at this point the window of this number or inside it?
  virtual bool pointIsIn(CGPoint point, std::int64_t windowNumber) = 0;
};

}  // namespace tarnwick::input
