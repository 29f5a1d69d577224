/*
 * Finds the on-screen Simulator window of a device, then taps and types into it by posting events
 * through input::WindowSystem. locateSimulatorWindow pairs the window list with the accessibility
 * windows by frame, chooses one by title, raises it and finds the device's display area; the
 * tapping and typing methods take its result. That result is a snapshot, so a window that moves
 * afterwards has to be located again. Before a tap or a key press the driver asks whether the
 * point or the keyboard focus belongs to the window, and throws instead of posting if not.
 */
#include "tarnwick_mcp/simulator/host_input_driver.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "platform/util/cancellation.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

// Limits for frameDistance, which adds up the differences in x, y, width and height. A window
// shifted by 10 both ways scores 20 and still counts as the same one; shifted by 12 both ways it
// scores 24 and does not.
constexpr double kSameWindowDistance = 24;
constexpr double kFocusedWindowDistance = 5;
constexpr double kMinimumWindowSide = 100;
constexpr double kContentMargin = 2;
constexpr int kContentSearchDepth = 8;
constexpr double kRaisePause = 0.25;
constexpr double kTapMovePause = 0.04;
constexpr double kTapPressPause = 0.06;
constexpr double kMinimumTypingDelay = 0.01;
constexpr double kSpaceExtraPause = 0.055;
const std::string kNoTitle = "(no title)";

using input::ElementRef;

