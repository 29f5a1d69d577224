/*
 * Reads a Simulator app's screen by taking a screenshot, recognising its text and deciding from
 * that text what happens next. Before recording, dismissDemoOnboarding repeats capture,
 * recognition and tap until no onboarding phrase is found; during recording, waitForDemoResult
 * repeats capture and recognition until detectDemoResult accepts the screen or the time is up.
 * Both reach the device, the clock and the pauses through DemoObservationServices. They treat
 * failures differently: the wait notes a failed look and goes on, while onboarding lets errors out
 * once it has tapped.
 */
#include "tarnwick_mcp/video_tools/demo_screen_observation.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "platform/util/cancellation.h"
#include "platform/util/progress.h"
#include "platform/util/uuid.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/screenshot_tools/shared_helpers.h"

#include <unicode/regex.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Searched for in the output of normalizedToken, not in raw screen text, hence lower case without
// spaces. One hit is enough to treat the screen as onboarding.
constexpr std::array<std::string_view, 4> kOnboardingMarkers = {"welcometokesto", "getstarted",
                                                               "alreadyhaveanaccount", "frictionlesscalorietracking"};
constexpr double kOnboardingTapX = 0.5;
constexpr double kOnboardingTapY = 0.92;
constexpr int kOnboardingTapLimit = 4;
constexpr double kOnboardingPauseSeconds = 1.0;
constexpr double kResultPollSeconds = 0.7;
// Exclusive limit on the distance between two vertical middles, in bounding box units: 0.50 and
// 0.55 count as one row, 0.50 and 0.56 do not.
constexpr double kSameRowTolerance = 0.055;
// Counted in grapheme clusters, so an accented letter counts once however many bytes it takes.
constexpr std::size_t kMealTermMinimumLength = 5;

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    if (index > 0) out += separator;
    out += texts[index];
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The fresh UUID gives each look its own file, so a new capture cannot overwrite the screenshot
// the wait is still keeping.
fs::path workFilePath(const DemoObservationServices& services, std::string_view prefix) {
  const fs::path folder = services.temporaryFolder.empty() ? fs::temp_directory_path() : services.temporaryFolder;
  return folder / (std::string(prefix) + UUID::random().uuidString() + ".png");
}

// Removes the onboarding screenshot on every way out of one round, thrown errors included.
class ScreenshotRemoval {
 public:
  ScreenshotRemoval() = default;
  ScreenshotRemoval(const ScreenshotRemoval&) = delete;
  ScreenshotRemoval& operator=(const ScreenshotRemoval&) = delete;
  ~ScreenshotRemoval() { removeNow(); }

  void track(fs::path path) { path_ = std::move(path); }
  // Clearing the path makes a second call do nothing, so the explicit call at the end of a round
  // and the destructor can both run.
  void removeNow() {
    if (path_.empty()) return;
    removeItemIgnoringErrors(path_);
    path_.clear();
  }

 private:
  fs::path path_;
};

std::string failureDescription(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

// "Grilled chicken and rice" gives "grilled" and "chicken"; "and" and "rice" are too short. A meal
// such as "2 eggs" gives no terms at all, which detectDemoResult handles separately.
std::vector<std::string> mealTerms(std::string_view mealText) {
  std::vector<std::string> terms;
  for (auto& piece : splitOnNonAlphanumerics(unicode::lowercased(mealText)))
    if (unicode::graphemeClusters(piece).size() >= kMealTermMinimumLength) terms.push_back(std::move(piece));
  return terms;
}

// Two matching terms are enough, so a shortened meal name still counts: with "grilled", "chicken"
// and "avocado", the text "chicken avocado" passes and "chicken" alone does not. The terms must
// not be empty, because containsAllTerms is true for an empty list.
bool isMealText(const std::vector<std::string>& terms, std::string_view text) {
  if (containsAllTerms(terms, text)) return true;
  if (terms.size() < 2) return false;  // one term: containsAllTerms already asked for it
  const auto found = std::count_if(terms.begin(), terms.end(), [&](const auto& term) { return contains(text, term); });
  return found >= 2;
}

// Compiled on first use and then shared; each search makes its own matcher from it. Null when ICU
// rejects the pattern.
const icu::RegexPattern* calorieCountPattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The look-behind also refuses a digit, so a match cannot start inside a longer number:
    // neither "-120 cal" nor "12345 cal" matches, while "450cal" does. The closing word boundary
    // rejects "20 calcium".
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"re((?<![\d-])\d{2,4}\s*cal(?:orie|ories)?\b)re"), 0, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }();
  return pattern.get();
}

}  // namespace

