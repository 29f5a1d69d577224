#pragma once
// Damaged copies of small generated videos, and a judge that tells which copies still hold every frame of their
// original. The judge decodes with plain libavformat and libavcodec on one thread, none of the readers' own code,
// so it can stand as the oracle for them; it only borrows the log watch to hear the errors FFmpeg logs.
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
  // The error lines FFmpeg logged for the file and its decoder (`ffmpeg -v error` prints them).
  std::vector<std::string> errors;
  // The pictures alone: what was logged on the way does not make two decodes differ.
  bool operator==(const JudgedDecode& other) const {
    return opened == other.opened && secondsPerTick == other.secondsPerTick && frames == other.frames;
  }
};

// Every frame of the first video stream, as one decoder thread gives them out (concealed frames included): two
// files hold the same pictures exactly when their decodes are equal.
JudgedDecode decodeEveryFrame(const std::filesystem::path& path);

// The presentation time, on the readers' timeline, of the first frame of `original` that a decode of `copy` does
// not give alike. Throws std::runtime_error when the copy gives every frame.
double firstLostFrame(const std::filesystem::path& original, const std::filesystem::path& copy);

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
  // A fragmented MP4's second fragment lost: its moof box renamed free (players skip it), or its body zeroed.
  secondFragmentRenamed,
  secondFragmentZeroed,
  // One bit flipped 6 bytes into the packet after a keyframe (inside its slice header), in the first group or in
  // the second: the highest bit whose flip changes the pictures and makes FFmpeg log an error, so the loss is
  // never a silent one.
  sliceHeaderBitFirstGroup,
  sliceHeaderBitSecondGroup,
  // ff ff ff ff over the NAL unit length that opens an H.264 packet no other frame refers to, the first shown from
  // 0.8 s on: one frame lost, later frames intact.
  nalLengthSaturated,
  // A Matroska file that lost what follows its last cluster (its Cues: no index, every frame still there), only its
  // last byte, or the end of its last cluster.
  indexCut,
  lastByteCut,
  lastClusterCut,
  // 777 bytes deleted from the first MP4 fragment after the file's midpoint, as a copy that dropped a block: the
  // chain of boxes breaks there, a box claiming more than the file holds, and the demuxer stops as if at the end.
  middleBytesDeleted,
};
std::string_view damageName(Damage damage);
bool onlyForMatroska(Damage damage);
// The kinds every source of the usual corpus gets (those only for Matroska where they fit); the others aim at one
// shape of file each.
std::vector<Damage> everydayDamage();

// Writes `original` (an MP4 or a Matroska file) with `damage` applied to `copy`, at places `random` picks. Cluster
// damage prefers a cluster that starts on a frame other than a keyframe. Throws std::runtime_error when the file
// has no room for the damage, or no such place.
void writeDamagedCopy(const std::filesystem::path& original, const std::filesystem::path& copy, Damage damage,
                      std::mt19937& random);

// Six seconds of an MP4, 360 x 640 at 30 frames a second with three B-frames between references and a keyframe
// every three seconds: the B-frame shown right after the second keyframe, at 91/30 s, is one nothing refers to.
void writeBFrameRecording(const std::filesystem::path& path);

// An MP4 of one video track (its index after the media data) whose sample `sample` is shown one frame later: its
// composition offset raised by the first frame's duration. The sample must have an entry of its own in the
// offsets' run-length table, so the file keeps its size. Throws std::runtime_error otherwise.
void raiseCompositionOffset(std::string& mp4Bytes, std::size_t sample);

// A fragmented MP4 whose `fragment`-th movie fragment (from 1) states `start` as where its samples of track `track`
// start, in a 64-bit `tfdt` as FFmpeg writes it. Throws std::runtime_error where there is no such start.
void setFragmentStart(std::string& mp4Bytes, int fragment, std::uint32_t track, std::uint64_t start);

}  // namespace tarnwick::fixtures
