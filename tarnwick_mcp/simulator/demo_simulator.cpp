/*
 * Finds or creates the simulator a demo runs in and describes it as a tool result.
 * prepareDemoSimulatorTool reads the arguments and passes them to prepareDedicatedDemoSimulator,
 * which holds a process-wide lock while it either reuses the device of the wanted name or picks a
 * source simulator and hands it to createFromSource. Both ways end in preparedData, which fills
 * the record, and the warnings gathered so far are moved along into the returned context. A failed
 * data seeding becomes a warning rather than an error.
 */
#include "tarnwick_mcp/simulator/demo_simulator.h"

#include "platform/util/progress.h"
#include "platform/util/text_join.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"

#include <mutex>

namespace tarnwick {
namespace {

// Each step has a fixed place, so that progress only grows whichever path the preparation takes.
enum class PreparationStep { lookingUp, choosingSource, creating, booting, installing, seeding, count };

// The enumerator's value counts the places before it, so booting reports 3 of 6 and seeding 5 of
// 6. A new step must go before count and at its place in the running order.
void reportPreparationStep(PreparationStep step, const std::string& message) {
  reportProgress(static_cast<double>(step), static_cast<double>(PreparationStep::count), message);
}

// The udid is included because simulators can share a name, and it is what the user must pass to
// choose one.
std::string deviceLabel(const SimulatorDevice& device) { return device.name + " (" + device.udid + ")"; }

// A null source means the simulator was reused. That one pointer decides the creation method, the
// reuse flag and whether the source fields are filled.
PreparedDemoSimulatorData preparedData(const SimulatorDevice& device, const SimulatorAppInfo& appInfo,
                                       const std::string& bundleIdentifier, const DemoSimulatorSource* source,
                                       bool seeded) {
  PreparedDemoSimulatorData data;
  data.simulator = device.name;
  data.udid = device.udid;
  data.state = device.state;
  data.runtime = device.runtime;
  data.bundleIdentifier = bundleIdentifier;
  // The bundle name stands in when the app info has no display name.
  data.appDisplayName = appInfo.displayName ? appInfo.displayName : appInfo.bundleName;
  if (source) {
    data.sourceSimulator = source->device.name;
    data.sourceUDID = source->device.udid;
  }
  data.creationMethod = source ? "created_clean_simulator_and_installed_app" : "reused_existing_simulator";
  data.seededAppData = seeded;
  data.clonedSimulator = false;
  data.reusedExistingSimulator = source == nullptr;
  data.booted = device.state == "Booted";
  return data;
}

// Both checks on the source come before createDevice, so missing metadata or a missing app path
// leaves no new simulator behind. The steps after that depend on each other: the app is installed
// on the booted device, and its data is copied only once it is installed.
PreparedDemoSimulatorContext createFromSource(SimctlClient& client, const std::string& bundleIdentifier,
                                              const DemoSimulatorSource& source, const std::string& name,
                                              bool seedAppData, std::vector<std::string> warnings) {
  if (!source.device.deviceTypeIdentifier || !source.device.runtimeIdentifier) {
    throw TarnwickMCPError("source_simulator_metadata_unavailable",
                           "Could not determine the source simulator device type/runtime needed to create a "
                           "dedicated demo simulator.",
                           {"Pass a different source_udid or create a dedicated simulator manually and install the "
                            "app."});
  }
  if (!source.appInfo.path) {
    throw TarnwickMCPError("source_app_path_unavailable",
                           "Could not determine the installed app bundle path for " + bundleIdentifier + " on " +
                               source.device.name + ".",
                           {"Build/install the app onto the dedicated simulator manually, or retry after launching "
                            "the app on the source simulator."});
  }
  reportPreparationStep(PreparationStep::creating, "Creating the demo simulator " + name);
  const SimulatorDevice created =
      client.createDevice(name, *source.device.deviceTypeIdentifier, *source.device.runtimeIdentifier);
  reportPreparationStep(PreparationStep::booting, "Booting " + name);
  // The record returned by bootDevice replaces the created one from here on, because preparedData
  // takes the state and the booted flag from it.
  const SimulatorDevice booted = client.bootDevice(created.udid);
  reportPreparationStep(PreparationStep::installing, "Installing " + bundleIdentifier);
  client.installApp(booted.udid, *source.appInfo.path);
  bool seeded = false;
  if (seedAppData) {
    reportPreparationStep(PreparationStep::seeding, "Seeding app data from the source simulator");
    // A simulator with the app but without its data is still usable, so an exception here is kept
    // as a warning and the preparation goes on.
    try {
      client.seedAppData(source.device.udid, booted.udid, bundleIdentifier);
      // Set only after the copy has returned, so a throw leaves the record saying that nothing was
      // seeded.
      seeded = true;
      warnings.push_back(
          "Seeded dedicated simulator app container from source Documents/Library/tmp. Keychain, app groups, and "
          "server account state are not included.");
    } catch (const std::exception& e) {
      warnings.push_back(std::string("Could not seed app data from source simulator: ") + e.what());
    }
  }
  // Asked of the new simulator, not taken over from the source, whose app path lies on another
  // device.
  SimulatorAppInfo appInfo = client.appInfo(booted.udid, bundleIdentifier);
  warnings.push_back("Created clean dedicated demo simulator " + booted.name + " (" + booted.udid + ") from " +
                     *source.device.deviceTypeIdentifier + " and installed " + bundleIdentifier +
                     " from the source simulator app bundle.");
  PreparedDemoSimulatorData data = preparedData(booted, appInfo, bundleIdentifier, &source, seeded);
  return {booted, std::move(appInfo), std::move(data), std::move(warnings)};
}

}  // namespace

bool parseDemoSimulatorMode(const json::Json& arguments) {
  const std::optional<std::string> given = stringArgument("demo_simulator_mode", arguments);
  if (!given) return false;
  // Synonyms are compared in normalised form, while the error below quotes the value as it was
  // given.
  const std::string token = normalizedToken(*given);
  if (token == "current" || token == "visible" || token == "main" || token == "existing") return false;
  if (token == "dedicated" || token == "clone" || token == "background" || token == "isolated") return true;
  throw TarnwickMCPError("invalid_demo_simulator_mode", "Unknown demo_simulator_mode \"" + *given + "\".",
                         {"Use current or dedicated."});
}

// Keeps the last non-empty component seen: "com.mossglade.kesto" gives "kesto", and "com.app.."
// gives "app" because the empty parts after it do not overwrite it.
std::string defaultDemoSimulatorName(const std::string& bundleIdentifier) {
  std::string last;
  std::size_t start = 0;
  while (start <= bundleIdentifier.size()) {
    // With no further dot, find returns npos, and min turns that into the end of the text. Without
    // it end + 1 would wrap to 0 and the loop would start over for ever.
    const std::size_t end = std::min(bundleIdentifier.find('.', start), bundleIdentifier.size());
    if (end > start) last = bundleIdentifier.substr(start, end - start);
    start = end + 1;
  }
  return "Tarnwick MCP Demo - " + (last.empty() ? bundleIdentifier : last);
}

DemoSimulatorSource selectDemoSourceSimulator(SimctlClient& client, const std::optional<std::string>& udid,
                                              const std::string& bundleIdentifier) {
  // With a udid no other simulator is considered. Errors from resolveBootedDevice pass through,
  // whereas an exception from the app query is reported as the app not being installed.
  if (udid) {
    SimulatorDevice device = client.resolveBootedDevice(udid);
    try {
      SimulatorAppInfo info = client.appInfo(device.udid, bundleIdentifier);
      return {std::move(device), std::move(info)};
    } catch (const std::exception&) {
      throw TarnwickMCPError("app_not_installed",
                             bundleIdentifier + " is not installed on " + device.name + " (" + device.udid + ").",
                             {"Install the app on that simulator or omit udid so Tarnwick can pick a booted simulator "
                              "with the app installed."});
    }
  }
  const std::vector<SimulatorDevice> booted = client.listBootedDevices();
  // Kept apart from the empty match list below, so the user learns whether to boot a simulator or
  // to install the app.
  if (booted.empty()) throw SimctlError::noBootedDevices();
  std::vector<DemoSimulatorSource> matches;
  // Every booted device is asked, without stopping at the first hit, so that a second match is
  // noticed and can be named in the error.
  for (const SimulatorDevice& device : booted) {
    try {
      matches.push_back({device, client.appInfo(device.udid, bundleIdentifier)});
    } catch (const std::exception&) {
      // Not installed there (or unreadable): not a candidate.
    }
  }
  if (matches.empty()) {
    throw TarnwickMCPError("app_not_installed", bundleIdentifier + " is not installed on any booted simulator.",
                           {"Boot the simulator that has the app installed.",
                            "Pass bundle_id if you want to demo a different app."});
  }
  // Two or more matches are not settled by guessing. The labels carry the udids, one of which the
  // user can pass back.
  if (matches.size() > 1) {
    std::vector<std::string> labels;
    for (const auto& match : matches) labels.push_back(deviceLabel(match.device));
    throw TarnwickMCPError("multiple_matching_simulators",
                           "Multiple booted simulators have " + bundleIdentifier + " installed: " +
                               joined(labels, ", ") + ".",
                           {"Pass udid for the simulator to demo."});
  }
  return std::move(matches.front());
}

// Without forceClone a device of the wanted name is reused, and sourceUDID and seedAppData then
// have no effect. In the other cases a source is selected and a new simulator is made from it.
PreparedDemoSimulatorContext prepareDedicatedDemoSimulator(SimctlClient& client, const std::string& bundleIdentifier,
                                                           const std::optional<std::string>& sourceUDID,
                                                           const std::optional<std::string>& demoSimulatorName,
                                                           bool forceClone, bool seedAppData, bool boot) {
  // Look-up and creation of a name must not interleave with another preparation's.
  static std::mutex preparationMutex;
  // Held until the function returns, so another call waits through booting and installing too, not
  // just through the name look-up.
  const std::lock_guard lock(preparationMutex);

  const std::string name = demoSimulatorName ? *demoSimulatorName : defaultDemoSimulatorName(bundleIdentifier);
  std::vector<std::string> warnings = {
      "Dedicated simulator mode isolates demo app state from your main simulator, but it may still open a Simulator "
      "window."};
  // The value of boot changes nothing but this warning, since both paths below call bootDevice.
  if (!boot) {
    warnings.push_back("boot=false is not supported for app verification yet; the prepared simulator will be booted.");
  }

  reportPreparationStep(PreparationStep::lookingUp, "Looking for the demo simulator " + name);
  if (!forceClone) {
    // Progress jumps from place 0 to place 3 on this path, as there is no source to choose and
    // nothing to create.
    if (const std::optional<SimulatorDevice> existing = client.deviceNamed(name)) {
      reportPreparationStep(PreparationStep::booting, "Booting " + name);
      SimulatorDevice booted = client.bootDevice(existing->udid);
      SimulatorAppInfo appInfo;
      try {
        appInfo = client.appInfo(booted.udid, bundleIdentifier);
      } catch (const std::exception&) {
        // The app is not installed into a simulator that already exists. The caller has to ask for
        // a new one or move the old one out of the way.
        throw TarnwickMCPError("dedicated_demo_simulator_missing_app",
                               "Existing demo simulator " + name + " (" + booted.udid + ") does not have " +
                                   bundleIdentifier + " installed.",
                               {"Pass force_clone=true to clone a fresh simulator from a source that has the app "
                                "installed.",
                                "Or delete/rename the existing simulator and retry."});
      }
      // The null source and the false flag record that nothing was copied, even when seedAppData
      // was requested.
      PreparedDemoSimulatorData data = preparedData(booted, appInfo, bundleIdentifier, nullptr, false);
      return {std::move(booted), std::move(appInfo), std::move(data), std::move(warnings)};
    }
    reportPreparationStep(PreparationStep::choosingSource, "Choosing the source simulator");
    const DemoSimulatorSource source = selectDemoSourceSimulator(client, sourceUDID, bundleIdentifier);
    // The look-up above found no device of this name, so it can be used as it is.
    return createFromSource(client, bundleIdentifier, source, name, seedAppData, std::move(warnings));
  }

  reportPreparationStep(PreparationStep::choosingSource, "Choosing the source simulator");
  const DemoSimulatorSource source = selectDemoSourceSimulator(client, sourceUDID, bundleIdentifier);
  // A forced creation leaves an existing simulator alone and adds a timestamp to the new one's
  // name. When the name is free it is used unchanged.
  const std::string newName = client.deviceNamed(name) ? name + " " + automaticFilenameTimestamp() : name;
  return createFromSource(client, bundleIdentifier, source, newName, seedAppData, std::move(warnings));
}

// Absent arguments mean the default bundle, no forced creation, and seeding and booting switched
// on. The artifact list stays empty because no file is produced, and the context's device and app
// info are dropped here.
ToolOperation<PreparedDemoSimulatorData> prepareDemoSimulatorTool(SimctlClient& client, const json::Json& arguments) {
  const std::string bundleIdentifier = stringArgument("bundle_id", arguments).value_or(kDefaultDemoBundleIdentifier);
  const std::optional<std::string> sourceUDID = stringArgument("source_udid", arguments);
  const std::optional<std::string> name = stringArgument("demo_simulator_name", arguments);
  const bool forceClone = boolArgument("force_clone", arguments).value_or(false);
  const bool seed = boolArgument("seed_app_data", arguments).value_or(true);
  const bool boot = boolArgument("boot", arguments).value_or(true);
  PreparedDemoSimulatorContext context =
      prepareDedicatedDemoSimulator(client, bundleIdentifier, sourceUDID, name, forceClone, seed, boot);
  return {std::move(context.data), {}, std::move(context.warnings)};
}

}  // namespace tarnwick
