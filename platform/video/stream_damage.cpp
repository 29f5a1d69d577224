#include "platform/video/stream_damage.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/util/number_format.h"

namespace tarnwick::video {

namespace {

// A demuxer that meets garbage may log a line per byte it skips; a few lines place the gap well enough.
constexpr std::size_t kKeptLinesPerContext = 16;

// FFmpeg logs from its own threads too, so the watches sit behind a lock; the count keeps the common case (no
// watch, or a line that is no error) off it.
struct WatchRegistry {
  std::mutex mutex;
  std::vector<std::shared_ptr<FormatLogWatch>> watches;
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

double secondsOf(std::int64_t stamp, AVRational timeBase) { return static_cast<double>(stamp) * av_q2d(timeBase); }

bool isMatroska(const AVFormatContext& format) {
  return format.iformat && std::string_view(format.iformat->name).find("matroska") != std::string_view::npos;
}

// The demuxer's own words for a file that stops inside an element.
bool saysFileEndedEarly(const std::string& line) { return line.find("ended prematurely") != std::string::npos; }

std::string demuxerDamageDetail(const std::string& line) {
  return "the container's data is broken there and had to be skipped (" + line + ")";
}

std::string openingBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(4096, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return bytes;
}

// One EBML variable-length number at `at`: its value (without the length marker when `isSize`) and length.
struct EbmlNumber {
  std::uint64_t value = 0;
  int length = 0;
  bool allOnes = false;  // a size of this form means "unknown"
};

std::optional<EbmlNumber> readEbmlNumber(const std::string& bytes, std::size_t at, bool isSize) {
  if (at >= bytes.size()) return std::nullopt;
  const auto first = static_cast<unsigned char>(bytes[at]);
  int length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
  if (length > 8 || at + static_cast<std::size_t>(length) > bytes.size()) return std::nullopt;
  EbmlNumber number;
  number.length = length;
  const unsigned marker = 0x80u >> (length - 1);
  std::uint64_t value = isSize ? (first & (marker - 1)) : first;
  std::uint64_t ones = marker - 1;
  for (int i = 1; i < length; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    ones = (ones << 8) | 0xFF;
  }
  number.value = value;
  number.allOnes = isSize && value == ones;
  return number;
}

}  // namespace

std::shared_ptr<FormatLogWatch> watchFormatLog(const AVFormatContext* format) {
  installLogRoute();
  WatchRegistry& watches = registry();
  std::lock_guard lock(watches.mutex);
  for (const auto& watch : watches.watches) {
    if (watch->context == format) return watch;
  }
  auto watch = std::make_shared<FormatLogWatch>();
  watch->context = format;
  watches.watches.push_back(watch);
  watches.count.fetch_add(1, std::memory_order_release);
  return watch;
}

void stopWatchingLog(const AVFormatContext* format) {
  WatchRegistry& watches = registry();
  std::lock_guard lock(watches.mutex);
  const auto removed = std::erase_if(watches.watches, [format](const auto& watch) { return watch->context == format; });
  watches.count.fetch_sub(static_cast<int>(removed), std::memory_order_release);
}

std::optional<std::int64_t> matroskaSegmentEnd(const std::string& bytes) {
  constexpr std::uint64_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067;
  std::size_t at = 0;
  const auto headerId = readEbmlNumber(bytes, at, false);
  if (!headerId || headerId->value != kEbmlHeader) return std::nullopt;
  at += static_cast<std::size_t>(headerId->length);
  const auto headerSize = readEbmlNumber(bytes, at, true);
  if (!headerSize || headerSize->allOnes) return std::nullopt;
  at += static_cast<std::size_t>(headerSize->length) + headerSize->value;
  const auto segmentId = readEbmlNumber(bytes, at, false);
  if (!segmentId || segmentId->value != kSegment) return std::nullopt;
  at += static_cast<std::size_t>(segmentId->length);
  const auto segmentSize = readEbmlNumber(bytes, at, true);
  if (!segmentSize || segmentSize->allOnes) return std::nullopt;
  return static_cast<std::int64_t>(at + static_cast<std::size_t>(segmentSize->length) + segmentSize->value);
}

StreamDamageTracker::StreamDamageTracker(const AVFormatContext& format, const AVStream& stream, std::string path)
    : watch_(watchFormatLog(&format)), path_(std::move(path)), timeBase_(stream.time_base) {
  if (isMatroska(format)) segmentEnd_ = matroskaSegmentEnd(openingBytes(path_));
}

void StreamDamageTracker::takeLogLines() {
  std::lock_guard lock(registry().mutex);
  while (!watch_->lines.empty()) {
    pending_.push_back(std::move(watch_->lines.front()));
    watch_->lines.pop_front();
  }
}

void StreamDamageTracker::notePacket(const AVPacket& packet) {
  takeLogLines();

  // A line logged before the demuxer reached this packet's bytes tells of data lost before it. The demuxer's word
  // that the file ended early is for the end.
  while (!pending_.empty() && (packet.pos < 0 || pending_.front().position < 0 || pending_.front().position <= packet.pos)) {
    if (saysFileEndedEarly(pending_.front().text)) {
      endedEarly_ = true;
    } else if (!lost_) {
      lost_ = LostStretch{LostStretch::Kind::damagedData, dataEnd_, std::nullopt,
                          damagedDataText(path_, dataEnd_, demuxerDamageDetail(pending_.front().text))};
      gapBeforeNextPacket_ = true;
    }
    pending_.pop_front();
  }
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (stamp == AV_NOPTS_VALUE) return;
  const double shown = secondsOf(stamp, timeBase_);
  if (packet.flags & AV_PKT_FLAG_KEY) {
    if (lost_ && !lost_->end && gapBeforeNextPacket_ && shown >= lost_->start) {
      // The demuxer resumed on a keyframe where the data before the gap ended: the gap hid no shown time.
      if (shown == lost_->start) {
        lost_.reset();
      } else {
        lost_->end = shown;
      }
    } else if (lost_ && !lost_->end && shown > lost_->start) {
      lost_->end = shown;
    }
    recentKeyframes_.push_back(shown);
    if (recentKeyframes_.size() > kRecentKeyframes) recentKeyframes_.pop_front();
  }
  gapBeforeNextPacket_ = false;
  const double length = packet.duration > 0 ? secondsOf(packet.duration, timeBase_) : 0;
  dataEnd_ = std::max(dataEnd_, shown + length);
}

void StreamDamageTracker::noteDecodeLoss(double seconds, const std::string& detail) {
  if (lost_) return;
  lost_ = LostStretch{LostStretch::Kind::damagedData, seconds, std::nullopt, damagedDataText(path_, seconds, detail)};
  // The decoder reports a frame some packets after it was read, so the keyframe that ends the loss may be read
  // already.
  for (const double key : recentKeyframes_) {
    if (key > seconds && (!lost_->end || key < *lost_->end)) lost_->end = key;
  }
}

void StreamDamageTracker::restart(double seconds, bool atStreamStart) {
  if (atStreamStart) {
    // Whatever the demuxer reported so far (its probe included) still lies ahead of the first packet.
    takeLogLines();
    seconds = 0;
  } else {
    std::lock_guard lock(registry().mutex);
    watch_->lines.clear();
    pending_.clear();
  }
  recentKeyframes_.clear();
  lost_.reset();
  gapBeforeNextPacket_ = false;
  dataEnd_ = seconds;
}

void StreamDamageTracker::noteEnd(const AVFormatContext& format, AVStream& stream) {
  takeLogLines();
  std::optional<double> declared;
  if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    declared = static_cast<double>(format.duration) / AV_TIME_BASE;
  } else if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    declared = secondsOf(stream.duration, stream.time_base);
  }
  // An index that lists samples past the end of the file tells exactly where its data stops.
  if (const std::optional<double> indexed = indexedDataEnd(const_cast<AVFormatContext&>(format), stream)) {
    lost_ = LostStretch{LostStretch::Kind::cutShort, *indexed, std::nullopt,
                        cutShortText(path_, *indexed, declared, "its index")};
    return;
  }
  const std::int64_t fileSize = format.pb ? avio_size(format.pb) : -1;
  if (segmentEnd_ && fileSize > 0 && *segmentEnd_ > fileSize) {
    lost_ = LostStretch{LostStretch::Kind::cutShort, dataEnd_, std::nullopt,
                        cutShortText(path_, dataEnd_, declared, "its header")};
    return;
  }
  const bool endedEarly =
      endedEarly_ || std::ranges::any_of(pending_, [](const auto& line) { return saysFileEndedEarly(line.text); });
  if (endedEarly) {
    lost_ = LostStretch{LostStretch::Kind::cutShort, dataEnd_, std::nullopt, cutShortMidElementText(path_, dataEnd_)};
    return;
  }
  if (!pending_.empty() && !lost_) {
    lost_ = LostStretch{LostStretch::Kind::damagedData, dataEnd_, std::nullopt,
                        damagedDataText(path_, dataEnd_, demuxerDamageDetail(pending_.front().text))};
  }
  pending_.clear();
}

}  // namespace tarnwick::video
