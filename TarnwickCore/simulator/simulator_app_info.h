#pragma once
// An installed app as `simctl appinfo` describes it, and its JSON form (same rules as SimulatorDevice).
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tarnwick {

struct SimulatorAppInfo {
  std::string bundleIdentifier;  // the identifier that was asked for
  std::optional<std::string> displayName;     // CFBundleDisplayName
  std::optional<std::string> bundleName;      // CFBundleName
  std::optional<std::string> executableName;  // CFBundleExecutable
  std::optional<std::string> path;            // the installed bundle on the host ("Path")

  bool operator==(const SimulatorAppInfo&) const = default;
};

nlohmann::json toJSON(const SimulatorAppInfo& info);
// Throws json::DecodingError naming a missing or mistyped key.
SimulatorAppInfo simulatorAppInfoFromJSON(const nlohmann::json& value);

}  // namespace tarnwick
