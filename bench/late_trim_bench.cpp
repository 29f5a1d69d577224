// style_video through the real executable on long portrait recordings: a 10 s trim at the start, late in a 600 s
// source and near the end of a 900 s one, so a late trim can be set against an early one. Not a test: no
// thresholds.
//
// Sources: 1080 x 1920 30 fps H.264 with a keyframe every 2 s (ffmpeg's moving test pattern drawn at a quarter
// size and scaled up, ultrafast), made once into the build folder's benchmark cache. Render: 9:16 at max
// dimension 1920, 30 fps, the default preset.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::json::Json;
using tarnwick::testing::McpProcess;

// The cached recording of that many seconds; empty when it cannot be made.
fs::path longRecording(int seconds) {
  const fs::path folder = fs::path(TARNWICK_BENCH_CACHE_DIR) / "late-trim";
  const fs::path path = folder / ("portrait-" + std::to_string(seconds) + "s.mp4");
  if (fs::exists(path)) return path;
  fs::create_directories(folder);
  const fs::path partial = path.string() + ".partial";
  const std::string command =
      "ffmpeg -y -loglevel error -f lavfi -i 'testsrc2=size=270x480:rate=30,scale=1080:1920:flags=neighbor' -t " +
      std::to_string(seconds) +
      " -c:v libx264 -preset ultrafast -crf 28 -g 60 -pix_fmt yuv420p -threads 2 -f mp4 '" + partial.string() + "'";
  const int status = std::system(command.c_str());
  if (status != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  fs::rename(partial, path);
  return path;
}

void BM_StyleVideoTrim(benchmark::State& state) {
  const int sourceSeconds = static_cast<int>(state.range(0));
  const double trimStart = static_cast<double>(state.range(1));
  const fs::path source = longRecording(sourceSeconds);
  if (source.empty()) return state.SkipWithError("the source could not be made (is ffmpeg installed?)");
  tarnwick::fixtures::ScratchFolder scratch("tarnwick-bench-");
  McpProcess server({"TARNWICK_MCP_OUTPUT_DIR=" + scratch.path().string(), "HOME=" + (scratch / "home").string()});
  server.initialize();
  int id = 2;
  for (auto _ : state) {
    const Json arguments{{"source_path", source.string()},
                         {"output_path", (scratch / ("styled-" + std::to_string(id) + ".mp4")).string()},
                         {"aspect_ratio", "9:16"},
                         {"max_dimension", 1920},
                         {"frame_rate", 30},
                         {"trim_start", trimStart},
                         {"trim_end", trimStart + 10}};
    const auto start = std::chrono::steady_clock::now();
    Json envelope;
    try {
      envelope = McpProcess::envelopeOf(server.callTool(id++, "style_video", arguments, std::chrono::seconds(300)));
    } catch (const std::exception& error) {
      return state.SkipWithError(error.what());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!envelope["ok"].get<bool>()) return state.SkipWithError(envelope["error"].dump().c_str());
    state.SetIterationTime(seconds);
    state.counters["frames"] = envelope["data"]["frameCount"].get<double>();
  }
}
BENCHMARK(BM_StyleVideoTrim)
    ->ArgNames({"source_s", "trim_start"})
    ->Args({600, 0})
    ->Args({600, 540})
    ->Args({900, 880})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