void sleepBlocking(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// False makes typeTextHumanPaced throw CancellationError, so any replacement passed to the
// constructor must keep that meaning.
bool sleepCancellable(double seconds) {
  return sleepFor(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1'000'000'000.0)));
}

// The title holds kNoTitle when neither source of titles had a usable one.
struct WindowCandidate {
  std::uint32_t windowID;
  std::string title;
  std::int32_t ownerPID;
  CGRect bounds;
};

// The id is the window's index in the list the application returned, and AXWindowMatcher uses it
// to mark windows already taken.
struct AXWindowSnapshot {
  std::size_t id;
  std::string title;
  CGRect frame;
  bool isFocused;
};

// The per-location caches of matchAXWindow.
class AXWindowMatcher {
 public:
  // Frames are cached for the matcher's lifetime, so a new matcher is needed for each location or
  // moved windows would be compared at old places.
  explicit AXWindowMatcher(input::WindowSystem& windows) : windows_(windows) {}

  // Picks the nearest window of the process that no earlier call has taken and claims it. Two
  // entries with nearly equal bounds therefore cannot both receive the title of one window.
  std::optional<AXWindowSnapshot> match(std::int32_t pid, const CGRect& bounds) {
    auto cached = snapshots_.find(pid);
    if (cached == snapshots_.end()) cached = snapshots_.emplace(pid, snapshotsOf(pid)).first;
    std::set<std::size_t>& assigned = assigned_[pid];
    const AXWindowSnapshot* best = nullptr;
    double bestDistance = 0;
    for (const AXWindowSnapshot& snapshot : cached->second) {
      if (assigned.contains(snapshot.id)) continue;
      const double distance = frameDistance(snapshot.frame, bounds);
      if (!best || distance < bestDistance) {
        best = &snapshot;
        bestDistance = distance;
      }
    }
    // A window that is too far away is not claimed and stays available to later entries.
    if (!best || bestDistance >= kSameWindowDistance) return std::nullopt;
    assigned.insert(best->id);
    return *best;
  }

 private:
  std::vector<AXWindowSnapshot> snapshotsOf(std::int32_t pid) {
    std::vector<AXWindowSnapshot> result;
    std::optional<CGRect> focusedFrame;
    if (const auto focused = windows_.focusedWindow(pid)) focusedFrame = windows_.frame(*focused);
    const auto list = windows_.appWindows(pid);
    if (!list) return result;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::optional<CGRect> frame = windows_.frame((*list)[i]);
      // Skipped windows still use up their index, so the ids remain distinct.
      if (!frame) continue;
      const bool focused = focusedFrame && frameDistance(*focusedFrame, *frame) < kFocusedWindowDistance;
      result.push_back({i, windows_.title((*list)[i]).value_or(""), *frame, focused});
    }
    return result;
  }

  input::WindowSystem& windows_;
  std::map<std::int32_t, std::vector<AXWindowSnapshot>> snapshots_;
  std::map<std::int32_t, std::set<std::size_t>> assigned_;
};

// A usable title: trimmed, not empty and not the placeholder.
std::optional<std::string> usableTitle(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  std::string trimmed = unicode::trimmedWhitespaceAndNewlines(*title);
  if (trimmed.empty() || trimmed == kNoTitle) return std::nullopt;
  return trimmed;
}

// Turns one window list entry into a candidate, or rejects it. All the filters run before
// matcher.match, because a match claims a window and a rejected entry must not use one up.
std::optional<WindowCandidate> makeWindowCandidate(const input::WindowListEntry& entry, AXWindowMatcher& matcher) {
  if (entry.ownerName != "Simulator") return std::nullopt;
  // The range checks here and on the process id keep the narrowing casts below from producing the
  // number of some other window or process.
  if (!entry.windowNumber || *entry.windowNumber < 0 || *entry.windowNumber > UINT32_MAX) return std::nullopt;
  if (!entry.ownerPID || *entry.ownerPID < INT32_MIN || *entry.ownerPID > INT32_MAX) return std::nullopt;
  if (!entry.bounds) return std::nullopt;
  if (entry.isOnScreen != 1) return std::nullopt;
  const CGRect bounds = *entry.bounds;
  // Written as a negated comparison, so a NaN side is rejected as well. A side of exactly 100 is
  // too small.
  if (!(bounds.size.width > kMinimumWindowSide && bounds.size.height > kMinimumWindowSide)) return std::nullopt;
  const auto pid = static_cast<std::int32_t>(*entry.ownerPID);
  std::optional<std::string> title;
  // The accessibility title is preferred, then the name in the window list, then the placeholder.
  if (const auto snapshot = matcher.match(pid, bounds)) title = usableTitle(snapshot->title);
  if (!title) title = usableTitle(entry.name.value_or(""));
  return WindowCandidate{static_cast<std::uint32_t>(*entry.windowNumber), title.value_or(kNoTitle), pid, bounds};
}

// Raises the window nearest to the bounds, but only if it is near enough to be the same one;
// otherwise the window order is left alone.
void raiseSimulatorWindow(input::WindowSystem& windows, std::int32_t pid, const CGRect& bounds) {
  const auto list = windows.appWindows(pid);
  if (!list || list->empty()) return;
  std::optional<std::size_t> best;
  double bestDistance = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    // A window without a frame is measured as an empty rectangle. Should it still come out
    // nearest, the frame check below keeps it from being raised.
    const double distance = frameDistance(windows.frame((*list)[i]).value_or(CGRect()), bounds);
    if (!best || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  const ElementRef window = (*list)[*best];
  const std::optional<CGRect> frame = windows.frame(window);
  if (frame && frameDistance(*frame, bounds) < kSameWindowDistance) windows.raiseWindow(window);
}

// Touching edges count as inside. Standardising first makes rectangles with negative sizes
// comparable.
bool contains(const CGRect& outer, const CGRect& inner) {
  const CGRect a = outer.standardized();
  const CGRect b = inner.standardized();
  return b.minX() >= a.minX() && b.minY() >= a.minY() && b.maxX() <= a.maxX() && b.maxY() <= a.maxY();
}

// Walks the element tree depth first and keeps in best the largest frame that qualifies. The
// window itself, at depth 0, is not a candidate, and elements at depth 8 are measured but their
// children are not visited.
void searchContentRect(input::WindowSystem& windows, ElementRef element, int depth, const CGRect& bounds,
                       std::optional<CGRect>& best) {
  if (depth >= 1) {
    if (const auto frame = windows.frame(element)) {
      const CGRect grown(bounds.origin.x - kContentMargin, bounds.origin.y - kContentMargin,
                         bounds.size.width + 2 * kContentMargin, bounds.size.height + 2 * kContentMargin);
      // In a window of 400 by 800 at the origin, a child of 400 by 772 at y 28 qualifies. A child
      // of 400 by 800 does not, since it merely wraps the whole window.
      const bool qualifies = contains(grown, *frame) && frame->size.width > kMinimumWindowSide &&
                             frame->size.height > kMinimumWindowSide &&
                             (frame->size.width != bounds.size.width || frame->size.height != bounds.size.height);
      // The strict comparison keeps the first of several frames with equal area.
      if (qualifies && (!best || frame->size.width * frame->size.height > best->size.width * best->size.height)) {
        best = *frame;
      }
    }
  }
  if (depth >= kContentSearchDepth) return;
  if (const auto children = windows.children(element)) {
    for (const ElementRef child : *children) searchContentRect(windows, child, depth + 1, bounds, best);
  }
}

// Only the first window close enough to the bounds is searched. If nothing in it qualifies the
// result is empty, and no other window is tried.
std::optional<CGRect> deviceContentRect(input::WindowSystem& windows, std::int32_t pid, const CGRect& bounds) {
  const auto list = windows.appWindows(pid);
  if (!list) return std::nullopt;
  for (const ElementRef window : *list) {
    const std::optional<CGRect> frame = windows.frame(window);
    if (!frame || frameDistance(*frame, bounds) >= kSameWindowDistance) continue;
    std::optional<CGRect> best;
    searchContentRect(windows, window, 0, bounds, best);
    return best;
  }
  return std::nullopt;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// NaN is handled apart because its comparisons are all false and clamp would hand it on into the
// tap point.
double clampedUnit(double value) {
  if (std::isnan(value)) return 1;
  return std::clamp(value, 0.0, 1.0);
}

// Full case folding of one scalar, as ICU gives it.
void appendFolded(std::string& out, char32_t scalar) {
  icu::UnicodeString folded(static_cast<UChar32>(scalar));
  folded.foldCase();
  std::string utf8;
  folded.toUTF8String(utf8);
  out += utf8;
}

}  // namespace

// Moving a frame 3 to the right and making it 4 wider gives 7; identical frames give 0.
double frameDistance(const CGRect& a, const CGRect& b) {
  return std::abs(a.origin.x - b.origin.x) + std::abs(a.origin.y - b.origin.y) +
         std::abs(a.size.width - b.size.width) + std::abs(a.size.height - b.size.height);
}

// Brings window titles and device names to one comparable form: "iPhone_15  – iOS 17" becomes
// "iphone 15 - ios 17".
std::string normalizedWindowTitle(std::string_view title) {
  // Case and diacritic folding: decompose, drop the combining marks, fold case.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  std::string decomposedText;
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                                       title.data(), static_cast<std::int32_t>(title.size()))),
                                                   status);
    if (U_SUCCESS(status)) decomposed.toUTF8String(decomposedText);
  }
  // If ICU fails the text goes on undecomposed, so letters with built-in accents keep them, while
  // the other foldings still apply.
  if (!U_SUCCESS(status)) decomposedText = std::string(title);
  std::string folded;
  for (const char32_t scalar : unicode::scalars(decomposedText)) {
    // After decomposition "é" is an "e" followed by a non-spacing mark, and only the "e" is kept.
    if (u_charType(static_cast<UChar32>(scalar)) == U_NON_SPACING_MARK) continue;
    if (scalar == U'_') {
      folded += ' ';
    } else if (scalar == U'\u2013' || scalar == U'\u2014') {
      folded += '-';
    } else {
      appendFolded(folded, scalar);
    }
  }
  // Puts together again what decomposition split and the loop did not drop, such as Hangul
  // syllables.
  folded = unicode::composed(folded);
  std::string joinedText;
  std::string piece;
  // Joins the pieces between whitespace with single spaces. Runs of whitespace and those at either
  // end yield no piece.
  for (const char32_t scalar : unicode::scalars(folded)) {
    if (unicode::isWhitespaceOrNewline(scalar)) {
      if (!piece.empty()) joinedText += (joinedText.empty() ? "" : " ") + piece;
      piece.clear();
    } else {
      unicode::appendScalar(piece, scalar);
    }
  }
  if (!piece.empty()) joinedText += (joinedText.empty() ? "" : " ") + piece;
  return unicode::lowercased(unicode::trimmedWhitespaceAndNewlines(joinedText));
}

