#pragma once
// The isolated render worker child: reads one request from `inputFd` to its end, renders it, and writes exactly
// one response (or the fixed fallback text) to `outputFd`. Never throws; the process then exits with status 0.
#include <stop_token>
#include <string_view>

namespace tarnwick {

// The response written when the real one cannot be encoded or written (152 bytes, no newline).
inline constexpr std::string_view kWorkerFallbackResponse =
    R"({"result":null,"error":{"code":"video_worker_response_error","message":"Could not encode the video worker )"
    R"(response.","suggestions":[],"retryable":true}})";

// The pause between a published render and its response, from TARNWICK_VIDEO_WORKER_POST_PUBLISH_DELAY_MS: a
// whole base-10 integer with an optional sign, greater than 0; anything else is no pause (0).
long long postPublishDelayMilliseconds(const char* value);

// `stop` cancels the render and the post-publish pause (tests run the body in-process).
void runVideoRenderWorker(int inputFd, int outputFd, std::stop_token stop = {});

// The name of the private TMPDIR folder the client makes for each worker begins with this.
inline constexpr const char* kWorkerTemporaryFolderPrefix = "tarnwick-mcp-render-";

// The environment entry that names the server a worker belongs to (its pid in decimal).
inline constexpr const char* kWorkerParentEnvironment = "TARNWICK_VIDEO_WORKER_PARENT_PID";

// The worker process: runVideoRenderWorker, tied to its server. When SIGTERM, SIGINT or SIGHUP arrives (the
// server's death signal among them), or the server named by kWorkerParentEnvironment is already gone, nothing is
// published any more (a video already published stays), the staging file, the committed marker and the private
// temporary folder (TMPDIR, when it is one of ours) are removed, and the process exits with 128 + the signal.
void runVideoRenderWorkerProcess(int inputFd, int outputFd);

}  // namespace tarnwick
