// Hot paths of still styling: the blur at growing radii (its cost must not grow with the radius) and the
// preparation of a renderer's layers at the two common output sizes.
#include <benchmark/benchmark.h>

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "platform/image/blur.h"
#include "platform/image/gradient.h"
#include "tarnwick_mcp/assets/shared_assets.h"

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

// A renderer for a styled iPhone 17 Pro still (bezel, gradient, shadow, grain) built at the output's pixel size.
static void BM_LayerPreparation(benchmark::State& state) {
  using tarnwick::CIImageExportRenderer;
  const auto ratio = state.range(0) == state.range(1) ? tarnwick::AspectRatioPreset::square
                                                      : tarnwick::AspectRatioPreset::nineSixteen;
  CIImageExportRenderer::Config c;
  c.showBezel = true;
  c.device = tarnwick::DeviceMockup::iPhone17Pro();
  c.background = tarnwick::BackgroundSelection::gradient(tarnwick::CustomGradient::defaultGradient());
  c.padding = 0.1 * 3624;
  c.shadowRadius = 24;
  c.shadowOpacity = 0.35;
  c.grainIntensity = 0.3;
  c.grainSize = 1.5;
  c.outputSize = CIImageExportRenderer::calculateCanvasSize(c.device.frameSize, c.padding, ratio);
  c.videoSize = {1206, 2622};
  const tarnwick::AssetProviding& assets = tarnwick::sharedAssetProvider();
  const tarnwick::PixelSize pixels{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  for (auto _ : state) {
    CIImageExportRenderer renderer(c, assets, pixels);
    benchmark::DoNotOptimize(renderer.backgroundLayer().data());
  }
}
BENCHMARK(BM_LayerPreparation)->Args({1600, 1600})->Args({900, 1600})->Unit(benchmark::kMillisecond)->UseRealTime();
