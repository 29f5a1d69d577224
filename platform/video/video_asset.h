#pragma once
// What a video file says about itself: its first video stream's durations, natural size, display transform, codec
// code, nominal rate, and whether it has audio. Loading fails with video::MediaFrameworkError carrying FFmpeg's text.
#include "platform/geometry/affine_transform.h"
#include "platform/geometry/geometry.h"
#include "platform/util/cancellation.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace tarnwick {

struct VideoTrackInfo {
  int streamIndex = -1;
  std::optional<double> trackDuration;  // the stream's own duration in seconds, when it states one
  // Where the stream's packets end, in seconds; read only when neither the container nor the stream states a
  // duration.
  std::optional<double> packetsEnd;
  CGSize naturalSize;                   // coded picture size, before rotation
  // The display matrix as a, b, c, d, tx, ty (16.16 values); identity when the file has none. Frames are decoded
  // unrotated; the compositor turns them upright.
  CGAffineTransform preferredTransform;
  std::optional<std::uint32_t> codecCode;  // high byte first ('avc1' is 0x61766331)
  float nominalFrameRate = 0;              // the average frame rate; 0 when unknown
};

struct VideoAssetInfo {
  std::optional<double> containerDuration;  // seconds, when the container states one
  std::optional<VideoTrackInfo> videoTrack;  // the first video stream; absent when there is none
  bool hasAudio = false;
};

// Every read stops with video::MediaFrameworkError(AVERROR_EXIT) once `stop` is stopped: a render's deadline race
// stops the token of the thread it abandons, so a file read through for its duration is not read on after it.
VideoAssetInfo loadVideoAsset(const std::string& path, std::stop_token stop = currentStopToken());

}  // namespace tarnwick
