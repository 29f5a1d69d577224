// render_styled_screenshot through the real executable over stdio, the way a host gets it: a 1:1 Aether still at
// 1600 px from a 1206 x 2622 PNG, request written to answer read. Beside the wall time, the server's CPU time and
// page faults per call (from /proc/<pid>/stat, every thread included) and the cores that CPU time kept busy.
// BM_RenderStyledScreenshotTool is the same call in-process; BM_ImageMagickStillPipeline the reference.
// Not a test: no thresholds here.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cpu_spinners.h"
#include "bench/server_executable.h"
#include "platform/image/image_io.h"
#include "tests/helpers/mcp_process.h"
#include "tools/sample_screen/app_screen.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::json::Json;
using tarnwick::testing::McpProcess;
using Clock = std::chrono::steady_clock;

struct StillFolder : tarnwick::bench::SampleScreenFolder {
  StillFolder() : SampleScreenFolder("tarnwick-server-still-") {}
};

const StillFolder& folder() {
  static const StillFolder instance;
  return instance;
}

// CPU seconds and page faults a process has used so far, its ended threads included.
struct ProcessUsage {
  double cpuSeconds = 0;
  double faults = 0;

  static ProcessUsage of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ProcessUsage usage;
    const auto end = text.rfind(')');
    if (end == std::string::npos) return usage;
    // From the state (field 3) on: minflt is field 10, majflt 12, utime 14 and stime 15.
    std::istringstream fields(text.substr(end + 2));
    std::string field[13];
    for (auto& f : field) fields >> f;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    usage.faults = std::stod(field[7]) + std::stod(field[9]);
    usage.cpuSeconds = (std::stod(field[11]) + std::stod(field[12])) / tick;
    return usage;
  }
};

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

// Sums the calls of a run and reports them per call, with the median call beside the mean of the Time column.
struct CallFigures {
  double wall = 0, cpu = 0, faults = 0;
  int calls = 0;
  std::vector<double> walls;

  void add(double seconds, const ProcessUsage& before, const ProcessUsage& after) {
    wall += seconds;
    cpu += after.cpuSeconds - before.cpuSeconds;
    faults += after.faults - before.faults;
    ++calls;
    walls.push_back(seconds);
  }
  void report(benchmark::State& state) {
    if (calls == 0) return;
    std::nth_element(walls.begin(), walls.begin() + calls / 2, walls.end());
    state.counters["median_ms"] = walls[calls / 2] * 1000;
    state.counters["cpu_ms_per_call"] = cpu * 1000 / calls;
    state.counters["faults_per_call"] = faults / calls;
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["load"] = tarnwick::bench::loadAverage();
  }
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
