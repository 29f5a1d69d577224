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

}  // namespace tarnwick
