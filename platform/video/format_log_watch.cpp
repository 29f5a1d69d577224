#include "platform/video/format_log_watch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tarnwick::video {

namespace {

// A demuxer that meets garbage may log a line per byte it skips; a few lines place the gap well enough. A decoder's
// lines are taken after every packet, so its cap only guards against a flood between two takes.
constexpr std::size_t kKeptLinesPerContext = 16;
constexpr std::size_t kKeptLinesPerDecoder = 256;

static_assert(sizeof(void*) >= sizeof(std::uint64_t), "a decoder's opaque carries its id and a packet number");

// A decoder with threads of its own (dav1d) logs from them through the context the reading thread stamps, so the
// stamp is written and read atomically. It stays a value, not a pointer to one shared stamp: frame threads copy it
// with the packet they are handed, and each must log under its own packet.
void* stampOf(AVCodecContext& decoder) { return std::atomic_ref(decoder.opaque).load(std::memory_order_acquire); }

// FFmpeg logs from its own threads too, so the watches sit behind a lock; the count keeps the common case (no
// watch, or a line that is no error) off it.
struct WatchRegistry {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::shared_ptr<FormatLogWatch>> formats;
  std::unordered_map<std::uint32_t, std::shared_ptr<DecoderLogWatch>> decoders;
  std::atomic<std::size_t> count{0};
  std::atomic<std::uint32_t> lastId{0};

  std::uint32_t newId() {
    std::uint32_t id = 0;
    while (id == 0) id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
  }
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

// Error concealment reports at information level what it had to make up; everything else that matters is an error.
bool countsForDecoder(int level, const char* format) {
  return level <= AV_LOG_ERROR || (format && std::string_view(format).starts_with("concealing "));
}

// The input context whose packet this thread is reading, for lines logged without a context.
thread_local const AVFormatContext* tReading = nullptr;

void keepLine(WatchRegistry& watches, void* context, int level, const char* format, va_list arguments) {
  const AVClass* kind = context ? *static_cast<const AVClass* const*>(context) : nullptr;
  if (!context) {
    if (!tReading) return;
    context = const_cast<AVFormatContext*>(tReading);
    kind = avformat_get_class();
  }
  if (kind == avformat_get_class()) {
    if (level > AV_LOG_ERROR) return;
    const auto* input = static_cast<const AVFormatContext*>(context);
    const auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(input->opaque));
    std::lock_guard lock(watches.mutex);
    const auto found = watches.formats.find(id);
    if (found == watches.formats.end() || found->second->lines.size() >= kKeptLinesPerContext) return;
    // Only the thread that demuxes logs for a format context, so its I/O position is this thread's to read.
    found->second->lines.push_back({trimmedLine(format, arguments), input->pb ? avio_tell(input->pb) : -1});
  } else if (kind == avcodec_get_class()) {
    if (!countsForDecoder(level, format)) return;
    const auto ticket = reinterpret_cast<std::uintptr_t>(stampOf(*static_cast<AVCodecContext*>(context)));
    const auto id = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticket) >> 32);
    std::lock_guard lock(watches.mutex);
    const auto found = watches.decoders.find(id);
    if (found == watches.decoders.end() || found->second->lines.size() >= kKeptLinesPerDecoder) return;
    found->second->lines.push_back({trimmedLine(format, arguments), static_cast<std::uint32_t>(ticket)});
    found->second->waiting.fetch_add(1, std::memory_order_release);
  }
}

void routeLog(void* context, int level, const char* format, va_list arguments) {
  WatchRegistry& watches = registry();
  if ((context || tReading) && watches.count.load(std::memory_order_acquire) > 0) {
    va_list copy;
    va_copy(copy, arguments);
    keepLine(watches, context, level, format, copy);
    va_end(copy);
  }
  av_log_default_callback(context, level, format, arguments);
}

void installLogRoute() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&routeLog); });
}

