#pragma once
// A stand-in for the Kesto calorie tracker as the demo recording sees it through a Simulator: onboarding pages with
// a "Get Started" button at (0.5, 0.92), sheets closed by a button at (0.91, 0.065), and the main screen with a meal
// field at (0.5, 0.24) that takes taps, typed characters, Command-A, Delete and Return. Return shows
// "Calculating..." for a while, then a row with the meal's title on the left and its calories on the right.
//
// Input comes in device-content-normalized points (0...1, origin top-left) and macOS key codes, from whatever hosts
// the app: a fake window system in process (tests/helpers/kesto_simulator.h) or the X11 stand-in Simulator window
// (tests/support/simulator_window.cpp). Every change of the screen is drawn and written as a PNG to the options'
// screen path (atomically, by a writer thread, coalescing changes), where the stand-in xcrun's screenshots and
// recordings read it. Drawn with cairo in DejaVu Sans, big and plain enough for text recognition. Header-only, so
// tests, stand-in programs and benchmarks share it.
#include "kesto_options.h"
#include "platform/image/image.h"
#include "platform/image/image_io.h"
#include "platform/input/window_system.h"
#include "tools/sample_screen/app_screen.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::stand_in {

// Everything one Kesto screen shows.
struct KestoScreen {
  struct Meal {
    std::string title;
    int calories = 0;
  };

  int onboardingPage = 0;  // shown while less than onboardingPages
  int onboardingPages = 0;
  int overlaysOpen = 0;    // sheets still over the main screen
  std::string fieldText;
  bool focused = false;
  bool allSelected = false;
  std::optional<std::string> calculatingMeal;  // submitted, its result not shown yet
  std::vector<Meal> meals;                     // results, newest first

  bool onboarding() const { return onboardingPage < onboardingPages; }
};

// Fixed points of the layout, device-content-normalized.
inline constexpr double kKestoButtonX = 0.5, kKestoButtonY = 0.92;
inline constexpr double kKestoCloseX = 0.91, kKestoCloseY = 0.065;
inline constexpr double kKestoFieldX = 0.5, kKestoFieldY = 0.24;
inline constexpr const char* kKestoPlaceholder = "Describe your meal";

// macOS virtual key codes the app knows beyond the characters.
inline constexpr std::uint16_t kKestoKeyA = 0, kKestoKeyReturn = 36, kKestoKeyDelete = 51;

// The character of a US ANSI key by its macOS virtual key code, without or with shift; none for other keys. The
// inverse of the keyboard the demo types with, written out here on its own so a wrong code there shows up as a
// wrong character here.
inline std::optional<char> kestoKeyCharacter(std::uint16_t code, bool shift) {
  static const std::map<std::uint16_t, std::pair<char, char>> keys = {
      {0, {'a', 'A'}},   {1, {'s', 'S'}},   {2, {'d', 'D'}},   {3, {'f', 'F'}},   {4, {'h', 'H'}},
      {5, {'g', 'G'}},   {6, {'z', 'Z'}},   {7, {'x', 'X'}},   {8, {'c', 'C'}},   {9, {'v', 'V'}},
      {11, {'b', 'B'}},  {12, {'q', 'Q'}},  {13, {'w', 'W'}},  {14, {'e', 'E'}},  {15, {'r', 'R'}},
      {16, {'y', 'Y'}},  {17, {'t', 'T'}},  {18, {'1', '!'}},  {19, {'2', '@'}},  {20, {'3', '#'}},
      {21, {'4', '$'}},  {22, {'6', '^'}},  {23, {'5', '%'}},  {24, {'=', '+'}},  {25, {'9', '('}},
      {26, {'7', '&'}},  {27, {'-', '_'}},  {28, {'8', '*'}},  {29, {'0', ')'}},  {30, {']', '}'}},
      {31, {'o', 'O'}},  {32, {'u', 'U'}},  {33, {'[', '{'}},  {34, {'i', 'I'}},  {35, {'p', 'P'}},
      {37, {'l', 'L'}},  {38, {'j', 'J'}},  {39, {'\'', '"'}}, {40, {'k', 'K'}},  {41, {';', ':'}},
      {42, {'\\', '|'}}, {43, {',', '<'}},  {44, {'/', '?'}},  {45, {'n', 'N'}},  {46, {'m', 'M'}},
      {47, {'.', '>'}},  {49, {' ', ' '}},  {50, {'`', '~'}},
  };
  const auto found = keys.find(code);
  if (found == keys.end()) return std::nullopt;
  return shift ? found->second.second : found->second.first;
}

