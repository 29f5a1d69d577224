// One poll of the demo recording's result wait, without the screenshot: text recognition of a 1179 × 2556
// screenshot of the stand-in Kesto app showing the calorie result, on a warm engine (the pool holds one before
// timing, as it does after the first poll of a wait), then the result detection on what was read. The detection
// alone is timed too; it is the cheap part. The poll is timed idle and with every core held by a spinning process,
// as when a user records a demo while a build runs.
#include <benchmark/benchmark.h>

#include "cpu_spinners.h"
#include "platform/image/image_io.h"
#include "support/kesto_stand_in.h"
#include "tarnwick_mcp/simulator/screen_observation.h"
#include "tarnwick_mcp/video_tools/demo_screen_observation.h"

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const char* const kMeal = "salmon rice bowl with avocado, cucumber, and spicy mayo";

// The screenshot file, removed when the benchmark process ends.
struct ScreenFile {
  std::filesystem::path path;
  ~ScreenFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

std::filesystem::path resultScreen() {
  static const ScreenFile file{[] {
    tarnwick::stand_in::KestoScreen screen;
    screen.meals = {{tarnwick::stand_in::kestoMealTitle(kMeal), 650}};
    const auto path = std::filesystem::temp_directory_path() /
                      ("tarnwick-demo-observation-bench-" + std::to_string(getpid()) + ".png");
    tarnwick::writePNG(tarnwick::stand_in::drawKestoScreen(screen, 1179, 2556), path);
    return path;
  }()};
  return file.path;
}

void BM_ObserveDemoResultWarm(benchmark::State& state) {
  const auto file = resultScreen();
  if (!tarnwick::detectDemoResult(tarnwick::observeSimulatorScreen(file), kMeal)) {  // warms the pool too
    state.SkipWithError("the result screen is not detected");
    return;
  }
  const tarnwick::bench::CpuSpinners spinners(state.range(0) ? tarnwick::bench::coreCount() : 0);
  for (auto _ : state) {
    const auto observation = tarnwick::observeSimulatorScreen(file);
    benchmark::DoNotOptimize(tarnwick::detectDemoResult(observation, kMeal));
  }
  state.SetLabel((spinners.count() ? "every core busy" : "idle") + std::string(", load ") +
                 std::to_string(tarnwick::bench::loadAverage()).substr(0, 4));
}
BENCHMARK(BM_ObserveDemoResultWarm)->ArgName("busy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectDemoResult(benchmark::State& state) {
  const auto observation = tarnwick::observeSimulatorScreen(resultScreen());
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::detectDemoResult(observation, kMeal));
}
BENCHMARK(BM_DetectDemoResult)->Unit(benchmark::kMicrosecond);

}  // namespace
