/*
 * Drives simulators by running simctl through xcrun as child processes, one operation at a time.
 * An operation first takes a Hold, which marks the client busy, and then calls the Held helpers,
 * which rely on it. Those helpers must not call the public operations, because a Hold does not
 * nest and would wait for itself. Commands pass through runSimctl, which turns timeouts and failed
 * exits into SimctlError; only the pasteboard copy spawns its own child, since it feeds text and
 * gives up the hold early.
 */
#include "TarnwickCore/simulator/simctl_client.h"

#include "TarnwickCore/simulator/simctl_output.h"
#include "platform/json/json.h"
#include "platform/subprocess/child_process.h"
#include "platform/util/cancellation.h"
#include "platform/util/text_join.h"
#include "TarnwickCore/validation/unicode_text.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using simctl_output::outputText;

// Time limits of the commands, in seconds.
constexpr auto kListLimit = 15s;
constexpr auto kBootLimit = 60s;
constexpr auto kBootWaitLimit = 120s;
constexpr auto kShutdownLimit = 30s;
constexpr auto kCloneLimit = 180s;
constexpr auto kCreateLimit = 60s;
constexpr auto kInstallLimit = 120s;
// Used by operations that act on a device's apps, screen or pasteboard; booting and installing
// wait up to the longer limit.
constexpr auto kShortBootWaitLimit = 45s;
constexpr auto kScreenshotLimit = 60s;
constexpr auto kAppInfoLimit = 15s;
constexpr auto kLaunchLimit = 30s;
constexpr auto kTerminateLimit = 15s;
constexpr auto kContainerLimit = 15s;
constexpr auto kStatusBarLimit = 15s;
constexpr auto kPasteboardLimit = 15s;

// The seeded folders of an app's data container, in order.
constexpr const char* kSeededFolders[] = {"Documents", "Library", "tmp"};

// The failure message of a child that exited non-zero: its stderr, or "exit N" when that is not UTF-8; trimmed.
std::string failureMessage(const std::string& standardError, const subprocess::ExitStatus& status) {
  return unicode::trimmedWhitespaceAndNewlines(json::isValidUTF8(standardError) ? standardError
                                                                    : "exit " + std::to_string(status.code));
}

// An environment variable that is set but empty counts as absent.
std::string defaultXcrun() {
  const char* configured = std::getenv("TARNWICK_XCRUN");
  return configured && *configured ? configured : "/usr/bin/xcrun";
}

// Prefers HOME and falls back to the user's password entry. The result goes into the refusal check
// for seeding, which also has to cope with no home being found.
std::optional<fs::path> homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return fs::path(entry->pw_dir);
  return std::nullopt;
}

// Seeding deletes inside the destination container, a path that simctl printed: refuse paths where that deletion
// could reach anything but one app's data.
void checkSeedContainers(const fs::path& source, const fs::path& destination) {
  if (auto refusal = simctl_output::seedContainerRefusal(source, destination, homeFolder())) {
    throw SimctlError::commandFailed(*refusal);
  }
  std::error_code error;
  // Compares the directories themselves rather than the text of the paths, so a symlink or another
  // spelling of the same container is caught. Seeding a container from itself would delete the
  // data before it could be copied.
  if (fs::equivalent(source, destination, error)) {
    throw SimctlError::commandFailed("Refusing to seed app data into " + destination.string() +
                                     ": it is the source app's data container.");
  }
}

}  // namespace

