#pragma once
// One simulator as the simctl client lists it.
#include <optional>
#include <string>

namespace tarnwick {

struct SimulatorDevice {
  std::string udid;
  std::string name;
  std::string state;
  std::string runtime;
  std::optional<std::string> runtimeIdentifier;
  std::optional<std::string> deviceTypeIdentifier;

  bool operator==(const SimulatorDevice&) const = default;
};

}  // namespace tarnwick
