// render_styled_screenshot through the dispatcher on a 1206 x 2622 app screen to a 1600 px output, and its three
// parts alone: decoding the source PNG, styling, and encoding the styled PNG, the last with a sweep of encoder
// settings (zlib level x row filters) that reports the bytes written, to choose the default by size against time.
#include "TarnwickCore/model/preset_library.h"
#include "platform/image/image_io.h"
#include "tarnwick_mcp/assets/shared_assets.h"
#include "tarnwick_mcp/screenshot_tools/recommended_families.h"
#include "tarnwick_mcp/screenshot_tools/screenshot_composition.h"
#include "tarnwick_mcp/screenshot_tools/styled_still_rendering.h"
#include "tarnwick_mcp/server/dispatcher.h"
#include "tools/sample_screen/app_screen.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>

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

// The configuration the tool styles with for preset Aether on 1:1 with the default composition.
std::optional<PresetConfig> aetherConfig() {
  const auto presets = PresetLibrary::bundledFirst(builtInPresetsURL(), PresetLibrary::defaultUserLibraryURL());
  auto resolved = resolvePreset("Aether", LibraryItemKind::screenshot, AspectRatioPreset::square, presets);
  ScreenshotLayoutInputs inputs;
  inputs.composition = ScreenshotComposition::fullDevice;
  inputs.aspectRatio = AspectRatioPreset::square;
  inputs.presetResolved = true;
  return applyCompositionAndOverrides(inputs, json::Json::object(), resolved.config, resolved.warnings).config;
}

std::optional<StyledStillOutput> styleOnce(const Image& screenshot, const std::optional<PresetConfig>& config,
                                           std::string& error) {
  try {
    return renderStyledStill(screenshot, config, AspectRatioPreset::square, 1600, std::nullopt, std::nullopt,
                             EdgeBreathingRequest::off(), std::nullopt);
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

// What the encoder compresses: the styled output, or, in a build without a still styler, the screen scaled onto a
// 1600 px gradient canvas, which has the same kinds of areas (smooth background, flat UI, text).
const Image& styledImage() {
  static const Image image = [] {
    auto screenshot = readImageFile(workspace().source);
    std::string error;
    if (auto output = styleOnce(*screenshot, aetherConfig(), error)) return std::move(output->image);
    Image canvas(1600, 1600);
    for (int y = 0; y < canvas.height(); ++y)
      for (int x = 0; x < canvas.width(); ++x) {
        std::uint8_t* p = canvas.pixel(x, y);
        p[0] = static_cast<std::uint8_t>(200 + y * 40 / 1600);
        p[1] = static_cast<std::uint8_t>(150 + x * 60 / 1600);
        p[2] = static_cast<std::uint8_t>(120 + (x + y) * 50 / 3200);
        p[3] = 255;
      }
    const int w = 1600 * 402 / 874, left = (1600 - w) / 2;
    for (int y = 0; y < 1600; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* s = screenshot->pixel(x * 1206 / w, y * 2622 / 1600);
        std::memcpy(canvas.pixel(left + x, y), s, 4);
      }
    return canvas;
  }();
  return image;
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

void BM_Style(benchmark::State& state) {
  const auto screenshot = readImageFile(workspace().source);
  const auto config = aetherConfig();
  for (auto _ : state) {
    std::string error;
    auto output = styleOnce(*screenshot, config, error);
    if (!output) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_Style)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: zlib level, filter bits.
void BM_EncodeStyled(benchmark::State& state) {
  const Image& image = styledImage();
  const PngEncoding encoding{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  std::size_t bytes = 0;
  for (auto _ : state) bytes = encodePNG(image, encoding).size();
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_EncodeStyled)
    ->Unit(benchmark::kMillisecond)
    ->ArgNames({"level", "filters"})
    ->Args({1, PNG_FILTER_NONE})
    ->Args({1, PNG_FILTER_UP})
    ->Args({1, PNG_ALL_FILTERS})
    ->Args({3, PNG_FILTER_NONE})
    ->Args({3, PNG_FILTER_UP})
    ->Args({3, PNG_FILTER_PAETH})
    ->Args({3, PNG_ALL_FILTERS})
    ->Args({6, PNG_FILTER_UP})
    ->Args({6, PNG_FILTER_PAETH})
    ->Args({6, PNG_ALL_FILTERS})
    ->Args({9, PNG_ALL_FILTERS});

// The encoder's defaults, as the tool writes.
void BM_EncodeStyledDefault(benchmark::State& state) {
  const Image& image = styledImage();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = encodePNG(image).size();
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_EncodeStyledDefault)->Unit(benchmark::kMillisecond);

}  // namespace
