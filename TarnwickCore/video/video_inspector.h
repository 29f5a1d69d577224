#pragma once
// The video inspector: a video file's metadata and a few evenly spaced still frames written as PNGs, so an agent
// can look at a recording before choosing trims, speed changes and zoom cues. Every time it takes and returns is
// in raw-source seconds. No state; one inspection per call.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TarnwickCore/video/video_inspector_result.h"

namespace tarnwick::VideoInspector {

using Sample = VideoInspectorSample;
using Result = VideoInspectorResult;

// The inspector's own failures; what() is the English description.
class Failure : public std::runtime_error {
 public:
  enum class Kind {
    sourceMissing,
    sourceNotRegularFile,
    noVideoTrack,
    invalidDuration,
    outputDirectoryUnavailable,
    frameGenerationFailed,
    frameWriteFailed,
  };

  static Failure sourceMissing(const std::string& path);
  // A folder, FIFO, socket or device: refused before it is opened, since reading one may never end.
  static Failure sourceNotRegularFile(const std::string& path);
  static Failure noVideoTrack(const std::string& path);
  static Failure invalidDuration(const std::string& path);
  static Failure outputDirectoryUnavailable(const std::string& path);
  static Failure frameGenerationFailed(double requestedTime, const std::string& detail);
  static Failure frameWriteFailed(const std::string& path);

  Kind kind() const { return kind_; }
  std::string errorDescription() const { return what(); }

 private:
  Failure(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

// How far a returned frame may lie from the requested time, either side.
inline constexpr double kFrameTimeTolerance = 0.12;

// The midpoints of `count` equal slices of the video, never later than 1 ms before its end nor below 0; empty for
// a count of 0 or less.
std::vector<double> inspectionSampleTimes(std::int64_t count, double duration);

// "frame-%02d-%06.2fs.png" of the one-based index and the frame's time (0 when negative), locale-free.
std::string sampleFrameFileName(int oneBasedIndex, double actualTime);

// The codec's four characters in file order decoded as Mac OS Roman; nothing for a tag of 0 (no sample entry).
// `codecTag` holds the first character in its lowest byte, as FFmpeg keeps it.
std::optional<std::string> codecText(std::uint32_t codecTag);

// What the frame loop did, for benchmarks.
struct Statistics {
  std::int64_t decodedFrames = 0;
};

// Inspects the video at `source`: metadata, then `sampleCount` frames (none for 0 or less) no larger than a square
// of side max(maxDimension, 1), written into `outputDirectory` (created with its parents before any frame is
// decoded, also when no frame is asked for). Throws Failure, video::MediaFrameworkError unchanged when the
// file cannot be opened or probed, and CancellationError when the current stop token stops: FFmpeg's reads poll
// it, so the inspection ends within moments. On every failure and on cancellation what it wrote goes: a frame
// folder it made whole, else the frames of this call.
Result inspect(const std::filesystem::path& source, std::int64_t sampleCount, double maxDimension,
               const std::filesystem::path& outputDirectory, Statistics* statistics = nullptr);

}  // namespace tarnwick::VideoInspector
