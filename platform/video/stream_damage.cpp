#include "platform/video/stream_damage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/util/number_format.h"

namespace tarnwick::video {

namespace {

constexpr std::int64_t kTickMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kTickMin = std::numeric_limits<std::int64_t>::min();

bool isMatroska(const AVFormatContext& format) {
  return format.iformat && std::string_view(format.iformat->name).find("matroska") != std::string_view::npos;
}

// The demuxer's own words for a file that stops inside an element.
bool saysFileEndedEarly(const std::string& line) { return line.find("ended prematurely") != std::string::npos; }

bool speaksOfReferences(std::string_view line) {
  for (const std::string_view word : {"ref", "Ref", "REF", "mmco", "POC"}) {
    if (line.find(word) != std::string_view::npos) return true;
  }
  return false;
}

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

// The longest step between neighbouring times that occurs more than once (within a tenth): the frame step of a
// steady stretch. A hole occurs once; a sparse recording's pauses rarely repeat. Absent when none repeats.
std::optional<std::int64_t> steadyStep(const std::vector<std::int64_t>& sorted) {
  std::vector<std::int64_t> steps;
  for (std::size_t i = 1; i < sorted.size(); ++i) steps.push_back(saturatedSub(sorted[i], sorted[i - 1]));
  std::ranges::sort(steps);
  for (std::size_t i = steps.size(); i-- > 1;) {
    const std::int64_t tolerance = std::max<std::int64_t>(1, steps[i] / 10);
    if (steps[i] > 0 && saturatedSub(steps[i], steps[i - 1]) <= tolerance) return steps[i];
  }
  return std::nullopt;
}

}  // namespace

std::int64_t saturatedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kTickMax : kTickMin;
  return sum;
}

std::int64_t saturatedSub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kTickMax : kTickMin;
  return difference;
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

StreamDamageTracker::StreamDamageTracker(const InputFormatPtr& format, const AVStream& stream, std::string path)
    : format_(*format),
      stream_(*format->streams[stream.index]),
      watch_(format.get_deleter().logWatch.watch()),
      path_(std::move(path)),
      timeBase_(stream.time_base) {
  if (isMatroska(*format)) segmentEnd_ = matroskaSegmentEnd(openingBytes(path_));
  const std::int64_t fileSize = format->pb ? avio_size(format->pb) : -1;
  segmentCut_ = segmentEnd_ && fileSize > 0 && *segmentEnd_ > fileSize;
  if (segmentCut_) {
    scanForCutHole();
    if (cutHole_) {
      if (std::optional<LostStretch> cut = cutShortStretch()) addCutShort(std::move(*cut));
    }
  }
  if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0) {
    frameStepTicks_ = std::llround(1.0 / (av_q2d(stream.avg_frame_rate) * av_q2d(timeBase_)));
  }
  reorderDepth_ = std::clamp(stream.codecpar->video_delay, 0, 16);
}

std::int64_t StreamDamageTracker::ticksOf(double seconds) const { return std::llround(seconds / av_q2d(timeBase_)); }

double StreamDamageTracker::secondsOf(std::int64_t ticks) const {
  return static_cast<double>(ticks) * av_q2d(timeBase_);
}

void StreamDamageTracker::watchDecoder(AVCodecContext& decoder) { decoderWatch_ = DecoderLogWatchHandle(decoder); }

void StreamDamageTracker::takeLogLines() {
  if (watch_) watch_->takeLines(pending_);
}

void StreamDamageTracker::refreshView() {
  // Earliest first, so that the first stretch a consumer's range touches is where its lost data begins.
  std::ranges::stable_sort(losses_, {}, [](const Kept& kept) { return std::pair(kept.stretch.start, kept.origin); });
  view_.clear();
  for (const Kept& kept : losses_) view_.push_back(kept.stretch);
}

