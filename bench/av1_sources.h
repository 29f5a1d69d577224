#pragma once
// The AV1 screen recordings the server benchmarks read, as the two encoders users meet leave them: libaom with its
// defaults (one keyframe for the whole file) and SVT-AV1 with its defaults (a keyframe every 5.35 s at 60 fps).
// ffmpeg's moving test pattern with its hue turning, made once with the ffmpeg command and kept in the benchmark
// cache between runs.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "bench/child_figures.h"
#include "bench/styled_video_source.h"

namespace tarnwick::bench {

struct Av1Recording {
  std::string name;
  std::string file;                  // in the cache
  std::string pattern;               // the lavfi input
  std::vector<std::string> encoder;  // ffmpeg's output options
  double middle = 0;                 // a time well inside the file, past its first keyframe's group for SVT-AV1
};

inline const std::vector<Av1Recording>& av1Recordings() {
  static const std::vector<Av1Recording> recordings = {
      {"libaom one keyframe 390x844 30fps 40s", "aom-390x844-30fps-40s.mkv",
       "testsrc2=s=390x844:r=30:d=40,hue=h=t*20",
       {"-c:v", "libaom-av1", "-cpu-used", "8", "-row-mt", "1", "-b:v", "500k", "-pix_fmt", "yuv420p"}, 10},
      {"SVT-AV1 720x1560 60fps 60s", "svt-720x1560-60fps-60s.mp4", "testsrc2=s=720x1560:r=60:d=60,hue=h=t*20",
       {"-c:v", "libsvtav1", "-preset", "10", "-pix_fmt", "yuv420p"}, 30},
  };
  return recordings;
}

// The recording at `index` of av1Recordings(); empty when ffmpeg could not make it.
inline std::filesystem::path av1Source(int index) {
  namespace fs = std::filesystem;
  static std::map<int, fs::path> made;
  if (auto found = made.find(index); found != made.end()) return found->second;
  const Av1Recording& recording = av1Recordings().at(static_cast<std::size_t>(index));
  const fs::path folder = fs::path(TARNWICK_BENCH_CACHE_DIR) / "av1";
  const fs::path path = folder / recording.file;
  std::error_code error;
  if (!fs::exists(path, error)) {
    fs::create_directories(folder);
    // The extension names the container to ffmpeg.
    const fs::path partial = folder / ("partial-" + std::to_string(getpid()) + "-" + recording.file);
    std::vector<std::string> command{ffmpegCommand(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                     recording.pattern};
    command.insert(command.end(), recording.encoder.begin(), recording.encoder.end());
    command.push_back(partial.string());
    if (ffmpegCommand().empty() || !runMeasured(command, true).ok) return {};
    fs::rename(partial, path, error);
  }
  return made.emplace(index, path).first->second;
}

}  // namespace tarnwick::bench
