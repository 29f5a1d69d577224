#pragma once
// Files of the shapes other programs write, made from a fixture by copying its packets as `ffmpeg -c copy` does:
// Matroska written to a pipe (no duration, no index, a Segment of unknown size), live WebM, extra tracks that run
// past the video.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::fixtures {

struct RemuxSpec {
  // The muxer writes to a stream it cannot seek back in, as to a pipe: nothing is filled in after the data.
  bool throughPipe = false;
  std::vector<std::pair<std::string, std::string>> muxerOptions{};  // e.g. {"live", "1"}
  std::optional<double> subtitleUntil{};  // a text subtitle track with one cue from 0 s to this time
  std::optional<std::filesystem::path> secondVideo{};  // its video stream copied as a second video track
  // As `ffmpeg -ss <startAt> -i from -c copy` cuts it: packets from the keyframe before, moved so that `startAt`
  // is 0; an MP4 gets an edit list that hides the frames before it.
  std::optional<double> startAt{};
  // Files whose video follows, each from where the one before ends, as `ffmpeg -f concat -c copy` joins them: the
  // stream keeps the first file's parameters, and a later file's ride in its own units. Not with the options above.
  std::vector<std::filesystem::path> followedBy{};
  // Packets left out, by their place among the file's packets (counted from 0), as the `noise` bitstream filter's
  // `drop` leaves them out: a stream that dropped frames after they were encoded.
  std::vector<int> dropped{};
  // The stream's tags, frame rate and aspect ratio carried over as `ffmpeg -c copy` carries them, so the file is as
  // long as the command writes it and a cut made at a byte count on the command's file cuts the same packet here.
  bool asTheCommandWrites = false;
};

// Copies the video stream of `from` (and what `spec` adds) into `to`, muxed by `to`'s extension (.mkv, .webm, .mp4,
// .mov, .ts, .avi). Throws std::runtime_error on any failure.
void remuxVideoFixture(const std::filesystem::path& from, const std::filesystem::path& to, const RemuxSpec& spec = {});

}  // namespace tarnwick::fixtures
