#include "tarnwick_mcp/video_tools/render_worker.h"

#include "TarnwickCore/video/video_failure.h"
#include "TarnwickCore/video/video_render_options.h"
#include "platform/util/cancellation.h"
#include "tarnwick_mcp/assets/shared_assets.h"
#include "tarnwick_mcp/media/media_module.h"
#include "tarnwick_mcp/video_tools/render_worker_protocol.h"
#include "tarnwick_mcp/video_tools/video_failure_suggestions.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarnwick {

namespace {

std::string readToEnd(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return bytes;
    }
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

VideoRenderWorkerFailure failureOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const VideoStylerFailure& failure) {
    return {failure.code(), failure.errorDescription(), videoFailureSuggestions(failure), true};
  } catch (const CancellationError&) {
    return {"video_render_cancelled", "The isolated video render was cancelled.",
            {"Retry the render when the source and destination are still available."}, true};
  } catch (const std::exception& other) {
    return {"video_worker_error", other.what(),
            {"Retry the render. Each attempt starts with a fresh video encoder process."}, true};
  } catch (...) {
    return {"video_worker_error", "An unknown error occurred.",
            {"Retry the render. Each attempt starts with a fresh video encoder process."}, true};
  }
}

VideoRenderWorkerResponse render(const std::string& bytes, std::stop_token stop) {
  try {
    const VideoRenderWorkerRequest request = decodeWorkerRequest(bytes);
    const std::filesystem::path marker = workerCommittedMarkerURL(request);
    std::error_code ignored;
    std::filesystem::remove(marker, ignored);
    const VideoStyler::Options options(
        request.presetConfig, request.device, request.aspectRatio, request.maxDimension, request.frameRate,
        request.zoomCues, request.tapEvents, request.editPlan, request.transactionIdentifier,
        [marker](const std::string& phase) { markCommittedOnPublish(phase, marker); });
    const ScopedStopToken scope(stop);
    VideoStyler::Result result =
        media::renderStyledVideo(request.sourceURL, request.outputURL, options, sharedAssetProvider());
    const long long pause = postPublishDelayMilliseconds(std::getenv("TARNWICK_VIDEO_WORKER_POST_PUBLISH_DELAY_MS"));
    if (pause > 0 && !sleepFor(std::chrono::milliseconds(pause), stop)) throw CancellationError();
    return {std::move(result), std::nullopt};
  } catch (...) {
    return {std::nullopt, failureOf(std::current_exception())};
  }
}

}  // namespace

long long postPublishDelayMilliseconds(const char* value) {
  if (value == nullptr) return 0;
  std::string_view text(value);
  if (text.empty()) return 0;
  std::size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (start == text.size()) return 0;
  for (std::size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  long long number = 0;
  // from_chars takes a leading minus but no plus.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return number > 0 ? number : 0;
}

void runVideoRenderWorker(int inputFd, int outputFd, std::stop_token stop) {
  const std::string request = readToEnd(inputFd);
  const VideoRenderWorkerResponse response = render(request, stop);
  std::string text;
  try {
    text = encodeWorkerResponse(response);
  } catch (...) {
    writeAll(outputFd, kWorkerFallbackResponse);
    return;
  }
  if (!writeAll(outputFd, text)) writeAll(outputFd, kWorkerFallbackResponse);
}

}  // namespace tarnwick
