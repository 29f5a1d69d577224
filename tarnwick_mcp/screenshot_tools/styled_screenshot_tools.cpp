/*
 * Obtains a screenshot, from a booted simulator or from a path, and passes it through gatherInputs
 * to styledScreenshotBody. Both entries take a place at the render gate before decoding and keep
 * it in scope until they return, so waiting calls do not yet hold a decoded image. The simulator
 * entry wraps the capture in optional staging and clearing of the status bar, collects its own
 * warnings meanwhile, and adds them and the simulator's details to the finished result.
 */
#include "tarnwick_mcp/screenshot_tools/styled_screenshot_tools.h"

#include "platform/image/image_io.h"
#include "platform/image/image_memory.h"
#include "platform/util/cancellation.h"
#include "platform/util/iso8601.h"
#include "platform/util/uuid.h"
#include "tarnwick_mcp/catalogue/path_arguments.h"
#include "tarnwick_mcp/catalogue/annotation_arguments.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/catalogue/screenshot_arguments.h"
#include "tarnwick_mcp/screenshot_tools/screenshot_output_location.h"
#include "tarnwick_mcp/screenshot_tools/shared_helpers.h"
#include "tarnwick_mcp/screenshot_tools/source_screenshot.h"
#include "tarnwick_mcp/screenshot_tools/styled_screenshot_body.h"

#include <system_error>

