#include "platform/video/format_log_watch.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick::video {

namespace {

// A demuxer that meets garbage may log a line per byte it skips; a few lines place the gap well enough.
constexpr std::size_t kKeptLinesPerContext = 16;

// FFmpeg logs from its own threads too, so the watches sit behind a lock; the count keeps the common case (no
// watch, or a line that is no error) off it.
struct WatchRegistry {
  std::mutex mutex;
  std::vector<std::shared_ptr<FormatLogWatch>> watches;
  std::atomic<std::size_t> count{0};
};

WatchRegistry& registry() {
  static WatchRegistry instance;
  return instance;
}

std::string trimmedLine(const char* format, va_list arguments) {
  char line[512] = {};
  int printPrefix = 0;
  av_log_format_line2(nullptr, AV_LOG_ERROR, format, arguments, line, sizeof line, &printPrefix);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

void routeLog(void* context, int level, const char* format, va_list arguments) {
  WatchRegistry& watches = registry();
  if (level <= AV_LOG_ERROR && context && watches.count.load(std::memory_order_acquire) > 0) {
    std::lock_guard lock(watches.mutex);
    for (const auto& watch : watches.watches) {
      if (watch->context != context || watch->lines.size() >= kKeptLinesPerContext) continue;
      // Only the thread that demuxes logs for a format context, so its I/O position is this thread's to read.
      const auto* input = static_cast<const AVFormatContext*>(context);
      va_list copy;
      va_copy(copy, arguments);
      watch->lines.push_back({trimmedLine(format, copy), input->pb ? avio_tell(input->pb) : -1});
      va_end(copy);
    }
  }
  av_log_default_callback(context, level, format, arguments);
}

void installLogRoute() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&routeLog); });
}

}  // namespace

void FormatLogWatch::takeLines(std::deque<Line>& into) {
  std::lock_guard lock(registry().mutex);
  while (!lines.empty()) {
    into.push_back(std::move(lines.front()));
    lines.pop_front();
  }
}

void FormatLogWatch::clearLines() {
  std::lock_guard lock(registry().mutex);
  lines.clear();
}

FormatLogWatchHandle::FormatLogWatchHandle(const AVFormatContext* context)
    : watch_(std::make_shared<FormatLogWatch>()), registered_(true) {
  installLogRoute();
  watch_->context = context;
  WatchRegistry& watches = registry();
  std::lock_guard lock(watches.mutex);
  watches.watches.push_back(watch_);
  watches.count.fetch_add(1, std::memory_order_release);
}

FormatLogWatchHandle::FormatLogWatchHandle(FormatLogWatchHandle&& other) noexcept
    : watch_(std::move(other.watch_)), registered_(std::exchange(other.registered_, false)) {}

FormatLogWatchHandle& FormatLogWatchHandle::operator=(FormatLogWatchHandle&& other) noexcept {
  if (this != &other) {
    reset();
    watch_ = std::move(other.watch_);
    registered_ = std::exchange(other.registered_, false);
  }
  return *this;
}

void FormatLogWatchHandle::reset() {
  if (!registered_) return;
  registered_ = false;
  WatchRegistry& watches = registry();
  std::lock_guard lock(watches.mutex);
  const auto removed = std::erase(watches.watches, watch_);
  watches.count.fetch_sub(removed, std::memory_order_release);
}

std::size_t watchedFormatCount() { return registry().count.load(std::memory_order_acquire); }

}  // namespace tarnwick::video
