#pragma once
// The only way the server renders a styled video: a child of its own executable in worker mode, given one
// request and watched by a 105-second stall timer. The child's standard error is read here: each line is copied
// unchanged to the server's standard error, and each of its render progress lines starts the timer over and
// reports to the call's progress sink (worker_progress_relay.h), so a long render runs as long as it moves and a
// stopped child ends in "video_worker_timeout". A hung, crashing or killed child costs only that child; the
// staging leftovers beside the destination and the child's private temporary folder are removed on every path
// (by the exit path when the server ends first: staged_renders.h), and the call returns only after the child has
// been reaped.
#include "TarnwickCore/video/video_edit_model.h"
#include "tarnwick_mcp/video_tools/render_worker_protocol.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace tarnwick {

inline constexpr std::chrono::seconds kVideoWorkerDeadline{105};

// The running executable (/proc/self/exe), else the process's first argument made absolute; none when neither.
std::optional<std::filesystem::path> locateOwnExecutable();

// The child's answer: its result, or its own failure (a TarnwickMCPError with the four fields unchanged).
// Throws "video_worker_invalid_response" or "video_worker_empty_response".
VideoStyler::Result decodeWorkerResponse(const std::string& bytes);

// Runs the render in a worker child. Throws the worker errors (all retryable), the child's own failure, or
// CancellationError when `stop` was requested (a child whose render has published is then left to finish).
VideoStyler::Result runIsolatedVideoRender(const VideoRenderWorkerRequest& request);
VideoStyler::Result runIsolatedVideoRender(const VideoRenderWorkerRequest& request, std::stop_token stop);

// How a worker is started; tests and the benchmark point it at a stand-in and shorten the deadline.
struct VideoWorkerLaunch {
  std::filesystem::path executable;  // the file that is run
  std::string argv0;                 // what the child sees as its name
  std::chrono::nanoseconds deadline = kVideoWorkerDeadline;  // the longest time without a progress line
  bool passiveOpenMP = true;  // false: the inherited OpenMP wait policy (the benchmark's comparison)
};
VideoStyler::Result runIsolatedVideoRender(const VideoRenderWorkerRequest& request, const VideoWorkerLaunch& launch,
                                           std::stop_token stop);

}  // namespace tarnwick
