#pragma once
// Small free functions of the render pipeline: the encoder's average bit rate, the two bounded waits on the
// writer, the mapping of reader errors to failures, the source duration, the codec code as text, and the threads of
// the decoder and the encoder.
#include "TarnwickCore/video/video_failure.h"
#include "platform/util/boot_clock.h"
#include "platform/video/video_writer_control.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

inline constexpr const char* kEncoderReadinessPhase = "waiting for the encoder to accept a video frame";
inline constexpr const char* kWriterFinishPhase = "finalizing the encoded video file";

// frameRate × (width × height × 0.12), truncated, clamped to 1,500,000 ... 40,000,000 bits per second.
std::int64_t videoBitRate(std::int64_t frameRate, double width, double height);

// Returns once the writer takes another frame; polls every 10 ms. In one poll: readiness, cancellation, the
// overall deadline (renderTimedOut), a failed or cancelled writer (writerFailed), the per-wait limit (the writer
// is cancelled, then writerTimedOut).
void waitForEncoderReadiness(VideoWriterControl& writer, std::chrono::nanoseconds limit, BootClock::time_point deadline);

// Asks the writer to finish and returns once it has left the unknown and writing states. Every way out by an error
// cancels the writer first.
void waitForWriterFinish(VideoWriterControl& writer, std::chrono::nanoseconds limit, BootClock::time_point deadline);

// A message about codecs, unsupported data or undecodable data gives unsupportedCodec (with the codec or
// "unknown"); anything else readerStartFailed with the message unchanged.
VideoStylerFailure classifyReaderFailure(const std::string& message, const std::optional<std::string>& sourceCodec);

// The container's duration when positive and finite, else the video stream's, else where the stream's packets end
// (a file whose header declares no duration), else invalidDuration naming the source path.
double resolveSourceDuration(std::optional<double> containerDuration, std::optional<double> trackDuration,
                             const std::string& sourcePath, std::optional<double> packetsEnd = std::nullopt);

// The four bytes of a codec code, high byte first; bytes outside 32...126 show as "?".
std::string fourCCString(std::uint32_t code);

struct RenderThreadCounts {
  int decoder = 1;
  int encoder = 2;
};

// The decoder's and x264's threads on `cores` CPUs (below 1 counts as 1): a quarter of the cores, one or two, for
// the decoder; one and a quarter per core, two to ten, for x264.
RenderThreadCounts renderThreadCounts(int cores);

}  // namespace tarnwick
