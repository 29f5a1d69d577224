/*
 * Runs a fixed series of checks on the tools, assets, presets, output folder, simulators and input
 * permission, and collects them into one HealthCheckResult. healthCheckTool appends the checks in
 * order, and a failed one is recorded with its detail while the later ones still run. The overall
 * status is worked out last, from the complete list. Running it touches the disk: it creates the
 * output folder if needed and writes a short-lived probe file there.
 */
#include "tarnwick_mcp/screenshot_tools/health_check_tool.h"

#include "TarnwickCore/model/preset_library.h"
#include "TarnwickCore/validation/unicode_text.h"
#include "platform/json/json.h"
#include "platform/util/cancellation.h"
#include "platform/x11/input_trust.h"
#include "tarnwick_mcp/assets/shared_assets.h"
#include "tarnwick_mcp/screenshot_tools/recommended_families.h"
#include "tarnwick_mcp/server/resource_bundle.h"
#include "tarnwick_mcp/video_tools/video_recording_registry.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tarnwick {
namespace {

// The error_code overload makes a missing path give false instead of throwing. The regular-file
// test is needed because a directory can pass X_OK as well.
bool isExecutableFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

HealthCheck outputDirectoryCheck() {
  const std::filesystem::path folder = defaultOutputDirectory();
  // Every text of the result must encode: such a folder is reported, never written to.
  if (!json::isValidUTF8(folder.string()))
    return {"output_directory", false,
            "The output folder path is not valid UTF-8: " + unicode::replacingInvalidUTF8(folder.string())};
  std::error_code ec;
  // A folder that already exists leaves ec clear, so only a real failure is reported.
  std::filesystem::create_directories(folder, ec);
  if (ec) return {"output_directory", false, ec.message()};
  const std::filesystem::path probe = folder / ".tarnwick-mcp-write-test";
  {
    // The inner scope closes the file before it is removed, and trunc lets a leftover probe be
    // overwritten.
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) {
      return {"output_directory", false,
              "You don't have permission to save the file \u201c.tarnwick-mcp-write-test\u201d in the folder \u201c" +
                  folder.filename().string() + "\u201d."};
    }
  }
  std::filesystem::remove(probe, ec);
  return {"output_directory", true, folder.string()};
}

}  // namespace

// Built once on first use; the returned reference stays valid for the rest of the run.
const std::vector<std::string>& requiredHealthAssets() {
  static const std::vector<std::string> names = {
      "iphone_17_pro_silver", "iphone_17_pro_black", "dynamic_island",   "iphone_16e_black",
      "iphone_16e_white",     "iphone_16e_notch",    "iphone_air_black", "iphone_air_gold",
      "iphone_air_sky_blue",  "iphone_air_white",    "b3",               "iri1"};
  return names;
}

HealthCheckResult healthCheckTool(SimctlClient& simctl) {
  std::vector<HealthCheck> checks;
  // The client's own executable ($TARNWICK_XCRUN or /usr/bin/xcrun); the detail keeps the conventional path.
  checks.push_back({"xcrun", isExecutableFile(simctl.xcrunPath()), "/usr/bin/xcrun is available"});

  std::vector<std::string> missing;
  const AssetProviding& assets = sharedAssetProvider();
  for (const auto& name : requiredHealthAssets())
    if (!assets.image(name)) missing.push_back(name);
  const std::string source = enclosingAppBundleURL() ? "Tarnwick.app asset catalog" : "the tarnwick-mcp resource bundle";
  std::string detail;
  if (missing.empty()) {
    detail = "Required MCP assets are available from " + source;
  } else {
    detail = "Missing assets from " + source + ": ";
    for (size_t i = 0; i < missing.size(); ++i) detail += (i ? ", " : "") + missing[i];
  }
  checks.push_back({"bundled_assets", appBundleHasAssetCatalog() && missing.empty(), detail});

  const std::vector<Preset> presets = PresetLibrary::bundledFirst(builtInPresetsURL(), PresetLibrary::defaultUserLibraryURL());
  size_t resolved = 0;
  for (const auto& family : recommendedFamilies())
    if (resolvePreset(family.displayName, LibraryItemKind::screenshot, AspectRatioPreset::square, presets).preset) ++resolved;
  // Passes from 8 resolved families upward: 8 passes and 7 fails, however long the recommended
  // list is.
  checks.push_back({"presets", !presets.empty() && resolved >= 8,
                    std::to_string(presets.size()) + " presets loaded; " + std::to_string(resolved) + "/" +
                        std::to_string(recommendedFamilies().size()) + " recommended families resolved"});

  checks.push_back(outputDirectoryCheck());

  try {
    const auto devices = simctl.listBootedDevices();
    // Zero booted simulators still passes, since the check is about whether the listing works.
    checks.push_back({"booted_simulators", true, std::to_string(devices.size()) + " booted simulator(s)"});
  } catch (const CancellationError&) {
    // Caught ahead of the general handler, so that a cancelled request ends the whole check
    // instead of being recorded as a failed one.
    throw;
  } catch (const std::exception& e) {
    checks.push_back({"booted_simulators", false, e.what()});
  }

  // Passes on the same test as "xcrun"; the number of recordings only informs.
  checks.push_back({"video_capture", isExecutableFile(simctl.xcrunPath()),
                    std::to_string(sharedVideoRecordingRegistry().activeRecordingCount()) +
                        " active raw video recording(s)"});

  const bool trusted = inputAutomationIsTrusted();
  checks.push_back({"simulator_input_accessibility", trusted,
                    trusted ? "Accessibility permission is available for Simulator input automation"
                            : "Grant Accessibility permission to the process launching tarnwick-mcp to use record_demo_video"});

  HealthCheckResult result;
  // Must come before the move below, which leaves `checks` with unspecified contents.
  result.status = HealthCheckResult::statusFor(checks);
  result.defaultOutputDirectory = unicode::replacingInvalidUTF8(defaultOutputDirectory().string());
  result.checks = std::move(checks);
  return result;
}

}  // namespace tarnwick