// Accepts the name alone, the name and runtime joined by a bare hyphen, or the name followed by a
// spaced hyphen and any text. For "iPhone 15" the title "iPhone 15 – iOS 17.0" fits, but "iPhone
// 15 Pro – iOS 17.0" does not, because " pro" follows the name.
bool windowTitleMatchesDevice(std::string_view windowTitle, const SimulatorDevice& device) {
  const std::string t = normalizedWindowTitle(windowTitle);
  const std::string n = normalizedWindowTitle(device.name);
  const std::string r = normalizedWindowTitle(device.runtime);
  // Without this check an empty title and an empty name would count as equal.
  if (t.empty() || n.empty()) return false;
  if (t == n) return true;
  if (!r.empty() && t == n + "-" + r) return true;
  return t.starts_with(n + " - ");
}

// Returns the virtual key code and whether Shift is needed. The codes stand for key positions of
// the US layout, so "1" and "!" share 18. Characters in neither table, such as a newline, give no
// result.
std::optional<std::pair<std::uint16_t, bool>> keyCodeForCharacter(std::string_view character) {
  static const std::map<std::string, std::uint16_t> plainKeyCodes = {
      {"a", 0},  {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},   {"x", 7},
      {"c", 8},  {"v", 9},  {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15},  {"y", 16},
      {"t", 17}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23},  {"=", 24},
      {"9", 25}, {"7", 26}, {"-", 27}, {"8", 28}, {"0", 29}, {"]", 30}, {"o", 31},  {"u", 32},
      {"[", 33}, {"i", 34}, {"p", 35}, {"l", 37}, {"j", 38}, {"'", 39}, {"k", 40},  {";", 41},
      {"\\", 42}, {",", 43}, {"/", 44}, {"n", 45}, {"m", 46}, {".", 47}, {"`", 50}, {" ", 49},
  };
  static const std::map<std::string, std::uint16_t> shiftedKeyCodes = {
      {"!", 18}, {"@", 19}, {"#", 20}, {"$", 21}, {"^", 22}, {"%", 23}, {"+", 24}, {"(", 25}, {"&", 26},
      {"_", 27}, {"*", 28}, {")", 29}, {"}", 30}, {"{", 33}, {":", 41}, {"|", 42}, {"<", 43}, {"?", 44},
      {">", 47}, {"~", 50}, {"\"", 39},
  };
  const std::u32string scalars = unicode::scalars(character);
  if (scalars.empty()) return std::nullopt;
  // Capitals are looked up by their lowercase letter: "A" gives code 0 with Shift. One whose
  // lowercase form has no key, such as "É", falls through and ends without a result.
  if (u_isupper(static_cast<UChar32>(scalars.front()))) {
    const std::u32string lower = unicode::scalars(unicode::lowercased(character));
    std::string first;
    if (!lower.empty()) unicode::appendScalar(first, lower.front());
    if (const auto found = plainKeyCodes.find(first); found != plainKeyCodes.end()) {
      return std::pair{found->second, true};
    }
  }
  const std::string key(character);
  if (const auto found = shiftedKeyCodes.find(key); found != shiftedKeyCodes.end()) {
    return std::pair{found->second, true};
  }
  // The whole cluster has to match, so an "e" with a combining accent is not typed as a plain "e".
  if (const auto found = plainKeyCodes.find(key); found != plainKeyCodes.end()) {
    return std::pair{found->second, false};
  }
  return std::nullopt;
}

