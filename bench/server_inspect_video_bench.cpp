// inspect_video through the real executable over stdio, the way a host gets it: the 60 s 1080 x 1920 recording
// BM_InspectVideo reads (a keyframe every 2 s), sampled at 900 px with the PNGs written, request written to answer
// read. Beside the wall time, the server's CPU time and page faults per call. BM_InspectVideo is the same
// inspection in-process. Not a test: no thresholds here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/inspector_source.h"
#include "bench/timed_server.h"
#include "tests/helpers/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::json::Json;

// Arguments: cold 0 is one server whose first inspection (which loads the media module and FFmpeg) is made before
// the clock runs; cold 1 a new server for every inspection, timed from its first request (start-up and initialize
// not included). samples: frames sampled.
void BM_ServerInspectVideo(benchmark::State& state) {
  const bool cold = state.range(0) == 1;
  const int samples = static_cast<int>(state.range(1));
  const fs::path& source = tarnwick::bench::inspectorSource(60);
  tarnwick::fixtures::ScratchFolder scratch("tarnwick-server-inspect-");
  const auto arguments = [&](const std::string& name) {
    return Json{{"source_path", source.string()},
                {"sample_count", samples},
                {"sample_max_dimension", 900},
                {"output_dir", (scratch / name).string()}};
  };
  tarnwick::bench::timeServerCalls(state, "inspect_video", arguments, cold, std::chrono::minutes(2));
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
