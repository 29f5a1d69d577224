#pragma once
// How the demo recording reads the app it drives: from Simulator screenshots and their recognised text, it taps
// through Kesto's onboarding before recording and waits for the calorie result of the typed meal while recording.
//
// Screenshots are work files in the temporary folder ("tarnwick-mcp-onboarding-observe-<uuid>.png",
// "tarnwick-mcp-demo-observe-<uuid>.png"); only the wait's last result screenshot outlives the call.
#include "TarnwickCore/simulator/simulator_device.h"
#include "tarnwick_mcp/simulator/host_input_driver.h"
#include "tarnwick_mcp/simulator/screen_observation.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

using DemoClock = std::chrono::steady_clock;

// The collaborators an observation acts through; the server's are the simulator client, the text recogniser, the
// host input driver and cancellable sleeps, tests substitute their own.
struct DemoObservationServices {
  std::function<void(const std::string& udid, const std::filesystem::path& destination)> captureScreenshot;
  std::function<SimulatorScreenObservation(const std::filesystem::path& screenshot)> observe;
  std::function<CGPoint(const LocatedSimulatorWindow& window, double x, double y)> tap;
  std::function<LocatedSimulatorWindow(const SimulatorDevice& device)> locateWindow;
  // False when the call was cancelled during the pause (it then returns at once).
  std::function<bool(double seconds)> pause;
  // A pause that runs to its end even after a cancellation: the result wait keeps its poll interval.
  std::function<void(double seconds)> pauseIgnoringCancellation;
  // Elapsed times and deadlines: a monotonic clock, so a wall-clock step cannot shift them.
  std::function<DemoClock::time_point()> now;
  // Where work files go; empty: std::filesystem::temp_directory_path() at the time of use.
  std::filesystem::path temporaryFolder;
};

struct DemoResultDetection {
  bool detected = false;
  std::optional<double> detectedAtSeconds;
  // Where the result appeared, bracketed by screenshots (seconds from the same reference): it was not shown yet when
  // the last screenshot that missed it began, and was shown when the detecting one had been taken.
  std::optional<double> notShownAtSeconds;
  std::optional<double> shownBySeconds;
  std::optional<std::string> screenshotPath;
  std::vector<std::string> recognizedText;
  std::optional<std::string> lastError;
};

bool containsAllTerms(const std::vector<std::string>& terms, std::string_view text);
// The calorie pattern on one lower-cased text: 2 to 4 digits not preceded by a digit or "-", optional white space,
// then "cal", "calorie" or "calories" ending at a word boundary.
bool containsCalorieCount(std::string_view lowercasedText);
bool detectDemoResult(const SimulatorScreenObservation& observation, std::string_view mealText);

// Taps through up to 4 onboarding screens and returns how many taps it made. `window` is replaced by the window
// located after each tap. Failures before the first tap are swallowed (0); later ones, a cancelled pause and a
// failed location pass through. The onboarding screenshot is removed on every way out.
int dismissDemoOnboarding(const DemoObservationServices& services, const SimulatorDevice& device,
                          LocatedSimulatorWindow& window);

// Polls until the result shows or `timeout` seconds have passed, then looks once more, so that the answer never rests
// on a reading taken before the result was due; never fails. `since` is second 0 of the recording.
DemoResultDetection waitForDemoResult(const DemoObservationServices& services, const std::string& udid,
                                      std::string_view mealText, double timeout, DemoClock::time_point since);

}  // namespace tarnwick
