#include "tarnwick_mcp/analytics/mcp_analytics.h"

#include "tarnwick_mcp/server/envelope.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace tarnwick {

MCPAnalytics& MCPAnalytics::shared() {
  static MCPAnalytics instance;
  return instance;
}

void MCPAnalytics::capture(const std::string& event, Json properties) {
  ++pending_;
  std::thread([this, event, properties = std::move(properties)] {
    send(event, properties);
    --pending_;
  }).detach();
}

void MCPAnalytics::send(const std::string&, const Json&) {
  // Delivery to the analytics service is not wired yet; events are dropped.
}

void MCPAnalytics::flush(std::chrono::duration<double> timeout) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
  while (pending_ > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void MCPAnalytics::trackToolCall(const std::string& name, const std::optional<Json>& arguments,
                                 const CallToolResult& result, std::uint64_t durationMs) {
  Json properties{{"tool_name", name},
                  {"success", !result.isError},
                  {"duration_ms", durationMs},
                  {"argument_count", arguments && arguments->is_object() ? arguments->size() : 0}};
  capture("mcp_tool_called", std::move(properties));
}

void MCPAnalytics::setKnownPresetNames(const std::set<std::string>& names) {
  std::set<std::string> lowered;
  for (std::string n : names) {
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    lowered.insert(std::move(n));
  }
  std::lock_guard lock(mutex_);
  knownPresetNames_ = std::move(lowered);
}

std::set<std::string> MCPAnalytics::knownPresetNames() const {
  std::lock_guard lock(mutex_);
  return knownPresetNames_;
}

}  // namespace tarnwick
