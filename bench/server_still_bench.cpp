// render_styled_screenshot through the real executable over stdio, the way a host gets it: a 1:1 Aether still at
// 1600 px from a 1206 x 2622 PNG, request written to answer read. Beside the wall time, the server's CPU time and
// page faults per call (from /proc/<pid>/stat, every thread included) and the cores that CPU time kept busy.
// BM_RenderStyledScreenshotTool is the same call in-process; BM_ImageMagickStillPipeline the reference.
// Not a test: no thresholds here.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/cpu_spinners.h"
#include "bench/server_call_figures.h"
#include "bench/server_executable.h"
#include "platform/image/image_io.h"
#include "tests/helpers/mcp_process.h"
#include "tools/sample_screen/app_screen.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::json::Json;
using tarnwick::testing::McpProcess;
using Clock = std::chrono::steady_clock;
using tarnwick::bench::CallFigures;
using tarnwick::bench::ProcessUsage;

struct StillFolder : tarnwick::bench::SampleScreenFolder {
  StillFolder() : SampleScreenFolder("tarnwick-server-still-") {}
};

const StillFolder& folder() {
  static const StillFolder instance;
  return instance;
}

class StillServer {
 public:
  explicit StillServer(std::vector<std::string> environment = {})
      : process_(withAnalyticsOff(environment), {}, tarnwick::bench::serverExecutable()) {
    process_.initialize();
  }

  // One still, timed from the request to its answer; false when it failed.
  bool call(double& seconds) {
    const Json arguments = {{"source_path", folder().source.string()},
                            {"preset", "Aether"},
                            {"aspect_ratio", "1:1"},
                            {"max_dimension", 1600},
                            {"output_path", (folder().folder / "styled.png").string()}};
    const int id = nextId_++;
    const auto start = Clock::now();
    process_.send(Json{{"jsonrpc", "2.0"},
                       {"id", id},
                       {"method", "tools/call"},
                       {"params", {{"name", "render_styled_screenshot"}, {"arguments", arguments}}}});
    const auto answer = process_.waitForResponse(id, std::chrono::minutes(2));
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return answer && answer->contains("result") && !(*answer)["result"].value("isError", false);
  }

  ProcessUsage usage() const { return ProcessUsage::of(process_.pid()); }

 private:
  static std::vector<std::string> withAnalyticsOff(std::vector<std::string> environment) {
    environment.push_back("TARNWICK_MCP_NO_ANALYTICS=1");
    return environment;
  }

  McpProcess process_;
  int nextId_ = 10;
};

std::vector<std::string> threadEnvironment(std::int64_t threads) {
  if (threads <= 0) return {};
  return {"OMP_NUM_THREADS=" + std::to_string(threads)};
}

// Argument: 0 warm (one server; its first still, which decodes the device frame, is made before the clock runs),
// 1 cold (a new server for every still, timed from its first request; start-up and initialize not included).
void BM_ServerStill(benchmark::State& state) {
  const bool cold = state.range(0) == 1;
  std::optional<StillServer> server;
  CallFigures figures;
  double seconds = 0;
  for (auto _ : state) {
    if (!server || cold) {
      server.emplace();
      if (!cold && !server->call(seconds)) return state.SkipWithError("the first still failed");
    }
    const ProcessUsage before = server->usage();
    if (!server->call(seconds)) return state.SkipWithError("render_styled_screenshot failed");
    figures.add(seconds, before, server->usage());
    state.SetIterationTime(seconds);
  }
  figures.report(state);
}
BENCHMARK(BM_ServerStill)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The warm still while every core is held by a spinning process: the server on its default threads (0) against
// one started with OMP_NUM_THREADS=1 (1).
void BM_ServerStillUnderContention(benchmark::State& state) {
  StillServer server(threadEnvironment(state.range(0)));
  double seconds = 0;
  if (!server.call(seconds)) return state.SkipWithError("the first still failed");
  const tarnwick::bench::CpuSpinners spinners(tarnwick::bench::coreCount());
  CallFigures figures;
  for (auto _ : state) {
    const ProcessUsage before = server.usage();
    if (!server.call(seconds)) return state.SkipWithError("render_styled_screenshot failed");
    figures.add(seconds, before, server.usage());
    state.SetIterationTime(seconds);
  }
  figures.report(state);
  state.counters["spinners"] = spinners.count();
}
BENCHMARK(BM_ServerStillUnderContention)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
