// render_styled_screenshot through the dispatcher on a 1206 x 2622 app screen to a 1600 px output, and its three
// parts alone: decoding the source PNG, styling, and encoding the styled PNG, the last with a sweep of encoder
// settings (zlib level x row filters) and of threads that reports the bytes written, to choose the default by size
// against time, beside the libpng writer the tool used before.
#include "TarnwickCore/model/preset_library.h"
#include "TarnwickCore/render/screenshot_styler.h"
#include "platform/image/image_io.h"
#include "platform/image/png_encoder.h"
#include "platform/util/parallel_for.h"
#include "tarnwick_mcp/assets/shared_assets.h"
#include "tarnwick_mcp/screenshot_tools/recommended_families.h"
#include "tarnwick_mcp/screenshot_tools/screenshot_composition.h"
#include "tarnwick_mcp/server/dispatcher.h"
#include "tests/helpers/libpng_reference.h"
#include "bench/cpu_spinners.h"
#include "tools/sample_screen/app_screen.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

// A scratch folder with the source screenshot, removed when the program ends.
struct Workspace {
  fs::path folder;
  fs::path source;

  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    source = folder / "screen.png";
    writePNG(sample_screen::drawAppScreen(1206, 2622), source);
  }
  ~Workspace() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
};

Workspace& workspace() {
  static Workspace instance;
  return instance;
}

// The configuration the tool styles with for a preset on a ratio with the default composition.
std::optional<PresetConfig> presetConfig(const std::string& preset,
                                         AspectRatioPreset ratio = AspectRatioPreset::square) {
  const auto presets = PresetLibrary::bundledFirst(builtInPresetsURL(), PresetLibrary::defaultUserLibraryURL());
  auto resolved = resolvePreset(preset, LibraryItemKind::screenshot, ratio, presets);
  ScreenshotLayoutInputs inputs;
  inputs.composition = ScreenshotComposition::fullDevice;
  inputs.aspectRatio = ratio;
  inputs.presetResolved = true;
  return applyCompositionAndOverrides(inputs, json::Json::object(), resolved.config, resolved.warnings).config;
}

std::optional<ScreenshotStyler::RenderOutput> styleOnce(const Image& screenshot,
                                                       const std::optional<PresetConfig>& config) {
  return ScreenshotStyler::render(screenshot, config, AspectRatioPreset::square, 1600, std::nullopt, std::nullopt,
                                  EdgeBreathingRequest::off(), std::nullopt, sharedAssetProvider());
}

// What the encoder compresses: the styled output of a grainy gradient preset (0), of a flat one (1), and the grainy
// one at the App Store size, 1320 x 2868 (2).
const Image& styledImage(std::int64_t which) {
  static const Image images[3] = {
      [] {
        auto output = styleOnce(*readImageFile(workspace().source), presetConfig("Aether"));
        return output ? std::move(output->image) : Image(1, 1);
      }(),
      [] {
        auto output = styleOnce(*readImageFile(workspace().source), presetConfig("Minimal (Grey)"));
        return output ? std::move(output->image) : Image(1, 1);
      }(),
      [] {
        auto output = ScreenshotStyler::render(*readImageFile(workspace().source),
                                               presetConfig("Aether", AspectRatioPreset::appStoreIPhone),
                                               AspectRatioPreset::appStoreIPhone, std::nullopt, CGSize{1320, 2868},
                                               std::nullopt, EdgeBreathingRequest::off(), std::nullopt,
                                               sharedAssetProvider());
        return output ? std::move(output->image) : Image(1, 1);
      }()};
  return images[which];
}

void BM_RenderStyledScreenshotTool(benchmark::State& state) {
  SimctlClient simctl;
  const json::Json arguments = {{"source_path", workspace().source.string()},
                                {"preset", "Aether"},
                                {"aspect_ratio", "1:1"},
                                {"max_dimension", 1600},
                                {"output_path", (workspace().folder / "styled.png").string()}};
  for (auto _ : state) {
    const auto result = dispatchToolCall("render_styled_screenshot", arguments, simctl);
    if (result.isError) {
      state.SkipWithError(result.text.c_str());
      break;
    }
  }
}
BENCHMARK(BM_RenderStyledScreenshotTool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeSource(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readImageFile(workspace().source));
}
BENCHMARK(BM_DecodeSource)->Unit(benchmark::kMillisecond);

// The largest file a still reads: the device frame artwork of the default mockup.
void BM_DecodeFrameArtwork(benchmark::State& state) {
  const std::string name = DeviceMockup::iPhone17Pro().frameImageName;
  for (auto _ : state) {
    auto artwork = sharedAssetProvider().image(name);
    if (!artwork) {
      state.SkipWithError("the frame artwork is missing");
      break;
    }
    benchmark::DoNotOptimize(artwork);
  }
}
BENCHMARK(BM_DecodeFrameArtwork)->Unit(benchmark::kMillisecond)->UseRealTime();

