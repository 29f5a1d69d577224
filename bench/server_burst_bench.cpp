// A burst of 40 App Store stills sent to the real server at once (render_styled_screenshot, 1206 x 2622 source,
// preset Aether), as an agent styling a whole screenshot set would. Counters: the wall time to the last answer,
// the server's peak RSS (VmHWM) and its RSS 2 s after the last answer, in MB. Not a test: no thresholds here.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/server_executable.h"
#include "platform/image/image_io.h"
#include "tests/helpers/mcp_process.h"
#include "tools/sample_screen/app_screen.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::json::Json;

// A field of /proc/<pid>/status in kB, as MB.
double statusMegabytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

struct BurstFolder : tarnwick::bench::SampleScreenFolder {
  BurstFolder() : SampleScreenFolder("tarnwick-burst-") {}
};

void BM_ServerBurstOfAppStoreStills(benchmark::State& state) {
  const BurstFolder work;
  const int calls = static_cast<int>(state.range(0));
  for (auto _ : state) {
    tarnwick::testing::McpProcess server({"TARNWICK_MCP_NO_ANALYTICS=1"}, {}, tarnwick::bench::serverExecutable());
    server.initialize();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= calls; ++i) {
      const Json arguments = {{"source_path", work.source.string()},
                              {"preset", "Aether"},
                              {"aspect_ratio", "App Store"},
                              {"output_path", (work.folder / ("styled-" + std::to_string(i) + ".png")).string()}};
      server.send(Json{{"jsonrpc", "2.0"},
                       {"id", 100 + i},
                       {"method", "tools/call"},
                       {"params", {{"name", "render_styled_screenshot"}, {"arguments", arguments}}}});
    }
    int failed = 0;
    for (int i = 1; i <= calls; ++i) {
      const auto answer = server.waitForResponse(100 + i, std::chrono::minutes(5));
      if (!answer || !answer->contains("result") || (*answer)["result"].value("isError", false)) ++failed;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = statusMegabytes(server.pid(), "VmHWM");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double after = statusMegabytes(server.pid(), "VmRSS");
    state.SetIterationTime(wall);
    state.counters["failed"] = failed;
    state.counters["wall_s"] = wall;
    state.counters["peak_rss_MB"] = peak;
    state.counters["rss_2s_after_MB"] = after;
    server.closeInput();
    server.waitForExit(std::chrono::seconds(30));
  }
}
BENCHMARK(BM_ServerBurstOfAppStoreStills)
    ->ArgName("calls")
    ->Arg(40)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
