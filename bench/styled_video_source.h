#pragma once
// The generated source the styled-video benchmarks share: 10 s of ffmpeg's moving test pattern at 1206 x 2622,
// 30 fps, H.264, made once with the ffmpeg command and kept in the benchmark cache between runs.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tarnwick::bench {

inline std::string ffmpegCommand() {
  for (const char* candidate : {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// `run` runs an argument vector to its end; the source is made through it when it is not in the cache yet.
template <class Run>
const std::filesystem::path& styledVideoSource(Run&& run) {
  namespace fs = std::filesystem;
  static const fs::path source = [&] {
    const fs::path folder = fs::path(TARNWICK_BENCH_CACHE_DIR) / "styled-video";
    const fs::path path = folder / "source.mp4";
    std::error_code error;
    if (fs::exists(path, error)) return path;
    fs::create_directories(folder);
    const fs::path partial = folder / ("source-" + std::to_string(getpid()) + ".mp4");
    run({ffmpegCommand(), "-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1206x2622:rate=30", "-t",
         "10", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", partial.string()});
    fs::rename(partial, path, error);
    return path;
  }();
  return source;
}

}  // namespace tarnwick::bench
