/*
 * Encodes the booted list, copying `count` as stored, so whoever fills the record must keep it
 * equal to the list's size.
 */
#include "tarnwick_mcp/results/simulator_records.h"

namespace tarnwick {

json::Json toJSON(const ListBootedSimulatorsData& data) {
  // Made an array up front, so no devices still yields an empty list.
  json::Json simulators = json::Json::array();
  for (const auto& device : data.simulators) simulators.push_back(toJSON(device));
  return json::Json{{"count", data.count}, {"simulators", std::move(simulators)}};
}

}  // namespace tarnwick