void StreamDamageTracker::addLoss(LostStretch::Kind kind, std::int64_t startTick, std::optional<std::int64_t> endTick,
                                  const std::string& detail, std::optional<std::uint32_t> spreadsFrom,
                                  std::uint32_t origin) {
  const double start = secondsOf(startTick);
  // A loss inside a stretch already kept is the same loss.
  const auto known = std::ranges::find_if(losses_, [&](const Kept& kept) {
    return kept.stretch.kind == kind && kept.stretch.start <= start &&
           (!kept.stretch.end || start < *kept.stretch.end);
  });
  if (known != losses_.end()) {
    if (known->stretch.start == start && origin < known->origin) {
      known->origin = origin;
      known->detail = detail;
      known->stretch.text = damagedDataText(path_, start, detail);
      refreshView();
    }
    return;
  }
  LostStretch stretch{kind, start, std::nullopt, damagedDataText(path_, start, detail)};
  if (endTick && *endTick > startTick) stretch.end = secondsOf(*endTick);
  Kept kept{std::move(stretch), detail, spreadsFrom};
  kept.origin = origin;
  losses_.push_back(std::move(kept));
  refreshView();
}

const LostStretch* StreamDamageTracker::addCutShort(LostStretch stretch) {
  // The end may be looked at more than once (a failed read, then the end of the file).
  const auto known = std::ranges::find_if(losses_, [&](const Kept& kept) {
    return kept.stretch.kind == stretch.kind && kept.stretch.start == stretch.start && kept.stretch.text == stretch.text;
  });
  const LostStretch wanted = known == losses_.end() ? stretch : known->stretch;
  if (known == losses_.end()) {
    Kept kept{std::move(stretch), {}, std::nullopt};
    kept.missingPackets = cutHole_.has_value();  // bytes missing from the middle stay missing after a seek
    losses_.push_back(std::move(kept));
  }
  refreshView();
  const auto found = std::ranges::find_if(
      view_, [&](const LostStretch& lost) { return lost.start == wanted.start && lost.text == wanted.text; });
  return &*found;
}

const LostStretch* StreamDamageTracker::lossTouching(double from, double to) const {
  const auto found = std::ranges::find_if(view_, [&](const LostStretch& lost) { return lost.touches(from, to); });
  return found == view_.end() ? nullptr : &*found;
}

const StreamDamageTracker::PacketNote* StreamDamageTracker::packetByTicket(std::uint32_t ticket,
                                                                          std::size_t* index) const {
  if (ticket == 0) return nullptr;
  for (std::size_t i = recent_.size(); i-- > 0;) {
    if (recent_[i].ticket != ticket) continue;
    if (index) *index = i;
    return &recent_[i];
  }
  return nullptr;
}

// The packet spoilt its own frame and may spoil every frame decoded after it up to the next keyframe, some of them
// shown before it (reordered frames): the loss starts at the earliest of those.
void StreamDamageTracker::lossAtPacket(std::size_t index, const std::string& detail) {
  if (recent_[index].torn) {
    // What the decoder says of a packet the file ends inside is the cut's doing.
    if (std::optional<LostStretch> cut = cutShortStretch()) {
      addCutShort(std::move(*cut));
      return;
    }
  }
  std::int64_t start = recent_[index].pts;
  std::optional<std::int64_t> keyAfter;
  for (std::size_t i = index + 1; i < recent_.size(); ++i) {
    if (recent_[i].key) {
      keyAfter = recent_[i].pts;
      break;
    }
    if (recent_[i].pts != AV_NOPTS_VALUE) start = std::min(start, recent_[i].pts);
  }
  if (start == AV_NOPTS_VALUE) return;
  addLoss(LostStretch::Kind::damagedData, start, keyAfter, detail,
          keyAfter ? std::nullopt : std::optional<std::uint32_t>(recent_[index].ticket),
          recent_[index].ticket != 0 ? recent_[index].ticket : std::numeric_limits<std::uint32_t>::max());
}

