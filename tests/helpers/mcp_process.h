#pragma once
// Runs the real tarnwick-mcp executable for a test and speaks JSON-RPC lines with it.
#include "platform/json/json.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

class McpProcess {
 public:
  // Starts the executable with extra environment entries ("KEY=value"); analytics is off unless the caller sets
  // TARNWICK_MCP_NO_ANALYTICS itself. `workingDirectory` empty keeps the current one.
  explicit McpProcess(std::vector<std::string> extraEnvironment = {}, std::vector<std::string> arguments = {},
                      std::string executable = TARNWICK_MCP_EXECUTABLE, std::string workingDirectory = {});
  ~McpProcess();
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  void sendLine(const std::string& line);
  void send(const json::Json& message) { sendLine(json::compactText(message)); }
  // Sends initialize and notifications/initialized; returns the initialize result.
  json::Json initialize();
  // Sends a request and waits for the response with that id; throws when none arrives in time.
  json::Json request(int id, const std::string& method, json::Json params = json::Json::object(),
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // tools/call; returns the result object (content, isError).
  json::Json callTool(int id, const std::string& name, std::optional<json::Json> arguments = std::nullopt,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // The envelope parsed from a tools/call result's text.
  static json::Json envelopeOf(const json::Json& callResult);

  // Waits for the response with this id; nullopt on timeout or end of output.
  std::optional<json::Json> waitForResponse(int id, std::chrono::milliseconds timeout);
  // Waits until a received message satisfies `match`; returns it, or nullopt on timeout or end of output.
  std::optional<json::Json> waitForMessage(const std::function<bool(const json::Json&)>& match,
                                           std::chrono::milliseconds timeout);
  // Every message received so far, in order.
  const std::vector<json::Json>& received() const { return received_; }

  void closeInput();
  // Waits for exit; returns the exit status, or nullopt on timeout (the process is then killed).
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // What the process wrote to stderr so far (drained while reading).
  const std::string& standardError() const { return stderr_; }
  // Raw bytes read from stdout, to check that nothing but protocol lines arrived.
  const std::string& rawOutput() const { return rawOut_; }
  pid_t pid() const { return pid_; }
  // The resources the exited process and the children it waited for used (peak RSS, CPU), once waitForExit has
  // seen it exit.
  const std::optional<rusage>& resourceUsage() const { return usage_; }

 private:
  void pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buffer_, stderr_, rawOut_;
  std::vector<json::Json> received_;
  std::map<std::string, json::Json> responses_;
  std::optional<int> exitStatus_;
  std::optional<rusage> usage_;
};

}  // namespace tarnwick::testing
