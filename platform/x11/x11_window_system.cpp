/*
 * Answers window queries and posts input by opening a connection, running the Xlib requests, and
 * letting the connection close at scope end. Requests that may hit a vanished window go through
 * Connection::attempt, which turns an X error into false, so the helpers return an absent value.
 * Xlib signals errors through callbacks, so two thread-local flags carry them from the handlers to
 * attempt and check. Each operation that connects calls check after its last request and before it
 * returns a result, because a broken connection otherwise looks like missing windows or
 * properties.
 */
#include "platform/x11/x11_window_system.h"

#include "platform/x11/input_trust.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tarnwick::x11 {
namespace {

using input::ElementRef;

// Xlib reports errors through process-wide handlers whose defaults end the process. Ours note the error for the
// thread that made the request (each connection is used by one thread) and return.
thread_local bool tXError = false;
// Stays set until the next Connection is constructed on this thread, so check can still see a
// break that happened several requests earlier.
thread_local bool tConnectionLost = false;

// Xlib ignores the return value; returning at all is what keeps the process alive, since the
// default handler exits.
int noteXError(Display*, XErrorEvent*) {
  tXError = true;
  return 0;
}
// Returning from here is not enough: Xlib then calls the display's exit handler, which ends the
// process by default. The constructor replaces that one too.
int noteIOError(Display*) {
  tConnectionLost = true;
  return 0;
}
void keepRunningAfterIOError(Display*, void*) { tConnectionLost = true; }

// The two handlers are process-wide, so they are set once, before the first display is opened;
// call_once also covers two threads connecting at the same moment.
void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(noteXError);
    XSetIOErrorHandler(noteIOError);
  });
}

// One connection for one operation.
class Connection {
 public:
  explicit Connection(const std::optional<std::string>& name) {
    installHandlers();
    // Clears a loss left by an earlier operation on this thread, which would otherwise make check
    // throw for a healthy new connection.
    tConnectionLost = false;
    if (!name) {
      const char* env = std::getenv("DISPLAY");
      if (!env || !*env) throw input::WindowSystemError("No X display is set (DISPLAY).");
    }
    // A null name makes Xlib read DISPLAY itself, which was just checked to be set and not empty.
    display_.reset(XOpenDisplay(name ? name->c_str() : nullptr));
    if (!display_) throw input::WindowSystemError("The X display could not be opened.");
    // This handler belongs to one display, so it can be set only after opening and has to be set
    // again for each connection.
    XSetIOErrorExitHandler(display_.get(), keepRunningAfterIOError, nullptr);
  }

  Display* get() const { return display_.get(); }
  Window root() const { return DefaultRootWindow(display_.get()); }

  // Throws when the connection broke during the operation.
  void check() const {
    // Must run on the same thread that made the requests, because the flag is thread-local.
    if (tConnectionLost) throw input::WindowSystemError("The connection to the X display was lost.");
  }

  // Runs a request; false when it raised an X error (or the connection broke, which check() reports).
  template <class Request>
  bool attempt(Request&& request) const {
    // Errors from requests made outside attempt may have set the flag already; clearing it ties
    // the result to this request alone.
    tXError = false;
    const bool ok = request();
    // Xlib buffers requests and errors arrive later, so the round trip forces any error from this
    // request to be delivered before the flag is read. Without it a bad window would be blamed on
    // a later request, or on none.
    XSync(display_.get(), False);
    const bool failed = tXError || tConnectionLost;
    tXError = false;
    return ok && !failed;
  }

  // With False the server creates a missing atom, so asking for a name nobody has used yet still
  // gives a valid atom.
  Atom atom(const char* name) const { return XInternAtom(display_.get(), name, False); }

 private:
  struct Close {
    void operator()(Display* d) const { XCloseDisplay(d); }
  };
  std::unique_ptr<Display, Close> display_;
};

// The hook runs once the handlers and the exit handler are in place, so a connection broken inside
// it is noted rather than ending the process. The connection is moved out to the caller, which
// then owns it.
Connection openConnection(const std::optional<std::string>& name, const std::function<void()>& afterConnect) {
  Connection connection(name);
  if (afterConnect) afterConnect();
  return connection;
}

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// One property value as Xlib returned it. Here count is in items of the given format, not in
// bytes, and data is released with XFree when the struct goes.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  XPtr<unsigned char> data;
};