// The title the app gives a meal: its first two words of five or more letters, capitalised, and the dish word when
// the text names one ("salmon rice bowl with avocado, ..." is "Salmon Avocado Bowl"); with fewer long words, the
// words as typed, capitalised.
inline std::string kestoMealTitle(std::string_view meal) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : meal) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  auto capitalised = [](std::string w) {
    if (!w.empty()) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    return w;
  };
  static const std::vector<std::string> dishes = {"bowl",  "salad", "wrap",  "plate",  "toast",    "soup",
                                                  "curry", "pasta", "tacos", "burger", "sandwich", "omelette"};
  std::vector<std::string> terms;
  for (const auto& w : words) {
    if (w.size() >= 5 && std::find(terms.begin(), terms.end(), w) == terms.end()) terms.push_back(w);
  }
  std::string title;
  if (terms.size() >= 2) {
    title = capitalised(terms[0]) + " " + capitalised(terms[1]);
    for (const auto& w : words) {
      if (std::find(dishes.begin(), dishes.end(), w) != dishes.end() && w != terms[0] && w != terms[1]) {
        title += " " + capitalised(w);
        break;
      }
    }
    return title;
  }
  for (std::size_t i = 0; i < words.size() && i < 4; ++i) title += (i ? " " : "") + capitalised(words[i]);
  return title.empty() ? "Meal" : title;
}

