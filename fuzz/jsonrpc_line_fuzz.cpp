// The JSON-RPC line handler: any bytes in, at most one line out per input line, every line out one JSON value,
// every call answered or cancelled in time. Tool calls reach a stub: "fail" throws, "cancelled" throws the
// cancellation, "slow" waits for a cancel a little while, anything else echoes its arguments.
#include "fuzz/fuzz_support.h"
#include "platform/mcp/stdio_server.h"
#include "platform/util/cancellation.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

using namespace tarnwick;

namespace {

mcp::ToolCallResult stubTool(const std::string& name, const std::optional<json::Json>& arguments) {
  if (name == "fail") throw std::runtime_error("stub failure");
  if (name == "cancelled") throw CancellationError();
  if (name == "slow") {
    sleepFor(std::chrono::milliseconds(5));
    throwIfCancelled();
  }
  return {name + (arguments ? json::compactText(*arguments) : std::string()), name == "error"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::bytes(data, size);
  fuzz::MemoryFile in, out;
  in.writeAll(input);
  {
    mcp::StdioServer server({"tarnwick-mcp", "0.0.0"}, [] { return json::Json::parse(R"([{"name":"echo"}])"); },
                            stubTool);
    server.run(in.fd(), out.fd());
    const auto now = std::chrono::steady_clock::now();
    if (!server.finishCalls(now + std::chrono::seconds(10), std::chrono::seconds(2))) __builtin_trap();
  }

  const std::string output = out.readAll();
  const auto inputLines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
  std::size_t outputLines = 0;
  std::size_t start = 0;
  for (std::size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1) {
    ++outputLines;
    const json::Json line = json::Json::parse(output.substr(start, nl - start), nullptr, false);
    if (line.is_discarded() || !(line.is_object() || line.is_array())) __builtin_trap();
  }
  if (start != output.size()) __builtin_trap();  // a line left unfinished
  if (outputLines > inputLines) __builtin_trap();
  return 0;
}
