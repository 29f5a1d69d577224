#pragma once
// Pure readers of simctl's output: the JSON device listing, short runtime names, UDIDs in free text, and values of
// `simctl appinfo`'s property-list text. No process is started here.
#include "TarnwickCore/simulator/simulator_device.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::simctl_output {

// One entry of the listing, with the runtime identifier it was listed under.
struct ListedDevice {
  std::string runtimeIdentifier;
  std::string udid;
  std::string name;
  std::string state;
  std::optional<bool> isAvailable;
  std::optional<std::string> deviceTypeIdentifier;

  SimulatorDevice toSimulatorDevice() const;
};

// Decodes `{"devices": {runtime: [entry...]}}`: runtimes in byte order of their identifiers, entries in simctl's
// order. All or nothing: throws json::DecodingError.
std::vector<ListedDevice> decodeDeviceList(std::string_view bytes);

// "com.apple.CoreSimulator.SimRuntime.iOS-18-2" -> "iOS 18.2"; a remainder without a dash is kept as it is.
std::string shortRuntimeName(std::string_view runtimeIdentifier);

// The first 8-4-4-4-12 hexadecimal UUID anywhere in the text, upper-cased.
std::optional<std::string> extractUDID(std::string_view text);

// The value of `key = value;` or `key = "value";` in appinfo output (first match, unanchored), trimmed; absent
// when there is no match or the value is empty.
std::optional<std::string> appInfoValue(std::string_view text, std::string_view key);

// The standard output as text: empty when it is not valid UTF-8.
std::string outputText(std::string_view bytes);

// Why app data must not be seeded between these data containers (paths that simctl printed), as the whole
// failure message; nothing when they are fine. Seeding deletes inside `destination`, so it must be absolute and
// neither "/", the home folder nor the source itself. Lexical checks only: the caller adds the file-system ones.
std::optional<std::string> seedContainerRefusal(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                const std::optional<std::filesystem::path>& home);

// Whether `text` contains `phrase`, letter case ignored.
bool containsIgnoringCase(std::string_view text, std::string_view phrase);

}  // namespace tarnwick::simctl_output
