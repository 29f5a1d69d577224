// The video inspector on a 60 s portrait screen recording (1080 x 1920, 30 fps H.264 with B-frames), generated
// once into the build folder: the default inspection (8 samples, 900 px, PNGs written) with a keyframe every 2 s
// and every 250 frames, metadata only, and 20 samples. "decoded" counts the frames the decoder produced, against
// the 1800 the file holds.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "TarnwickCore/video/video_inspector.h"
#include "bench/inspector_source.h"
#include "tests/helpers/scratch_folder.h"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

void BM_InspectVideo(benchmark::State& state) {
  const int keyframeInterval = static_cast<int>(state.range(0));
  const int samples = static_cast<int>(state.range(1));
  const fs::path& source = bench::inspectorSource(keyframeInterval);
  fixtures::ScratchFolder scratch("tarnwick-bench-");
  int run = 0;
  VideoInspector::Statistics statistics;
  for (auto _ : state) {
    auto result = VideoInspector::inspect(source, samples, 900, scratch / std::to_string(run++), &statistics);
    benchmark::DoNotOptimize(result);
  }
  state.counters["decoded"] = static_cast<double>(statistics.decodedFrames);
  state.counters["file_frames"] = bench::kInspectorSourceFrames;
}
BENCHMARK(BM_InspectVideo)
    ->ArgNames({"keyframe_every", "samples"})
    ->Args({60, 8})
    ->Args({250, 8})
    ->Args({60, 0})
    ->Args({60, 20})
    ->Args({250, 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