// Holds the client for one operation. The wait for it has no deadline of its own: every holder is bounded by its
// commands' limits (and SIGKILL 2 s after SIGTERM), so the queue always moves; a cancelled call stops waiting.
class SimctlClient::Hold {
 public:
  explicit Hold(SimctlClient& client) : client_(client) {
    std::unique_lock lock(client_.mutex_);
    // The wait returns false only when a stop was requested and the client is still busy, so a
    // cancelled caller that finds it free still gets the hold. Throwing from the constructor means
    // the destructor does not run, and the current holder's busy flag stays set.
    if (!client_.released_.wait(lock, currentStopToken(), [&] { return !client_.busy_; })) {
      throw CancellationError();
    }
    client_.busy_ = true;
  }
  ~Hold() { release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // May be called early and again by the destructor: held_ makes the second call do nothing, so it
  // cannot clear the flag of an operation that has started since.
  void release() {
    if (!held_) return;
    held_ = false;
    {
      std::lock_guard lock(client_.mutex_);
      client_.busy_ = false;
    }
    client_.released_.notify_all();  // a woken waiter may have been cancelled meanwhile
  }

 private:
  SimctlClient& client_;
  bool held_ = true;
};

SimctlClient::SimctlClient() : xcrun_(defaultXcrun()) {}

// A scale that is zero, negative or NaN falls back to 1, because no command could finish within
// such a limit.
SimctlClient::SimctlClient(std::string xcrunPath, double timeLimitScale)
    : xcrun_(std::move(xcrunPath)), timeLimitScale_(timeLimitScale > 0 ? timeLimitScale : 1.0) {}

// A 15 s limit with a scale of 0.1 becomes 1.5 s; the fractional product is then cut to whole
// clock ticks.
std::chrono::steady_clock::duration SimctlClient::scaled(std::chrono::seconds limit) const {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit * timeLimitScale_);
}

// Runs one command to its end and returns its standard output. A caller can pass its own error for
// the timeout, as bootWait does to name the device; otherwise the message lists the arguments.
std::string SimctlClient::runSimctl(const std::vector<std::string>& arguments, std::chrono::seconds limit,
                                    const std::optional<SimctlError>& timeoutError) {
  subprocess::SpawnOptions options;
  options.executable = xcrun_;
  options.arguments.reserve(arguments.size() + 1);
  options.arguments.push_back("simctl");
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  subprocess::RunResult result = subprocess::run(options, scaled(limit));
  // Checked before the exit status, so that a child stopped at its limit is reported as a timeout
  // and not by the status it was left with.
  if (result.timedOut) {
    if (timeoutError) throw *timeoutError;
    throw SimctlError::commandFailed("Timed out running simctl " + joined(arguments, " "));
  }
  // The output is a member of a local, which return would copy without the explicit move.
  if (result.status.succeeded()) return std::move(result.standardOutput);
  throw SimctlError::commandFailed(failureMessage(result.standardError, result.status));
}

// With -b, bootstatus also boots a device that is not running, so operations that call this can
// start a simulator that was shut down.
void SimctlClient::bootWait(const std::string& udid, std::chrono::seconds limit) {
  runSimctl({"bootstatus", udid, "-b"}, limit, SimctlError::bootTimedOut(udid));
}

// Treats a failure as success when its message contains the phrase, ignoring case. This covers
// commands whose goal is already met, such as booting a booted device. Other failures, and other
// kinds of SimctlError, are thrown on unchanged.
void SimctlClient::runTolerating(const std::vector<std::string>& arguments, std::chrono::seconds limit,
                                 const char* phrase) {
  try {
    runSimctl(arguments, limit);
  } catch (const SimctlError& e) {
    if (e.kind() != SimctlError::Kind::commandFailed || !simctl_output::containsIgnoringCase(e.detail(), phrase)) {
      throw;
    }
  }
}

// ---- Listing and resolution ----

std::vector<SimulatorDevice> SimctlClient::listBootedDevicesHeld() {
  const std::string bytes = runSimctl({"list", "devices", "booted", "-j"}, kListLimit);
  std::vector<SimulatorDevice> devices;
  for (const auto& listed : simctl_output::decodeDeviceList(bytes)) {
    // Checked again although simctl was asked for booted devices, so an entry listed in another
    // state does not count.
    if (listed.state == "Booted") devices.push_back(listed.toSimulatorDevice());
  }
  return devices;
}

std::vector<SimulatorDevice> SimctlClient::listDevicesHeld(bool includeUnavailable) {
  const std::string bytes = runSimctl({"list", "devices", "-j"}, kListLimit);
  std::vector<SimulatorDevice> devices;
  for (const auto& listed : simctl_output::decodeDeviceList(bytes)) {
    // A device without an availability field is taken as available.
    if (includeUnavailable || listed.isAvailable.value_or(true)) devices.push_back(listed.toSimulatorDevice());
  }
  return devices;
}

// Searches available devices only; an unavailable one gives nullopt, the same as an unknown UDID.
std::optional<SimulatorDevice> SimctlClient::deviceWithUDIDHeld(const std::string& udid) {
  for (auto& device : listDevicesHeld(false)) {
    if (device.udid == udid) return std::move(device);
  }
  return std::nullopt;
}

