#pragma once
// The 60 s portrait screen recording the inspect_video benchmarks read, in-process and through the server: 1080 x
// 1920, 30 fps H.264 with B-frames and a keyframe every `keyframeInterval` frames, generated once into the build
// folder and kept between runs.
#include <filesystem>
#include <map>
#include <string>

#include "tests/helpers/video_fixtures.h"

namespace tarnwick::bench {

inline constexpr int kInspectorSourceFrames = 1800;

inline const std::filesystem::path& inspectorSource(int keyframeInterval) {
  namespace fs = std::filesystem;
  static std::map<int, fs::path> made;
  auto found = made.find(keyframeInterval);
  if (found != made.end()) return found->second;
  const fs::path path = fs::path(TARNWICK_BENCH_CACHE_DIR) /
                        ("inspector-1080x1920-30fps-60s-key" + std::to_string(keyframeInterval) + ".mp4");
  if (!fs::exists(path)) {
    fs::create_directories(path.parent_path());
    const fs::path partial = path.string() + ".partial";
    fixtures::writeVideoFixture(partial, {.width = 1080, .height = 1920,
                                          .frameTimes = fixtures::regularFrameTimes(kInspectorSourceFrames, 30),
                                          .keyframeInterval = keyframeInterval, .bFrames = 3,
                                          .x264Preset = "veryfast", .movingTexture = true});
    fs::rename(partial, path);
  }
  return made.emplace(keyframeInterval, path).first->second;
}

}  // namespace tarnwick::bench
