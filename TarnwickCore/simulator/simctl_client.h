#pragma once
// The simctl command client: the system's only way of acting on iOS simulators.
//
// One instance per process. Each operation is a short sequence of `xcrun simctl` children (argument vectors, never a
// shell) plus a few file operations, and holds the client from start to end, so concurrent callers queue; only the
// pasteboard copy lets others run while it waits for its child. Nothing is cached: every operation asks simctl
// afresh. Failures are SimctlError, except start failures of a child (subprocess::SpawnError), an unreadable listing
// (json::DecodingError) and file-system errors, which pass through unchanged. A cancelled call
// terminates its child and throws CancellationError.
#include "TarnwickCore/simulator/simctl_error.h"
#include "TarnwickCore/simulator/simulator_app_info.h"
#include "TarnwickCore/simulator/simulator_device.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class SimctlClient {
 public:
  // Runs $TARNWICK_XCRUN when it is set and not empty, else "/usr/bin/xcrun".
  SimctlClient();
  // `timeLimitScale` multiplies every command's time limit (tests shrink them; the server uses 1).
  explicit SimctlClient(std::string xcrunPath, double timeLimitScale = 1.0);
  SimctlClient(const SimctlClient&) = delete;
  SimctlClient& operator=(const SimctlClient&) = delete;

  const std::string& xcrunPath() const { return xcrun_; }

  // Listing and resolution.
  std::vector<SimulatorDevice> listBootedDevices();
  std::vector<SimulatorDevice> listDevices(bool includeUnavailable);
  std::optional<SimulatorDevice> deviceNamed(const std::string& name);  // first available one
  std::optional<SimulatorDevice> deviceWithUDID(const std::string& udid);  // the available one
  // Without a udid the only booted simulator; with one, the booted simulator of that udid.
  SimulatorDevice resolveBootedDevice(const std::optional<std::string>& udid);

  // Lifecycle. Boot and shutdown are safe in the wanted state already.
  SimulatorDevice bootDevice(const std::string& udid);
  void shutdownDevice(const std::string& udid);
  SimulatorDevice cloneDevice(const std::string& sourceUDID, const std::string& newName);
  SimulatorDevice createDevice(const std::string& name, const std::string& deviceTypeIdentifier,
                               const std::string& runtimeIdentifier);

  // Apps and screen.
  void installApp(const std::string& udid, const std::string& appPath);
  void captureScreenshot(const std::string& udid, const std::filesystem::path& destination);
  SimulatorAppInfo appInfo(const std::string& udid, const std::string& bundleIdentifier);
  // simctl's output, trimmed (empty when not UTF-8).
  std::string launchApp(const std::string& udid, const std::string& bundleIdentifier, bool terminateRunningProcess);
  void terminateApp(const std::string& udid, const std::string& bundleIdentifier);
  std::filesystem::path appDataContainer(const std::string& udid, const std::string& bundleIdentifier);
  // Replaces the destination app's Documents, Library and tmp with the source's. Refuses (commandFailed) a
  // destination container that is not absolute, is "/" or the home folder, or is the source container.
  void seedAppData(const std::string& fromUDID, const std::string& toUDID, const std::string& bundleIdentifier);
  void overrideStatusBar(const std::string& udid, bool noCellular);
  void clearStatusBar(const std::string& udid);
  void copyToPasteboard(const std::string& udid, const std::string& text);

  // The words after "simctl" of the status-bar commands, and the clear command as text for the agent.
  static std::vector<std::string> statusBarOverrideArguments(const std::string& udid, bool noCellular);
  static std::vector<std::string> statusBarClearArguments(const std::string& udid);
  static std::string statusBarClearCommand(const std::string& udid);

 private:
  class Hold;  // one operation at a time

  // Runs "simctl" + arguments; returns stdout bytes. A child outliving `limit` is terminated and gives
  // `timeoutError`, or commandFailed("Timed out running simctl " + arguments).
  std::string runSimctl(const std::vector<std::string>& arguments, std::chrono::seconds limit,
                        const std::optional<SimctlError>& timeoutError = std::nullopt);
  void bootWait(const std::string& udid, std::chrono::seconds limit);
  // Runs the command; a commandFailed whose message contains `phrase` (any letter case) counts as success.
  void runTolerating(const std::vector<std::string>& arguments, std::chrono::seconds limit, const char* phrase);
  std::chrono::steady_clock::duration scaled(std::chrono::seconds limit) const;

  std::vector<SimulatorDevice> listBootedDevicesHeld();
  std::vector<SimulatorDevice> listDevicesHeld(bool includeUnavailable);
  std::optional<SimulatorDevice> deviceWithUDIDHeld(const std::string& udid);
  std::filesystem::path appDataContainerHeld(const std::string& udid, const std::string& bundleIdentifier);
  void terminateAppHeld(const std::string& udid, const std::string& bundleIdentifier);

  std::string xcrun_;
  double timeLimitScale_ = 1.0;
  std::mutex mutex_;
  std::condition_variable_any released_;
  bool busy_ = false;  // an operation holds the client
};

}  // namespace tarnwick