// A still with shadow and grain (Aether) from a 1206 x 2622 screenshot, PNG encoding excluded. Arguments: the
// output (0: 1:1 at 1600 px, 1: App Store, exactly 1320 x 2868) and the threads the pixel kernels may use (the
// machines this runs on may have two cores). The frame artwork is decoded once, by the first still, as in the
// server; BM_DecodeFrameArtwork is what that first still pays on top.
void BM_Style(benchmark::State& state) {
  const bool appStore = state.range(0) == 1;
  const auto screenshot = readImageFile(workspace().source);
  const auto ratio = appStore ? AspectRatioPreset::appStoreIPhone : AspectRatioPreset::square;
  const auto config = presetConfig("Aether", ratio);
  const parallel::ScopedThreadLimit threads(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto output = appStore ? ScreenshotStyler::render(*screenshot, config, ratio, std::nullopt, CGSize{1320, 2868},
                                                      std::nullopt, EdgeBreathingRequest::off(), std::nullopt,
                                                      sharedAssetProvider())
                           : styleOnce(*screenshot, config);
    if (!output) {
      state.SkipWithError("the styler made no image");
      break;
    }
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_Style)
    ->ArgNames({"app_store", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The grainy 1600 x 1600 still, styled and encoded, while every core is held by a spinning process: with the
// default threads (0) against one thread (1). The load average at the end says what else the machine was doing.
void BM_StillUnderContention(benchmark::State& state) {
  const auto screenshot = readImageFile(workspace().source);
  const auto config = presetConfig("Aether");
  styleOnce(*screenshot, config);  // the frame artwork is decoded before the clock runs
  std::optional<parallel::ScopedThreadLimit> limit;
  if (state.range(0) > 0) limit.emplace(static_cast<int>(state.range(0)));
  const bench::CpuSpinners spinners(bench::coreCount());
  for (auto _ : state) {
    auto output = styleOnce(*screenshot, config);
    if (!output) {
      state.SkipWithError("the styler made no image");
      break;
    }
    benchmark::DoNotOptimize(png::encode(output->image));
  }
  state.counters["spinners"] = spinners.count();
  state.counters["load"] = bench::loadAverage();
}
BENCHMARK(BM_StillUnderContention)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// The same kind of still made by ImageMagick, for comparison: a noisy gradient canvas, the screenshot scaled with a
// soft drop shadow, composited and written as PNG.
void BM_ImageMagickStillPipeline(benchmark::State& state) {
  const char* convert = "/usr/bin/convert";
  if (access(convert, X_OK) != 0) return state.SkipWithError("ImageMagick is not installed");
  const std::string source = workspace().source.string(), output = (workspace().folder / "magick.png").string();
  const std::string command = std::string(convert) + " -size 1600x1600 gradient:'#5B3FD0-#F08A5D' -attenuate 0.3 "
                              "+noise Gaussian \\( '" + source + "' -resize x1360 \\( +clone -background black "
                              "-shadow 50x30+0+20 \\) +swap -background none -layers merge +repage \\) "
                              "-gravity center -composite '" + output + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("convert failed");
  }
}
BENCHMARK(BM_ImageMagickStillPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Arguments: the styled image (0 grainy gradient, 1 flat grey, 2 grainy App Store), zlib level, filter bits; on
// all cores.
void BM_EncodeStyled(benchmark::State& state) {
  const Image& image = styledImage(state.range(0));
  const PngEncoding encoding{static_cast<int>(state.range(1)), static_cast<int>(state.range(2))};
  std::size_t bytes = 0;
  for (auto _ : state) bytes = encodePNG(image, encoding).size();
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}

void encoderSettings(benchmark::internal::Benchmark* b) {
  const std::pair<int, int> settings[] = {{1, PNG_FILTER_UP}, {1, PNG_ALL_FILTERS}, {2, PNG_FILTER_UP},
                                          {2, PNG_ALL_FILTERS}, {3, PNG_FILTER_UP}, {3, PNG_ALL_FILTERS},
                                          {6, PNG_FILTER_UP}, {6, PNG_ALL_FILTERS}};
  for (int image = 0; image < 3; ++image)
    for (const auto& [level, filters] : settings) b->Args({image, level, filters});
}
BENCHMARK(BM_EncodeStyled)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgNames({"image", "level", "filters"})
    ->Apply(encoderSettings);

// The encoder's defaults, as the tool writes, on 1, 2, 4 and 8 threads.
void BM_EncodeStyledDefault(benchmark::State& state) {
  const Image& image = styledImage(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = png::encode(image, {}, threads).size();
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_EncodeStyledDefault)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgNames({"image", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}});

// The libpng writer the tool used before (one thread, RGBA, level 2, up filter), for time and size.
void BM_EncodeStyledLibpng(benchmark::State& state) {
  const Image& image = styledImage(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = fixtures::encodeWithLibpng(image).size();
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_EncodeStyledLibpng)->Unit(benchmark::kMillisecond)->ArgName("image")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