template <class Lines, class Into>
void moveLines(Lines& lines, Into& into) {
  std::lock_guard lock(registry().mutex);
  while (!lines.empty()) {
    into.push_back(std::move(lines.front()));
    lines.pop_front();
  }
}

}  // namespace

void FormatLogWatch::takeLines(std::deque<Line>& into) { moveLines(lines, into); }

void FormatLogWatch::clearLines() {
  std::lock_guard lock(registry().mutex);
  lines.clear();
}

void DecoderLogWatch::takeLines(std::deque<Line>& into) {
  if (waiting.load(std::memory_order_acquire) == 0) return;
  std::lock_guard lock(registry().mutex);
  while (!lines.empty()) {
    into.push_back(std::move(lines.front()));
    lines.pop_front();
  }
  waiting.store(0, std::memory_order_relaxed);
}

FormatLogWatchHandle::FormatLogWatchHandle(AVFormatContext* context) : watch_(std::make_shared<FormatLogWatch>()) {
  installLogRoute();
  WatchRegistry& watches = registry();
  id_ = watches.newId();
  context->opaque = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id_));
  std::lock_guard lock(watches.mutex);
  watches.formats.emplace(id_, watch_);
  watches.count.fetch_add(1, std::memory_order_release);
}

FormatLogWatchHandle::FormatLogWatchHandle(FormatLogWatchHandle&& other) noexcept
    : watch_(std::move(other.watch_)), id_(std::exchange(other.id_, 0)) {}

FormatLogWatchHandle& FormatLogWatchHandle::operator=(FormatLogWatchHandle&& other) noexcept {
  if (this != &other) {
    reset();
    watch_ = std::move(other.watch_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void FormatLogWatchHandle::reset() {
  if (id_ == 0) return;
  WatchRegistry& watches = registry();
  std::lock_guard lock(watches.mutex);
  watches.count.fetch_sub(watches.formats.erase(std::exchange(id_, 0)), std::memory_order_release);
}

DecoderLogWatchHandle::DecoderLogWatchHandle(AVCodecContext& decoder) : watch_(std::make_shared<DecoderLogWatch>()) {
  installLogRoute();
  WatchRegistry& watches = registry();
  id_ = watches.newId();
  stamp(decoder, 0);
  std::lock_guard lock(watches.mutex);
  watches.decoders.emplace(id_, watch_);
  watches.count.fetch_add(1, std::memory_order_release);
}

DecoderLogWatchHandle::DecoderLogWatchHandle(DecoderLogWatchHandle&& other) noexcept
    : watch_(std::move(other.watch_)), id_(std::exchange(other.id_, 0)) {}

DecoderLogWatchHandle& DecoderLogWatchHandle::operator=(DecoderLogWatchHandle&& other) noexcept {
  if (this != &other) {
    reset();
    watch_ = std::move(other.watch_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void DecoderLogWatchHandle::stamp(AVCodecContext& decoder, std::uint32_t packet) const {
  const std::uint64_t ticket = (static_cast<std::uint64_t>(id_) << 32) | packet;
  std::atomic_ref(decoder.opaque).store(reinterpret_cast<void*>(static_cast<std::uintptr_t>(ticket)),
                                       std::memory_order_release);
}

void DecoderLogWatchHandle::reset() {
  if (id_ == 0) return;
  WatchRegistry& watches = registry();
  std::lock_guard lock(watches.mutex);
  watches.count.fetch_sub(watches.decoders.erase(std::exchange(id_, 0)), std::memory_order_release);
}

int readFrameWatched(AVFormatContext* format, AVPacket* packet) {
  const AVFormatContext* outer = std::exchange(tReading, format);
  const int result = av_read_frame(format, packet);
  tReading = outer;
  return result;
}

std::size_t watchedFormatCount() {
  std::lock_guard lock(registry().mutex);
  return registry().formats.size();
}

std::size_t watchedDecoderCount() {
  std::lock_guard lock(registry().mutex);
  return registry().decoders.size();
}

}  // namespace tarnwick::video
