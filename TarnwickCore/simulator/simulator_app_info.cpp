/*
 * Converts app info to and from a JSON object whose keys match the field names. Unset optionals
 * are omitted when writing, and reading insists on bundleIdentifier alone.
 */
#include "TarnwickCore/simulator/simulator_app_info.h"

#include "platform/json/decoding.h"

namespace tarnwick {
using json::optionalString;

nlohmann::json toJSON(const SimulatorAppInfo& info) {
  json::Json object = json::Json::object();
  object["bundleIdentifier"] = info.bundleIdentifier;
  if (info.displayName) object["displayName"] = *info.displayName;
  if (info.bundleName) object["bundleName"] = *info.bundleName;
  if (info.executableName) object["executableName"] = *info.executableName;
  if (info.path) object["path"] = *info.path;
  return object;
}

SimulatorAppInfo simulatorAppInfoFromJSON(const nlohmann::json& value) {
  json::requireObject(value, "an app info");
  // Values are matched to fields by position, so this order must follow the struct's declaration;
  // a swap of two optionals would still compile.
  return SimulatorAppInfo{json::requiredString(value, "bundleIdentifier"), optionalString(value, "displayName"),
                          optionalString(value, "bundleName"), optionalString(value, "executableName"),
                          optionalString(value, "path")};
}

}  // namespace tarnwick
