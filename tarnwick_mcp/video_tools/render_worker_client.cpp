#include "tarnwick_mcp/video_tools/render_worker_client.h"

#include "platform/json/decoding.h"
#include "platform/subprocess/child_process.h"
#include "platform/util/boot_clock.h"
#include "platform/util/cancellation.h"
#include "platform/util/termination_signals.h"
#include "platform/util/uuid.h"
#include "tarnwick_mcp/server/resource_bundle.h"
#include "tarnwick_mcp/server/server_main.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/video_tools/render_temporary_folder.h"
#include "tarnwick_mcp/video_tools/render_worker.h"
#include "tarnwick_mcp/video_tools/staged_renders.h"
#include "tarnwick_mcp/video_tools/worker_progress_relay.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace tarnwick {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kKillGrace = 2s;
constexpr auto kCancellationRecheck = 50ms;
// When the server stops on a termination signal, which must be over within 2 s.
constexpr auto kUrgentKillGrace = 1s;
// The longest single wait, so the boot clock (which keeps counting through a suspend) is looked at often and the
// worker's lines are passed on promptly.
constexpr auto kWaitSlice = 250ms;

TarnwickMCPError workerError(std::string code, std::string message, std::string suggestion) {
  return TarnwickMCPError(std::move(code), std::move(message), {std::move(suggestion)}, true);
}

// Removes the staging file and the committed marker of a request when the wait is over, on every path.
class StagingCleanup {
 public:
  explicit StagingCleanup(const VideoRenderWorkerRequest& request)
      : staging_(workerStagingURL(request)), marker_(workerCommittedMarkerURL(request)) {}
  ~StagingCleanup() {
    std::error_code ignored;
    fs::remove(staging_, ignored);
    fs::remove(marker_, ignored);
  }
  StagingCleanup(const StagingCleanup&) = delete;
  StagingCleanup& operator=(const StagingCleanup&) = delete;

 private:
  fs::path staging_;
  fs::path marker_;
};

bool markerExists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::vector<std::pair<std::string, std::string>> workerEnvironment(const fs::path& temporaryFolder,
                                                                  bool passiveOpenMP) {
  std::vector<std::pair<std::string, std::string>> environment;
  // OpenMP comes linked for text recognition; should it start threads, idle ones spinning would take cores from
  // the encoder.
  if (passiveOpenMP && std::getenv("OMP_WAIT_POLICY") == nullptr) environment.emplace_back("OMP_WAIT_POLICY", "passive");
  if (!temporaryFolder.empty()) environment.emplace_back("TMPDIR", temporaryFolder.string());
  // The worker leaves when this process is gone, also when it went before the worker could arm its death signal.
  environment.emplace_back(kWorkerParentEnvironment, std::to_string(::getpid()));
  return environment;
}

}  // namespace

std::optional<fs::path> locateOwnExecutable() {
  fs::path executable = currentExecutablePath();
  if (!executable.empty()) return executable;
  std::ifstream commandLine("/proc/self/cmdline", std::ios::binary);
  std::string first;
  if (!std::getline(commandLine, first, '\0') || first.empty()) return std::nullopt;
  fs::path path(first);
  if (path.is_absolute()) return path;
  std::error_code error;
  const fs::path folder = fs::current_path(error);
  if (error) return std::nullopt;
  return (folder / path).lexically_normal();
}

VideoStyler::Result decodeWorkerResponse(const std::string& bytes) {
  VideoRenderWorkerResponse response;
  try {
    response = decodeWorkerResponseDocument(bytes);
  } catch (const json::DecodingError& error) {
    throw workerError("video_worker_invalid_response",
                      std::string("The isolated video render process returned an unreadable response. ") +
                          error.what(),
                      "Rebuild Tarnwick MCP and retry from a fresh coding-agent session.");
  }
  if (response.result) return std::move(*response.result);
  if (response.error)
    throw TarnwickMCPError(response.error->code, response.error->message, response.error->suggestions,
                           response.error->retryable);
  throw workerError("video_worker_empty_response",
                    "The isolated video render process returned neither a result nor an error.",
                    "Rebuild Tarnwick MCP and retry.");
}

VideoStyler::Result runIsolatedVideoRender(const VideoRenderWorkerRequest& request) {
  return runIsolatedVideoRender(request, currentStopToken());
}

VideoStyler::Result runIsolatedVideoRender(const VideoRenderWorkerRequest& request, std::stop_token stop) {
  if (stop.stop_requested()) throw CancellationError();
  const auto executable = locateOwnExecutable();
  if (!executable)
    throw workerError("video_worker_unavailable",
                      "Tarnwick could not locate its executable for an isolated video render.",
                      "Rebuild Tarnwick MCP and start a fresh coding-agent session.");
  // The running image, so a rebuild on disk never pairs this server with a worker of another build.
  return runIsolatedVideoRender(request, VideoWorkerLaunch{"/proc/self/exe", executable->string()}, stop);
}

