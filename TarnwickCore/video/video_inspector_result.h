#pragma once
// What the video inspector reports about a source video and the frames it sampled.
#include "platform/json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct VideoInspectorSample {
  double requestedTime = 0;  // raw-source seconds
  double actualTime = 0;
  std::string path;
  std::int64_t width = 0;
  std::int64_t height = 0;
};
json::Json toJSON(const VideoInspectorSample& sample);

struct VideoInspectorResult {
  std::string sourcePath;
  double duration = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double nominalFrameRate = 0;
  std::optional<std::string> codec;
  bool hasAudio = false;
  std::int64_t fileSizeBytes = 0;
  std::vector<VideoInspectorSample> samples;
};
json::Json toJSON(const VideoInspectorResult& result);

}  // namespace tarnwick
