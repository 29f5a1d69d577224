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

  bool operator==(const VideoInspectorSample&) const = default;
};
json::Json toJSON(const VideoInspectorSample& sample);
// Every key required; throws json::DecodingError naming the first bad one.
VideoInspectorSample videoInspectorSampleFromJSON(const json::Json& value);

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

  bool operator==(const VideoInspectorResult&) const = default;
};
json::Json toJSON(const VideoInspectorResult& result);
// Every key but `codec` required; throws json::DecodingError naming the first bad one.
VideoInspectorResult videoInspectorResultFromJSON(const json::Json& value);

}  // namespace tarnwick
