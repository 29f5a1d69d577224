/*
 * Builds the record that identifies one render, then for each event tells the observer, formats a
 * JSON line and writes it to standard error. Elapsed time is the event's clock reading less the
 * one stored in the record, so both must come from the same clock.
 */
#include "TarnwickCore/video/render_lifecycle.h"

#include "platform/util/uuid.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tarnwick {

using json::Json;

std::uint64_t lifecycleUptimeNanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

VideoRenderLifecycle makeRenderLifecycle(const std::string& sourcePath, const std::string& outputPath,
                                         VideoRenderLifecycleObserver observer) {
  return {UUID::random().uuidString(), sourcePath, outputPath, lifecycleUptimeNanoseconds(), std::move(observer)};
}

std::string renderLifecycleLine(const std::string& phase, const Json& extra, const VideoRenderLifecycle& lifecycle,
                                std::uint64_t nowUptime) {
  try {
    // The subtraction is unsigned, so a reading earlier than the start is held at 0 instead of
    // wrapping to a huge value.
    const std::uint64_t elapsed = nowUptime >= lifecycle.startedAt ? nowUptime - lifecycle.startedAt : 0;
    Json line{{"event", "tarnwick.video_render"},
              {"render_id", lifecycle.renderID},
              {"phase", phase},
              {"elapsed_seconds", static_cast<double>(elapsed) / 1e9},
              {"source_path", lifecycle.sourcePath},
              {"output_path", lifecycle.outputPath}};
    if (extra.is_object()) {
      for (auto it = extra.begin(); it != extra.end(); ++it) line[it.key()] = it.value();
    }
    return json::compactText(line);
  } catch (...) {
    // The empty string tells renderLifecycleEvent to write nothing.
    return {};
  }
}

void renderLifecycleEvent(const std::string& phase, const Json& extra, const VideoRenderLifecycle& lifecycle) {
  if (lifecycle.observer) {
    try {
      lifecycle.observer(phase);
    } catch (...) {
      // An observer's failure is its own; the event still goes out.
    }
  }
  std::string line = renderLifecycleLine(phase, extra, lifecycle, lifecycleUptimeNanoseconds());
  if (line.empty()) return;
  line += '\n';
  // One write carries the whole line; a short write (rare, on a full pipe) continues with the rest.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again; any other error
      // drops the rest of the line.
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

bool isEncodingProgressReported(std::int64_t framesDone, std::int64_t framesTotal) {
  if (framesDone == 1 || framesDone == framesTotal) return true;
  // Integer division can leave the last frame off the multiples, hence the test above: 11 frames
  // give a quarter of 2, so 1, 2, 4, 6, 8, 10 and 11 are reported. The fallback of 1 also keeps
  // the remainder from dividing by zero.
  const std::int64_t quarter = framesTotal >= 4 ? framesTotal / 4 : 1;
  return framesDone % quarter == 0;
}

}  // namespace tarnwick