void StreamDamageTracker::takeDecoderLines() {
  if (!decoderWatch_.watch()) return;
  decoderWatch_.watch()->takeLines(decoderLines_);
  while (!decoderLines_.empty()) {
    const DecoderLogWatch::Line line = std::move(decoderLines_.front());
    decoderLines_.pop_front();
    lastLineTicket_ = std::max(lastLineTicket_, line.packet);
    std::size_t index = 0;
    const PacketNote* note = packetByTicket(line.packet, &index);
    // A line before the first packet is about the stream's parameters, which the frames then show; a leading
    // frame after a seek is never shown; and until the next keyframe a decoder that starts mid-stream misses the
    // frames that the ones it decodes refer to, or ask it to forget (an open group's keyframe), and says so.
    if (!note || note->leading || (note->firstGroup && speaksOfReferences(line.text))) continue;
    lossAtPacket(index, "the decoder found errors in the frame data (" + line.text + ")");
  }
}

void StreamDamageTracker::openGap(const std::string& line) {
  Gap gap;
  gap.detail = demuxerDamageDetail(line);
  for (const PacketNote& note : recent_) {
    if (note.pts != AV_NOPTS_VALUE) gap.before.push_back(note.pts);
  }
  if (gap.before.size() > 2 * kGapPackets) gap.before.erase(gap.before.begin(), gap.before.end() - 2 * kGapPackets);
  // Every packet since the stream's start is at hand: no earlier one can fill a hole among them.
  gap.atStreamStart = sinceStreamStart_ && recent_.size() == gap.before.size() && gap.before.size() < kRecentPackets;
  if (recent_.empty()) gap.startedAt = restartTick_;
  gap_ = std::move(gap);
}

// Whether packets are missing where the demuxer skipped bytes, told by the presentation times around the gap: they
// go on in steady steps when nothing is missing, B-frames and a change of rate included. Only times that every
// packet shown near them has been read for count: reordered frames read just before the window or after it
// would otherwise look like holes.
StreamDamageTracker::HoleVerdict StreamDamageTracker::findHole(const Gap& gap, bool atEnd,
                                                               std::int64_t& holeStart) const {
  if (gap.after.empty() && !atEnd) return HoleVerdict::unknown;
  // How far frames are reordered: what the stream declares, or what its packets show when that is more. A packet
  // read well before the window is shown before every time inside it, and one read well after it after them.
  std::size_t depth = static_cast<std::size_t>(reorderDepth_);
  for (std::size_t i = 0; i < gap.before.size(); ++i) {
    std::size_t later = 0;
    for (std::size_t j = 0; j < i; ++j) later += gap.before[j] > gap.before[i] ? 1 : 0;
    depth = std::max(depth, later);
  }
  const std::size_t margin = std::max<std::size_t>(8, 2 * (depth + 1));
  std::int64_t low = kTickMin, high = kTickMax;
  if (gap.before.size() > margin && !gap.atStreamStart) {
    low = *std::max_element(gap.before.begin(), gap.before.end() - static_cast<std::ptrdiff_t>(gap.before.size() / 2));
  }
  if (!atEnd) {
    high = gap.after.size() > margin
               ? *std::min_element(gap.after.end() - static_cast<std::ptrdiff_t>(margin), gap.after.end())
               : kTickMin;
  }
  auto within = [&](const std::vector<std::int64_t>& times) {
    std::vector<std::int64_t> kept;
    for (const std::int64_t time : times) {
      if (time >= low && time <= high) kept.push_back(time);
    }
    std::ranges::sort(kept);
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
  };
  const std::vector<std::int64_t> before = within(gap.before), after = within(gap.after);
  std::vector<std::int64_t> all = before;
  all.insert(all.end(), after.begin(), after.end());
  std::ranges::sort(all);
  all.erase(std::unique(all.begin(), all.end()), all.end());
  const std::optional<std::int64_t> stepBefore = steadyStep(before), stepAfter = steadyStep(after);

  if (gap.startedAt) {
    // Data lost in front of the first packet read leaves the stream, or the stretch a seek went to, starting late.
    if (gap.after.empty()) return HoleVerdict::unknown;
    const std::int64_t first = *std::ranges::min_element(gap.after);
    const std::int64_t allowed = stepAfter ? *stepAfter / 2 : 0;
    if (saturatedSub(first, *gap.startedAt) > allowed) {
      holeStart = *gap.startedAt;
      return HoleVerdict::hole;
    }
    return gap.after.size() >= kGapPackets || atEnd ? HoleVerdict::none : HoleVerdict::unknown;
  }
  if (!stepBefore && !stepAfter) return HoleVerdict::unknown;
  const std::int64_t step = std::max(stepBefore.value_or(0), stepAfter.value_or(0));
  const std::int64_t smallest = std::min(stepBefore.value_or(kTickMax), stepAfter.value_or(kTickMax));
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (saturatedSub(all[i], all[i - 1]) > step + step / 2) {
      holeStart = saturatedAdd(all[i - 1], smallest);
      return HoleVerdict::hole;
    }
  }
  return HoleVerdict::none;
}

