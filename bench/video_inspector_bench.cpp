// The video inspector on a 60 s portrait screen recording (1080 x 1920, 30 fps H.264 with B-frames), generated
// once into the build folder: the default inspection (8 samples, 900 px, PNGs written) with a keyframe every 2 s
// and every 250 frames, metadata only, and 20 samples. "decoded" counts the frames the decoder produced, against
// the 1800 the file holds.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "TarnwickCore/video/video_inspector.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

constexpr int kFrames = 1800;

const fs::path& benchVideo(int keyframeInterval) {
  static std::map<int, fs::path> made;
  auto found = made.find(keyframeInterval);
  if (found != made.end()) return found->second;
  const fs::path path = fs::path(TARNWICK_BENCH_CACHE_DIR) /
                        ("inspector-1080x1920-30fps-60s-key" + std::to_string(keyframeInterval) + ".mp4");
  if (!fs::exists(path)) {
    fs::create_directories(path.parent_path());
    const fs::path partial = path.string() + ".partial";
    fixtures::writeVideoFixture(partial, {.width = 1080, .height = 1920,
                                          .frameTimes = fixtures::regularFrameTimes(kFrames, 30),
                                          .keyframeInterval = keyframeInterval, .bFrames = 3,
                                          .x264Preset = "veryfast", .movingTexture = true});
    fs::rename(partial, path);
  }
  return made.emplace(keyframeInterval, path).first->second;
}

void BM_InspectVideo(benchmark::State& state) {
  const int keyframeInterval = static_cast<int>(state.range(0));
  const int samples = static_cast<int>(state.range(1));
  const fs::path& source = benchVideo(keyframeInterval);
  fixtures::ScratchFolder scratch("tarnwick-bench-");
  int run = 0;
  VideoInspector::Statistics statistics;
  for (auto _ : state) {
    auto result = VideoInspector::inspect(source, samples, 900, scratch / std::to_string(run++), &statistics);
    benchmark::DoNotOptimize(result);
  }
  state.counters["decoded"] = static_cast<double>(statistics.decodedFrames);
  state.counters["file_frames"] = kFrames;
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
