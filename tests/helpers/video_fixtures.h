#pragma once
// Small generated videos for tests and benchmarks, so no media file is committed. Every video frame shows its own
// index as a 4 x 4 grid of large blocks over the whole upright picture: the four corner blocks are colour marks
// (top left red, top right green, bottom left blue, bottom right yellow) and the twelve others are the index's
// bits, white for 1, black for 0, highest bit first, read row by row. The marks make a sideways or mirrored
// picture unreadable, so a reader can tell an upright still from a turned one.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/image/image.h"

namespace tarnwick::fixtures {

// The track matrix (the file's display matrix) of a fixture: how stored pixels map to the upright picture.
enum class DisplayTurn {
  none,
  quarterClockwise,         // stored landscape, shown turned 90 degrees clockwise (a portrait phone recording)
  quarterCounterClockwise,  // turned 90 degrees counter-clockwise
  half,                     // upside down
  mirrored,                 // flipped left to right
};

struct VideoFixtureRecipe {
  int width = 320;   // upright picture size, even numbers
  int height = 240;
  std::vector<double> frameTimes{};  // presentation time of each frame in seconds, increasing; empty: no video track
  // How long the last frame stays, as a screen recording holds its last picture; absent: one frame step.
  std::optional<double> lastFrameDuration{};
  // Every packet said to last this long, as a recorder that writes frames as they come states its nominal rate: in
  // fragments, the last sample of one then ends before the next starts across a pause. Absent: until the next frame.
  std::optional<double> packetDuration{};
  int keyframeInterval = 30;       // frames from one keyframe to the next (scene-cut keyframes are off)
  int bFrames = 0;                 // B-frames between references (libx264 keeps most of them non-reference)
  // Keyframes after the first that frames shown just before them still refer across, as x264's open-gop and
  // x265's default (CRA) make them. Only for libx264 and libx265.
  bool openGop = false;
  std::string encoder = "libx264"; // any FFmpeg video encoder name, e.g. "libx265"
  std::string codecTag{};          // four characters for the sample entry (e.g. "hvc1"); empty: the muxer's choice
  std::optional<double> audioDuration{};  // seconds of an AAC tone track; absent: no audio
  DisplayTurn turn = DisplayTurn::none;
  bool moovFirst = false;  // the index before the media data, so a cut file keeps its index
  // An MP4 in fragments, one per keyframe, behind an index that lists no sample (frag_keyframe+empty_moov), as
  // live and streaming recorders write it. Not with moovFirst.
  bool fragmented = false;
  // The muxer's options instead, by FFmpeg's names: e.g. {"movflags", "frag_keyframe"} for fragments behind a movie
  // box that lists the first one's samples, as crash-safe recordings are written. Not with moovFirst or fragmented.
  std::vector<std::pair<std::string, std::string>> muxerOptions{};
  // Options for the encoder beyond the recipe's own, by FFmpeg's names (e.g. {"lag-in-frames", "16"}, {"b", "400k"}).
  std::vector<std::pair<std::string, std::string>> encoderOptions{};
  // x264's periodic intra refresh: a column of intra blocks sweeps the picture each keyframe interval, and no
  // frame after the first is a keyframe in full (the later ones only carry a recovery point). Only for libx264.
  bool intraRefresh = false;
  std::string x264Preset = "ultrafast";
  // More of x264's own parameters, ':'-separated, after the fixture's (e.g. "nal-hrd=cbr:bitrate=800:..." for
  // filler data). Only for libx264.
  std::string x264Params{};
  // Diagonal stripes drifting across the blocks (readable still), so frames carry detail and motion like a real
  // screen recording; for benchmarks.
  bool movingTexture = false;
  // A recording whose picture size changes mid-stream: from frame `firstFrame` on, frames are `width` x `height`
  // (upright, even numbers), starting with a keyframe that carries its own parameter sets. Only without a turn.
  struct SizeChange {
    int firstFrame = 0;
    int width = 0;
    int height = 0;
  };
  std::vector<SizeChange> sizeChanges{};
  // Colours in BT.709, as HD recorders write them, instead of BT.601; the stream is untagged either way.
  bool bt709Colours = false;
};

// The MP4 `finished` (whose index the fixture writer puts last) as a recorder leaves it when it stops before it
// writes the index: cut half way to the index, at `to`.
void writeUnfinishedRecording(const std::filesystem::path& finished, const std::filesystem::path& to);

// `count` frame times at a regular `frameRate` from `start`.
std::vector<double> regularFrameTimes(int count, double frameRate, double start = 0);

// True when FFmpeg has an encoder of that name. Tests need not ask: scripts/setup installs every encoder they use,
// and a fixture written with one that is missing throws, naming it.
bool videoEncoderAvailable(const std::string& name);

// Writes the fixture as an MP4 (or MOV, Matroska or WebM by the path's extension: .mov, .mkv, .webm). Throws
// std::runtime_error on any failure.
void writeVideoFixture(const std::filesystem::path& path, const VideoFixtureRecipe& recipe);

// The frame index shown in an upright picture, or nothing when the blocks or the colour marks cannot be read.
// `region` (x, y, width, height in pixels) limits reading to where the picture lies in a larger image.
struct PixelRegion {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<int> readFrameIndex(const Image& image);
std::optional<int> readFrameIndex(const Image& image, const PixelRegion& region);

// Largest index the blocks can carry; frame indices wrap past it.
inline constexpr int kMaxFixtureFrameIndex = 4095;

}  // namespace tarnwick::fixtures
