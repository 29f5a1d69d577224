#pragma once
// One simulator as the simctl client lists it, and its JSON form (keys equal to the field names; an absent optional
// field is left out, never null).
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tarnwick {

struct SimulatorDevice {
  std::string udid;
  std::string name;
  std::string state;  // simctl's state word; only ever compared with "Booted"
  std::string runtime;  // short runtime name, "iOS 18.2"
  std::optional<std::string> runtimeIdentifier;
  std::optional<std::string> deviceTypeIdentifier;

  bool operator==(const SimulatorDevice&) const = default;
};

nlohmann::json toJSON(const SimulatorDevice& device);
// Requires the four text keys; the optional ones may be missing or null; other keys are ignored.
// Throws json::DecodingError naming the offending key.
SimulatorDevice simulatorDeviceFromJSON(const nlohmann::json& value);

}  // namespace tarnwick