namespace tarnwick {
namespace {

constexpr double kDemoMaxDimension = 1600;

// Uses the error_code overload so that an unusable temporary folder leads to /tmp instead of an
// exception.
std::filesystem::path temporaryFolder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

// The inputs every entry reads the same way, in the order their errors are reported.
StyledScreenshotInputs gatherInputs(Image screenshot, const json::Json& arguments, bool demoDefaults,
                                    const std::string& baseName) {
  StyledScreenshotInputs inputs;
  inputs.screenshot = std::move(screenshot);
  inputs.aspectRatio = parseAspectRatio("aspect_ratio", arguments).value_or(AspectRatioPreset::square);
  inputs.maxDimension = parseMaxDimension(arguments);
  // A max_dimension from the caller wins over the demo default.
  if (!inputs.maxDimension && demoDefaults) inputs.maxDimension = kDemoMaxDimension;
  inputs.workflow = stringArgument("workflow", arguments);
  inputs.presetName = stringArgument("preset", arguments);
  // The default preset depends on the workflow and the aspect ratio, so both must be read before
  // this line.
  if (!inputs.presetName && demoDefaults)
    inputs.presetName = defaultScreenshotPresetName(inputs.workflow, inputs.aspectRatio);
  inputs.feature = stringArgument("screen_name", arguments);
  // screen_name wins when both arguments are given.
  if (!inputs.feature) inputs.feature = stringArgument("feature", arguments);
  inputs.series = parseSeriesMetadata(arguments);
  // Recorded separately because parseComposition returns a plain value, which cannot tell a
  // default from a choice.
  inputs.compositionGiven = stringArgument("composition", arguments).has_value();
  inputs.composition = parseComposition(arguments);
  const std::string kind = inputs.presetName.value_or("styled");
  // The automatic name is built from the feature, preset, series and aspect ratio, so this must
  // follow all of them. Without a preset the name uses "styled".
  inputs.outputFile = screenshotOutputFile(
      arguments, {baseName, automaticFilenameStem(inputs.feature, kind, inputs.series),
                  aspectRatioFileNamePart(rawValue(inputs.aspectRatio)), automaticFilenameTimestamp()});
  inputs.annotations = parseAnnotations(arguments);
  inputs.focusRegion = stringArgument("focus_region", arguments);
  return inputs;
}

// An absent flag counts as false.
bool flag(const char* key, const json::Json& arguments) { return boolArgument(key, arguments).value_or(false); }

}  // namespace

// Only chooses a name; the file appears when the capture writes it. The random UUID keeps
// simultaneous captures from sharing a file.
TemporaryCaptureFile::TemporaryCaptureFile()
    : path_(temporaryFolder() / ("tarnwick-mcp-capture-" + UUID::random().uuidString() + ".png")) {}

// Also runs when the capture failed and left nothing to remove, and a destructor must not throw,
// so errors are ignored.
TemporaryCaptureFile::~TemporaryCaptureFile() { removeItemIgnoringErrors(path_); }

ToolOperation<StyledCaptureResult> captureStyledScreenshotTool(SimctlClient& client, const json::Json& arguments,
                                                               bool demo) {
  // Comes first, so a call without a usable device fails before any status bar is changed.
  const SimulatorDevice simulator = client.resolveBootedDevice(stringArgument("udid", arguments));
  const TemporaryCaptureFile capture;

  const bool noCellular = flag("stage_status_bar_no_cellular", arguments);
  // Asking for no cellular implies staging, even when stage_status_bar is absent or false.
  const bool stage = flag("stage_status_bar", arguments) || noCellular;
  const bool clear = flag("clear_status_bar", arguments);
  const std::string clearCommand = SimctlClient::statusBarClearCommand(simulator.udid);

  std::vector<std::string> entryWarnings;
  // Both have three states, which the result passes on: empty when not asked for, true when done,
  // false when tried and failed.
  std::optional<bool> staged;
  std::optional<bool> cleared;
  if (stage) {
    try {
      client.overrideStatusBar(simulator.udid, noCellular);
      staged = true;
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception& e) {
      staged = false;
      entryWarnings.push_back(std::string("stage_status_bar failed (") + e.what() +
                              "). Capturing with the real status bar. simctl status_bar overrides can be flaky on "
                              "some runtimes — retry, or stage manually before capturing.");
    }
  }

  client.captureScreenshot(simulator.udid, capture.path());

  // Follows the capture so that the picture still shows the staged bar. It does not depend on this
  // call having staged anything, so a final capture can undo an override left by an earlier one.
  if (clear) {
    try {
      client.clearStatusBar(simulator.udid);
      cleared = true;
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception& e) {
      cleared = false;
      entryWarnings.push_back(std::string("clear_status_bar failed (") + e.what() +
                              "). The status-bar override may still be active — run `" + clearCommand +
                              "` manually.");
    }
  }
  // An empty optional equals neither true nor false. Staged and not cleared, or staged with a
  // failed clearing, counts as left on; a failed staging does not.
  const bool overrideLeftOn = staged == true && cleared != true;
  if (overrideLeftOn)
    entryWarnings.push_back("Status bar staged (9:41, full battery, full signal). The override persists for "
                            "follow-up captures — undo with clear_status_bar=true on the final capture or `" +
                            clearCommand + "`.");

  // Waits for a render place before decoding: the decoded screenshot is part of what a render holds.
  const ConcurrencyGate::Pass renderPlace = image::stillRenderGate().enter(currentStopToken());
  auto screenshot = readImageFile(capture.path());
  if (!screenshot)
    throw TarnwickMCPError("screenshot_decode_failed", "Captured screenshot could not be decoded.",
                           {"Retry the capture after the simulator is fully settled."}, false);

  auto operation = styledScreenshotBody(gatherInputs(std::move(*screenshot), arguments, demo, simulator.name),
                                        arguments);
  auto& result = operation.data;
  // Fills in what the body cannot know and replaces its "file" capture source.
  result.simulator = simulator.name;
  result.udid = simulator.udid;
  result.captureSource = "simulator";
  result.statusBarStaged = staged;
  result.statusBarCleared = cleared;
  if (overrideLeftOn) result.statusBarClearCommand = clearCommand;
  // These arose before the body ran but are listed after its warnings.
  operation.warnings.insert(operation.warnings.end(), entryWarnings.begin(), entryWarnings.end());
  return operation;
}

ToolOperation<StyledCaptureResult> renderStyledScreenshotTool(const json::Json& arguments) {
  const auto sourcePath = pathArgument("source_path", arguments, "source_not_found",
                                       "Pass an existing PNG or JPEG path, or call capture_screenshot first.");
  if (!sourcePath)
    throw TarnwickMCPError("missing_source_path", "render_styled_screenshot requires source_path.",
                           {"Pass a local PNG or JPEG screenshot path."}, false);
  const std::string expanded = fileURLPathText(expandingTildeInPath(*sourcePath));
  std::error_code error;
  // With the error_code overload a path that cannot be examined yields false, so it is reported as
  // not found.
  if (!std::filesystem::exists(expanded, error))
    throw TarnwickMCPError("source_not_found", "Source screenshot does not exist at " + expanded + ".",
                           {"Pass an existing PNG or JPEG path, or call capture_screenshot first."}, false);
  // Taken after the path checks, so a missing file is reported without waiting for a render place.
  const ConcurrencyGate::Pass renderPlace = image::stillRenderGate().enter(currentStopToken());
  Image screenshot =
      decodeSourceScreenshot(expanded, "Could not decode source screenshot at " + expanded + ".",
                             "Use a PNG or JPEG file produced by capture_screenshot or simctl io screenshot.");

  // The source file's stem serves as the base name where the simulator entry uses the device name;
  // `true` switches on the demo defaults.
  auto inputs = gatherInputs(std::move(screenshot), arguments, true,
                             std::filesystem::path(expanded).stem().string());
  inputs.sourcePath = expanded;
  return styledScreenshotBody(inputs, arguments);
}

}  // namespace tarnwick
