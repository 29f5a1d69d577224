#include "platform/x11/input_trust.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <memory>

namespace tarnwick {

bool inputAutomationIsTrusted() {
  // Without DISPLAY, Xlib would try a default display and may block on a dead socket.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  return inputAutomationIsTrusted(std::string(display));
}

bool inputAutomationIsTrusted(const std::string& displayName) {
  if (displayName.empty()) return false;
  std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(displayName.c_str()), XCloseDisplay);
  if (!connection) return false;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  return XTestQueryExtension(connection.get(), &eventBase, &errorBase, &major, &minor) == True;
}

}  // namespace tarnwick