std::vector<SimulatorDevice> SimctlClient::listBootedDevices() {
  Hold hold(*this);
  return listBootedDevicesHeld();
}

std::vector<SimulatorDevice> SimctlClient::listDevices(bool includeUnavailable) {
  Hold hold(*this);
  return listDevicesHeld(includeUnavailable);
}

// Names need not be unique; the first match in list order wins.
std::optional<SimulatorDevice> SimctlClient::deviceNamed(const std::string& name) {
  Hold hold(*this);
  for (auto& device : listDevicesHeld(false)) {
    if (device.name == name) return std::move(device);
  }
  return std::nullopt;
}

std::optional<SimulatorDevice> SimctlClient::deviceWithUDID(const std::string& udid) {
  Hold hold(*this);
  return deviceWithUDIDHeld(udid);
}

// With a UDID, that device must be booted. Without one there must be exactly one booted device,
// since picking among several would be a guess; the error then carries the list so that the caller
// can offer a choice.
SimulatorDevice SimctlClient::resolveBootedDevice(const std::optional<std::string>& udid) {
  Hold hold(*this);
  std::vector<SimulatorDevice> booted = listBootedDevicesHeld();
  if (udid) {
    for (auto& device : booted) {
      if (device.udid == *udid) return std::move(device);
    }
    throw SimctlError::commandFailed("No booted simulator with udid " + *udid);
  }
  if (booted.empty()) throw SimctlError::noBootedDevices();
  if (booted.size() > 1) throw SimctlError::multipleBootedDevices(std::move(booted));
  return std::move(booted.front());
}

// ---- Lifecycle ----

SimulatorDevice SimctlClient::bootDevice(const std::string& udid) {
  Hold hold(*this);
  // An already booted device is returned from the listing at once, without the boot wait.
  if (auto device = deviceWithUDIDHeld(udid); device && device->state == "Booted") return *device;
  // The device may have been booted by someone else since the listing, so that particular failure
  // is accepted.
  runTolerating({"boot", udid}, kBootLimit, "current state: Booted");
  bootWait(udid, kBootWaitLimit);
  // Listed again because the earlier entry would carry the state from before the boot.
  if (auto device = deviceWithUDIDHeld(udid)) return *device;
  throw SimctlError::commandFailed("Booted simulator " + udid + ", but it was not present in simctl list output.");
}

void SimctlClient::shutdownDevice(const std::string& udid) {
  Hold hold(*this);
  // Only a listed device that is not booted returns here. An unlisted UDID goes on to simctl,
  // whose error then reaches the caller.
  if (auto device = deviceWithUDIDHeld(udid); device && device->state != "Booted") return;
  runTolerating({"shutdown", udid}, kShutdownLimit, "Unable to shutdown device in current state: Shutdown");
}

// Finds the clone in three steps: by the UDID that simctl printed, then by a device with the new
// name that was not there before, then by name alone.
SimulatorDevice SimctlClient::cloneDevice(const std::string& sourceUDID, const std::string& newName) {
  Hold hold(*this);
  std::set<std::string> before;
  // Must be taken before the clone, as it is what tells the new device from older ones of the same
  // name. Unavailable devices are included so that none of them looks new afterwards.
  for (const auto& device : listDevicesHeld(true)) before.insert(device.udid);
  const std::string output = outputText(runSimctl({"clone", sourceUDID, newName}, kCloneLimit));
  const std::vector<SimulatorDevice> after = listDevicesHeld(true);

  if (const auto udid = simctl_output::extractUDID(output)) {
    for (const auto& device : after) {
      if (device.udid == *udid) return device;
    }
  }
  for (const auto& device : after) {
    if (!before.count(device.udid) && device.name == newName) return device;
  }
  for (const auto& device : after) {
    if (device.name == newName) return device;
  }
  throw SimctlError::commandFailed("Cloned " + sourceUDID + ", but could not resolve the new simulator named " +
                                   newName + ".");
}

