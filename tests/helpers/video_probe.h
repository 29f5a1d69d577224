#pragma once
// What libavformat reads of a video file: its first video stream's codec and size, and its packet count.
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tarnwick::testing {

struct VideoFacts {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int width = 0, height = 0;
  int frames = 0;
};

// Nothing when the file does not open as a video.
std::optional<VideoFacts> probeVideo(const std::string& path);

}  // namespace tarnwick::testing
