// The pixel advisors on a full-size App Store screenshot (1320 x 2868): every styled screenshot runs them.
#include "TarnwickCore/framing/arrow_occlusion_policy.h"
#include "TarnwickCore/framing/bleed_text_slice_policy.h"
#include "TarnwickCore/framing/measurement_raster.h"
#include "TarnwickCore/framing/sparse_content_policy.h"
#include "platform/image/image.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tarnwick;

// White paper with rows of dark two-pixel strokes over the middle.
const Image& screenshot() {
  // Drawn on the first call and then shared by the four benchmarks, each of which fetches it
  // before its timed loop, so the drawing stays out of the figures.
  static const Image image = [] {
    Image result(1320, 2868);
    for (int y = 0; y < result.height(); ++y) {
      // Bands of 24 rows alternate between text and blank: 601 to 623 are blank (601 / 24 = 25,
      // odd), 624 to 647 hold strokes (26, even), and the last text band is 2160 to 2183.
      const bool textRow = y > 600 && y < 2200 && (y / 24) % 2 == 0;
      for (int x = 0; x < result.width(); ++x) {
        // Strokes repeat every four columns: x = 84 and 85 are dark (42, even), 86 and 87 are
        // paper (43, odd).
        const std::uint8_t value = textRow && x > 80 && x < 1240 && (x / 2) % 2 == 0 ? 30 : 250;
        std::uint8_t* p = result.pixel(x, y);
        p[0] = p[1] = p[2] = value;
        p[3] = 255;
      }
    }
    return result;
  }();
  return image;
}

void BM_MeasurementRaster(benchmark::State& state) {
  const Image& image = screenshot();
  // The raster is not used further, so DoNotOptimize keeps the compiler from dropping the work
  // being timed.
  for (auto _ : state) benchmark::DoNotOptimize(measurement::rasterize(image, 96, 256));
}
BENCHMARK(BM_MeasurementRaster)->Unit(benchmark::kMillisecond);

void BM_SparseContentAssess(benchmark::State& state) {
  const Image& image = screenshot();
  for (auto _ : state) benchmark::DoNotOptimize(SparseContentPolicy::assess(image, {0.1, 0.2, 0.5, 0.3}));
}
BENCHMARK(BM_SparseContentAssess)->Unit(benchmark::kMillisecond);

void BM_ArrowOcclusionAssess(benchmark::State& state) {
  const Image& image = screenshot();
  for (auto _ : state) benchmark::DoNotOptimize(ArrowOcclusionPolicy::assess(image, {0.2, 0.8}, {0.5, 0.4}));
}
BENCHMARK(BM_ArrowOcclusionAssess)->Unit(benchmark::kMillisecond);

void BM_BleedTextSliceAssess(benchmark::State& state) {
  const Image& image = screenshot();
  for (auto _ : state) benchmark::DoNotOptimize(BleedTextSlicePolicy::assessHorizontalCut(image, 0.45));
}
BENCHMARK(BM_BleedTextSliceAssess)->Unit(benchmark::kMillisecond);

}  // namespace