namespace kesto_detail {

using sample_screen::detail::Painter;
using sample_screen::detail::RGB;
using namespace sample_screen::detail;  // the palette

constexpr double kWidth = 402, kHeight = 874;  // points
constexpr RGB kWhite = hex(0xFFFFFF);
constexpr RGB kKestoGreen = hex(0x2DB84C);
constexpr RGB kKestoInk = hex(0x167A2E);
constexpr RGB kFieldText = hex(0x1C1C1E);

inline void selectFont(cairo_t* cr, double size, bool bold) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

inline double advance(cairo_t* cr, const std::string& text, double size, bool bold) {
  selectFont(cr, size, bold);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

// The text broken at spaces into lines no wider than `width` (a longer word gets a line of its own).
inline std::vector<std::string> wrap(cairo_t* cr, const std::string& text, double size, bool bold, double width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t space = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, space - at);
    const std::string joined = line.empty() ? word : line + " " + word;
    if (!line.empty() && advance(cr, joined, size, bold) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = joined;
    }
    at = space + 1;
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// Centred lines from the baseline `y`; returns the baseline after the last line.
inline double centredLines(Painter& p, const std::string& text, double y, double size, bool bold, RGB colour,
                           double width, double leading) {
  for (const std::string& line : wrap(p.cr(), text, size, bold, width)) {
    p.text(line, kWidth / 2, y, size, bold, colour, Painter::Align::center);
    y += leading;
  }
  return y;
}

inline void homeIndicator(Painter& p) { p.fillRoundedRect(134, 861, 134, 5, 2.5, kLabel); }

// A bowl with food in it: the app's mark.
inline void bowl(Painter& p, double cx, double cy, double r) {
  cairo_t* cr = p.cr();
  p.fillCircle(cx - r * 0.32, cy - r * 0.12, r * 0.3, kOrange);
  p.fillCircle(cx + r * 0.2, cy - r * 0.2, r * 0.32, kRed);
  p.fillCircle(cx + r * 0.5, cy - r * 0.02, r * 0.22, kGreen);
  p.fillCircle(cx - r * 0.02, cy + r * 0.02, r * 0.22, hex(0xFFD60A));
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r * 0.85, 0, M_PI);  // the lower half, through the bottom
  cairo_close_path(cr);
  p.color(kKestoGreen);
  cairo_fill(cr);
  p.fillRoundedRect(cx - r * 0.95, cy - r * 0.04, r * 1.9, r * 0.1, r * 0.05, kKestoGreen);
}

// A tinted button: dark ink on a light fill reads well, to people and to text recognition.
inline void wideButton(Painter& p, double y, const std::string& label) {
  p.fillRoundedRect(24, y, 354, 52, 16, kKestoGreen, 0.16);
  p.text(label, kWidth / 2, y + 33, 18, true, kKestoInk, Painter::Align::center);
}

struct OnboardingPage {
  const char* title;
  const char* subtitle;
};

inline void onboarding(Painter& p, const KestoScreen& s) {
  static const OnboardingPage pages[] = {
      {"Welcome to Kesto", "Frictionless calorie tracking"},
      {"Frictionless calorie tracking", "No barcodes, no scales, no endless lists."},
      {"Just type what you ate", "Kesto understands dishes, portions and sides."},
      {"Every bite adds up", "Your day, your week and your streaks at a glance."},
      {"You're all set", "Let's log your first meal."},
  };
  const int index = s.onboardingPage < 5 ? s.onboardingPage : 2 + (s.onboardingPage - 2) % 3;
  const OnboardingPage& page = pages[index];
  cairo_t* cr = p.cr();
  cairo_rectangle(cr, 0, 0, kWidth, kHeight);
  p.color(kWhite);
  cairo_fill(cr);
  p.fillCircle(kWidth / 2, 290, 150, kKestoGreen, 0.10);
  p.fillCircle(kWidth / 2, 290, 112, kKestoGreen, 0.12);
  bowl(p, kWidth / 2, 290, 110);
  statusBar(p);
  const double after = centredLines(p, page.title, 520, 30, true, kLabel, 340, 38);
  centredLines(p, page.subtitle, after + 14, 17, false, kSecondary, 320, 25);
  const int dots = std::min(s.onboardingPages, 8);
  for (int i = 0; i < dots; ++i) {
    const double x = kWidth / 2 + (i - (dots - 1) / 2.0) * 18;
    p.fillCircle(x, 705, 4, i == std::min(s.onboardingPage, dots - 1) ? kKestoGreen : kSeparator);
  }
  if (s.onboardingPage == 0) {
    const double a = advance(cr, "Already have an account? ", 15, false);
    const double b = advance(cr, "Sign in", 15, true);
    const double left = kWidth / 2 - (a + b) / 2;
    p.text("Already have an account? ", left, 752, 15, false, kSecondary);
    p.text("Sign in", left + a, 752, 15, true, kKestoGreen);
  }
  wideButton(p, 778, "Get Started");
  homeIndicator(p);
}

// The geometry of the main screen, shared by drawing and hit testing.
struct MainLayout {
  double fieldTop = 178;
  double fieldHeight = 64;
  std::vector<std::string> fieldLines;
  double fieldBottom() const { return fieldTop + fieldHeight; }
};

constexpr double kFieldTextSize = 18, kFieldLeading = 24, kFieldTextWidth = 292;

inline MainLayout mainLayout(cairo_t* cr, const KestoScreen& s) {
  MainLayout layout;
  if (!s.fieldText.empty()) layout.fieldLines = wrap(cr, s.fieldText, kFieldTextSize, false, kFieldTextWidth);
  const auto lines = static_cast<double>(std::max<std::size_t>(1, layout.fieldLines.size()));
  layout.fieldHeight = std::max(64.0, 40 + lines * kFieldLeading);
  return layout;
}

inline void mealRow(Painter& p, double y, const KestoScreen::Meal& meal, int index) {
  static const RGB icons[] = {kTeal, kOrange, kPurple, kBlue, kRed};
  cairo_t* cr = p.cr();
  p.fillRoundedRect(30, y + 16, 40, 40, 10, icons[index % 5]);
  p.fillCircle(50, y + 36, 9, kWhite, 0.9);
  const std::string calories = std::to_string(meal.calories) + " cal";
  const double caloriesLeft = 366 - advance(cr, calories, 17, true);
  // The title shrinks until a wide gap keeps it apart from the calories, as two labels.
  double size = 16;
  while (size > 9 && 84 + advance(cr, meal.title, size, true) + 3 * size > caloriesLeft) size -= 0.5;
  p.text(meal.title, 84, y + 31, size, true, kLabel);
  p.text("Lunch \u00B7 9:41 AM", 84, y + 52, 12.5, false, kSecondary);
  p.text(calories, 366, y + 42, 17, true, kLabel, Painter::Align::right);
}

inline void calculatingRow(Painter& p, double y) {
  cairo_t* cr = p.cr();
  cairo_set_line_width(cr, 4);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 50, y + 36, 13, 0, 2 * M_PI);
  p.color(kSeparator);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 50, y + 36, 13, -M_PI / 2, M_PI / 3);
  p.color(kKestoGreen);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  p.text("Calculating...", 84, y + 31, 16, true, kLabel);
  p.text("Analysing your meal", 84, y + 52, 12.5, false, kSecondary);
}

