#pragma once
// A Matroska file's index (Cues), read by walking the Segment's elements by their sizes wherever the muxer put it.
// The index outlives a Cluster cut out of the middle: a keyframe it lists that no packet has was lost with its
// Cluster, and where the Cluster it names stood tells whether bytes are missing there at all.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::video {

// A point of the index: a keyframe's time, in the Segment's timestamp units (a Matroska stream's ticks), and the
// byte where the Cluster holding it started when the file was written (absent where the point does not say).
struct MatroskaCuePoint {
  std::int64_t time = 0;
  std::optional<std::int64_t> clusterAt;
  bool operator==(const MatroskaCuePoint&) const = default;
};

// The points that list `track` (0: any track; muxers list a file's video keyframes), sorted by time; empty when the
// file has no index that can be read.
std::vector<MatroskaCuePoint> matroskaCuePoints(const std::string& path, std::uint64_t track);

// Their times alone.
std::vector<std::int64_t> matroskaCueTimes(const std::string& path, std::uint64_t track);

}  // namespace tarnwick::video
