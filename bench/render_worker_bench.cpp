// The isolated render worker: a round trip (spawn, request, a render that fails at once on a missing source, the
// response, clean-up), and the styled video render of a 10 s portrait recording through the worker, with the
// OpenMP wait policy passive (as the server runs it) and as inherited. Not a test: no thresholds.
#include "helpers/video_fixtures.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/video_tools/render_worker_client.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

fs::path cacheFolder() {
  const fs::path folder = fs::path(TARNWICK_BENCH_CACHE_DIR) / "render-worker";
  fs::create_directories(folder);
  return folder;
}

VideoWorkerLaunch serverLaunch(bool passive) {
  return VideoWorkerLaunch{TARNWICK_MCP_EXECUTABLE, TARNWICK_MCP_EXECUTABLE, kVideoWorkerDeadline, passive};
}

void BM_WorkerRoundTrip(benchmark::State& state) {
  VideoRenderWorkerRequest request;
  request.sourceURL = cacheFolder() / "missing.mp4";
  request.outputURL = cacheFolder() / "never.mp4";
  for (auto _ : state) {
    request.transactionIdentifier = UUID::random();
    try {
      runIsolatedVideoRender(request, serverLaunch(true), {});
      return state.SkipWithError("the render of a missing source succeeded");
    } catch (const TarnwickMCPError& error) {
      if (error.code != "source_video_not_found") return state.SkipWithError(error.message.c_str());
    }
  }
}
BENCHMARK(BM_WorkerRoundTrip)->Iterations(30)->Unit(benchmark::kMillisecond);

// A 10 s 1206 x 2622 30 fps recording with moving detail, made once and kept in the cache folder.
const fs::path& portraitRecording() {
  static const fs::path path = [] {
    const fs::path file = cacheFolder() / "portrait-10s.mp4";
    if (!fs::exists(file)) {
      fixtures::VideoFixtureRecipe spec;
      spec.width = 1206;
      spec.height = 2622;
      spec.frameTimes = fixtures::regularFrameTimes(300, 30);
      spec.movingTexture = true;
      fixtures::writeVideoFixture(file, spec);
    }
    return file;
  }();
  return path;
}

void BM_StyledRenderThroughWorker(benchmark::State& state) {
  const bool passive = state.range(0) == 1;
  state.SetLabel(passive ? "OMP_WAIT_POLICY=passive" : "OpenMP wait policy inherited");
  VideoRenderWorkerRequest request;
  request.sourceURL = portraitRecording();
  request.outputURL = cacheFolder() / "styled.mp4";
  request.aspectRatio = AspectRatioPreset::nineSixteen;
  request.maxDimension = 1920;
  request.frameRate = 30;
  request.zoomCues = {VideoStyler::ZoomCue{3, 6, 1.8, {0.5, 0.4}, 0.5}};
  for (auto _ : state) {
    request.transactionIdentifier = UUID::random();
    const auto start = std::chrono::steady_clock::now();
    try {
      const auto result = runIsolatedVideoRender(request, serverLaunch(passive), {});
      state.counters["frames"] = static_cast<double>(result.frameCount);
    } catch (const std::exception& error) {
      return state.SkipWithError(error.what());
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_StyledRenderThroughWorker)->Arg(1)->Arg(0)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
