#pragma once
// What the frame reader and the frame sampler hand on for a file, as hashes of their pictures, so that a test can
// set a damaged copy's answer beside its intact original's.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/lost_stretches.h"

namespace tarnwick::fixtures {

struct ShownFrame {
  double time = 0;
  std::uint64_t pixels = 0;
  bool operator==(const ShownFrame&) const = default;
};

struct ReaderAnswer {
  std::vector<ShownFrame> frames;
  std::optional<std::string> error;  // the failure's text, or what the open threw
};

// Every frame the reader hands on (the frames a consumer of `range` needs, when one is given).
ReaderAnswer readFrames(const std::filesystem::path& path, std::optional<video::TimeSpan> range = std::nullopt,
                        int decoderThreads = 2);
// ... of several ranges, as a consumer of slices asks (none: every frame).
ReaderAnswer readFrames(const std::filesystem::path& path, const std::vector<video::TimeSpan>& ranges,
                        int decoderThreads);

// The frame the sampler gives near each of `times`, one after another.
ReaderAnswer sampleFrames(const std::filesystem::path& path, const std::vector<double>& times, double tolerance,
                          int decoderThreads = 2);

// ... each told the time asked next, as inspect_video asks: the reading may go on for it before it answers.
ReaderAnswer sampleFramesInTurn(const std::filesystem::path& path, const std::vector<double>& times, double tolerance,
                                int decoderThreads);

// The time a damage text names: "... is damaged at 2.33 s: ...".
std::optional<double> damagedAtNamed(const std::optional<std::string>& error);

}  // namespace tarnwick::fixtures
