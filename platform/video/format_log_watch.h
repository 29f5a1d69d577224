#pragma once
// The error lines FFmpeg logs for one input context. Some damage reaches a reader only as a log line (the Matroska
// demuxer skips garbage to the next element it can parse), so every input context is watched from before its
// probe. A watch belongs to the open that made it: the handle registers it and takes it away again when it goes,
// however the open ends. Watches are never looked up by the context's address, which FFmpeg frees on a failed
// open and malloc hands to the next context.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

extern "C" {
struct AVFormatContext;
}

namespace tarnwick::video {

// The log's side of one input context, shared with FFmpeg's log callback: the error lines not yet taken.
struct FormatLogWatch {
  struct Line {
    std::string text;
    std::int64_t position = -1;  // the demuxer's byte position when it logged; -1 when unknown
  };
  const AVFormatContext* context = nullptr;
  std::deque<Line> lines;

  // Moves the lines logged so far into `into`, under the registry's lock (FFmpeg logs from its own threads).
  void takeLines(std::deque<Line>& into);
  void clearLines();
};

class FormatLogWatchHandle {
 public:
  FormatLogWatchHandle() = default;
  // Starts keeping the error lines FFmpeg logs for `context` (before avformat_open_input, so the probe's count too).
  explicit FormatLogWatchHandle(const AVFormatContext* context);
  ~FormatLogWatchHandle() { reset(); }
  FormatLogWatchHandle(FormatLogWatchHandle&& other) noexcept;
  FormatLogWatchHandle& operator=(FormatLogWatchHandle&& other) noexcept;
  FormatLogWatchHandle(const FormatLogWatchHandle&) = delete;
  FormatLogWatchHandle& operator=(const FormatLogWatchHandle&) = delete;

  // Stops watching; the lines already kept stay readable through watch().
  void reset();
  // The watch, or null for a handle that never watched.
  const std::shared_ptr<FormatLogWatch>& watch() const { return watch_; }

 private:
  std::shared_ptr<FormatLogWatch> watch_;
  bool registered_ = false;
};

// How many contexts are watched right now: 0 once every opened input has been closed.
std::size_t watchedFormatCount();

}  // namespace tarnwick::video
