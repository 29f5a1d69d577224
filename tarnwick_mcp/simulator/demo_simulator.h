#pragma once
// The simulator a scripted demo runs in: the user's own ("current") or a dedicated one kept apart from it, and the
// prepare_demo_simulator tool that makes the dedicated one ready (reused by name, or created clean from a booted
// source simulator with the app installed, its data seeded and booted).
//
// Every simulator step goes through the one SimctlClient; its errors pass through unchanged except where the app
// query is turned into a tool error of its own. Preparations run one at a time across the process, so two calls
// with the same name cannot create two simulators of that name.
#include "TarnwickCore/simulator/simctl_client.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/recording_records.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

inline constexpr const char* kDefaultDemoBundleIdentifier = "com.mossglade.kesto";

// demo_simulator_mode: true for dedicated, false for current (also when not given).
// "invalid_demo_simulator_mode" for any other value.
bool parseDemoSimulatorMode(const json::Json& arguments);

// "Tarnwick MCP Demo - " + the last non-empty "."-separated component (the whole identifier when there is none).
std::string defaultDemoSimulatorName(const std::string& bundleIdentifier);

struct DemoSimulatorSource {
  SimulatorDevice device;
  SimulatorAppInfo appInfo;
};

// The booted simulator that has the app: the given udid's, or the only booted one with the app installed.
DemoSimulatorSource selectDemoSourceSimulator(SimctlClient& client, const std::optional<std::string>& udid,
                                              const std::string& bundleIdentifier);

struct PreparedDemoSimulatorContext {
  SimulatorDevice device;
  SimulatorAppInfo appInfo;
  PreparedDemoSimulatorData data;
  std::vector<std::string> warnings;
};

PreparedDemoSimulatorContext prepareDedicatedDemoSimulator(SimctlClient& client, const std::string& bundleIdentifier,
                                                           const std::optional<std::string>& sourceUDID,
                                                           const std::optional<std::string>& demoSimulatorName,
                                                           bool forceClone, bool seedAppData, bool boot);

ToolOperation<PreparedDemoSimulatorData> prepareDemoSimulatorTool(SimctlClient& client, const json::Json& arguments);

}  // namespace tarnwick
