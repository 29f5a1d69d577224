#include "platform/video/stream_damage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/util/number_format.h"

namespace tarnwick::video {

namespace {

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

StreamDamageTracker::StreamDamageTracker(const InputFormatPtr& format, const AVStream& stream, std::string path)
    : watch_(format.get_deleter().logWatch.watch()), path_(std::move(path)), timeBase_(stream.time_base) {
  if (isMatroska(*format)) segmentEnd_ = matroskaSegmentEnd(openingBytes(path_));
  if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0) {
    frameStepTicks_ = std::llround(1.0 / (av_q2d(stream.avg_frame_rate) * av_q2d(timeBase_)));
  }
}

std::int64_t StreamDamageTracker::ticksOf(double seconds) const { return std::llround(seconds / av_q2d(timeBase_)); }

double StreamDamageTracker::secondsOf(std::int64_t ticks) const {
  return static_cast<double>(ticks) * av_q2d(timeBase_);
}

void StreamDamageTracker::takeLogLines() {
  if (watch_) watch_->takeLines(pending_);
}

const LostStretch* StreamDamageTracker::addLoss(LostStretch stretch) {
  // The end may be looked at more than once (a failed read, then the end of the file).
  const auto known = std::ranges::find_if(losses_, [&](const LostStretch& lost) {
    return lost.kind == stretch.kind && lost.start == stretch.start && lost.text == stretch.text;
  });
  if (known != losses_.end()) return &*known;
  losses_.push_back(std::move(stretch));
  return &losses_.back();
}

const LostStretch* StreamDamageTracker::lossTouching(double from, double to) const {
  const auto found = std::ranges::find_if(losses_, [&](const LostStretch& lost) { return lost.touches(from, to); });
  return found == losses_.end() ? nullptr : &*found;
}

void StreamDamageTracker::notePacket(const AVPacket& packet) {
  takeLogLines();

  // A line logged before the demuxer reached this packet's bytes tells of data lost before it; however many lines
  // the demuxer logs for one gap, it is one stretch. The demuxer's word that the file ended early is for the end.
  while (!pending_.empty() && (packet.pos < 0 || pending_.front().position < 0 || pending_.front().position <= packet.pos)) {
    if (saysFileEndedEarly(pending_.front().text)) {
      endedEarly_ = true;
    } else if (!gapBeforeNextPacket_) {
      const double start = secondsOf(dataEndTick_);
      addLoss(LostStretch{LostStretch::Kind::damagedData, start, std::nullopt,
                          damagedDataText(path_, start, demuxerDamageDetail(pending_.front().text)), dataEndTick_});
      gapBeforeNextPacket_ = true;
    }
    pending_.pop_front();
  }
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (stamp == AV_NOPTS_VALUE) return;
  const double shown = secondsOf(stamp);
  if (packet.flags & AV_PKT_FLAG_KEY) {
    // The demuxer resumed on a keyframe exactly where the data before the gap ended: the gap hid no shown time.
    // Muxers that count in milliseconds round each frame's duration, so the end of one frame and the start of the
    // next may differ by a tick; no frame fits in that.
    const std::int64_t slack = av_q2d(timeBase_) <= 0.001 ? 1 : 0;
    if (gapBeforeNextPacket_ && !losses_.empty() && losses_.back().startTick &&
        std::llabs(*losses_.back().startTick - stamp) <= slack) {
      losses_.pop_back();
    }
    for (LostStretch& lost : losses_) {
      if (!lost.end && shown > lost.start) lost.end = shown;
    }
    recentKeyframes_.push_back(stamp);
    if (recentKeyframes_.size() > kRecentKeyframes) recentKeyframes_.pop_front();
  }
  gapBeforeNextPacket_ = false;
  // A packet without a duration (Matroska written to a pipe) is taken to last one frame at the average rate.
  dataEndTick_ = std::max(dataEndTick_, stamp + (packet.duration > 0 ? packet.duration : frameStepTicks_));
}

void StreamDamageTracker::noteDecodeLoss(double seconds, const std::string& detail) {
  const bool known = std::ranges::any_of(
      losses_, [&](const LostStretch& lost) { return lost.start <= seconds && (!lost.end || seconds < *lost.end); });
  if (known) return;
  LostStretch lost{LostStretch::Kind::damagedData, seconds, std::nullopt, damagedDataText(path_, seconds, detail),
                   std::nullopt};
  // The decoder reports a frame some packets after it was read, so the keyframe that ends the loss may be read
  // already.
  for (const std::int64_t key : recentKeyframes_) {
    const double keySeconds = secondsOf(key);
    if (keySeconds > seconds && (!lost.end || keySeconds < *lost.end)) lost.end = keySeconds;
  }
  addLoss(std::move(lost));
}

void StreamDamageTracker::notePacketSent(std::int64_t stamp) {
  if (stamp == AV_NOPTS_VALUE) return;
  const auto at = std::ranges::lower_bound(inFlight_, stamp);
  if (at != inFlight_.end() && *at == stamp) return;
  inFlight_.insert(at, stamp);
  if (inFlight_.size() > kMostInFlight) inFlight_.erase(inFlight_.begin());
}

void StreamDamageTracker::noteDecoderError(const std::string& detail) {
  if (inFlight_.empty()) {
    // Nothing in flight to blame: the end of the data read so far.
    noteDecodeLoss(secondsOf(dataEndTick_), detail);
    return;
  }
  pendingErrors_.push_back(PendingError{detail, inFlight_, inFlight_.back()});
}

void StreamDamageTracker::noteFrameOut(std::int64_t stamp) {
  if (stamp == AV_NOPTS_VALUE) return;
  // Frames come out in presentation order: one sent earlier that is still missing never will.
  std::erase_if(inFlight_, [stamp](std::int64_t sent) { return sent <= stamp; });
  std::erase_if(pendingErrors_, [&](PendingError& error) {
    // Anything left in flight before this frame was skipped by the decoder.
    if (!error.inFlight.empty() && error.inFlight.front() < stamp) {
      noteDecodeLoss(secondsOf(error.inFlight.front()), error.detail);
      return true;
    }
    std::erase_if(error.inFlight, [stamp](std::int64_t sent) { return sent <= stamp; });
    if (!error.inFlight.empty()) return false;
    // Every frame came out: the error spoiled one of them, at worst the last.
    noteDecodeLoss(secondsOf(error.latest), error.detail);
    return true;
  });
}

void StreamDamageTracker::noteDecoderDrained() {
  for (const PendingError& error : pendingErrors_) {
    const std::int64_t missing = error.inFlight.empty() ? error.latest : error.inFlight.front();
    noteDecodeLoss(secondsOf(missing), error.detail);
  }
  pendingErrors_.clear();
  inFlight_.clear();
}

void StreamDamageTracker::noteDecoderFlushed() {
  pendingErrors_.clear();
  inFlight_.clear();
}

void StreamDamageTracker::restart(double seconds, bool atStreamStart) {
  if (atStreamStart) {
    // Whatever the demuxer reported so far (its probe included) still lies ahead of the first packet.
    takeLogLines();
    seconds = 0;
  } else {
    if (watch_) watch_->clearLines();
    pending_.clear();
  }
  recentKeyframes_.clear();
  losses_.clear();
  gapBeforeNextPacket_ = false;
  dataEndTick_ = ticksOf(seconds);
}

const LostStretch* StreamDamageTracker::noteEnd(const AVFormatContext& format, AVStream& stream) {
  takeLogLines();
  std::optional<double> declared;
  if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
    declared = static_cast<double>(format.duration) / AV_TIME_BASE;
  } else if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    declared = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  }
  const double dataEnd = secondsOf(dataEndTick_);
  const auto added = [this](LostStretch stretch) {
    pending_.clear();
    return addLoss(std::move(stretch));
  };
  // An index that lists samples past the end of the file tells exactly where its data stops.
  if (const std::optional<double> indexed = indexedDataEnd(const_cast<AVFormatContext&>(format), stream)) {
    return added(LostStretch{LostStretch::Kind::cutShort, *indexed, std::nullopt,
                             cutShortText(path_, *indexed, declared, "its index"), std::nullopt});
  }
  const std::int64_t fileSize = format.pb ? avio_size(format.pb) : -1;
  if (segmentEnd_ && fileSize > 0 && *segmentEnd_ > fileSize) {
    return added(LostStretch{LostStretch::Kind::cutShort, dataEnd, std::nullopt,
                             cutShortText(path_, dataEnd, declared, "its header"), std::nullopt});
  }
  const bool endedEarly =
      endedEarly_ || std::ranges::any_of(pending_, [](const auto& line) { return saysFileEndedEarly(line.text); });
  if (endedEarly) {
    return added(
        LostStretch{LostStretch::Kind::cutShort, dataEnd, std::nullopt, cutShortMidElementText(path_, dataEnd), std::nullopt});
  }
  // Data skipped after the last packet: the end of the stream is lost, unless a stretch already runs to the end.
  const bool openAtEnd = std::ranges::any_of(losses_, [](const LostStretch& lost) { return !lost.end; });
  if (!pending_.empty() && !openAtEnd) {
    const std::string detail = demuxerDamageDetail(pending_.front().text);
    return added(LostStretch{LostStretch::Kind::damagedData, dataEnd, std::nullopt,
                             damagedDataText(path_, dataEnd, detail), std::nullopt});
  }
  pending_.clear();
  return nullptr;
}

}  // namespace tarnwick::video
