#include "tarnwick_mcp/video_tools/render_worker.h"

#include "TarnwickCore/render/artwork_memo.h"
#include "TarnwickCore/video/video_failure.h"
#include "TarnwickCore/video/video_render_coordinator.h"
#include "TarnwickCore/video/video_render_options.h"
#include "platform/util/cancellation.h"
#include "platform/util/no_destructor.h"
#include "platform/util/termination_signals.h"
#include "platform/video/media_framework_error.h"
#include "tarnwick_mcp/assets/shared_assets.h"
#include "tarnwick_mcp/media/media_module.h"
#include "tarnwick_mcp/video_tools/render_temporary_folder.h"
#include "tarnwick_mcp/video_tools/render_worker_protocol.h"
#include "tarnwick_mcp/video_tools/video_failure_suggestions.h"
#include "tarnwick_mcp/video_tools/worker_progress_relay.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace tarnwick {

namespace {

// How long a worker that is going away lets its render wind down before it removes what is left.
constexpr auto kLeavingGrace = std::chrono::milliseconds(500);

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
    return {failure.code(), failure.errorDescription(), videoFailureSuggestions(failure),
            videoFailureRetryable(failure)};
  } catch (const video::UnreadableSourceError& unreadable) {
    return {"video_worker_error", unreadable.what(), {kUnreadableSourceSuggestion}, false};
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

// What a worker that is going away removes; the marker is made under the same lock, so none appears after.
struct WorkerLeaving {
  std::mutex mutex;
  bool leaving = false;
  std::filesystem::path staging;  // known once a request is decoded
  std::filesystem::path marker;
};

WorkerLeaving& workerLeaving() {
  static NoDestructor<WorkerLeaving> state;
  return *state;
}

VideoRenderWorkerResponse render(const std::string& bytes, std::stop_token stop) {
  try {
    const VideoRenderWorkerRequest request = decodeWorkerRequest(bytes);
    const std::filesystem::path marker = workerCommittedMarkerURL(request);
    {
      WorkerLeaving& leaving = workerLeaving();
      std::lock_guard lock(leaving.mutex);
      leaving.staging = workerStagingURL(request);
      leaving.marker = marker;
    }
    std::error_code ignored;
    std::filesystem::remove(marker, ignored);
    const VideoStyler::Options options(
        request.presetConfig, request.device, request.aspectRatio, request.maxDimension, request.frameRate,
        request.zoomCues, request.tapEvents, request.editPlan, request.transactionIdentifier,
        [marker](const std::string& phase) {
          WorkerLeaving& leaving = workerLeaving();
          std::lock_guard lock(leaving.mutex);
          if (!leaving.leaving) markCommittedOnPublish(phase, marker);
        },
        // Heartbeats keep the client's stall timer going between the lifecycle's progress events; one write a
        // line, so that no other line on standard error tears it.
        [](std::int64_t framesCompleted, std::int64_t framesTotal) {
          writeAll(STDERR_FILENO, workerHeartbeatLine(framesCompleted, framesTotal) + '\n');
        });
    const ScopedStopToken scope(stop);
    ArtworkMemo::setCapacity(0);  // one render per worker: nothing to keep for
    VideoStyler::Result result =
        media::renderStyledVideo(request.sourceURL, request.outputURL, options, sharedAssetProvider());
    const long long pause = postPublishDelayMilliseconds(std::getenv("TARNWICK_VIDEO_WORKER_POST_PUBLISH_DELAY_MS"));
    if (pause > 0 && !sleepFor(std::chrono::milliseconds(pause), stop)) throw CancellationError();
    return {std::move(result), std::nullopt};
  } catch (...) {
    return {std::nullopt, failureOf(std::current_exception())};
  }
}

// The server that started us, when it said so, is no longer our parent.
bool parentIsGone() {
  const char* text = std::getenv(kWorkerParentEnvironment);
  if (text == nullptr || *text == '\0') return false;
  pid_t expected = 0;
  const auto [end, error] = std::from_chars(text, text + std::strlen(text), expected);
  return error == std::errc() && *end == '\0' && ::getppid() != expected;
}

// The private temporary folder the client made for this worker, when TMPDIR is one.
std::optional<std::filesystem::path> privateTemporaryFolder() {
  const char* text = std::getenv("TMPDIR");
  if (text == nullptr) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(text).lexically_normal();
  const std::string name = (folder.has_filename() ? folder : folder.parent_path()).filename().string();
  if (!name.starts_with(kWorkerTemporaryFolderPrefix)) return std::nullopt;
  return folder;
}

// Runs on the signal thread: from here on nothing is published, the render is told to stop and given a moment to
// remove its own files, then whatever it left goes and the process ends.
[[noreturn]] void leaveNow(int signal, std::stop_source& renderStop, const std::function<bool()>& waitForRender) {
  forbidStagedPublishing();
  std::filesystem::path staging, marker;
  {
    WorkerLeaving& leaving = workerLeaving();
    std::lock_guard lock(leaving.mutex);
    leaving.leaving = true;
    staging = leaving.staging;
    marker = leaving.marker;
  }
  renderStop.request_stop();
  waitForRender();
  std::error_code ignored;
  if (!staging.empty()) std::filesystem::remove(staging, ignored);
  if (!marker.empty()) std::filesystem::remove(marker, ignored);
  if (const auto folder = privateTemporaryFolder()) std::filesystem::remove_all(*folder, ignored);
  _exit(128 + signal);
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

void runVideoRenderWorkerProcess(int inputFd, int outputFd) {
  installTerminationSignals();
  // Our hold on the private temporary folder keeps other servers' sweeps off it should our server die first.
  UniqueFd folderHold;
  if (const auto folder = privateTemporaryFolder()) folderHold = holdRenderTemporaryFolder(*folder);
  std::stop_source renderStop;
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  auto waitForRender = [&] {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLeavingGrace, [&] { return finished; });
  };
  std::jthread watcher([&](std::stop_token stop) {
    const int signal = parentIsGone() ? SIGTERM : waitForTerminationSignal(stop);
    if (signal != 0) leaveNow(signal, renderStop, waitForRender);
  });
  runVideoRenderWorker(inputFd, outputFd, renderStop.get_token());
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  changed.notify_all();
}

}  // namespace tarnwick
