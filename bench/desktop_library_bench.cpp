// Adding a styled screenshot to the desktop app's library happens once per call that asks for it: the library
// writer beside a plain PNG write of the same image shows what the library adds (name search, sidecar encoding and
// atomic write, the tag). The running-app search reads /proc once per editor opening.
#include "platform/image/image_io.h"
#include "tarnwick_mcp/desktop_app/editor_app_location.h"
#include "tarnwick_mcp/desktop_app/library_project_writer.h"
#include "tarnwick_mcp/desktop_app/project_sidecar.h"
#include "tarnwick_mcp/desktop_app/project_style.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

tarnwick::Image screenshotLike(int width, int height) {
  tarnwick::Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = image.pixel(x, y);
      const bool card = (y / 300) % 2 == 1 && x > 60 && x < width - 60;
      p[0] = static_cast<std::uint8_t>(card ? 255 : 200 + y * 50 / height);
      p[1] = static_cast<std::uint8_t>(card ? 255 : 180 + (x * 40) / width);
      p[2] = static_cast<std::uint8_t>(card ? ((x / 7 + y / 11) % 9 == 0 ? 40 : 250) : 170);
      p[3] = 255;
    }
  return image;
}

// A scratch home folder for the run, removed afterwards.
struct ScratchHome {
  fs::path path = fs::temp_directory_path() / ("tarnwick-bench-home-" + std::to_string(::getpid()));
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  ScratchHome() {
    fs::create_directories(path);
    ::setenv("HOME", path.c_str(), 1);
  }
  ~ScratchHome() {
    ::setenv("HOME", saved.c_str(), 1);
    std::error_code error;
    fs::remove_all(path, error);
  }
};

void BM_PlainPNGWrite(benchmark::State& state) {
  ScratchHome home;
  const auto image = screenshotLike(1206, 2622);
  for (auto _ : state) tarnwick::writePNG(image, home.path / "plain.png");
}
BENCHMARK(BM_PlainPNGWrite)->Unit(benchmark::kMillisecond);

void BM_WriteScreenshotProject(benchmark::State& state) {
  ScratchHome home;
  const auto image = screenshotLike(1206, 2622);
  tarnwick::ScreenshotProjectRequest request(image);
  request.title = "Launch Day";
  for (auto _ : state) {
    const auto result = tarnwick::writeScreenshotProject(request);
    state.PauseTiming();
    fs::remove(result.libraryMediaPath);
    fs::remove(result.projectPath);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WriteScreenshotProject)->Unit(benchmark::kMillisecond);

// The library's own share: the sidecar encoded and written atomically.
void BM_ScreenshotSidecarWrite(benchmark::State& state) {
  ScratchHome home;
  tarnwick::ScreenshotProjectDocument document;
  document.createdAt = std::chrono::system_clock::now();
  const auto style = tarnwick::makeScreenshotProjectStyle(std::nullopt);
  document.state.selectedDevice = style.selectedDevice();
  document.state.selectedBackground = style.background;
  for (auto _ : state) tarnwick::writeProjectSidecar(home.path / "a.tarnwickproj", document);
}
BENCHMARK(BM_ScreenshotSidecarWrite)->Unit(benchmark::kMicrosecond);

void BM_FindRunningEditorApp(benchmark::State& state) {
  std::size_t processes = 0;
  for (const auto& entry : fs::directory_iterator("/proc"))
    if (std::isdigit(static_cast<unsigned char>(entry.path().filename().string().front()))) ++processes;
  state.counters["processes"] = static_cast<double>(processes);
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::findRunningEditorApp());
}
BENCHMARK(BM_FindRunningEditorApp)->Unit(benchmark::kMillisecond);

}  // namespace