void StreamDamageTracker::judgeGap(bool decide, bool atEnd) {
  if (!gap_) return;
  std::int64_t holeStart = 0;
  const HoleVerdict verdict = findHole(*gap_, atEnd, holeStart);
  if (verdict == HoleVerdict::hole) {
    std::optional<std::int64_t> end;
    for (std::size_t i = 0; i < gap_->after.size(); ++i) {
      if (gap_->afterKey[i] && gap_->after[i] > holeStart) {
        end = gap_->after[i];
        break;
      }
    }
    // Until a keyframe shows, the loss runs on: the next one read ends it.
    addLoss(LostStretch::Kind::damagedData, holeStart, end, gap_->detail);
    for (Kept& kept : losses_) {
      if (kept.stretch.start == secondsOf(holeStart) && kept.detail == gap_->detail) kept.missingPackets = true;
    }
    gap_.reset();
    return;
  }
  // Where the times cannot tell, the decoded frames decide: a frame that refers to a lost one logs an error.
  if (decide || atEnd || gap_->after.size() >= kGapPackets) gap_.reset();
}

// Where such a file's data stops is known before the first frame, from its packets alone (read, not decoded): a
// reader that seeks through its index would land where the clusters no longer are.
void StreamDamageTracker::scanForCutHole() {
  try {
    InputFormatPtr format = openInputFile(path_);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (static_cast<int>(i) != stream_.index) format->streams[i]->discard = AVDISCARD_ALL;
    }
    PacketPtr packet = makePacket();
    while (!cutHole_ && av_read_frame(format.get(), packet.get()) >= 0) {
      if (packet->stream_index == stream_.index) {
        const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stamp != AV_NOPTS_VALUE) watchForCutHole(stamp, packet->flags & AV_PKT_FLAG_KEY);
      }
      av_packet_unref(packet.get());
    }
  } catch (const MediaFrameworkError&) {
    // The reading itself reports what keeps the file from being read.
  }
  cutWindow_.clear();
  cutWindowFromStart_ = true;
}

// A Matroska file whose Segment is larger than the file lost bytes somewhere, perhaps a whole cluster from the
// middle, which the demuxer passes over without a word: the first hole in the packets' times says where.
void StreamDamageTracker::watchForCutHole(std::int64_t stamp, bool key) {
  cutWindow_.push_back({stamp, key});
  if (cutWindow_.size() < 2 * kGapPackets) return;
  Gap window;
  for (std::size_t i = 0; i < cutWindow_.size(); ++i) {
    if (i < kGapPackets) {
      window.before.push_back(cutWindow_[i].first);
    } else {
      window.after.push_back(cutWindow_[i].first);
      window.afterKey.push_back(cutWindow_[i].second);
    }
  }
  window.atStreamStart = cutWindowFromStart_;
  std::int64_t holeStart = 0;
  if (findHole(window, false, holeStart) == HoleVerdict::hole) {
    std::optional<std::int64_t> resumes;
    for (std::size_t i = 0; i < window.after.size(); ++i) {
      if (window.afterKey[i] && window.after[i] > holeStart) {
        resumes = window.after[i];
        break;
      }
    }
    cutHole_ = {holeStart, resumes};
    return;
  }
  cutWindow_.erase(cutWindow_.begin(), cutWindow_.begin() + kGapPackets);
  cutWindowFromStart_ = false;
}

