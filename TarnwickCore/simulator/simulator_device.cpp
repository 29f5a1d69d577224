/*
 * Converts a simulator to and from its JSON object, with four mandatory strings and two optional
 * identifiers. The short runtime name is stored and read as its own key, not derived again from
 * runtimeIdentifier.
 */
#include "TarnwickCore/simulator/simulator_device.h"

#include "platform/json/decoding.h"

namespace tarnwick {
using json::optionalString;

nlohmann::json toJSON(const SimulatorDevice& device) {
  json::Json object = json::Json::object();
  object["udid"] = device.udid;
  object["name"] = device.name;
  object["state"] = device.state;
  object["runtime"] = device.runtime;
  if (device.runtimeIdentifier) object["runtimeIdentifier"] = *device.runtimeIdentifier;
  if (device.deviceTypeIdentifier) object["deviceTypeIdentifier"] = *device.deviceTypeIdentifier;
  return object;
}

SimulatorDevice simulatorDeviceFromJSON(const nlohmann::json& value) {
  json::requireObject(value, "a simulator");
  // Positional like the struct's declaration. Braced initialisers run left to right, so with
  // several bad keys the first one here is reported.
  return SimulatorDevice{json::requiredString(value, "udid"),
                         json::requiredString(value, "name"),
                         json::requiredString(value, "state"),
                         json::requiredString(value, "runtime"),
                         optionalString(value, "runtimeIdentifier"),
                         optionalString(value, "deviceTypeIdentifier")};
}

}  // namespace tarnwick
