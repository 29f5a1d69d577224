#include "TarnwickCore/video/video_encoder_helpers.h"

#include "platform/util/cancellation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

namespace tarnwick {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

void sleepOnePoll() {
  if (!sleepFor(kPollInterval)) throw CancellationError();
}

}  // namespace

// Decoder, compositor and x264 share the cores. Two decoder threads keep the ring full. x264's frames wait on rows of
// the frames before them, so it keeps its cores busy only with more frame threads than cores; its own default (one
// and a half per core) holds about 23 MB more per thread at 1080 x 1920, so it gets one and a quarter per core, at
// most ten, which keeps a render's peak memory under the ffmpeg command's for the same job.
RenderThreadCounts renderThreadCounts(int cores) {
  const int usable = std::max(1, cores);
  return {std::clamp(usable / 4, 1, 2), std::clamp(usable * 5 / 4, 2, 10)};
}

std::int64_t videoBitRate(std::int64_t frameRate, double width, double height) {
  const double b = static_cast<double>(frameRate) * (width * height * 0.12);
  const double clamped = std::clamp(std::trunc(b), 1'500'000.0, 40'000'000.0);
  return static_cast<std::int64_t>(clamped);
}

void waitForEncoderReadiness(VideoWriterControl& writer, std::chrono::nanoseconds limit,
                             BootClock::time_point deadline) {
  const auto waitEnd = BootClock::now() + limit;
  for (;;) {
    if (writer.isReadyForMoreMediaData()) return;
    throwIfCancelled();
    const auto now = BootClock::now();
    if (now >= deadline) throw VideoStylerFailure(VideoStylerFailure::Kind::renderTimedOut, kEncoderReadinessPhase);
    const VideoWriterStatus status = writer.status();
    if (status == VideoWriterStatus::failed || status == VideoWriterStatus::cancelled) {
      throw VideoStylerFailure(VideoStylerFailure::Kind::writerFailed,
                               writer.errorText().value_or("Writer stopped before accepting more video frames."));
    }
    if (now >= waitEnd) {
      writer.cancelWriting();
      throw VideoStylerFailure(VideoStylerFailure::Kind::writerTimedOut, kEncoderReadinessPhase);
    }
    sleepOnePoll();
  }
}

void waitForWriterFinish(VideoWriterControl& writer, std::chrono::nanoseconds limit, BootClock::time_point deadline) {
  writer.finishWriting();
  const auto waitEnd = BootClock::now() + limit;
  try {
    for (;;) {
      const VideoWriterStatus status = writer.status();
      if (status != VideoWriterStatus::unknown && status != VideoWriterStatus::writing) return;
      throwIfCancelled();
      const auto now = BootClock::now();
      if (now >= deadline) throw VideoStylerFailure(VideoStylerFailure::Kind::renderTimedOut, kWriterFinishPhase);
      if (now >= waitEnd) throw VideoStylerFailure(VideoStylerFailure::Kind::writerTimedOut, kWriterFinishPhase);
      sleepOnePoll();
    }
  } catch (...) {
    writer.cancelWriting();
    throw;
  }
}

VideoStylerFailure classifyReaderFailure(const std::string& message, const std::optional<std::string>& sourceCodec) {
  std::string lower = message;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("codec") != std::string::npos || lower.find("unsupported") != std::string::npos ||
      lower.find("cannot decode") != std::string::npos) {
    return VideoStylerFailure(VideoStylerFailure::Kind::unsupportedCodec, sourceCodec.value_or("unknown"));
  }
  return VideoStylerFailure(VideoStylerFailure::Kind::readerStartFailed, message);
}

double resolveSourceDuration(std::optional<double> containerDuration, std::optional<double> trackDuration,
                             const std::string& sourcePath, std::optional<double> packetsEnd) {
  if (containerDuration && std::isfinite(*containerDuration) && *containerDuration > 0) return *containerDuration;
  if (trackDuration && std::isfinite(*trackDuration) && *trackDuration > 0) return *trackDuration;
  if (packetsEnd && std::isfinite(*packetsEnd) && *packetsEnd > 0) return *packetsEnd;
  throw VideoStylerFailure(VideoStylerFailure::Kind::invalidDuration, sourcePath);
}

std::string fourCCString(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
    text.push_back(byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '?');
  }
  return text;
}

}  // namespace tarnwick
