#include "platform/video/stream_damage.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string_view>
#include <vector>

namespace tarnwick::video {

// One format context's first unread error line.
struct StreamDamageTracker::Watch {
  const void* context = nullptr;
  std::optional<std::string> report;
};

namespace {

// FFmpeg logs from its own threads too, so the watches sit behind a lock; the count keeps the common case (no
// watch, or a line that is no error) off it.
struct WatchRegistry {
  std::mutex mutex;
  std::vector<std::shared_ptr<StreamDamageTracker::Watch>> watches;
  std::atomic<int> count{0};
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
    va_list copy;
    va_copy(copy, arguments);
    {
      std::lock_guard lock(watches.mutex);
      for (const auto& watch : watches.watches) {
        if (watch->context == context && !watch->report) watch->report = trimmedLine(format, copy);
      }
    }
    va_end(copy);
  }
  av_log_default_callback(context, level, format, arguments);
}

void installLogRoute() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&routeLog); });
}

double secondsOf(std::int64_t stamp, AVRational timeBase) { return static_cast<double>(stamp) * av_q2d(timeBase); }

}  // namespace

StreamDamageTracker::StreamDamageTracker(const AVFormatContext& format, const AVStream& stream, std::string path)
    : watch_(std::make_shared<Watch>()), path_(std::move(path)), timeBase_(stream.time_base) {
  installLogRoute();
  watch_->context = &format;
  bool hasAudio = false;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) hasAudio = true;
  }
  headerDeclaresVideoEnd_ = !hasAudio && std::string_view(format.iformat->name).find("mov") == std::string_view::npos;
  if (stream.start_time != AV_NOPTS_VALUE) dataEnd_ = std::max(0.0, secondsOf(stream.start_time, timeBase_));
  WatchRegistry& watches = registry();
  std::lock_guard lock(watches.mutex);
  watches.watches.push_back(watch_);
  watches.count.fetch_add(1, std::memory_order_release);
}

StreamDamageTracker::~StreamDamageTracker() {
  WatchRegistry& watches = registry();
  std::lock_guard lock(watches.mutex);
  std::erase(watches.watches, watch_);
  watches.count.fetch_sub(1, std::memory_order_release);
}

void StreamDamageTracker::notePacket(const AVPacket& packet) {
  std::optional<std::string> report;
  {
    std::lock_guard lock(registry().mutex);
    report.swap(watch_->report);
  }
  if (report && !lost_) lost_ = LostStretch{dataEnd_, std::nullopt, damagedDataText(path_, dataEnd_, *report)};
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (stamp == AV_NOPTS_VALUE) return;
  const double shown = secondsOf(stamp, timeBase_);
  if (lost_ && !lost_->end && (packet.flags & AV_PKT_FLAG_KEY) && shown >= lost_->start) lost_->end = shown;
  const double length = packet.duration > 0 ? secondsOf(packet.duration, timeBase_) : 0;
  longestPacket_ = std::max(longestPacket_, length);
  dataEnd_ = std::max(dataEnd_, shown + length);
}

void StreamDamageTracker::restart(double seconds) {
  {
    std::lock_guard lock(registry().mutex);
    watch_->report.reset();
  }
  lost_.reset();
  dataEnd_ = seconds;
}

void StreamDamageTracker::noteEnd(const AVFormatContext& format, AVStream& stream) {
  std::optional<std::string> report;
  {
    std::lock_guard lock(registry().mutex);
    report.swap(watch_->report);
  }
  double declared = 0;
  if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    declared = static_cast<double>(format.duration) / AV_TIME_BASE;
  } else if (stream.duration != AV_NOPTS_VALUE) {
    declared = secondsOf(stream.duration, stream.time_base);
  }
  // An index that lists samples past the end of the file tells exactly where its data stops.
  if (const std::optional<double> indexed = indexedDataEnd(const_cast<AVFormatContext&>(format), stream)) {
    lost_ = LostStretch{*indexed, std::nullopt, cutShortText(path_, *indexed, declared)};
    return;
  }
  // Without one, the last packet's end against the declared duration; a frame or two of slack for muxers that
  // round. A simulator recording's long gaps sit between its frames, so they never reach this far.
  const double slack = std::max(0.05, 1.5 * longestPacket_);
  if (headerDeclaresVideoEnd_ && declared > dataEnd_ + slack) {
    lost_ = LostStretch{dataEnd_, std::nullopt, cutShortText(path_, dataEnd_, declared, "its header")};
    return;
  }
  if (report && !lost_) lost_ = LostStretch{dataEnd_, std::nullopt, damagedDataText(path_, dataEnd_, *report)};
}

}  // namespace tarnwick::video
