#pragma once
// Result records of the simulator tools.
#include "TarnwickCore/simulator/simulator_device.h"
#include "platform/json/json.h"

#include <cstdint>
#include <vector>

namespace tarnwick {

// The data of list_booted_simulators: the booted simulators in the order the client listed them.
struct ListBootedSimulatorsData {
  std::int64_t count = 0;  // the number of entries in `simulators`
  std::vector<SimulatorDevice> simulators;
};

json::Json toJSON(const ListBootedSimulatorsData& data);

}  // namespace tarnwick