// Absent when the window is gone, the property is not set or the request failed. When the property
// exists with another type than the one asked for, Xlib reports the actual type with no items, so
// callers check count before reading a value.
std::optional<Property> readProperty(const Connection& c, Window window, Atom name, Atom type) {
  Property property;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool ok = c.attempt([&] {
    // The length is in 32-bit units, so 1 << 20 allows up to 4 MiB, and a longer value would be
    // cut there.
    return XGetWindowProperty(c.get(), window, name, 0, 1 << 20, False, type, &property.type, &property.format,
                              &property.count, &after, &data) == Success;
  });
  // Takes ownership before the checks, so the buffer is freed on the failing paths as well.
  property.data.reset(data);
  if (!ok || property.type == None || !property.data) return std::nullopt;
  return property;
}

std::optional<std::vector<Window>> windowListProperty(const Connection& c, const char* name) {
  const auto property = readProperty(c, c.root(), c.atom(name), XA_WINDOW);
  if (!property || property->format != 32) return std::nullopt;
  // Xlib hands out format 32 items as C longs, whatever their size: on a 64-bit system three
  // windows take 24 bytes, not 12. Reading them as 32-bit integers would give wrong IDs.
  const auto* values = reinterpret_cast<const unsigned long*>(property->data.get());
  return std::vector<Window>(values, values + property->count);
}

// Top-level windows, front to back.
std::vector<Window> topLevelWindows(const Connection& c) {
  std::optional<std::vector<Window>> list = windowListProperty(c, "_NET_CLIENT_LIST_STACKING");
  if (!list) list = windowListProperty(c, "_NET_CLIENT_LIST");
  // Reached when neither list could be read. The list is set here even if the query fails, so the
  // dereference below holds and a failure gives an empty list.
  if (!list) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const bool ok = c.attempt([&] { return XQueryTree(c.get(), c.root(), &rootReturn, &parent, &children, &count) != 0; });
    const XPtr<Window> owned(children);
    list.emplace();
    if (ok && children) list->assign(children, children + count);
  }
  std::reverse(list->begin(), list->end());  // stacking order is bottom to top
  return *list;
}