// Empty functions are replaced by real sleeps, so a caller can supply its own pauses and run the
// driver without waiting.
SimulatorHostInputDriver::SimulatorHostInputDriver(input::WindowSystem& windows, BlockingPause blockingPause,
                                                   CancellablePause cancellablePause)
    : windows_(windows),
      blockingPause_(blockingPause ? std::move(blockingPause) : BlockingPause(sleepBlocking)),
      cancellablePause_(cancellablePause ? std::move(cancellablePause) : CancellablePause(sleepCancellable)) {}

LocatedSimulatorWindow SimulatorHostInputDriver::locateSimulatorWindow(const SimulatorDevice& device) {
  // Asked first, so that a missing accessibility permission is reported as such and not as a
  // window that could not be found.
  if (!windows_.isTrusted()) throw SimulatorHostInputError::accessibilityNotTrusted();

  AXWindowMatcher matcher(windows_);
  std::vector<WindowCandidate> candidates;
  for (const input::WindowListEntry& entry : windows_.onScreenWindows()) {
    if (auto candidate = makeWindowCandidate(entry, matcher)) candidates.push_back(std::move(*candidate));
  }
  if (candidates.empty()) {
    throw SimulatorHostInputError::simulatorWindowNotFound("No on-screen Simulator windows were found.");
  }

  // Holds pointers into candidates, which must not grow from here on.
  std::vector<const WindowCandidate*> matches;
  for (const auto& candidate : candidates) {
    if (windowTitleMatchesDevice(candidate.title, device)) matches.push_back(&candidate);
  }
  const WindowCandidate* chosen = nullptr;
  // Exactly one fitting title decides. Several are reported with their titles, because a wrong
  // guess would send input to another device.
  if (matches.size() == 1) {
    chosen = matches.front();
  } else if (matches.size() > 1) {
    std::vector<std::string> titles;
    for (const auto* match : matches) titles.push_back(match->title);
    throw SimulatorHostInputError::simulatorWindowAmbiguous(std::move(titles));
  } else if (candidates.size() == 1) {
    // A lone Simulator window is accepted even when its title is missing or does not fit the
    // device.
    chosen = &candidates.front();
  } else {
    std::string titles;
    for (const auto& candidate : candidates) {
      if (candidate.title.empty() || candidate.title == kNoTitle) continue;
      titles += (titles.empty() ? "" : ", ") + candidate.title;
    }
    throw SimulatorHostInputError::simulatorWindowNotFound(
        titles.empty() ? "Could not match a Simulator window to " + device.name + "."
                       : "Could not match " + device.name + " to visible Simulator windows: " + titles + ".");
  }

  // The application is brought forward before its window is raised, and the pause gives both time
  // to take effect before the content frame is read and input follows.
  windows_.activateApp(chosen->ownerPID);
  raiseSimulatorWindow(windows_, chosen->ownerPID, chosen->bounds);
  blockingPause_(kRaisePause);

  const std::optional<CGRect> content = deviceContentRect(windows_, chosen->ownerPID, chosen->bounds);
  if (!content) {
    throw SimulatorHostInputError::contentRectUnavailable(
        "Could not locate the iPhone display area inside Simulator window " + quoted(chosen->title) + ".");
  }
  return {chosen->windowID, chosen->title, chosen->ownerPID, chosen->bounds, *content};
}