inline void mainScreen(Painter& p, const KestoScreen& s) {
  cairo_t* cr = p.cr();
  cairo_rectangle(cr, 0, 0, kWidth, kHeight);
  p.color(kBackground);
  cairo_fill(cr);
  statusBar(p);
  p.text("TUESDAY, MARCH 3", 20, 86, 13, true, kSecondary);
  p.text("Kesto", 20, 124, 34, true, kLabel);
  p.fillCircle(362, 110, 19, kTeal);
  p.text("JA", 362, 116, 15, true, kWhite, Painter::Align::center);
  p.text("What did you eat?", 20, 164, 15, false, kSecondary);

  const MainLayout layout = mainLayout(cr, s);
  p.fillRoundedRect(16, layout.fieldTop, 370, layout.fieldHeight, 16, kCard);
  // Focus tints the field: a ring's straight left edge beside the placeholder reads as "[" and garbles it.
  if (s.focused) p.fillRoundedRect(16, layout.fieldTop, 370, layout.fieldHeight, 16, kKestoGreen, 0.08);
  const double firstBaseline = layout.fieldTop + 38;
  if (layout.fieldLines.empty()) {
    p.text(kKestoPlaceholder, 32, firstBaseline, kFieldTextSize, false, kSecondary);
  }
  double caretX = 32, caretBaseline = firstBaseline;
  for (std::size_t i = 0; i < layout.fieldLines.size(); ++i) {
    const double baseline = firstBaseline + static_cast<double>(i) * kFieldLeading;
    const double width = advance(cr, layout.fieldLines[i], kFieldTextSize, false);
    if (s.allSelected) {
      cairo_rectangle(cr, 31, baseline - 17, width + 2, 22);
      p.color(kKestoGreen, 0.25);
      cairo_fill(cr);
    }
    p.text(layout.fieldLines[i], 32, baseline, kFieldTextSize, false, kFieldText);
    caretX = 33 + width;
    caretBaseline = baseline;
  }
  // An empty field's caret is caught between blinks: it would run into the placeholder.
  if (s.focused && !s.allSelected && !layout.fieldLines.empty()) p.line(caretX, caretBaseline - 17, caretX, caretBaseline + 5, 2, kKestoGreen);
  // The send button: live once there is something to send.
  const double sendY = layout.fieldTop + 32;
  p.fillCircle(356, sendY, 16, s.fieldText.empty() ? kSeparator : kKestoGreen);
  p.line(356, sendY + 8, 356, sendY - 7, 2.5, kWhite);
  p.line(349, sendY - 1, 356, sendY - 8, 2.5, kWhite);
  p.line(363, sendY - 1, 356, sendY - 8, 2.5, kWhite);

  const double headerBaseline = layout.fieldBottom() + 52;
  p.text("Today's meals", 20, headerBaseline, 22, true, kLabel);
  const double listTop = headerBaseline + 16, rowHeight = 72;
  const int rows = static_cast<int>(s.meals.size()) + (s.calculatingMeal ? 1 : 0);
  if (rows == 0) {
    p.fillRoundedRect(16, listTop, 370, rowHeight, 18, kCard);
    p.text("No meals logged yet", kWidth / 2, listTop + 42, 16, false, kSecondary, Painter::Align::center);
  } else {
    const double visible = std::min<double>(rows, std::floor((780 - listTop) / rowHeight));
    p.fillRoundedRect(16, listTop, 370, rowHeight * visible, 18, kCard);
    for (int i = 0; i < visible; ++i) {
      const double y = listTop + i * rowHeight;
      if (s.calculatingMeal && i == 0) {
        calculatingRow(p, y);
      } else {
        const int meal = i - (s.calculatingMeal ? 1 : 0);
        mealRow(p, y, s.meals[static_cast<std::size_t>(meal)], static_cast<int>(s.meals.size()) - 1 - meal);
      }
      if (i + 1 < visible) p.line(84, y + rowHeight, 386, y + rowHeight, 0.5, kSeparator);
    }
  }
  tabBar(p);
}