// Latin-1 bytes equal their code points, so those from 0x80 up need exactly two UTF-8 bytes. For
// 0xE9 the first is 0xC0 | 3 = 0xC3 and the second 0x80 | 0x29 = 0xA9.
std::string latin1ToUTF8(const unsigned char* text, unsigned long length) {
  std::string out;
  for (unsigned long i = 0; i < length; ++i) {
    const unsigned char ch = text[i];
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> windowName(const Connection& c, Window window) {
  if (const auto name = readProperty(c, window, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"));
      name && name->format == 8) {
    return std::string(reinterpret_cast<const char*>(name->data.get()), name->count);
  }
  const auto name = readProperty(c, window, XA_WM_NAME, AnyPropertyType);
  if (!name || name->format != 8) return std::nullopt;
  // WM_NAME may have several types. STRING means Latin-1 and is converted; the bytes of another
  // type are passed on unchanged.
  if (name->type == XA_STRING) return latin1ToUTF8(name->data.get(), name->count);
  return std::string(reinterpret_cast<const char*>(name->data.get()), name->count);
}

std::optional<std::int64_t> windowPID(const Connection& c, Window window) {
  const auto pid = readProperty(c, window, c.atom("_NET_WM_PID"), XA_CARDINAL);
  // The count check keeps an empty property from being read as a number.
  if (!pid || pid->format != 32 || pid->count < 1) return std::nullopt;
  return static_cast<std::int64_t>(*reinterpret_cast<const unsigned long*>(pid->data.get()));
}

std::optional<std::string> windowClass(const Connection& c, Window window) {
  XClassHint hint{nullptr, nullptr};
  const bool ok = c.attempt([&] { return XGetClassHint(c.get(), window, &hint) != 0; });
  // Xlib allocates both strings, so the unused instance name needs an owner as well.
  const XPtr<char> name(hint.res_name);
  const XPtr<char> klass(hint.res_class);
  if (!ok || !klass) return std::nullopt;
  return std::string(klass.get());
}

struct Geometry {
  CGRect frame;
  bool viewable = false;
};

// Size comes from the attributes, but position does not: their x and y are relative to the parent,
// which may be a window manager's frame. Translating the window's own (0, 0) gives root
// coordinates, so a window at (5, 25) inside a borderless frame at (100, 200) yields (105, 225).
std::optional<Geometry> windowGeometry(const Connection& c, Window window) {
  XWindowAttributes attributes{};
  int x = 0, y = 0;
  Window child = 0;
  const bool ok = c.attempt([&] {
    return XGetWindowAttributes(c.get(), window, &attributes) != 0 &&
           XTranslateCoordinates(c.get(), window, c.root(), 0, 0, &x, &y, &child) != 0;
  });
  if (!ok) return std::nullopt;
  return Geometry{CGRect(x, y, attributes.width, attributes.height), attributes.map_state == IsViewable};
}

// An empty vector means the window has no children; an absent value means it could not be queried.
std::optional<std::vector<Window>> childWindows(const Connection& c, Window window) {
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  const bool ok = c.attempt([&] { return XQueryTree(c.get(), window, &rootReturn, &parent, &children, &count) != 0; });
  const XPtr<Window> owned(children);
  if (!ok) return std::nullopt;
  return children ? std::vector<Window>(children, children + count) : std::vector<Window>{};
}

// The window itself and its ancestors below the root.
std::vector<Window> selfAndAncestors(const Connection& c, Window window) {
  std::vector<Window> chain;
  // The cap bounds the number of round trips should the tree change during the walk. An error ends
  // the walk too, and the chain collected so far is returned.
  while (window != None && window != c.root() && chain.size() < 64) {
    chain.push_back(window);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const bool ok =
        c.attempt([&] { return XQueryTree(c.get(), window, &rootReturn, &parent, &children, &count) != 0; });
    const XPtr<Window> owned(children);
    if (!ok) break;
    window = parent;
  }
  return chain;
}

// The intended character of a macOS key code (US ANSI) without and with shift.
struct KeyPair {
  KeySym plain;
  KeySym shifted;
};

// Key codes missing from this table make postKeyEvent return false. Keys with no separate shifted
// character, such as space and Return, hold the same keysym twice, so the shift flag changes
// nothing for them.
const std::map<std::uint16_t, KeyPair>& macKeys() {
  static const std::map<std::uint16_t, KeyPair> table = {
      {0, {XK_a, XK_A}},          {1, {XK_s, XK_S}},           {2, {XK_d, XK_D}},
      {3, {XK_f, XK_F}},          {4, {XK_h, XK_H}},           {5, {XK_g, XK_G}},
      {6, {XK_z, XK_Z}},          {7, {XK_x, XK_X}},           {8, {XK_c, XK_C}},
      {9, {XK_v, XK_V}},          {11, {XK_b, XK_B}},          {12, {XK_q, XK_Q}},
      {13, {XK_w, XK_W}},         {14, {XK_e, XK_E}},          {15, {XK_r, XK_R}},
      {16, {XK_y, XK_Y}},         {17, {XK_t, XK_T}},          {18, {XK_1, XK_exclam}},
      {19, {XK_2, XK_at}},        {20, {XK_3, XK_numbersign}}, {21, {XK_4, XK_dollar}},
      {22, {XK_6, XK_asciicircum}}, {23, {XK_5, XK_percent}},  {24, {XK_equal, XK_plus}},
      {25, {XK_9, XK_parenleft}}, {26, {XK_7, XK_ampersand}},  {27, {XK_minus, XK_underscore}},
      {28, {XK_8, XK_asterisk}},  {29, {XK_0, XK_parenright}}, {30, {XK_bracketright, XK_braceright}},
      {31, {XK_o, XK_O}},         {32, {XK_u, XK_U}},          {33, {XK_bracketleft, XK_braceleft}},
      {34, {XK_i, XK_I}},         {35, {XK_p, XK_P}},          {36, {XK_Return, XK_Return}},
      {37, {XK_l, XK_L}},         {38, {XK_j, XK_J}},          {39, {XK_apostrophe, XK_quotedbl}},
      {40, {XK_k, XK_K}},         {41, {XK_semicolon, XK_colon}}, {42, {XK_backslash, XK_bar}},
      {43, {XK_comma, XK_less}},  {44, {XK_slash, XK_question}}, {45, {XK_n, XK_N}},
      {46, {XK_m, XK_M}},         {47, {XK_period, XK_greater}}, {49, {XK_space, XK_space}},
      {50, {XK_grave, XK_asciitilde}}, {51, {XK_BackSpace, XK_BackSpace}},
  };
  return table;
}

}  // namespace

X11WindowSystem::X11WindowSystem(std::optional<std::string> displayName) : displayName_(std::move(displayName)) {}

// Opens its own probe connection rather than calling openConnection, so an unreachable display
// gives false instead of an exception and afterConnect does not run.
bool X11WindowSystem::isTrusted() {
  return displayName_ ? inputAutomationIsTrusted(*displayName_) : inputAutomationIsTrusted();
}

// Windows that are not viewable are listed too, with isOnScreen 0. A window that vanishes during
// the loop keeps its entry with the values that could not be read left unset.
std::vector<input::WindowListEntry> X11WindowSystem::onScreenWindows() {
  const Connection c = openConnection(displayName_, afterConnect);
  std::vector<input::WindowListEntry> entries;
  for (const Window window : topLevelWindows(c)) {
    input::WindowListEntry entry;
    entry.ownerName = windowClass(c, window);
    entry.windowNumber = static_cast<std::int64_t>(window);
    entry.ownerPID = windowPID(c, window);
    if (const auto geometry = windowGeometry(c, window)) {
      entry.bounds = geometry->frame;
      entry.isOnScreen = geometry->viewable ? 1 : 0;
    }
    entry.name = windowName(c, window);
    entries.push_back(std::move(entry));
  }
  c.check();
  return entries;
}

std::optional<std::vector<ElementRef>> X11WindowSystem::appWindows(std::int64_t pid) {
  const Connection c = openConnection(displayName_, afterConnect);
  std::vector<ElementRef> windows;
  for (const Window window : topLevelWindows(c)) {
    // A window without a pid property compares unequal to any pid, so it is left out.
    if (windowPID(c, window) == pid) windows.push_back(window);
  }
  c.check();
  return windows;
}

std::optional<ElementRef> X11WindowSystem::focusedWindow(std::int64_t pid) {
  const Connection c = openConnection(displayName_, afterConnect);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(c.get(), &focus, &revert);
  std::optional<ElementRef> found;
  // None means no focus, and PointerRoot means the focus follows the pointer; neither names a real
  // window to walk up from.
  if (focus != None && focus != PointerRoot) {
    const std::vector<Window> topLevels = topLevelWindows(c);
    for (const Window window : selfAndAncestors(c, focus)) {
      if (std::find(topLevels.begin(), topLevels.end(), window) == topLevels.end()) continue;
      if (windowPID(c, window) == pid) found = window;
      // The focus often sits on an inner child, so the walk climbs to the nearest listed window
      // and stops there. If that one belongs to another pid, the result is absent.
      break;
    }
  }
  c.check();
  return found;
}

std::optional<std::string> X11WindowSystem::title(ElementRef element) {
  const Connection c = openConnection(displayName_, afterConnect);
  auto name = windowName(c, static_cast<Window>(element));
  c.check();
  return name;
}

std::optional<CGRect> X11WindowSystem::frame(ElementRef element) {
  const Connection c = openConnection(displayName_, afterConnect);
  const auto geometry = windowGeometry(c, static_cast<Window>(element));
  c.check();
  if (!geometry) return std::nullopt;
  return geometry->frame;
}

std::optional<std::vector<ElementRef>> X11WindowSystem::children(ElementRef element) {
  const Connection c = openConnection(displayName_, afterConnect);
  const auto windows = childWindows(c, static_cast<Window>(element));
  std::optional<std::vector<ElementRef>> viewable;
  if (windows) {
    viewable.emplace();
    for (const Window child : *windows) {
      const auto geometry = windowGeometry(c, child);
      // A child that vanished since the query has no geometry and is skipped like a hidden one.
      if (geometry && geometry->viewable) viewable->push_back(child);
    }
  }
  c.check();
  return viewable;
}

void X11WindowSystem::activateApp(std::int64_t) {}

void X11WindowSystem::raiseWindow(ElementRef element) {
  const Connection c = openConnection(displayName_, afterConnect);
  const auto window = static_cast<Window>(element);
  const Atom active = c.atom("_NET_ACTIVE_WINDOW");
  bool managed = false;
  if (const auto supported = readProperty(c, c.root(), c.atom("_NET_SUPPORTED"), XA_ATOM);
      supported && supported->format == 32) {
    const auto* atoms = reinterpret_cast<const unsigned long*>(supported->data.get());
    // The window manager lists the hints it honours in _NET_SUPPORTED. Without that entry a
    // request message could go unanswered, so the window is raised directly instead.
    managed = std::find(atoms, atoms + supported->count, active) != atoms + supported->count;
  }
  // The result is dropped, so a window that is gone or cannot take focus leaves the call without
  // effect; only a lost connection throws.
  c.attempt([&] {
    if (managed) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = active;
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // a request on the user's behalf
      event.xclient.data.l[1] = CurrentTime;
      // The message goes to the root window with the substructure masks, since that is where a
      // window manager listens; event.xclient.window says which window is meant.
      return XSendEvent(c.get(), c.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
    }
    XRaiseWindow(c.get(), window);
    XSetInputFocus(c.get(), window, RevertToParent, CurrentTime);
    return true;
  });
  c.check();
}

void X11WindowSystem::postMouseEvent(input::MouseEventType type, CGPoint point) {
  const Connection c = openConnection(displayName_, afterConnect);
  c.attempt([&] {
    if (type == input::MouseEventType::moved) {
      // Screen -1 is the one the pointer is on. Coordinates are rounded to the nearest pixel, so
      // 100.5 becomes 101.
      return XTestFakeMotionEvent(c.get(), -1, static_cast<int>(std::lround(point.x)),
                                  static_cast<int>(std::lround(point.y)), CurrentTime) != 0;
    }
    // XTEST presses at the pointer's current position and point is not used here, so a click
    // elsewhere needs a moved event first. Types other than moved and leftMouseDown release button
    // 1.
    return XTestFakeButtonEvent(c.get(), 1, type == input::MouseEventType::leftMouseDown, CurrentTime) != 0;
  });
  c.check();
}

// Goes from key code to intended character, then to whichever key and shift level produce it on
// the server's map. Key code 18 without the shift flag means "1"; on a layout where "1" is the
// upper character of its key, Shift is pressed although the caller did not ask for it. False means
// nothing was posted: the code is not in the table, or the map lacks the character or a needed
// modifier.
bool X11WindowSystem::postKeyEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) {
  const auto found = macKeys().find(keyCode);
  if (found == macKeys().end()) return false;
  const KeySym keysym = (flags & input::kShiftFlag) ? found->second.shifted : found->second.plain;
  const Connection c = openConnection(displayName_, afterConnect);
  const KeyCode code = XKeysymToKeycode(c.get(), keysym);
  if (code == 0) return false;
  // The shift level that gives the character in the current map (group 0).
  std::optional<bool> shifted;
  if (XkbKeycodeToKeysym(c.get(), code, 0, 0) == keysym) {
    shifted = false;
  } else if (XkbKeycodeToKeysym(c.get(), code, 0, 1) == keysym) {
    shifted = true;
  }
  // The character exists on the map but not on the first two levels of group 0, and Shift alone
  // could not reach it.
  if (!shifted) return false;
  std::vector<KeyCode> modifiers;
  // The command flag becomes left Control.
  if (flags & input::kCommandFlag) modifiers.push_back(XKeysymToKeycode(c.get(), XK_Control_L));
  if (*shifted) modifiers.push_back(XKeysymToKeycode(c.get(), XK_Shift_L));
  // Keycode 0 means the map has no such modifier. Checking before the first event avoids a key
  // press without its modifier.
  if (std::find(modifiers.begin(), modifiers.end(), KeyCode{0}) != modifiers.end()) return false;
  c.attempt([&] {
    if (keyDown) {
      // Modifiers go down before the key and, on release, come up after it in reverse order, so
      // the key is down only while they are held. The key-up call needs the same flags as the
      // key-down call, or a modifier stays pressed.
      for (const KeyCode modifier : modifiers) XTestFakeKeyEvent(c.get(), modifier, True, CurrentTime);
      XTestFakeKeyEvent(c.get(), code, True, CurrentTime);
    } else {
      XTestFakeKeyEvent(c.get(), code, False, CurrentTime);
      for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        XTestFakeKeyEvent(c.get(), *it, False, CurrentTime);
      }
    }
    return true;
  });
  c.check();
  return true;
}