void StreamDamageTracker::judgeGapReadingAhead(AVFormatContext& format, AVPacket& packet) {
  for (std::size_t packets = 0; gap_ && packets < 2 * kGapPackets; ++packets) {
    if (readFrameWatched(&format, &packet) < 0) break;
    if (packet.stream_index == stream_.index) notePacket(packet);
    av_packet_unref(&packet);
  }
  settle(true);
}

void StreamDamageTracker::settle(bool final) {
  takeDecoderLines();
  judgeGap(final);
}

void StreamDamageTracker::notePacket(const AVPacket& packet) {
  takeLogLines();
  takeDecoderLines();

  // A line logged before the demuxer reached this packet's bytes tells of data skipped before it; however many
  // lines the demuxer logs for one gap, it is one gap. The demuxer's word that the file ended early is for the end.
  while (!pending_.empty() && (packet.pos < 0 || pending_.front().position < 0 || pending_.front().position <= packet.pos)) {
    if (saysFileEndedEarly(pending_.front().text)) {
      endedEarly_ = true;
    } else if (!gap_) {
      openGap(pending_.front().text);
    }
    pending_.pop_front();
  }
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  const bool key = packet.flags & AV_PKT_FLAG_KEY;
  PacketNote note{stamp, 0, key, false};
  // The demuxer marks a packet the file ends inside.
  note.torn = packet.flags & AV_PKT_FLAG_CORRUPT;
  if (key && stamp != AV_NOPTS_VALUE) {
    if (!landingKey_) {
      landingKey_ = stamp;
    } else {
      leadingOpen_ = false;
    }
  }
  // Frames before the first keyframe since a restart, and those shown before it that follow it (an open group),
  // refer to data the decoder never saw.
  note.leading = !landingKey_ || (leadingOpen_ && !key && stamp != AV_NOPTS_VALUE && stamp < *landingKey_);
  note.firstGroup = !landingKey_ || leadingOpen_;
  recent_.push_back(note);
  if (recent_.size() > kRecentPackets) recent_.pop_front();
  if (stamp == AV_NOPTS_VALUE) return;

  const double shown = secondsOf(stamp);
  bool changed = false;
  for (Kept& kept : losses_) {
    if (key) {
      kept.spreadsFrom.reset();
      if (!kept.stretch.end && shown > kept.stretch.start) {
        kept.stretch.end = shown;
        changed = true;
      }
    } else if (kept.spreadsFrom && shown < kept.stretch.start) {
      kept.stretch.start = shown;
      kept.stretch.text = damagedDataText(path_, shown, kept.detail);
      changed = true;
    }
  }
  if (changed) refreshView();
  if (key) {
    recentKeyframes_.push_back(stamp);
    if (recentKeyframes_.size() > kRecentKeyframes) recentKeyframes_.pop_front();
  }
  if (segmentCut_ && !cutHole_) watchForCutHole(stamp, key);
  if (gap_) {
    gap_->after.push_back(stamp);
    gap_->afterKey.push_back(key);
    judgeGap(false);  // a plain hole fails the frames after it before they are shown
  }
  // Where the data read so far ends, for a file that stops early; a packet without a duration (Matroska written to
  // a pipe) is taken to last one frame at the average rate.
  dataEndTick_ = std::max(dataEndTick_, saturatedAdd(stamp, packet.duration > 0 ? packet.duration : frameStepTicks_));
}

