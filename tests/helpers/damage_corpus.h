#pragma once
// Damaged copies of small generated videos, and a judge that tells which copies still hold every frame of their
// original. The judge decodes with plain libavformat and libavcodec on one thread, none of the readers' own code,
// so it can stand as the oracle for them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fixtures {

// One decoded frame: its presentation time in the stream's ticks and a hash of its pixel planes.
struct JudgedFrame {
  std::int64_t pts = 0;
  std::uint64_t pixels = 0;
  bool operator==(const JudgedFrame&) const = default;
};

struct JudgedDecode {
  bool opened = false;  // the file opened and has a video stream with a decoder
  double secondsPerTick = 0;
  std::vector<JudgedFrame> frames;  // in output order
  bool operator==(const JudgedDecode&) const = default;
};

// Every frame of the first video stream, as one decoder thread gives them out (concealed frames included): two
// files hold the same pictures exactly when their decodes are equal.
JudgedDecode decodeEveryFrame(const std::filesystem::path& path);

// Where the frames' bytes lie: an MP4's mdat payload, or a Matroska file's clusters.
struct ByteSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct MatroskaCluster {
  std::size_t position = 0;    // of its ID
  std::size_t headerSize = 0;  // ID and size
  std::size_t end = 0;         // past its last byte (the end of the file for an unknown size)
  bool startsOnKeyframe = true;
};
// The clusters of a Matroska or WebM file, in file order; each is checked to begin with its timestamp (after a
// checksum), so bytes in frame data that look like a cluster ID are not taken for one.
std::vector<MatroskaCluster> matroskaClusters(std::string_view bytes);

enum class Damage {
  none,
  cutShort,             // the file ends at a random point of its media data
  zeroedBlock,          // 2000 bytes of media data zeroed
  randomBytes,          // 3000 bytes of media data overwritten with noise
  zerosBeforeCluster,   // 64 zero bytes inserted in front of a Matroska cluster
  noiseBeforeCluster,   // 1500 random bytes inserted in front of a Matroska cluster
  clusterHeaderNoise,   // a Matroska cluster's ID and size overwritten with noise
};
std::string_view damageName(Damage damage);
bool onlyForMatroska(Damage damage);

// `original` (an MP4 or a Matroska file) with `damage` applied inside its media data, at places `random` picks.
// Cluster damage prefers a cluster that starts on a frame other than a keyframe. Throws std::runtime_error when
// the file has no room for the damage.
std::string damagedCopy(const std::string& original, Damage damage, std::mt19937& random);

}  // namespace tarnwick::fixtures
