#pragma once
// The render worker's standard error as its client reads it. Every line but the worker's heartbeats is copied
// unchanged to the server's own standard error (where the worker's diagnostics have always appeared). The render's
// lifecycle lines and the heartbeats between them are the worker's progress: each one tells the client that the
// render is still moving (its stall timer starts over), and the frames they count go to the call's progress sink
// (platform/util/progress.h), when the call has one. A heartbeat is the worker's word to its client alone, so the
// server's log holds the lifecycle and nothing else of the render.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// One progress line of the worker: a lifecycle line, or a heartbeat (no phase).
struct WorkerProgressLine {
  enum class Kind { lifecycle, heartbeat };
  Kind kind = Kind::lifecycle;
  std::string phase;
  std::optional<std::int64_t> framesCompleted;  // "encoding_progress" and heartbeats only
  std::optional<std::int64_t> framesTotal;
};

// The lifecycle line's phase and frames, or the heartbeat's frames; nothing for any other line (a library's
// message, a torn line).
std::optional<WorkerProgressLine> parseWorkerProgressLine(std::string_view line);

// The heartbeat line the worker writes (without its line feed) for a render that moves (render_heartbeat.h).
std::string workerHeartbeatLine(std::int64_t framesCompleted, std::int64_t framesTotal);

class WorkerProgressRelay {
 public:
  // `copyFd`: where the lines are copied (the server's standard error).
  explicit WorkerProgressRelay(int copyFd);

  // Takes the complete lines at the front of `pending`, erasing them, copies each but the heartbeats and reports
  // the progress among them. True when at least one of them was a progress line.
  bool consume(std::string& pending);
  // The worker has ended: also copies what is left after the last line feed, as it is.
  bool finish(std::string& pending);

 private:
  // Copies one line, with its line feed when it has one, in one write unless it is a heartbeat; true for a progress
  // line.
  bool relay(std::string_view text);

  int copyFd_;
  std::int64_t lastFrames_ = 0;  // frames last reported to the sink
};

}  // namespace tarnwick
