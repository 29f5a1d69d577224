// Text recognition of a full iPhone screenshot (1179 × 2556) with six lines of text, warm (a pooled engine) and on
// a fresh engine (the first call of a process pays its initialisation).
#include <benchmark/benchmark.h>

#include "platform/image/cairo_canvas.h"
#include "platform/image/image_io.h"
#include "platform/ocr/text_recognizer.h"
#include "tarnwick_mcp/simulator/screen_observation.h"

#include <filesystem>
#include <unistd.h>

namespace {

// The screenshot file, removed when the benchmark process ends.
struct ScreenFile {
  std::filesystem::path path;
  ~ScreenFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

std::filesystem::path sixLineScreen() {
  static const ScreenFile file{[] {
    tarnwick::Image screen(1179, 2556);
    {
      tarnwick::image::Canvas canvas(screen);
      canvas.paint({0.97, 0.97, 0.98, 1});
      cairo_t* cr = canvas.cairo();
      cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
      const struct {
        const char* text;
        double x, y, size;
      } lines[] = {{"Good morning", 90, 330, 96}, {"Today's plan", 90, 620, 64}, {"Oat porridge", 90, 900, 54},
                   {"650 cal", 860, 900, 54},      {"Log a meal", 90, 1500, 60},  {"Get started", 380, 2300, 66}};
      for (const auto& line : lines) {
        cairo_set_font_size(cr, line.size);
        cairo_move_to(cr, line.x, line.y);
        cairo_show_text(cr, line.text);
      }
    }
    const auto path = std::filesystem::temp_directory_path() /
                      ("tarnwick-ocr-bench-" + std::to_string(getpid()) + ".png");
    tarnwick::writePNG(screen, path);
    return path;
  }()};
  return file.path;
}

void BM_ObserveSimulatorScreenWarm(benchmark::State& state) {
  const auto file = sixLineScreen();
  tarnwick::observeSimulatorScreen(file);  // the pool now holds an engine
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::observeSimulatorScreen(file));
}
BENCHMARK(BM_ObserveSimulatorScreenWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecognizeOnAFreshEngine(benchmark::State& state) {
  const auto image = tarnwick::readImageFile(sixLineScreen());
  for (auto _ : state) {
    tarnwick::ocr::TextRecognizer engine;
    benchmark::DoNotOptimize(engine.recognize(*image));
  }
}
BENCHMARK(BM_RecognizeOnAFreshEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
