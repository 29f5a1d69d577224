#pragma once
// Our MCP server layer: JSON-RPC 2.0 over two file descriptors, one compact JSON message per line.
//
// Handles initialize, notifications/initialized, ping, tools/list, tools/call and notifications/cancelled, single
// or in a batch (one array of answers per array of requests). Each tools/call runs on its own std::jthread whose
// stop token is installed as the thread's current token (platform/util/cancellation.h); a cancelled call gets no
// response. A call whose request carries params._meta.progressToken also gets a progress sink as its thread's
// current one (platform/util/progress.h), sent as notifications/progress until the call answers or is cancelled. Responses are written whole under one mutex, so concurrent calls never interleave bytes. No input line
// can end the process: a frame nested deeper than kMaxFrameDepth is refused before anything walks it, and anything
// thrown while handling a frame becomes that frame's error answer.
#include "platform/json/json.h"

#include <chrono>
#include <functional>
#include <memory>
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
  // Joins the calls still running: call finishCalls first when that must not wait.
  ~StdioServer();
  StdioServer(const StdioServer&) = delete;
  StdioServer& operator=(const StdioServer&) = delete;

  // Serves until the input reaches end of file. Calls in flight keep running and still answer; `outputFd` must stay
  // open until finishCalls has returned or the process ends.
  void run(int inputFd, int outputFd);

  // After run: waits until every call has answered or `deadline` passed, then asks the calls still running to stop
  // (their children are told to stop) and gives them `grace` to wind down. True when no call is left; otherwise
  // the output is closed, so nothing half-written can follow, and the caller ends the process without joining.
  bool finishCalls(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::duration grace);

  // The urgent end of input (a termination signal), from any thread at any time: run() returns at once, every
  // call, running or about to start, is told to stop and will not answer, and finishCalls waits no longer than
  // `deadline`. Later calls do nothing.
  void stopNow(std::chrono::steady_clock::time_point deadline);
  // The deadline of stopNow, once it was called.
  std::optional<std::chrono::steady_clock::time_point> stopDeadline() const;

  static constexpr const char* kLatestProtocolVersion = "2025-11-25";
  static bool supportsProtocolVersion(const std::string& version);
  // Deeper frames are refused whole: no real request comes near it.
  static constexpr int kMaxFrameDepth = 256;

 private:
  struct Session;
  ServerInfo info_;
  ListTools listTools_;
  CallTool callTool_;
  std::shared_ptr<Session> session_;
};

}  // namespace tarnwick::mcp
