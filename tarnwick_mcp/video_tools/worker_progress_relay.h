#pragma once
// The render worker's standard error as its client reads it. Every line is copied unchanged to the server's own
// standard error (where the worker's diagnostics have always appeared). The render's lifecycle lines are the
// worker's progress: each one tells the client that the render is still moving (its stall timer starts over), and
// the frames they count go to the call's progress sink (platform/util/progress.h), when the call has one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// One render lifecycle line of the worker.
struct WorkerProgressLine {
  std::string phase;
  std::optional<std::int64_t> framesCompleted;  // "encoding_progress" only
  std::optional<std::int64_t> framesTotal;
};

// The lifecycle line's phase and frames; nothing for any other line (a library's message, a torn line).
std::optional<WorkerProgressLine> parseWorkerProgressLine(std::string_view line);

class WorkerProgressRelay {
 public:
  // `copyFd`: where the lines are copied (the server's standard error).
  explicit WorkerProgressRelay(int copyFd);

  // Takes the complete lines at the front of `pending`, erasing them, copies each and reports the progress among
  // them. True when at least one of them was a progress line.
  bool consume(std::string& pending);
  // The worker has ended: also copies what is left after the last line feed, as it is.
  bool finish(std::string& pending);

 private:
  bool relay(std::string_view line);

  int copyFd_;
  std::int64_t lastFrames_ = 0;  // frames last reported to the sink
};

}  // namespace tarnwick
