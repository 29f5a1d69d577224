#pragma once
// Lifecycle events of one styled video render: each event is told to the optional observer and written to
// standard error as one line of compact JSON with sorted keys (slashes escaped), in a single write so that
// lines of concurrent renders never interleave. The lines are diagnostics only.
#include "platform/json/json.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tarnwick {

// Told each phase name as the render reaches it; callable from any thread.
using VideoRenderLifecycleObserver = std::function<void(const std::string& phase)>;

struct VideoRenderLifecycle {
  std::string renderID;        // fresh upper-case UUID, one per render
  std::string sourcePath;
  std::string outputPath;      // the destination, never the staging file
  std::uint64_t startedAt = 0;  // monotonic uptime in nanoseconds when the record was made
  VideoRenderLifecycleObserver observer;
};

VideoRenderLifecycle makeRenderLifecycle(const std::string& sourcePath, const std::string& outputPath,
                                         VideoRenderLifecycleObserver observer);

// The observer first (synchronously), then the line. `extra` is an object of string, integer or number members
// that are added to (and may replace) the six base keys. Never throws: a line that cannot be encoded is skipped.
void renderLifecycleEvent(const std::string& phase, const json::Json& extra, const VideoRenderLifecycle& lifecycle);

// The line of one event without its line feed; empty when it cannot be encoded. `nowUptime` in nanoseconds.
std::string renderLifecycleLine(const std::string& phase, const json::Json& extra,
                                const VideoRenderLifecycle& lifecycle, std::uint64_t nowUptime);

// The monotonic uptime in nanoseconds that lifecycle records measure with.
std::uint64_t lifecycleUptimeNanoseconds();

// Whether "encoding_progress" is reported after `framesDone` of `framesTotal` frames: the first, the last, and
// every multiple of a quarter of the total (every frame below four). No other "encoding_progress" is ever written.
bool isEncodingProgressReported(std::int64_t framesDone, std::int64_t framesTotal);

}  // namespace tarnwick
