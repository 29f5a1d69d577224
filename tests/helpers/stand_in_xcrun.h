#pragma once
// A private simulator world for one test: a temporary folder with a link named "xcrun" to the stand-in program
// (tests/support/xcrun.cpp) and its state folder beside it. `SimctlClient(xcrun.executable())`, or
// TARNWICK_XCRUN=executable() for the server, drives it; the folder is removed on destruction.
#include "helpers/scratch_folder.h"
#include "platform/json/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

class StandInXcrun {
 public:
  struct Device {
    std::string udid;
    std::string name;
    std::string state = "Shutdown";
    std::string runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";
    std::optional<bool> isAvailable = true;
    std::optional<std::string> deviceTypeIdentifier = "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro";
  };

  // What one subcommand does wrong. Keys are the subcommand ("list", "boot", ...) or "io screenshot",
  // "io recordVideo".
  struct Fault {
    std::optional<int> exitStatus = {};               // exit with this status (0 too) without acting
    std::string standardError = {};                   // bytes written to stderr (any bytes, also invalid UTF-8)
    std::optional<std::string> standardOutput = {};   // replaces the normal output
    std::optional<size_t> standardOutputBytes = {};   // replaces the normal output with this many bytes of text
    double delaySeconds = 0;
    bool ignoreSIGTERM = false;
    bool ignoreSIGINT = false;                        // the recorder keeps it ignored
    std::optional<double> recordSeconds = {};         // the recorder ends by itself after this, file finished
    std::optional<double> exitAfterSeconds = {};      // the recorder dies (SIGKILL) after this, file unfinished
  };

  StandInXcrun();
  StandInXcrun(const StandInXcrun&) = delete;
  StandInXcrun& operator=(const StandInXcrun&) = delete;

  std::string executable() const { return (root() / "xcrun").string(); }
  const std::filesystem::path& root() const { return folder_.path(); }
  std::filesystem::path stateFolder() const { return root() / "simctl-state"; }

  void setDevices(const std::vector<Device>& devices);
  // Writes devices.json as given (the listing simctl prints is this with non-booted entries filtered).
  void setDeviceList(const json::Json& list);
  json::Json deviceList() const;
  std::optional<std::string> stateOf(const std::string& udid) const;

  void setFault(const std::string& command, const Fault& fault);
  void clearFaults();

  // The argument vectors of every run so far, each starting with "simctl".
  std::vector<std::vector<std::string>> invocations() const;
  // The raw log entries: argv, stdin, stdinIsDevNull, pid, ppid, sigIgn.
  std::vector<json::Json> logEntries() const;
  void clearLog();

  // An app bundle folder with an XML Info.plist of the given keys (absent values are left out).
  std::filesystem::path makeAppBundle(const std::string& bundleIdentifier,
                                      const std::optional<std::string>& displayName,
                                      const std::optional<std::string>& bundleName,
                                      const std::optional<std::string>& executableName) const;

  std::optional<std::string> pasteboard(const std::string& udid) const;
  std::optional<std::vector<std::string>> statusBarOverride(const std::string& udid) const;

 private:
  fixtures::ScratchFolder folder_{"tarnwick-xcrun-"};
};

}  // namespace tarnwick::testing