void StreamDamageTracker::notePacketSent(AVCodecContext& decoder, const AVPacket& packet, bool mayVanish) {
  takeDecoderLines();
  if (nextTicket_ == 0) nextTicket_ = 1;
  previousTicket_ = currentTicket_;
  currentTicket_ = nextTicket_++;
  decoderWatch_.stamp(decoder, currentTicket_);
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  bool leading = true;
  for (std::size_t i = recent_.size(); i-- > 0;) {
    if (recent_[i].ticket == 0 && recent_[i].pts == stamp) {
      recent_[i].ticket = currentTicket_;
      leading = recent_[i].leading;
      break;
    }
  }
  if (stamp == AV_NOPTS_VALUE || (packet.flags & AV_PKT_FLAG_DISCARD)) return;
  const auto at = std::ranges::lower_bound(inFlight_, stamp, {}, &InFlight::pts);
  if (at != inFlight_.end() && at->pts == stamp) return;
  inFlight_.insert(at, InFlight{stamp, currentTicket_, mayVanish, leading});
  if (inFlight_.size() > kMostInFlight) inFlight_.erase(inFlight_.begin());
}

void StreamDamageTracker::notePacketDeferred(AVCodecContext& decoder) {
  decoderWatch_.stamp(decoder, previousTicket_);
}

void StreamDamageTracker::notePacketResent(AVCodecContext& decoder) { decoderWatch_.stamp(decoder, currentTicket_); }

void StreamDamageTracker::noteDecodeLoss(double seconds, const std::string& detail) {
  const std::int64_t stamp = ticksOf(seconds);
  for (std::size_t i = recent_.size(); i-- > 0;) {
    if (recent_[i].pts == stamp) {
      if (!recent_[i].leading) lossAtPacket(i, detail);
      return;
    }
  }
  // The decoder reports a frame some packets after it was read, so the keyframe that ends the loss may be read
  // already.
  std::optional<std::int64_t> end;
  for (const std::int64_t key : recentKeyframes_) {
    if (key > stamp && (!end || key < *end)) end = key;
  }
  addLoss(LostStretch::Kind::damagedData, stamp, end, detail);
}

void StreamDamageTracker::noteFrameOut(std::int64_t stamp) {
  takeDecoderLines();
  if (stamp == AV_NOPTS_VALUE) return;
  // Frames come out in presentation order: one sent earlier and shown before this one that is still missing never
  // will.
  std::vector<std::uint32_t> missing;
  std::erase_if(inFlight_, [&](const InFlight& sent) {
    if (sent.pts > stamp) return false;
    if (sent.pts < stamp && !sent.mayVanish && !sent.leading) missing.push_back(sent.ticket);
    return true;
  });
  for (const std::uint32_t ticket : missing) {
    std::size_t index = 0;
    if (packetByTicket(ticket, &index)) lossAtPacket(index, "the decoder gave no frame for its data");
  }
}

void StreamDamageTracker::noteDecoderError(const std::string& detail) {
  takeDecoderLines();
  // An error line for a packet still in flight, or just out, named the packet: under frame threads the error
  // itself surfaces packets later, once or twice.
  const bool named = lastLineTicket_ != 0 && currentTicket_ - lastLineTicket_ <= inFlight_.size() + kErrorLag;
  if (named) return;
  if (inFlight_.empty()) {
    // Nothing in flight to blame: the end of the data read so far.
    addLoss(LostStretch::Kind::damagedData, dataEndTick_, std::nullopt, detail);
    return;
  }
  for (const InFlight& sent : inFlight_) {
    if (sent.leading) continue;
    std::size_t index = 0;
    if (packetByTicket(sent.ticket, &index)) lossAtPacket(index, detail);
    return;
  }
}

void StreamDamageTracker::noteDecoderDrained() {
  takeDecoderLines();
  for (const InFlight& sent : inFlight_) {
    std::size_t index = 0;
    if (!sent.mayVanish && !sent.leading && packetByTicket(sent.ticket, &index)) {
      lossAtPacket(index, "the decoder gave no frame for its data");
    }
  }
  inFlight_.clear();
}

void StreamDamageTracker::noteDecoderFlushed() {
  // A flush first lets every decode in flight finish, so all it had to say is logged by now.
  takeDecoderLines();
  inFlight_.clear();
}