bool containsAllTerms(const std::vector<std::string>& terms, std::string_view text) {
  return std::all_of(terms.begin(), terms.end(), [&](const std::string& term) { return contains(text, term); });
}

bool containsCalorieCount(std::string_view lowercasedText) {
  const icu::RegexPattern* pattern = calorieCountPattern();
  if (!pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  // A named variable because the ICU matcher refers to its input instead of copying it; the string
  // has to outlive the search.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(lowercasedText.data(), static_cast<int32_t>(lowercasedText.size())));
  const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

bool detectDemoResult(const SimulatorScreenObservation& observation, std::string_view mealText) {
  const std::string screenText = unicode::lowercased(joined(observation.recognizedTexts(), "\n"));
  // One "calculating" anywhere on the screen vetoes the result, even if a meal and a calorie count
  // are already visible.
  if (contains(screenText, "calculating")) return false;
  const std::vector<std::string> terms = mealTerms(mealText);
  // Without usable terms there is no meal row to look for, so any calorie wording on the screen is
  // accepted, with no number required.
  if (terms.empty()) return contains(screenText, " cal") || contains(screenText, "calor");

  std::vector<const RecognizedTextItem*> mealItems;
  std::vector<const RecognizedTextItem*> calorieItems;
  for (const auto& item : observation.recognizedItems) {
    const std::string text = unicode::lowercased(item.text);
    if (isMealText(terms, text)) mealItems.push_back(&item);
    if (contains(text, "cal") && containsCalorieCount(text)) calorieItems.push_back(&item);
  }
  // The calorie text must lie on the meal's row and to its right: a meal at x 0.3, y 0.42 pairs
  // with calories at x 0.8, y 0.45. A text that is in both lists cannot pair with itself, since
  // its middle is not to the right of itself.
  for (const auto* meal : mealItems)
    for (const auto* calorie : calorieItems)
      if (std::abs(meal->boundingBox.midY() - calorie->boundingBox.midY()) < kSameRowTolerance &&
          calorie->boundingBox.midX() > meal->boundingBox.midX())
        return true;
  return false;
}

int dismissDemoOnboarding(const DemoObservationServices& services, const SimulatorDevice& device,
                          LocatedSimulatorWindow& window) {
  int taps = 0;
  while (true) {
    ScreenshotRemoval screenshot;
    try {
      const fs::path path = workFilePath(services, "tarnwick-mcp-onboarding-observe-");
      // Tracked before the capture, so that a file left by a capture that fails halfway is removed
      // too.
      screenshot.track(path);
      services.captureScreenshot(device.udid, path);
      const std::string token = normalizedToken(joined(services.observe(path).recognizedTexts(), " "));
      const bool onboarding = std::any_of(kOnboardingMarkers.begin(), kOnboardingMarkers.end(),
                                          [&](std::string_view marker) { return contains(token, marker); });
      if (!onboarding) return taps;
      services.tap(window, kOnboardingTapX, kOnboardingTapY);
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      // Before any tap the app may simply not be readable yet: record without dismissing.
      if (taps == 0) return 0;
      throw;
    }
    // The pause and the new location stand outside the try block, so their failures reach the
    // caller even in the first round, when a tap has been made but not yet counted.
    if (!services.pause(kOnboardingPauseSeconds)) throw CancellationError();
    screenshot.removeNow();
    window = services.locateWindow(device);
    if (++taps == kOnboardingTapLimit) return taps;
  }
}

DemoResultDetection waitForDemoResult(const DemoObservationServices& services, const std::string& udid,
                                      std::string_view mealText, double timeout, DemoClock::time_point since) {
  const auto waitingSince = services.now();
  // The deadline runs from this call, but reported times run from `since`: called 6 seconds into
  // the recording with a timeout of 20, the wait ends at second 26.
  const auto deadline =
      waitingSince + std::chrono::duration_cast<DemoClock::duration>(std::chrono::duration<double>(timeout));
  std::optional<std::string> lastPath;
  std::optional<std::string> lastError;
  std::vector<std::string> lastTexts;
  std::optional<double> notShownAt;
  bool cancelled = false;
  const auto secondsSince = [&] { return std::chrono::duration<double>(services.now() - since).count(); };

  // One screenshot and its recognition; the detection when it shows the result.
  const auto poll = [&]() -> std::optional<DemoResultDetection> {
    fs::path path;
    std::optional<SimulatorScreenObservation> observation;
    double captureBegan = 0, captureEnded = 0;
    try {
      path = workFilePath(services, "tarnwick-mcp-demo-observe-");
      captureBegan = secondsSince();
      services.captureScreenshot(udid, path);
      captureEnded = secondsSince();
      observation = services.observe(path);
    } catch (...) {
      // A cancellation thrown by the capture or the recognition ends here as well, as text, which
      // keeps the wait from failing.
      lastError = failureDescription(std::current_exception());
      if (!path.empty()) removeItemIgnoringErrors(path);
    }
    if (!observation) return std::nullopt;
    std::vector<std::string> texts = observation->recognizedTexts();
    // The previous screenshot goes only once a newer one has been read, so after a failed look the
    // last readable one is still there to return.
    if (lastPath) removeItemIgnoringErrorsAtPath(*lastPath);
    if (detectDemoResult(*observation, mealText)) {
      DemoResultDetection detection;
      detection.detected = true;
      // Read after the recognition, so it is later than the screenshot. If a missed capture began
      // at 8.5 and the next ran from 10.0 to 10.4 with recognition until 11.2, the result appeared
      // between 8.5 and 10.4 but was detected at 11.2.
      detection.detectedAtSeconds = secondsSince();
      detection.notShownAtSeconds = notShownAt;
      detection.shownBySeconds = captureEnded;
      detection.screenshotPath = path.string();
      detection.recognizedText = std::move(texts);
      detection.lastError = lastError;
      return detection;
    }
    lastPath = path.string();
    lastTexts = std::move(texts);
    notShownAt = captureBegan;
    return std::nullopt;
  };

  while (services.now() < deadline) {
    // The share of the wait used so far, so a host sees the call alive while the screen is watched.
    const double waited = std::chrono::duration<double>(services.now() - waitingSince).count();
    // The cap keeps the wait from reporting itself complete while it is still running.
    reportProgress(timeout > 0 ? std::min(waited / timeout, 0.999) : 0, 1, "Waiting for the result");
    if (auto detection = poll()) return std::move(*detection);
    // A cancelled call still waits to its deadline; after the cancellation the cancellable pause returns at once,
    // so keep the poll interval with a pause that ignores it.
    if (!cancelled && !services.pause(kResultPollSeconds)) cancelled = true;
    if (cancelled) services.pauseIgnoringCancellation(kResultPollSeconds);
  }
  // The last look may have begun long before the deadline (a recognition on a busy machine can outlast the whole
  // wait), so it says nothing of the screen when the result was due: look once more before giving up.
  if (auto detection = poll()) return std::move(*detection);
  DemoResultDetection detection;
  detection.screenshotPath = std::move(lastPath);
  detection.recognizedText = std::move(lastTexts);
  detection.lastError = std::move(lastError);
  return detection;
}

}  // namespace tarnwick