inline void checkRow(Painter& p, double y, const char* text) {
  p.fillCircle(52, y - 6, 11, kKestoGreen);
  p.line(46, y - 6, 50.5, y - 1.5, 2.2, kWhite);
  p.line(50.5, y - 1.5, 58, y - 11, 2.2, kWhite);
  p.text(text, 76, y, 17, false, kLabel);
}

// A sheet over the main screen; its close button sits at (0.91, 0.065).
inline void sheet(Painter& p, const KestoScreen& s) {
  cairo_t* cr = p.cr();
  KestoScreen below = s;
  below.overlaysOpen = 0;
  mainScreen(p, below);
  cairo_rectangle(cr, 0, 0, kWidth, kHeight);
  p.color(hex(0x000000), 0.4);
  cairo_fill(cr);
  statusBar(p);
  p.fillRoundedRect(0, 40, kWidth, kHeight, 14, kWhite);
  p.fillRoundedRect(181, 46, 40, 5, 2.5, kSeparator);
  const double closeX = kKestoCloseX * kWidth, closeY = kKestoCloseY * kHeight;
  p.fillCircle(closeX, closeY + 2, 13, hex(0xE5E5EA));
  p.line(closeX - 4.5, closeY - 2.5, closeX + 4.5, closeY + 6.5, 2.2, kSecondary);
  p.line(closeX - 4.5, closeY + 6.5, closeX + 4.5, closeY - 2.5, 2.2, kSecondary);
  const bool pro = s.overlaysOpen % 2 == 1;
  p.fillRoundedRect(kWidth / 2 - 48, 120, 96, 96, 24, pro ? kKestoGreen : kBlue, 0.15);
  bowl(p, kWidth / 2, 172, 40);
  const double after = centredLines(p, pro ? "Kesto Pro" : "What's new", 280, 30, true, kLabel, 340, 38);
  centredLines(p, pro ? "Photo logging, barcode scans and weekly insights." : "A faster way to log what you eat.",
               after + 8, 17, false, kSecondary, 320, 25);
  const char* proRows[] = {"Unlimited meal history", "Smart portion estimates", "Weekly insights"};
  const char* newRows[] = {"Type a meal in plain words", "Results in seconds", "A cleaner Today view"};
  for (int i = 0; i < 3; ++i) checkRow(p, 450 + i * 52, pro ? proRows[i] : newRows[i]);
  wideButton(p, 760, pro ? "Start Free Trial" : "Continue");
  homeIndicator(p);
}

}  // namespace kesto_detail