VideoStyler::Result runIsolatedVideoRender(const VideoRenderWorkerRequest& request, const VideoWorkerLaunch& launch,
                                           std::stop_token stop) {
  if (stop.stop_requested()) throw CancellationError();
  const std::string requestBytes = encodeWorkerRequest(request);
  // First, so it is forgotten only once everything below has been cleaned up.
  StagedRender staged;
  std::optional<RenderTemporaryFolder> temporaryFolder;
  std::optional<subprocess::ChildProcess> child;
  staged.start([&] {
    temporaryFolder.emplace();
    subprocess::SpawnOptions options;
    options.executable = launch.executable.string();
    options.argv0 = launch.argv0;
    options.arguments = {kWorkerFlag};
    options.environment = workerEnvironment(temporaryFolder->path(), launch.passiveOpenMP);
    options.input = requestBytes;
    options.standardOutput = subprocess::Output::capture;
    options.standardError = subprocess::Output::capture;  // read by the relay, copied on to ours
    options.parentDeathSignal = SIGTERM;
    try {
      child.emplace(options);
    } catch (const std::exception& error) {
      throw workerError("video_worker_launch_failed",
                        std::string("Could not launch the isolated video render process. ") + error.what(),
                        "Rebuild Tarnwick MCP and start a fresh coding-agent session.");
    }
    return StagedRender::Started{
        child->pid(), {workerStagingURL(request), workerCommittedMarkerURL(request), temporaryFolder->path()}};
  });
  // Declared after the child: the child is reaped before the staging files and the temporary folder go.
  const StagingCleanup cleanup(request);
  const fs::path marker = workerCommittedMarkerURL(request);

  using Steady = subprocess::Clock;
  WorkerProgressRelay relay(STDERR_FILENO);
  // The stall timer: every progress line of the worker starts it over.
  BootClock::time_point deadline = BootClock::now() + launch.deadline;
  bool cancelled = false;
  bool timedOut = false;
  constexpr Steady::time_point never = Steady::time_point::max();
  Steady::time_point terminateAt = never;  // a cancelled, unpublished child, 0.05 s after the cancellation
  Steady::time_point killAt = never;       // 2 s after SIGTERM
  auto sendTerminate = [&] {
    if (child->sendSignal(SIGTERM)) killAt = Steady::now() + kKillGrace;
  };

  for (;;) {
    const auto now = Steady::now();
    const auto untilDeadline = std::chrono::duration_cast<Steady::duration>(deadline - BootClock::now());
    Steady::time_point wakeAt = now + std::clamp<Steady::duration>(untilDeadline, Steady::duration::zero(), kWaitSlice);
    if (timedOut) wakeAt = now + kWaitSlice;
    wakeAt = std::min({wakeAt, terminateAt, killAt});

    const auto outcome = child->wait(wakeAt, cancelled ? std::stop_token{} : stop);
    if (relay.consume(child->standardError()) && !timedOut) deadline = BootClock::now() + launch.deadline;
    if (outcome == subprocess::WaitResult::exited) break;
    if (outcome == subprocess::WaitResult::cancelled) {
      cancelled = true;
      if (terminationSignal() != 0) {
        // The server is going away: the worker stops now, keeping a video it already published.
        if (child->sendSignal(SIGTERM)) killAt = Steady::now() + kUrgentKillGrace;
        continue;
      }
      // A published render keeps its finished MP4; its child is left to answer and exit on its own.
      if (!markerExists(marker)) terminateAt = Steady::now() + kCancellationRecheck;
      continue;
    }
    const auto later = Steady::now();
    if (later >= terminateAt) {
      terminateAt = never;
      if (!markerExists(marker) && killAt == never) sendTerminate();
    }
    if (later >= killAt) {
      killAt = never;
      child->sendSignal(SIGKILL);
    }
    if (!timedOut && BootClock::now() >= deadline) {
      timedOut = true;
      terminateAt = never;
      if (killAt == never) sendTerminate();
    }
  }

  relay.finish(child->standardError());
  if (cancelled) throw CancellationError();
  if (timedOut)
    throw workerError("video_worker_timeout",
                      "The isolated video render process exceeded its 105-second deadline and was terminated.",
                      "Retry the render; the next attempt starts with a fresh encoder process.");
  const subprocess::ExitStatus status = *child->exitStatus();
  if (!status.succeeded())
    throw workerError("video_worker_exited",
                      "The isolated video render process exited with status " + std::to_string(status.code) + ".",
                      "Retry the render; the next attempt starts a new encoder process.");
  return decodeWorkerResponse(child->standardOutput());
}

}  // namespace tarnwick
