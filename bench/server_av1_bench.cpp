// inspect_video and style_video through the real executable over stdio on AV1 recordings (bench/av1_sources.h),
// one server per case whose first call is made before the clock runs. Run once as is and once with
// TARNWICK_BENCH_SERVER naming another build to set the two side by side; the label names the executable. Not a
// test: no thresholds here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/av1_sources.h"
#include "bench/timed_server.h"
#include "tests/helpers/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::json::Json;

// The recording the case names, with the executable in the label; empty (and the case skipped) when it cannot be
// made.
fs::path sourceFor(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const fs::path source = tarnwick::bench::av1Source(index);
  if (source.empty()) {
    state.SkipWithError("the AV1 source could not be made (is ffmpeg installed with libaom and SVT-AV1?)");
  }
  state.SetLabel(tarnwick::bench::av1Recordings()[static_cast<std::size_t>(index)].name + " | " +
                 tarnwick::bench::serverExecutable());
  return source;
}

// Samples spread over the whole file at 900 px, the PNGs written. Arguments: the recording; frames sampled.
void BM_ServerAV1InspectVideo(benchmark::State& state) {
  const fs::path source = sourceFor(state);
  if (source.empty()) return;
  const int samples = static_cast<int>(state.range(1));
  tarnwick::fixtures::ScratchFolder scratch("tarnwick-server-av1-inspect-");
  const auto arguments = [&](const std::string& name) {
    return Json{{"source_path", source.string()},
                {"sample_count", samples},
                {"sample_max_dimension", 900},
                {"output_dir", (scratch / name).string()}};
  };
  tarnwick::bench::timeServerCalls(state, "inspect_video", arguments, false, std::chrono::minutes(5));
}
BENCHMARK(BM_ServerAV1InspectVideo)
    ->ArgNames({"source", "samples"})
    ->ArgsProduct({{0, 1}, {3, 9}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A 1 s trim styled with the default look. Arguments: the recording; at its start (0) or in its middle (1).
void BM_ServerAV1TrimVideo(benchmark::State& state) {
  const fs::path source = sourceFor(state);
  if (source.empty()) return;
  const double start =
      state.range(1) == 0 ? 0 : tarnwick::bench::av1Recordings()[static_cast<std::size_t>(state.range(0))].middle;
  tarnwick::fixtures::ScratchFolder scratch("tarnwick-server-av1-trim-");
  const auto arguments = [&](const std::string& name) {
    return Json{{"source_path", source.string()},
                {"output_path", (scratch / (name + ".mp4")).string()},
                {"trim_start", start},
                {"trim_end", start + 1}};
  };
  tarnwick::bench::timeServerCalls(state, "style_video", arguments, false, std::chrono::minutes(5),
                                   {"HOME=" + (scratch / "home").string()});
}
BENCHMARK(BM_ServerAV1TrimVideo)
    ->ArgNames({"source", "middle"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