void StreamDamageTracker::restart(double seconds, bool atStreamStart) {
  takeDecoderLines();
  if (atStreamStart) {
    // Whatever the demuxer reported so far (its probe included) still lies ahead of the first packet.
    takeLogLines();
    seconds = 0;
  } else {
    if (watch_) watch_->clearLines();
    pending_.clear();
  }
  recent_.clear();
  recentKeyframes_.clear();
  // Packets found missing ahead of the new start stay missing: a reading that starts earlier to reach them (a
  // sample whose keyframe lay in the lost data) may stop before it has read enough to tell again.
  const double from = secondsOf(ticksOf(seconds));
  std::erase_if(losses_, [&](const Kept& kept) { return !kept.missingPackets || kept.stretch.start < from; });
  refreshView();
  gap_.reset();
  inFlight_.clear();
  landingKey_.reset();
  leadingOpen_ = true;
  sinceStreamStart_ = atStreamStart;
  dataEndTick_ = restartTick_ = ticksOf(seconds);
  cutWindow_.clear();
  cutWindowFromStart_ = atStreamStart;
}

std::optional<LostStretch> StreamDamageTracker::cutShortStretch() {
  takeLogLines();
  std::optional<double> declared;
  if (format_.duration != AV_NOPTS_VALUE && format_.duration > 0) {
    declared = static_cast<double>(format_.duration) / AV_TIME_BASE;
  } else if (stream_.duration != AV_NOPTS_VALUE && stream_.duration > 0) {
    declared = static_cast<double>(stream_.duration) * av_q2d(stream_.time_base);
  }
  const double dataEnd = secondsOf(dataEndTick_);
  // An index that lists samples past the end of the file tells exactly where its data stops.
  if (const std::optional<double> indexed = indexedDataEnd(const_cast<AVFormatContext&>(format_), stream_)) {
    return LostStretch{LostStretch::Kind::cutShort, *indexed, std::nullopt,
                       cutShortText(path_, *indexed, declared, "its index")};
  }
  const std::int64_t fileSize = format_.pb ? avio_size(format_.pb) : -1;
  if (segmentEnd_ && fileSize > 0 && *segmentEnd_ > fileSize) {
    // Bytes missing from the middle leave a hole in the times where the data stops.
    const double stops = cutHole_ ? secondsOf(cutHole_->first) : dataEnd;
    std::optional<double> resumes;
    if (cutHole_ && cutHole_->second) resumes = secondsOf(*cutHole_->second);
    return LostStretch{LostStretch::Kind::cutShort, stops, resumes, cutShortText(path_, stops, declared, "its header")};
  }
  const bool endedEarly =
      endedEarly_ || std::ranges::any_of(pending_, [](const auto& line) { return saysFileEndedEarly(line.text); });
  if (endedEarly) {
    return LostStretch{LostStretch::Kind::cutShort, dataEnd, std::nullopt, cutShortMidElementText(path_, dataEnd)};
  }
  return std::nullopt;
}

const LostStretch* StreamDamageTracker::noteEnd() {
  takeDecoderLines();
  if (std::optional<LostStretch> cut = cutShortStretch()) {
    pending_.clear();
    gap_.reset();
    return addCutShort(std::move(*cut));
  }
  // Data skipped after the last packet: a frame lost among the last ones shows as a hole in their times; beyond
  // them nothing tells, so the end of the stream is lost, unless a stretch already runs to the end.
  const bool skippedAtEnd = !pending_.empty() && !gap_;
  if (skippedAtEnd) openGap(pending_.front().text);
  const std::size_t before = losses_.size();
  const std::string detail = gap_ ? gap_->detail : std::string();
  const bool nothingAfter = gap_ && gap_->after.empty();
  judgeGap(true, true);
  pending_.clear();
  if (losses_.size() > before) return &view_.back();
  const bool openAtEnd = std::ranges::any_of(losses_, [](const Kept& kept) { return !kept.stretch.end; });
  if (nothingAfter && !openAtEnd) {
    addLoss(LostStretch::Kind::damagedData, dataEndTick_, std::nullopt, detail);
    if (losses_.size() > before) return &view_.back();
  }
  return nullptr;
}

}  // namespace tarnwick::video
