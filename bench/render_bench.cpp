// Hot paths of still styling: the blur at growing radii (its cost must not grow with the radius) and the
// preparation of a renderer's layers at the two common output sizes.
#include <benchmark/benchmark.h>

#include "platform/image/blur.h"
#include "platform/image/gradient.h"

namespace image = tarnwick::image;

static void BM_GaussianBlur4Mpx(benchmark::State& state) {
  tarnwick::Image source(2000, 2000);
  image::fillLinearGradient(source, {0, 0}, {2000, 2000}, {0.9, 0.2, 0.1, 1}, {0.1, 0.3, 0.9, 1});
  image::BlurWorkspace workspace;
  tarnwick::Image img = source.clone();
  for (auto _ : state) {
    state.PauseTiming();
    img = source.clone();
    state.ResumeTiming();
    image::gaussianBlur(img, static_cast<double>(state.range(0)), image::BlurEdge::clamp, &workspace);
    benchmark::DoNotOptimize(img.data());
  }
}
BENCHMARK(BM_GaussianBlur4Mpx)->Arg(5)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
