#pragma once
// Opt-out usage events. Sends never block, delay or change a tool's answer.
#include "platform/json/json.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tarnwick {

using json::Json;
struct CallToolResult;

class MCPAnalytics {
 public:
  static MCPAnalytics& shared();

  // Counts the event as pending and sends it on a thread of its own; returns at once.
  void capture(const std::string& event, Json properties);
  // Sends one event now (when enabled); returns when the request completed or failed. Not counted as pending.
  void send(const std::string& event, const Json& properties);
  // Returns when nothing is pending or the timeout has passed, checking every 50 ms.
  void flush(std::chrono::duration<double> timeout);
  // Queues "mcp_tool_called" for a finished call.
  void trackToolCall(const std::string& name, const std::optional<Json>& arguments, const CallToolResult& result,
                     std::uint64_t durationMs);

  void setKnownPresetNames(const std::set<std::string>& names);  // lower-cases them
  std::set<std::string> knownPresetNames() const;
  int pendingCount() const { return pending_; }

 private:
  MCPAnalytics() = default;

  mutable std::mutex mutex_;
  std::set<std::string> knownPresetNames_;
  std::atomic<int> pending_{0};
};

}  // namespace tarnwick
