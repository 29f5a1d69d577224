#pragma once
// The simctl command client: one per process, one operation at a time.
#include "TarnwickCore/simulator/simulator_device.h"

#include <vector>

namespace tarnwick {

class SimctlClient {
 public:
  SimctlClient() = default;
  SimctlClient(const SimctlClient&) = delete;
  SimctlClient& operator=(const SimctlClient&) = delete;
};

}  // namespace tarnwick
