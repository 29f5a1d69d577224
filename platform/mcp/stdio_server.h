#pragma once
// Our MCP server layer: JSON-RPC 2.0 over two file descriptors, one compact JSON message per line.
//
// Handles initialize, notifications/initialized, ping, tools/list, tools/call and notifications/cancelled.
// Each tools/call runs on its own std::jthread whose stop token is installed as the thread's current token
// (platform/util/cancellation.h); a cancelled call gets no response. Responses are written whole under one
// mutex, so concurrent calls never interleave bytes.
#include "platform/json/json.h"

#include <functional>
#include <optional>
#include <string>

namespace tarnwick::mcp {

using json::Json;

struct ServerInfo {
  std::string name;
  std::string version;
};

struct ToolCallResult {
  std::string text;  // the one text content item
  bool isError = false;
};

class StdioServer {
 public:
  // Returns the JSON array of tool definitions.
  using ListTools = std::function<Json()>;
  // Runs one call; throws CancellationError when the call was cancelled.
  using CallTool = std::function<ToolCallResult(const std::string& name, const std::optional<Json>& arguments)>;

  StdioServer(ServerInfo info, ListTools listTools, CallTool callTool);

  // Serves until the input reaches end of file, then waits for the calls in flight to answer.
  // `outputFd` is not closed.
  void run(int inputFd, int outputFd);

  static constexpr const char* kLatestProtocolVersion = "2025-06-18";
  static bool supportsProtocolVersion(const std::string& version);

 private:
  ServerInfo info_;
  ListTools listTools_;
  CallTool callTool_;
};

}  // namespace tarnwick::mcp
