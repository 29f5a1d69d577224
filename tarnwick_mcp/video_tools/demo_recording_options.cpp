/*
 * Reads the demo recording's JSON arguments into an options struct, and separately chooses where
 * the raw recording is written. Values go through shared argument helpers; a missing one takes a
 * default here, keeps the struct's initial value, or stays an empty optional for a later stage to
 * resolve. The order of the reads decides which error a caller with several bad arguments sees, so
 * moving a line changes behaviour.
 */
#include "tarnwick_mcp/video_tools/demo_recording_options.h"

#include "tarnwick_mcp/catalogue/path_arguments.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/catalogue/video_edit_plan_arguments.h"
#include "tarnwick_mcp/catalogue/video_scalar_arguments.h"
#include "tarnwick_mcp/server/resource_bundle.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/simulator/demo_simulator.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Compared for equality with what normalizedToken returns, so a new entry must be written in that
// normalized form, not as the caller spells it.
constexpr std::array<std::string_view, 4> kAcceptedScriptTokens = {"kestomealentry", "kestomeal", "kesto",
                                                                  "demokesto"};

void checkDemoScript(const json::Json& arguments) {
  // A missing argument takes the default name and goes through the same lookup as a given one.
  const std::string token = normalizedToken(stringArgument("demo_script", arguments).value_or("kesto_meal_entry"));
  if (std::find(kAcceptedScriptTokens.begin(), kAcceptedScriptTokens.end(), token) != kAcceptedScriptTokens.end())
    return;
  throw TarnwickMCPError("demo_script_unsupported", "record_demo_video v1 supports kesto_meal_entry.",
                         {"Use demo_script=kesto_meal_entry, or use start_video_recording plus style_video for a "
                          "custom flow."});
}

// A number with a default that must lie in lower...upper, both ends included.
double boundedNumber(std::string_view key, const json::Json& arguments, double defaultValue, double lower,
                     double upper) {
  const double value = numberArgument(key, arguments).value_or(defaultValue);
  // Written as a test for being inside the range, so NaN fails both comparisons and is rejected.
  // The default passes through here too and must lie within the bounds.
  if (value >= lower && value <= upper) return value;
  const std::string name(key);
  throw TarnwickMCPError("invalid_" + name,
                         name + " must be between " + shortestNumberText(lower) + " and " +
                             shortestNumberText(upper) + ".",
                         {"Use a value in range or omit " + name + " for the default."});
}

// A given number pulled into lower...upper without a report.
double clampedNumber(std::string_view key, const json::Json& arguments, double defaultValue, double lower,
                     double upper) {
  const auto value = numberArgument(key, arguments);
  // With the zoom scale's bounds, 5 becomes 3.0, 0.5 becomes 1.01 and a missing value gives 1.6.
  // The default is returned without clamping, so it has to be in range itself.
  return value ? std::clamp(*value, lower, upper) : defaultValue;
}

fs::path fileURLPath(const std::string& text) { return fs::path(fileURLPathText(expandingTildeInPath(text))); }

}  // namespace