// x and y are fractions of the content area, clamped to 0 through 1. With content at (100, 200)
// sized 300 by 600, x 0.5 and y 0.25 give the point (250, 350), which is also returned.
CGPoint SimulatorHostInputDriver::tapSimulator(const LocatedSimulatorWindow& window, double x, double y) {
  const CGRect& content = window.contentRect;
  const CGPoint point{content.minX() + content.width() * clampedUnit(x),
                      content.minY() + content.height() * clampedUnit(y)};
  // Asked before the pointer moves, since a click goes to whatever window lies on top at that
  // point.
  if (!windows_.pointIsIn(point, window.windowID)) {
    throw SimulatorHostInputError::contentRectUnavailable("The Simulator window " + quoted(window.title) +
                                                          " is covered at the tap point; no click was posted.");
  }
  windows_.postMouseEvent(input::MouseEventType::moved, point);
  blockingPause_(kTapMovePause);
  windows_.postMouseEvent(input::MouseEventType::leftMouseDown, point);
  // This pause cannot be cancelled, unlike the one between typed characters, so cancellation does
  // not come between press and release and leave the button down.
  blockingPause_(kTapPressPause);
  windows_.postMouseEvent(input::MouseEventType::leftMouseUp, point);
  return point;
}

void SimulatorHostInputDriver::requireKeyboardFocus(const LocatedSimulatorWindow& window) {
  if (!windows_.keyboardFocusIsIn(window.windowID)) {
    throw SimulatorHostInputError::textInputFailed("Keyboard focus is not on the Simulator window " +
                                                   quoted(window.title) + "; no key was sent.");
  }
}