SimulatorDevice SimctlClient::createDevice(const std::string& name, const std::string& deviceTypeIdentifier,
                                           const std::string& runtimeIdentifier) {
  Hold hold(*this);
  const std::string output =
      outputText(runSimctl({"create", name, deviceTypeIdentifier, runtimeIdentifier}, kCreateLimit));
  // When no UDID can be picked out, the whole trimmed output is tried as one, and the lookup below
  // decides whether it names a device.
  const std::string udid =
      simctl_output::extractUDID(output).value_or(unicode::trimmedWhitespaceAndNewlines(output));
  if (auto device = deviceWithUDIDHeld(udid)) return *device;
  throw SimctlError::commandFailed("Created simulator " + name +
                                   ", but could not resolve its UDID from simctl output: " + output);
}

// ---- Apps and screen ----

void SimctlClient::installApp(const std::string& udid, const std::string& appPath) {
  Hold hold(*this);
  // Installing needs a running system, so the boot has to be complete first.
  bootWait(udid, kBootWaitLimit);
  runSimctl({"install", udid, appPath}, kInstallLimit);
}

void SimctlClient::captureScreenshot(const std::string& udid, const fs::path& destination) {
  Hold hold(*this);
  // A bare file name has no parent to create. Doing this before the boot wait makes an unusable
  // folder fail early.
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
  bootWait(udid, kShortBootWaitLimit);
  runSimctl({"io", udid, "screenshot", "--type=png", destination.string()}, kScreenshotLimit);
}

// Any SimctlError from the appinfo command, a timeout included, is reported as the app not being
// installed. The boot wait stays outside the try block so that its errors keep their own kind.
SimulatorAppInfo SimctlClient::appInfo(const std::string& udid, const std::string& bundleIdentifier) {
  Hold hold(*this);
  bootWait(udid, kShortBootWaitLimit);
  std::string output;
  try {
    output = outputText(runSimctl({"appinfo", udid, bundleIdentifier}, kAppInfoLimit));
  } catch (const SimctlError&) {
    throw SimctlError::appNotInstalled(bundleIdentifier, udid);
  } catch (const subprocess::SpawnError&) {
    throw SimctlError::appNotInstalled(bundleIdentifier, udid);
  }
  using simctl_output::appInfoValue;
  return SimulatorAppInfo{bundleIdentifier, appInfoValue(output, "CFBundleDisplayName"),
                          appInfoValue(output, "CFBundleName"), appInfoValue(output, "CFBundleExecutable"),
                          appInfoValue(output, "Path")};
}

std::string SimctlClient::launchApp(const std::string& udid, const std::string& bundleIdentifier,
                                    bool terminateRunningProcess) {
  Hold hold(*this);
  bootWait(udid, kShortBootWaitLimit);
  std::vector<std::string> arguments{"launch"};
  if (terminateRunningProcess) arguments.push_back("--terminate-running-process");
  arguments.push_back(udid);
  arguments.push_back(bundleIdentifier);
  // simctl prints the bundle identifier and process id on launch; the text is returned trimmed but
  // not parsed.
  return unicode::trimmedWhitespaceAndNewlines(outputText(runSimctl(arguments, kLaunchLimit)));
}

// An app that is not running counts as terminated.
void SimctlClient::terminateAppHeld(const std::string& udid, const std::string& bundleIdentifier) {
  runTolerating({"terminate", udid, bundleIdentifier}, kTerminateLimit, "found nothing to terminate");
}

void SimctlClient::terminateApp(const std::string& udid, const std::string& bundleIdentifier) {
  Hold hold(*this);
  terminateAppHeld(udid, bundleIdentifier);
}

fs::path SimctlClient::appDataContainerHeld(const std::string& udid, const std::string& bundleIdentifier) {
  bootWait(udid, kShortBootWaitLimit);
  const std::string path = unicode::trimmedWhitespaceAndNewlines(
      outputText(runSimctl({"get_app_container", udid, bundleIdentifier, "data"}, kContainerLimit)));
  // An empty path must not get through: joined with a folder name it would become relative to the
  // working directory, and seeding would delete there.
  if (path.empty()) {
    throw SimctlError::commandFailed("simctl get_app_container returned an empty data path for " + bundleIdentifier +
                                     ".");
  }
  return fs::path(path);
}

fs::path SimctlClient::appDataContainer(const std::string& udid, const std::string& bundleIdentifier) {
  Hold hold(*this);
  return appDataContainerHeld(udid, bundleIdentifier);
}