DemoRecordingOptions parseDemoRecordingOptions(const json::Json& arguments) {
  DemoRecordingOptions options;
  checkDemoScript(arguments);
  if (auto bundle = stringArgument("bundle_id", arguments)) options.bundleIdentifier = std::move(*bundle);
  if (auto meal = stringArgument("meal_text", arguments)) options.mealText = std::move(*meal);
  options.aspectRatio = parseAspectRatio("aspect_ratio", arguments);
  // Square stands in for a missing ratio during this check alone. The option itself stays empty,
  // and renderDemoVideo applies the same fallback, so the two must agree.
  rejectAppStoreRatioForVideo(options.aspectRatio.value_or(AspectRatioPreset::square));
  options.maxDimension = parseMaxDimension(arguments);
  options.frameRate = parseFrameRate(arguments);
  options.presetName = stringArgument("preset", arguments);
  // Stored as given, without a range check. tapX() and tapY() supply the defaults of 0.5 and 0.24,
  // and demoTapEvents clamps the point for the indicator.
  options.inputX = numberArgument("input_x", arguments);
  options.inputY = numberArgument("input_y", arguments);
  options.closeOverlays = boolArgument("close_overlays", arguments).value_or(true);
  options.completeOnboarding = boolArgument("complete_onboarding", arguments).value_or(true);
  options.submitAfterTyping = boolArgument("submit_after_typing", arguments);
  // Kept optional so that a missing value differs from false: demoTapEvents leaves the indicator
  // out for an explicit false alone. speed_up_waiting below works the same way in
  // demoWaitingSpeedUp.
  options.showTapIndicator = boolArgument("show_tap_indicator", arguments);
  options.leadInSeconds = boundedNumber("lead_in_seconds", arguments, 0.8, 0, 5);
  options.resultWaitSeconds = boundedNumber("result_wait_seconds", arguments, 14, 0.5, 30);
  options.postResultHoldSeconds = boundedNumber("post_result_hold_seconds", arguments, 2.2, 0.2, 10);
  // The two delays are not compared: human-paced typing orders them.
  options.typingMinDelayMs = boundedNumber("typing_min_delay_ms", arguments, 55, 10, 500);
  options.typingMaxDelayMs = boundedNumber("typing_max_delay_ms", arguments, 120, 10, 800);
  options.zoomScale = clampedNumber("zoom_scale", arguments, 1.6, 1.01, 3.0);
  options.zoomFocusX = numberArgument("zoom_focus_x", arguments);
  options.zoomFocusY = numberArgument("zoom_focus_y", arguments);
  options.speedUpWaiting = boolArgument("speed_up_waiting", arguments);
  options.waitingSpeed = clampedNumber("waiting_speed", arguments, 3, 0.1, 16);
  options.editPlan = parseVideoEditPlan(arguments);
  options.dedicatedMode = parseDemoSimulatorMode(arguments);
  // Read in both modes, but renderDemoVideo acts on it only when dedicatedMode is also set.
  options.shutdownAfter = boolArgument("shutdown_demo_simulator_after", arguments).value_or(false);
  // The mode decides what "udid" means. In dedicated mode it is the fallback for source_udid and
  // options.udid stays empty; otherwise it is stored in options.udid and the dedicated arguments
  // are not read at all.
  if (options.dedicatedMode) {
    options.sourceUDID = stringArgument("source_udid", arguments);
    if (!options.sourceUDID) options.sourceUDID = stringArgument("udid", arguments);
    options.dedicatedSimulatorName = stringArgument("demo_simulator_name", arguments);
    options.forceClone = boolArgument("force_clone_demo_simulator", arguments).value_or(false);
    options.seedAppData = boolArgument("seed_app_data", arguments).value_or(true);
  } else {
    options.udid = stringArgument("udid", arguments);
  }
  return options;
}

fs::path demoRawOutputURL(const json::Json& arguments, const std::string& deviceName, const std::string& timestamp) {
  fs::path folder;
  // The first argument present wins, so raw_output_dir is not looked at when raw_output_path is
  // given.
  if (const auto rawPath = outputPathArgument("raw_output_path", arguments)) {
    const std::string expanded = expandingTildeInPath(*rawPath);
    const fs::path url = fileURLPath(*rawPath);
    // A path that names a file is returned here, and the device name and timestamp play no part in
    // it. A folder falls through to the automatic name at the end.
    if (!isDirectoryPath(expanded, url)) return pathWithExpectedExtension(url, "mp4");
    folder = url;
  } else if (const auto rawDir = outputPathArgument("raw_output_dir", arguments)) {
    folder = fileURLPath(*rawDir);
  } else {
    folder = defaultOutputDirectory();
  }
  // The extension is added after the name is made safe, so the sanitizer works on the stem and
  // cannot alter ".mp4".
  return folder / (sanitizedFilenameComponent(deviceName + " Kesto meal demo raw video " + timestamp) + ".mp4");
}

}  // namespace tarnwick
