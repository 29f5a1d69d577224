#pragma once
// health_check: whether the machine can serve the other tools. Never throws.
#include "TarnwickCore/simulator/simctl_client.h"
#include "tarnwick_mcp/results/guidance_records.h"

#include <string>
#include <vector>

namespace tarnwick {

// The artwork every styled screenshot may need.
const std::vector<std::string>& requiredHealthAssets();

HealthCheckResult healthCheckTool(SimctlClient& simctl);

}  // namespace tarnwick
