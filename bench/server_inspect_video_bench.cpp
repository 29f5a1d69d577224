// inspect_video through the real executable over stdio, the way a host gets it: the 60 s 1080 x 1920 recording
// BM_InspectVideo reads (a keyframe every 2 s), sampled at 900 px with the PNGs written, request written to answer
// read. Beside the wall time, the server's CPU time and page faults per call. BM_InspectVideo is the same
// inspection in-process. Not a test: no thresholds here.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/inspector_source.h"
#include "bench/server_call_figures.h"
#include "bench/server_executable.h"
#include "tests/helpers/mcp_process.h"
#include "tests/helpers/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::bench::CallFigures;
using tarnwick::bench::ProcessUsage;
using tarnwick::json::Json;
using tarnwick::testing::McpProcess;
using Clock = std::chrono::steady_clock;

class InspectServer {
 public:
  InspectServer() : process_({"TARNWICK_MCP_NO_ANALYTICS=1"}, {}, tarnwick::bench::serverExecutable()) {
    process_.initialize();
  }

  // One inspection, timed from the request to its answer; false when it failed.
  bool call(const fs::path& source, int samples, const fs::path& outputDir, double& seconds) {
    const Json arguments = {{"source_path", source.string()},
                            {"sample_count", samples},
                            {"sample_max_dimension", 900},
                            {"output_dir", outputDir.string()}};
    const int id = nextId_++;
    const auto start = Clock::now();
    process_.send(Json{{"jsonrpc", "2.0"},
                       {"id", id},
                       {"method", "tools/call"},
                       {"params", {{"name", "inspect_video"}, {"arguments", arguments}}}});
    const auto answer = process_.waitForResponse(id, std::chrono::minutes(2));
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return answer && answer->contains("result") &&
           McpProcess::envelopeOf((*answer)["result"]).value("ok", false);
  }

  ProcessUsage usage() const { return ProcessUsage::of(process_.pid()); }

 private:
  McpProcess process_;
  int nextId_ = 10;
};

// Arguments: cold 0 is one server whose first inspection (which loads the media module and FFmpeg) is made before
// the clock runs; cold 1 a new server for every inspection, timed from its first request (start-up and initialize
// not included). samples: frames sampled.
void BM_ServerInspectVideo(benchmark::State& state) {
  const bool cold = state.range(0) == 1;
  const int samples = static_cast<int>(state.range(1));
  const fs::path& source = tarnwick::bench::inspectorSource(60);
  tarnwick::fixtures::ScratchFolder scratch("tarnwick-server-inspect-");
  std::optional<InspectServer> server;
  CallFigures figures;
  double seconds = 0;
  int run = 0;
  for (auto _ : state) {
    if (!server || cold) {
      server.emplace();
      if (!cold && !server->call(source, samples, scratch / "first", seconds)) {
        return state.SkipWithError("the first inspection failed");
      }
    }
    const ProcessUsage before = server->usage();
    if (!server->call(source, samples, scratch / std::to_string(run++), seconds)) {
      return state.SkipWithError("inspect_video failed");
    }
    figures.add(seconds, before, server->usage());
    state.SetIterationTime(seconds);
  }
  figures.report(state);
}
BENCHMARK(BM_ServerInspectVideo)
    ->ArgNames({"cold", "samples"})
    ->Args({0, 8})
    ->Args({1, 8})
    ->Args({0, 20})
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
