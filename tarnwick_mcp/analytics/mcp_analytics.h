#pragma once
// Opt-out usage events: "mcp_server_started", one "mcp_tool_called" per finished tool call, "mcp_server_stopped".
//
// Each event is POSTed as one JSON object (api_key, event, distinct_id, timestamp, properties) to the analytics
// service's "capture/" endpoint. Nothing here ever changes, delays or fails a tool's answer: tracking and capturing
// build the properties and return at once, every captured event is sent on a thread of its own, and every problem
// (opt-out, no endpoint, network error, time-out, any status) is silent. One instance per process (shared()); the
// configuration is read once. All members are thread-safe.
#include "platform/json/json.h"
#include "tarnwick_mcp/analytics/analytics_probes.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tarnwick {

using json::Json;
struct CallToolResult;

class MCPAnalytics {
 public:
  // What the service sends with: fixed when it is created.
  struct Configuration {
    bool enabled = false;                 // false when the user opted out
    std::string token;                    // sent as api_key; never logged
    std::optional<std::string> endpoint;  // the capture URL; absent: nothing is sent
    std::string distinctID;
    AnalyticsProperties commonProperties;
  };

  // Everything the configuration is made from.
  struct Inputs {
    std::map<std::string, std::string> environment;
    std::filesystem::path home;               // holds the identity file
    std::filesystem::path defaultsDirectory;  // holds the desktop app's defaults domains
    std::string builtInToken;                 // build settings, empty unless configured
    std::string builtInHost;
    std::set<std::string> excludedEmails;     // lower case

    // The process environment, the user's folders and the build settings.
    static Inputs current();
  };

  // Reads opt-out, key, host and identity, and gathers the common properties. The identity is probed (and the
  // identity file created) whether or not sending is enabled.
  static Configuration configure(const Inputs& inputs);

  static MCPAnalytics& shared();
  explicit MCPAnalytics(Configuration configuration);
  ~MCPAnalytics();
  MCPAnalytics(const MCPAnalytics&) = delete;
  MCPAnalytics& operator=(const MCPAnalytics&) = delete;

  // Counts the event as pending and sends it on a thread of its own; returns at once.
  void capture(const std::string& event, AnalyticsProperties properties);
  // Sends one event now (when enabled) and returns when the exchange has ended (at most 3 s). Not counted as
  // pending.
  void send(const std::string& event, const AnalyticsProperties& properties);
  // Returns when nothing is pending or the timeout has passed, checking every 50 ms.
  void flush(std::chrono::duration<double> timeout);
  // Captures "mcp_tool_called" for a finished call; returns at once and leaves the result alone.
  void trackToolCall(const std::string& name, const std::optional<Json>& arguments, const CallToolResult& result,
                     std::uint64_t durationMs);

  // The tool-call properties: tool, success, duration, argument count, allow-listed argument values, error code.
  static AnalyticsProperties toolCallProperties(const std::string& name, const std::optional<Json>& arguments,
                                                const CallToolResult& result, std::uint64_t durationMs);
  // Preset names reported as given only when they are known built-ins (else "custom"); preset ids only as UUIDs.
  AnalyticsProperties sanitize(AnalyticsProperties properties) const;
  // The request body for an event sent at `sentAt`: common properties merged with the sanitised event properties.
  Json captureBody(const std::string& event, const AnalyticsProperties& properties,
                   std::chrono::system_clock::time_point sentAt) const;

  // Stores the lower-cased names of the built-in presets, replacing what was there.
  void setKnownPresetNames(const std::set<std::string>& names);
  std::set<std::string> knownPresetNames() const;
  int pendingCount() const;
  const Configuration& configuration() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the sending threads, which may outlive this object
};

}  // namespace tarnwick