// Replaces the seeded folders of the destination app with copies from the source. Both containers
// are resolved and checked before the app is stopped or anything is deleted, so a refusal leaves
// the destination's data as it was.
void SimctlClient::seedAppData(const std::string& fromUDID, const std::string& toUDID,
                               const std::string& bundleIdentifier) {
  Hold hold(*this);
  const fs::path source = appDataContainerHeld(fromUDID, bundleIdentifier);
  const fs::path destination = appDataContainerHeld(toUDID, bundleIdentifier);
  checkSeedContainers(source, destination);
  // Stopped first so that the app does not write into the folders while they are being replaced.
  // The source app is left running.
  terminateAppHeld(toUDID, bundleIdentifier);
  for (const char* name : kSeededFolders) {
    const fs::path target = destination / name;
    // symlink_status looks at the link itself, so a dangling link is found and removed too;
    // remove_all deletes a link without following it.
    if (fs::exists(fs::symlink_status(target))) fs::remove_all(target);
    const fs::path origin = source / name;
    // A folder missing from the source ends up missing from the destination, because the old one
    // is already gone.
    if (fs::exists(fs::symlink_status(origin))) {
      // Links are copied as links rather than as the files they point to. The target no longer
      // exists here, so the copy creates it instead of merging into old content.
      fs::copy(origin, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  }
}

// Builds the arguments without running them. The cellular choice is the only part that varies:
// either the mode is reported as not supported, or four bars are shown.
std::vector<std::string> SimctlClient::statusBarOverrideArguments(const std::string& udid, bool noCellular) {
  std::vector<std::string> arguments{"status_bar", udid,           "override",       "--time", "9:41",
                                     "--batteryState", "charged", "--batteryLevel", "100"};
  if (noCellular) {
    arguments.insert(arguments.end(), {"--cellularMode", "notSupported"});
  } else {
    arguments.insert(arguments.end(), {"--cellularBars", "4"});
  }
  arguments.insert(arguments.end(), {"--wifiBars", "3", "--operatorName", ""});
  return arguments;
}

std::vector<std::string> SimctlClient::statusBarClearArguments(const std::string& udid) {
  return {"status_bar", udid, "clear"};
}

// Built from the same arguments that clearStatusBar runs, so the two stay in step. It names plain
// xcrun, not the configured path.
std::string SimctlClient::statusBarClearCommand(const std::string& udid) {
  return "xcrun simctl " + joined(statusBarClearArguments(udid), " ");
}

void SimctlClient::overrideStatusBar(const std::string& udid, bool noCellular) {
  Hold hold(*this);
  // Unlike the app operations there is no boot wait, so simctl itself reports a device that is not
  // running.
  runSimctl(statusBarOverrideArguments(udid, noCellular), kStatusBarLimit);
}

void SimctlClient::clearStatusBar(const std::string& udid) {
  Hold hold(*this);
  runSimctl(statusBarClearArguments(udid), kStatusBarLimit);
}

// The text goes to pbcopy through standard input. The hold covers the boot wait and the spawn,
// while the wait for the child happens after its release.
void SimctlClient::copyToPasteboard(const std::string& udid, const std::string& text) {
  Hold hold(*this);
  bootWait(udid, kShortBootWaitLimit);
  subprocess::SpawnOptions options;
  options.executable = xcrun_;
  options.arguments = {"simctl", "pbcopy", udid};
  options.input = text;
  options.standardOutput = subprocess::Output::discard;  // never read; a full pipe must not stall the child
  subprocess::ChildProcess child(options);
  hold.release();  // other operations may run while the child takes the text

  // The limit counts from here, after the spawn. On cancellation or timeout the child is
  // terminated before the throw, so it is not left waiting on its input.
  switch (child.wait(subprocess::Clock::now() + scaled(kPasteboardLimit), currentStopToken())) {
    case subprocess::WaitResult::exited: break;
    case subprocess::WaitResult::cancelled:
      child.terminate();
      throw CancellationError();
    case subprocess::WaitResult::deadlineReached:
      child.terminate();
      throw SimctlError::commandFailed("Timed out running simctl pbcopy " + udid);
  }
  // Reached only after a normal exit, the one case that leaves the switch, so the exit status is
  // present.
  if (!child.exitStatus()->succeeded()) {
    throw SimctlError::commandFailed(failureMessage(child.standardError(), *child.exitStatus()));
  }
}

}  // namespace tarnwick
