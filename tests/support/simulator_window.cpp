// A stand-in Simulator window for the X11 input tests.
//
//   simulator_window <display> <log file> <title> <class> <device screen 0|1> <x> <y>
//
// Opens a 430 × 932 top-level window at (x, y) with the given WM_CLASS class, _NET_WM_NAME and WM_NAME title and
// _NET_WM_PID, and (when asked) a 400 × 860 child at (15, 40) standing for the device screen. Once both are mapped
// it writes "ready <window> <child>" as the log's first line, then one line per key press ("key <keysym name>
// <window|child>") and button press ("button <n> <x> <y> <window|child>", coordinates in that window). Ends on
// SIGTERM or when the display goes away.
//
//   simulator_window ... <x> <y> --kesto <KestoOptions words>
//
// hosts the stand-in Kesto app (kesto_stand_in.h) in the device screen, which is then 400 × 867 (an iPhone's
// aspect): a button press there is a tap at that point of the app's screen, and key presses type into it (Control
// stands for Command, as the X11 input driver sends it). The app writes its screen image where the words say, for
// the stand-in xcrun's screenshots and recordings; "ready" is logged once the first screen is written.
#include "kesto_stand_in.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using tarnwick::stand_in::KestoStandIn;

// Keys as the app's keyboard gives them: Control-A selects all, BackSpace and Return are their keys, the rest types
// its character.
void typeInto(KestoStandIn& app, XKeyEvent& event) {
  char text[16] = {};
  KeySym keysym = NoSymbol;
  const int length = XLookupString(&event, text, sizeof text - 1, &keysym, nullptr);
  if (event.state & ControlMask) {
    if (keysym == XK_a || keysym == XK_A) app.key(tarnwick::stand_in::kKestoKeyA, tarnwick::input::kCommandFlag);
  } else if (keysym == XK_BackSpace) {
    app.key(tarnwick::stand_in::kKestoKeyDelete, 0);
  } else if (keysym == XK_Return || keysym == XK_KP_Enter) {
    app.key(tarnwick::stand_in::kKestoKeyReturn, 0);
  } else if (length == 1 && text[0] >= ' ' && text[0] <= '~') {
    app.text(std::string(1, text[0]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<tarnwick::stand_in::KestoOptions> kesto;
  if (argc > 8 && std::strcmp(argv[8], "--kesto") == 0) {
    kesto = tarnwick::stand_in::KestoOptions::fromArguments(std::vector<std::string>(argv + 9, argv + argc));
  }
  if (argc < 8 || (argc > 8 && !kesto)) {
    std::fprintf(stderr, "usage: simulator_window <display> <log> <title> <class> <child 0|1> <x> <y> "
                         "[--kesto <options>]\n");
    return 64;
  }
  Display* display = XOpenDisplay(argv[1]);
  if (!display) {
    std::fprintf(stderr, "simulator_window: cannot open display %s\n", argv[1]);
    return 1;
  }
  FILE* log = std::fopen(argv[2], "w");
  if (!log) return 1;
  const std::string title = argv[3];
  const bool withChild = std::strcmp(argv[5], "1") == 0;
  const Window root = DefaultRootWindow(display);
  const unsigned long white = WhitePixel(display, DefaultScreen(display));
  const long mask = KeyPressMask | ButtonPressMask | StructureNotifyMask;

  const Window window =
      XCreateSimpleWindow(display, root, std::atoi(argv[6]), std::atoi(argv[7]), 430, 932, 0, 0, white);
  XClassHint hint{const_cast<char*>("simulator"), argv[4]};
  XSetClassHint(display, window, &hint);
  XStoreName(display, window, title.c_str());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(display, window, mask);
  const unsigned childWidth = 400, childHeight = kesto ? 867 : 860;
  std::unique_ptr<KestoStandIn> app;
  if (kesto) app = std::make_unique<KestoStandIn>(*kesto);
  Window child = 0;
  if (withChild) {
    child = XCreateSimpleWindow(display, window, 15, 40, childWidth, childHeight, 0, 0, white);
    XSelectInput(display, child, mask);
    XMapWindow(display, child);
  }
  XMapWindow(display, window);
  XSync(display, False);

  bool ready = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window && !ready) {
      ready = true;
      std::fprintf(log, "ready %lu %lu\n", window, child);
    } else if (event.type == KeyPress) {
      char text[16];
      KeySym keysym = NoSymbol;
      XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
      const char* name = XKeysymToString(keysym);
      std::fprintf(log, "key %s %s\n", name ? name : "?", event.xkey.window == child ? "child" : "window");
      if (app) typeInto(*app, event.xkey);
    } else if (event.type == ButtonPress) {
      std::fprintf(log, "button %u %d %d %s\n", event.xbutton.button, event.xbutton.x, event.xbutton.y,
                   event.xbutton.window == child ? "child" : "window");
      if (app && event.xbutton.window == child && event.xbutton.button == Button1) {
        app->tap(event.xbutton.x / static_cast<double>(childWidth), event.xbutton.y / static_cast<double>(childHeight));
      }
    }
    std::fflush(log);
  }
}
