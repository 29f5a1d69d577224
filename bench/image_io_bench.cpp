// Reading a screenshot and writing a styled PNG happen once per screenshot tool call; these measure both at an
// App Store screenshot size.
#include "platform/image/image_io.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// A screenshot-like picture: flat areas, a gradient and some detail, opaque.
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

void BM_EncodePNG(benchmark::State& state) {
  const auto image = screenshotLike(1290, 2796);
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::encodePNG(image));
}
BENCHMARK(BM_EncodePNG)->Unit(benchmark::kMillisecond);

void BM_DecodePNG(benchmark::State& state) {
  const std::string bytes = tarnwick::encodePNG(screenshotLike(1290, 2796));
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::decodeImage(bytes.data(), bytes.size()));
}
BENCHMARK(BM_DecodePNG)->Unit(benchmark::kMillisecond);

void BM_WritePNGAtomically(benchmark::State& state) {
  const auto image = screenshotLike(1290, 2796);
  const auto path = std::filesystem::temp_directory_path() / "tarnwick-bench-write.png";
  for (auto _ : state) tarnwick::writePNG(image, path);
  std::filesystem::remove(path);
}
BENCHMARK(BM_WritePNGAtomically)->Unit(benchmark::kMillisecond);

}  // namespace