// Posts one press and release with the given flags, after checking the focus.
void SimulatorHostInputDriver::pressKey(const LocatedSimulatorWindow& window, std::uint16_t keyCode,
                                        std::uint64_t flags) {
  requireKeyboardFocus(window);
  // A refused press throws before any release is posted.
  if (!windows_.postKeyEvent(keyCode, true, flags)) {
    throw SimulatorHostInputError::textInputFailed("The key with code " + std::to_string(keyCode) +
                                                   " cannot be typed with this keyboard layout.");
  }
  windows_.postKeyEvent(keyCode, false, flags);
}

// Types one grapheme cluster at a time with a random pause after each. An unsupported character is
// noticed only when its turn comes, so the text before it has already been typed when the error is
// thrown.
void SimulatorHostInputDriver::typeTextHumanPaced(const LocatedSimulatorWindow& window, std::string_view text,
                                                  double minimumDelay, double maximumDelay) {
  // The two delays may come in either order: 0.2 and 0.05 give a range from 0.05 to 0.2. Zero for
  // both gives 0.01 for both, the shortest pause used.
  const double lower = std::max(std::min(minimumDelay, maximumDelay), kMinimumTypingDelay);
  const double upper = std::max(std::max(minimumDelay, maximumDelay), lower);
  // Each thread seeds a generator of its own, so concurrent typing needs no lock around it.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  for (const std::string& character : unicode::graphemeClusters(text)) {
    throwIfCancelled();
    const auto key = keyCodeForCharacter(character);
    if (!key) {
      throw SimulatorHostInputError::textInputFailed("Unsupported character for human-paced typing: " + character);
    }
    // Repeated for each character, because the focus can move to another window during a pause.
    requireKeyboardFocus(window);
    const std::uint64_t flags = key->second ? input::kShiftFlag : 0;
    if (!windows_.postKeyEvent(key->first, true, flags)) {
      throw SimulatorHostInputError::textInputFailed("Unsupported character for human-paced typing: " + character);
    }
    windows_.postKeyEvent(key->first, false, flags);
    // The distribution excludes its upper end, so the end is moved up by one representable step to
    // let upper itself occur, and min cuts off anything beyond it.
    double pause = std::uniform_real_distribution<double>(lower, std::nextafter(upper, upper + 1))(generator);
    pause = std::min(pause, upper);
    if (character == " ") pause += kSpaceExtraPause;
    // The key has already been released here, so cancelling during the pause leaves none held
    // down.
    if (!cancellablePause_(pause)) throw CancellationError();
  }
}

}  // namespace tarnwick