bool X11WindowSystem::keyboardFocusIsIn(std::int64_t windowNumber) {
  const Connection c = openConnection(displayName_, afterConnect);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(c.get(), &focus, &revert);
  bool inside = false;
  if (focus != None && focus != PointerRoot) {
    // The chain starts at the focused window, so focus on an inner child counts as being in the
    // window that contains it.
    const std::vector<Window> chain = selfAndAncestors(c, focus);
    inside = std::find(chain.begin(), chain.end(), static_cast<Window>(windowNumber)) != chain.end();
  }
  c.check();
  return inside;
}

// Walks down from the root, each step asking for the child of current under the point. The target
// must lie on that path, so a point where another window covers it gives false. Going on below the
// target does not reset the answer.
bool X11WindowSystem::pointIsIn(CGPoint point, std::int64_t windowNumber) {
  const Connection c = openConnection(displayName_, afterConnect);
  const int x = static_cast<int>(std::lround(point.x));
  const int y = static_cast<int>(std::lround(point.y));
  bool inside = false;
  Window current = c.root();
  for (int depth = 0; depth < 64; ++depth) {
    Window child = None;
    int cx = 0, cy = 0;
    if (!c.attempt([&] { return XTranslateCoordinates(c.get(), c.root(), current, x, y, &cx, &cy, &child) != 0; }) ||
        child == None) {
      break;
    }
    current = child;
    if (current == static_cast<Window>(windowNumber)) inside = true;
  }
  c.check();
  return inside;
}

}  // namespace tarnwick::x11
