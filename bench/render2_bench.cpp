// Hot paths of composition: one 900×1600 video frame from a 1206×2622 source (plain, zoomed 2×, zoomed with zoom
// blur) and one 1600×1600 still with two arrows and a highlight, each on one core and on all cores (the argument
// is the thread count).
#include <benchmark/benchmark.h>

#include "TarnwickCore/render/frame_compositor.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/gradient.h"
#include "platform/util/parallel_for.h"
#include "tests/helpers/drawn_artwork.h"
#include "tests/helpers/yuv_planes.h"

using namespace tarnwick;
using R = CIImageExportRenderer;

namespace {

// Frame artwork drawn here: a dark rounded body with a transparent screen opening, at the mockup's own size.
class BenchAssets : public fixtures::NamedArtwork {
 public:
  // The frame is drawn from the same mockup that config() puts in c.device and is stored under
  // that mockup's own image name, so a change of device must be made in both places.
  BenchAssets() {
    const DeviceMockup& d = DeviceMockup::iPhone17Pro();
    add(d.frameImageName, fixtures::drawnDeviceFrame(d, 1, {0.16, 0.16, 0.18, 1}));
    Image island(500, 144);
    {
      // The inner scope ends the canvas before the island image is moved into the artwork.
      image::Canvas canvas(island);
      // The radius is half the height, 144 / 2 = 72, which makes both ends full semicircles.
      canvas.fillRoundedRect({0, 0, 500, 144}, 72, {0, 0, 0, 1});
    }
    add("dynamic_island", std::move(island));
  }
};

// One instance, drawn on first use and shared by the renderers of all the benchmarks.
const BenchAssets& assets() {
  static const BenchAssets a;
  return a;
}

R::Config config(AspectRatioPreset ratio) {
  R::Config c;
  c.showBezel = true;
  c.device = DeviceMockup::iPhone17Pro();
  c.background = BackgroundSelection::gradient(CustomGradient::defaultGradient());
  c.padding = 0.1 * 3624;
  c.shadowRadius = 24;
  c.shadowOpacity = 0.35;
  // The canvas size is worked out from the frame size and the padding, so both must be set before
  // this line.
  c.outputSize = R::calculateCanvasSize(c.device.frameSize, c.padding, ratio);
  // Must equal the size of the picture source() draws, which is what the benchmarks hand to the
  // renderer.
  c.videoSize = {1206, 2622};
  c.tapEvents.emplace_back(UUID::random(), 0.5, CGPoint{0.4, 0.6});
  return c;
}

Image source() {
  Image s(1206, 2622);
  image::fillLinearGradient(s, {0, 0}, {1206, 2622}, {0.95, 0.95, 0.97, 1}, {0.7, 0.8, 0.95, 1});
  return s;
}

void frameCase(benchmark::State& state, std::optional<ZoomState> zoom) {
  // Declared first, so the limit already holds while the renderer is built and through every
  // frame.
  const parallel::ScopedThreadLimit threads(static_cast<int>(state.range(0)));
  // Built outside the loop, so only per-frame work is timed. The pixel size has to fit the ratio:
  // 900 / 1600 = 9 / 16.
  const R renderer(config(AspectRatioPreset::nineSixteen), assets(), PixelSize{900, 1600});
  FrameCompositor compositor(renderer);
  const Image frame = source();
  fixtures::YUV420Planes buffer(900, 1600);
  double t = 0;
  for (auto _ : state) {
    // The result is a reference, and it is converted to YUV before the next renderFrame call.
    const Image& composed = compositor.renderFrame(image::viewOf(frame), {}, {1206, 2622}, zoom, t);
    FrameCompositor::renderToFrameBuffer(composed, buffer.view);
    benchmark::DoNotOptimize(buffer.bytes.data());
    // Moves on by one frame at 30 fps, so after 30 iterations t is about 1; the source picture
    // stays the same.
    t += 1.0 / 30;
  }
}

}  // namespace

static void BM_Frame900x1600(benchmark::State& state) { frameCase(state, std::nullopt); }
static void BM_Frame900x1600Zoom2x(benchmark::State& state) { frameCase(state, ZoomState(2, {0.4, 0.3}, 2, 1, 0)); }
// Differs from the plain zoom case only in the last argument, 1 instead of 0, so the gap between
// the two timings is the cost of the blur.
static void BM_Frame900x1600ZoomBlur(benchmark::State& state) {
  frameCase(state, ZoomState(2, {0.4, 0.3}, 2, 1, 1));
}

// The whole still: layer preparation at 1600×1600, then composition with two arrows and a highlight.
static void BM_Still1600Annotated(benchmark::State& state) {
  const parallel::ScopedThreadLimit threads(static_cast<int>(state.range(0)));
  R::Config c = config(AspectRatioPreset::square);
  // Removes the tap event config() adds for the video frames.
  c.tapEvents.clear();
  c.highlightMasks.push_back({UUID::random(), {0.3, 0.35, 0.4, 0.12}});
  c.arrowAnnotations.emplace_back(UUID::random(), CGPoint{0.15, 0.2}, CGPoint{0.32, 0.36}, CodableColor{1, 0.3, 0.2, 1},
                                  9, ScreenshotArrowTipStyle::filled);
  c.arrowAnnotations.emplace_back(UUID::random(), CGPoint{0.85, 0.7}, CGPoint{0.68, 0.48},
                                  CodableColor{0.55, 0.36, 0.96, 1}, 6, ScreenshotArrowTipStyle::open);
  const Image shot = source();
  for (auto _ : state) {
    // Unlike in frameCase, the renderer is built anew in each iteration, so its preparation counts
    // towards the time.
    const R renderer(c, assets(), PixelSize{1600, 1600});
    Image still = renderer.renderScreenshot(shot, std::nullopt);
    benchmark::DoNotOptimize(still.data());
  }
}

// Real time is needed here because the default CPU time covers the main thread alone and would
// miss work done on other threads.
BENCHMARK(BM_Frame900x1600)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame900x1600Zoom2x)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame900x1600ZoomBlur)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Still1600Annotated)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
