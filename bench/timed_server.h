#pragma once
// Tool calls through the real executable (this build's or TARNWICK_BENCH_SERVER's) over stdio, each timed from its
// request to its answer, for the benchmarks that set two builds side by side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/server_call_figures.h"
#include "bench/server_executable.h"
#include "tests/helpers/mcp_process.h"

namespace tarnwick::bench {

class TimedServer {
 public:
  explicit TimedServer(std::vector<std::string> environment = {})
      : process_(withoutAnalytics(std::move(environment)), {}, serverExecutable()) {
    process_.initialize();
  }

  // One call, timed from the request to its answer; false when it failed or no answer came in `timeout`.
  bool call(const std::string& tool, const json::Json& arguments, std::chrono::milliseconds timeout,
            double& seconds) {
    const int id = nextId_++;
    const auto start = std::chrono::steady_clock::now();
    process_.send(json::Json{{"jsonrpc", "2.0"},
                             {"id", id},
                             {"method", "tools/call"},
                             {"params", {{"name", tool}, {"arguments", arguments}}}});
    const auto answer = process_.waitForResponse(id, timeout);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return answer && answer->contains("result") &&
           testing::McpProcess::envelopeOf((*answer)["result"]).value("ok", false);
  }

  ProcessUsage usage() const { return ProcessUsage::of(process_.pid()); }

 private:
  static std::vector<std::string> withoutAnalytics(std::vector<std::string> environment) {
    environment.push_back("TARNWICK_MCP_NO_ANALYTICS=1");
    return environment;
  }

  testing::McpProcess process_;
  int nextId_ = 10;
};

// Runs the benchmark's iterations as calls of `tool`, with `arguments(name)` for each call, `name` unique per call.
// Warm (`cold` false): one server whose first call, made before the clock runs, loads the media module and FFmpeg.
// Cold: a new server for every call, timed from its first request (start-up and initialize not included).
template <class Arguments>
void timeServerCalls(benchmark::State& state, const std::string& tool, Arguments&& arguments, bool cold,
                     std::chrono::milliseconds timeout, const std::vector<std::string>& environment = {}) {
  std::optional<TimedServer> server;
  CallFigures figures;
  double seconds = 0;
  int run = 0;
  for (auto _ : state) {
    if (!server || cold) {
      server.emplace(environment);
      if (!cold && !server->call(tool, arguments("first"), timeout, seconds)) {
        return state.SkipWithError(("the first " + tool + " call failed").c_str());
      }
    }
    const ProcessUsage before = server->usage();
    if (!server->call(tool, arguments(std::to_string(run++)), timeout, seconds)) {
      return state.SkipWithError((tool + " failed").c_str());
    }
    figures.add(seconds, before, server->usage());
    state.SetIterationTime(seconds);
  }
  figures.report(state);
}

}  // namespace tarnwick::bench
