#pragma once
// The Simulator host input driver: finds the Simulator window that shows a device, raises it and measures the
// device's screen inside it; then taps, presses keys and types into it with the host's own mouse and keyboard.
//
// Everything goes through a WindowSystem (X11 in the server, an in-memory fake in tests). Before every key the
// driver checks that the keyboard focus is inside the located window, and before a click that the located window
// is the one under the point, so input never lands in another program. The fixed pauses (after raising, inside a
// tap) block the calling thread; typing's pauses are cancellable. Both go through injectable pausers.
#include "TarnwickCore/simulator/simulator_device.h"
#include "platform/geometry/geometry.h"
#include "platform/input/window_system.h"
#include "tarnwick_mcp/simulator/host_input_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

struct LocatedSimulatorWindow {
  std::uint32_t windowID = 0;
  std::string title;
  std::int32_t ownerPID = 0;
  CGRect bounds;
  CGRect contentRect;
};

// |Δx| + |Δy| + |Δwidth| + |Δheight|.
double frameDistance(const CGRect& a, const CGRect& b);
// Case and diacritics folded, "_" to space, en and em dashes to "-", white space runs to one space, lower-cased.
std::string normalizedWindowTitle(std::string_view title);
bool windowTitleMatchesDevice(std::string_view windowTitle, const SimulatorDevice& device);

// The macOS key code of one character and whether it is typed with shift; none when it has no key.
std::optional<std::pair<std::uint16_t, bool>> keyCodeForCharacter(std::string_view character);

class SimulatorHostInputDriver {
 public:
  using BlockingPause = std::function<void(double seconds)>;
  // False when the call was cancelled during the pause.
  using CancellablePause = std::function<bool(double seconds)>;

  explicit SimulatorHostInputDriver(input::WindowSystem& windows, BlockingPause blockingPause = {},
                                    CancellablePause cancellablePause = {});

  LocatedSimulatorWindow locateSimulatorWindow(const SimulatorDevice& device);

  // The screen point of the click at normalized (x, y) of the content (clamped; NaN counts as 1).
  CGPoint tapSimulator(const LocatedSimulatorWindow& window, double x, double y);
  void pressKey(const LocatedSimulatorWindow& window, std::uint16_t keyCode, std::uint64_t flags);
  // Delays in seconds, in either order. Throws CancellationError when the call is cancelled.
  void typeTextHumanPaced(const LocatedSimulatorWindow& window, std::string_view text, double minimumDelay,
                          double maximumDelay);

 private:
  void requireKeyboardFocus(const LocatedSimulatorWindow& window);

  input::WindowSystem& windows_;
  BlockingPause blockingPause_;
  CancellablePause cancellablePause_;
};

}  // namespace tarnwick