// The screen drawn at `width` x `height` pixels.
inline Image drawKestoScreen(const KestoScreen& screen, int width, int height) {
  Image image(width, height);
  std::unique_ptr<cairo_surface_t, sample_screen::detail::SurfaceDeleter> surface(cairo_image_surface_create_for_data(
      image.data(), CAIRO_FORMAT_ARGB32, image.width(), image.height(), image.stride()));
  std::unique_ptr<cairo_t, sample_screen::detail::ContextDeleter> context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  cairo_scale(cr, width / kesto_detail::kWidth, height / kesto_detail::kHeight);
  kesto_detail::Painter p(cr);
  if (screen.onboarding()) {
    kesto_detail::onboarding(p, screen);
  } else if (screen.overlaysOpen > 0) {
    kesto_detail::sheet(p, screen);
  } else {
    kesto_detail::mainScreen(p, screen);
  }
  context.reset();
  cairo_surface_flush(surface.get());
  return image;
}

// The running app. Thread-safe; input calls return at once (the screen is written behind them).
class KestoStandIn {
 public:
  using Clock = std::chrono::steady_clock;

  // With a screen path, returns once the first screen is written there.
  explicit KestoStandIn(KestoOptions options) : options_(std::move(options)) {
    screen_.onboardingPages = std::max(0, options_.onboardingPages);
    screen_.overlaysOpen = std::max(0, options_.overlays);
    screen_.fieldText = options_.initialText;
    if (!options_.screenPath.empty()) {
      writer_ = std::jthread([this](std::stop_token stop) { writeScreens(stop); });
      waitUntilWritten();
    }
  }
  ~KestoStandIn() {
    if (writer_.joinable()) {
      writer_.request_stop();
      writer_.join();
    }
  }
  KestoStandIn(const KestoStandIn&) = delete;
  KestoStandIn& operator=(const KestoStandIn&) = delete;

  const KestoOptions& options() const { return options_; }

  // A touch that ends at (x, y) of the device's screen.
  void tap(double x, double y) {
    std::lock_guard lock(mutex_);
    settle();
    KestoScreen& s = screen_;
    const double px = x * kesto_detail::kWidth, py = y * kesto_detail::kHeight;
    if (s.onboarding()) {
      if (px >= 24 && px <= 378 && py >= 778 && py <= 830) ++s.onboardingPage;
    } else if (s.overlaysOpen > 0) {
      const double dx = px - kKestoCloseX * kesto_detail::kWidth, dy = py - kKestoCloseY * kesto_detail::kHeight;
      if (dx * dx + dy * dy <= 22 * 22) --s.overlaysOpen;
    } else {
      const kesto_detail::MainLayout layout = this->layout();
      const bool inField = px >= 16 && px <= 386 && py >= layout.fieldTop && py <= layout.fieldBottom();
      const double sendDX = px - 356, sendDY = py - (layout.fieldTop + 32);
      if (inField && sendDX * sendDX + sendDY * sendDY <= 20 * 20) {
        submit();
      } else {
        s.focused = inField;
        s.allSelected = false;
      }
    }
    changed();
  }

  // A key going down, with its macOS code and modifier flags (shift 0x20000, command 0x100000). Keys reach the
  // meal field only while it has the focus.
  void key(std::uint16_t code, std::uint64_t flags) {
    std::lock_guard lock(mutex_);
    settle();
    KestoScreen& s = screen_;
    if (s.onboarding() || s.overlaysOpen > 0 || !s.focused) return;
    if (flags & input::kCommandFlag) {
      if (code == kKestoKeyA) s.allSelected = !s.fieldText.empty();
    } else if (code == kKestoKeyDelete) {
      if (s.allSelected) {
        s.fieldText.clear();
      } else if (!s.fieldText.empty()) {
        do s.fieldText.pop_back();
        while (!s.fieldText.empty() && (static_cast<unsigned char>(s.fieldText.back()) & 0xC0) == 0x80);
      }
      s.allSelected = false;
    } else if (code == kKestoKeyReturn) {
      submit();
    } else if (const auto character = kestoKeyCharacter(code, (flags & input::kShiftFlag) != 0)) {
      insert(std::string(1, *character));
    } else {
      return;
    }
    changed();
  }

  // Characters typed into the meal field (when it has the focus).
  void text(std::string_view characters) {
    std::lock_guard lock(mutex_);
    if (screen_.onboarding() || screen_.overlaysOpen > 0 || !screen_.focused || characters.empty()) return;
    insert(std::string(characters));
    changed();
  }

  // The screen as it is now. Not const: a calculation whose time has come finishes here.
  KestoScreen screen() {
    std::lock_guard lock(mutex_);
    settle();
    return screen_;
  }
  // Every text submitted, in order.
  std::vector<std::string> submittedMeals() const {
    std::lock_guard lock(mutex_);
    return submitted_;
  }
  Image render() { return drawKestoScreen(screen(), options_.width, options_.height); }

  // Waits until the screen file shows the screen as it is now (at most 60 s, a bound for a writer starved of a core);
  // false without a file or on time out.
  bool waitUntilWritten() {
    if (options_.screenPath.empty()) return false;
    std::unique_lock lock(mutex_);
    settle();
    const std::uint64_t target = generation_;
    return writtenChanged_.wait_until(lock, Clock::now() + std::chrono::seconds(60),
                                       [&] { return written_ >= target; });
  }

 private:
  kesto_detail::MainLayout layout() const {
    std::unique_ptr<cairo_surface_t, sample_screen::detail::SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    std::unique_ptr<cairo_t, sample_screen::detail::ContextDeleter> context(cairo_create(surface.get()));
    return kesto_detail::mainLayout(context.get(), screen_);
  }

  void insert(const std::string& characters) {
    if (screen_.allSelected) screen_.fieldText.clear();
    screen_.allSelected = false;
    screen_.fieldText += characters;
  }

  void submit() {
    KestoScreen& s = screen_;
    const auto first = s.fieldText.find_first_not_of(" \t");
    if (first == std::string::npos) return;
    submitted_.push_back(s.fieldText);
    if (s.calculatingMeal) s.meals.insert(s.meals.begin(), {kestoMealTitle(*s.calculatingMeal), options_.calories});
    s.calculatingMeal = s.fieldText;
    s.fieldText.clear();
    s.allSelected = false;
    resultDue_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(std::max(0.0, options_.calculatingSeconds)));
  }

  // The calculation finishes when its time has come.
  void settle() {
    if (!screen_.calculatingMeal || !options_.showsResult || !resultDue_ || Clock::now() < *resultDue_) return;
    screen_.meals.insert(screen_.meals.begin(), {kestoMealTitle(*screen_.calculatingMeal), options_.calories});
    screen_.calculatingMeal.reset();
    resultDue_.reset();
    ++generation_;
    wake_.notify_all();
  }

  void changed() {
    ++generation_;
    wake_.notify_all();
  }

  void writeScreens(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      settle();
      if (written_ < generation_) {
        const KestoScreen snapshot = screen_;
        const std::uint64_t generation = generation_;
        lock.unlock();
        try {
          writePNG(drawKestoScreen(snapshot, options_.width, options_.height), options_.screenPath);
        } catch (const std::exception&) {
          // A screen that cannot be written leaves the previous one; the next change tries again.
        }
        lock.lock();
        written_ = generation;
        writtenChanged_.notify_all();
        continue;
      }
      const auto pending = [&] { return written_ < generation_; };
      if (resultDue_ && options_.showsResult) {
        // A copy: input on other threads resets the due time while this waits with the lock released.
        const Clock::time_point due = *resultDue_;
        wake_.wait_until(lock, stop, due, pending);
      } else {
        wake_.wait(lock, stop, pending);
      }
    }
  }

  const KestoOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;            // the writer: a change, or the result's time
  std::condition_variable_any writtenChanged_;  // waiters for a written screen
  KestoScreen screen_;
  std::optional<Clock::time_point> resultDue_;
  std::uint64_t generation_ = 1;  // counts changes of the screen; 1: the first screen
  std::uint64_t written_ = 0;             // the generation the file shows
  std::vector<std::string> submitted_;
  std::jthread writer_;  // last: it runs over everything above
};

}  // namespace tarnwick::stand_in
