#include "platform/video/stream_damage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ranges>
#include <string_view>
#include <utility>

#include "platform/util/invariant.h"

namespace tarnwick::video {

namespace {

// The demuxer's own words for a file that stops inside an element.
bool saysFileEndedEarly(const std::string& line) { return line.find("ended prematurely") != std::string::npos; }

// Where the parent ends, in bytes, when the demuxer says an element runs past it: it read the bytes after the last
// block as elements, so that block's own bytes are in doubt too (bytes inserted into it, or cut from it, push its
// tail out).
std::optional<std::int64_t> overranParentEnd(const std::string& line) {
  constexpr std::string_view kWords = "exceeds containing master element ending at 0x";
  const std::size_t at = line.find(kWords);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoll(line.c_str() + at + kWords.size(), nullptr, 16);
}

// The byte the demuxer could not parse, as its line names it ("Element at 0x…", "… at pos 1234 …", "… at 0x…"),
// or where it was reading when it logged.
std::int64_t unparsedByte(const FormatLogWatch::Line& line) {
  constexpr std::string_view kElement = "Element at 0x", kAtPos = " at pos ", kAtHex = " at 0x";
  if (const std::size_t at = line.text.find(kElement); at != std::string::npos) {
    return std::strtoll(line.text.c_str() + at + kElement.size(), nullptr, 16);
  }
  if (const std::size_t at = line.text.find(kAtPos); at != std::string::npos) {
    return std::strtoll(line.text.c_str() + at + kAtPos.size(), nullptr, 10);
  }
  if (const std::size_t at = line.text.rfind(kAtHex); at != std::string::npos) {
    return std::strtoll(line.text.c_str() + at + kAtHex.size(), nullptr, 16);
  }
  return line.position;
}

// A Matroska block's bytes run a few past its frame's (the track number, timestamp and flags), and the demuxer
// names a byte a few past the element header it could not take.
constexpr std::int64_t kBlockHeaderBytes = 32;

std::string demuxerDamageDetail(const std::string& line) {
  return "the container's data is broken there and had to be skipped (" + line + ")";
}

// Seconds apart that are one time: times made from ticks and from seconds differ in their last digits.
constexpr double kSameTime = 1e-6;
constexpr const char* kTwoFramesForOneTime = "the file holds two frames for the same time";
constexpr const char* kNoFrameTwoNext = "the file holds no frame for it and two frames for the next time";
constexpr const char* kReferenceMissing =
    "a frame the frames after it are decoded from is missing from the file, though its bytes are whole";
// Packets looked back on for one with the same time: more than any decoder reorders.
constexpr std::ptrdiff_t kTwiceWindow = 32;

}  // namespace

StreamDamageTracker::StreamDamageTracker(const InputFormatPtr& format, const AVStream& stream, std::string path)
    : format_(*format),
      stream_(*format->streams[stream.index]),
      watch_(format.get_deleter().logWatch.watch()),
      path_(std::move(path)),
      timeBase_(stream.time_base),
      origin_(timelineOrigin(*format)),
      pictures_(stream.codecpar->codec_id,
                std::span<const std::uint8_t>(stream.codecpar->extradata,
                                              static_cast<std::size_t>(std::max(stream.codecpar->extradata_size, 0)))),
      references_(stream.codecpar->codec_id),
      container_(*format, *format->streams[stream.index], path_),
      losses_(path_),
      gap_(reorderDepth(stream)) {
  if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0) {
    frameStepTicks_ = std::llround(1.0 / (av_q2d(stream.avg_frame_rate) * av_q2d(timeBase_)));
  }
  // A packet without a duration ends the data read no further than the stream's shortest step: in a recording
  // that paused, the average step is longer than any frame's.
  dataStepTicks_ = frameStepTicks_;
  if (stream.r_frame_rate.num > 0 && stream.r_frame_rate.den > 0) {
    const std::int64_t base = std::llround(1.0 / (av_q2d(stream.r_frame_rate) * av_q2d(timeBase_)));
    if (base > 0 && (dataStepTicks_ == 0 || base < dataStepTicks_)) dataStepTicks_ = base;
  }
  reorderDepth_ = reorderDepth(stream);
  if (stream.start_time != AV_NOPTS_VALUE) shownFrom_ = stream.start_time;
}

std::int64_t StreamDamageTracker::ticksOf(double seconds) const {
  return std::llround((seconds + origin_) / av_q2d(timeBase_));
}

double StreamDamageTracker::secondsOf(std::int64_t ticks) const {
  return static_cast<double>(ticks) * av_q2d(timeBase_) - origin_;
}

void StreamDamageTracker::watchDecoder(AVCodecContext& decoder) { ledger_.watch(decoder); }

bool StreamDamageTracker::cleanStartRead(std::int64_t stamp) const {
  const std::optional<std::size_t> index = ledger_.indexOfStamp(stamp);
  return index && ledger_.packets()[*index].key && ledger_.packets()[*index].picture.cleanStart;
}

void StreamDamageTracker::takeLogLines() {
  if (watch_) watch_->takeLines(pending_);
}

void StreamDamageTracker::takeDecoderLines() {
  ledger_.takeLines();
  applyBlames();
}

void StreamDamageTracker::applyBlames() {
  for (const DecoderLedger::Blame& blame : ledger_.takeBlames()) {
    if (blame.ticket == 0) {
      // Nothing in flight to blame: the end of the data read so far.
      addLoss({.data = LostPlace::Data::between, .index = ledger_.packets().size(), .lostAt = dataEndTick_},
              {.detail = blame.detail});
    } else if (const std::optional<std::size_t> index = ledger_.indexOfTicket(blame.ticket)) {
      lossAtPacket(*index, blame.detail, blame.evidence);
    }
  }
}

// A Matroska file whose Segment is larger than the file may have lost Clusters from its middle, which the demuxer
// passes over without a word: the holes in the packets' times are looked for as far as the reading has got (the
// packet at `position`; absent, the end of the data), before a frame after them is shown.
void StreamDamageTracker::lookForSegmentHoles(std::optional<std::int64_t> position) {
  if (container_.segmentCut()) container_.segmentHolesThrough(position, format_.interrupt_callback);
}

// Each hole lies right before the packet the data resumes with (where the scan saw none flagged as a keyframe, the
// first packet read past the hole's start after one before it). A reading that started there or later has the hole
// behind it.
void StreamDamageTracker::placeSegmentHoles(std::int64_t stamp) {
  const std::vector<SegmentHole>& holes = container_.segmentHoles();
  const std::deque<DecoderLedger::PacketNote>& packets = ledger_.packets();
  if (packets.size() < 2) return;
  const std::int64_t before = packets[packets.size() - 2].pts;
  for (const SegmentHole& hole : holes) {
    if (std::ranges::find(segmentHolesPlaced_, hole.start) != segmentHolesPlaced_.end()) continue;
    const bool resumes = hole.resumesAt ? stamp == *hole.resumesAt
                                        : stamp > hole.start && before != AV_NOPTS_VALUE && before < hole.start;
    if (!resumes) continue;
    segmentHolesPlaced_.push_back(hole.start);
    addLoss({.data = LostPlace::Data::between, .index = packets.size() - 1, .lostAt = hole.start},
            {.detail = ContainerAccount::kClustersMissing, .missingPackets = true});
  }
}

// A loss laid to the packet at `index`: its own data, whatever reads it.
void StreamDamageTracker::lossAtPacket(std::size_t index, const std::string& detail, LossEvidence evidence) {
  const std::deque<DecoderLedger::PacketNote>& packets = ledger_.packets();
  if (packets[index].torn) {
    // What the decoder says of a packet the file ends inside is the cut's doing.
    if (std::optional<LostStretch> cut = lossAtEnd()) {
      addCutShort(std::move(*cut));
      return;
    }
  }
  // Where nothing else tells of a cut (a transport stream), a loss in the last packet before the data ends is the
  // cut's: frames shown before it that were to be read after it are gone with it.
  std::optional<std::int64_t> lostAt;
  if (packets[index].torn || (dataEnded_ && index + 1 == packets.size())) lostAt = holeAmongLast();
  if (packets[index].pts == AV_NOPTS_VALUE) return;
  addLoss({.data = LostPlace::Data::packetOwn, .index = index, .lostAt = lostAt},
          {.detail = detail, .kind = evidence,
           .origin = packets[index].ticket != 0 ? packets[index].ticket : LostStretches::kNoPacket});
}

void StreamDamageTracker::addLoss(const LostPlace& place, Evidence evidence) {
  const LossReach reach = reachOf(ledger_.packets(), ledger_.cleanRefreshes(), place);
  if (!reach.start) return;
  // Frames cut by the file's edit are never shown, only referred to. Data missing before the first frame shown
  // (lost at the stream's start, which then starts late) is lost from its own time.
  std::int64_t shownFrom = shownFrom_;
  if (place.data == LostPlace::Data::between || evidence.slotsLeftEmpty) {
    shownFrom = std::min(shownFrom, place.lostAt.value_or(shownFrom));
  } else if ((reach.oneFrame && *reach.start < shownFrom_) || (reach.end && *reach.end <= shownFrom_)) {
    return;
  }
  losses_.addDamage({.start = secondsOf(std::max(*reach.start, shownFrom)),
                     .end = reach.end ? std::optional(secondsOf(*reach.end)) : std::nullopt,
                     .detail = std::move(evidence.detail), .origin = evidence.origin, .spreading = reach.spreading,
                     .missingPackets = evidence.missingPackets, .oneFrame = reach.oneFrame,
                     .refreshAfter = reach.lostSequence, .evidence = evidence.kind});
}

// Lost from the first frame that no packet read shows after the latest one shown before it, or from the first frame
// decoded after the lost data, whichever is shown earlier.
void StreamDamageTracker::lossOfReferenceBefore(std::int64_t stamp) {
  const std::deque<DecoderLedger::PacketNote>& packets = ledger_.packets();
  std::optional<std::int64_t> latestBefore;
  for (std::size_t i = packets.size() - 1; i-- > 0;) {
    const std::int64_t pts = packets[i].pts;
    if (pts != AV_NOPTS_VALUE && pts < stamp) latestBefore = std::max(latestBefore.value_or(pts), pts);
  }
  std::optional<std::int64_t> lostAt;
  if (latestBefore && dataStepTicks_ > 0) lostAt = std::min(stamp, saturatedAdd(*latestBefore, dataStepTicks_));
  addLoss({.data = LostPlace::Data::between, .index = packets.size() - 1, .lostAt = lostAt},
          {.detail = kReferenceMissing, .kind = LossEvidence::file, .missingPackets = true});
}

std::size_t StreamDamageTracker::indexAfterSequence(std::uint64_t sequence) const {
  const std::deque<DecoderLedger::PacketNote>& packets = ledger_.packets();
  return static_cast<std::size_t>(std::ranges::upper_bound(packets, sequence, {}, &DecoderLedger::PacketNote::sequence) -
                                  packets.begin());
}

const LostStretch* StreamDamageTracker::lossShown(const Showing& showing) {
  settle(Reading::goesOn);
  // Whether the stretch from `from` up to `to` is on screen.
  // For a sample, a frame lost at or after where it decoded from would have been shown instead: the last frame of
  // a stretch is a frame before its end (its first, where the rate is unknown).
  const double frameStep = secondsOf(frameStepTicks_);
  auto spansShow = [&](double from, double to) {
    const double lastLost = frameStep > 0 ? std::max(from, to - frameStep) : from;
    const bool lostInWindow = showing.decodedFrom && *showing.decodedFrom <= lastLost + kSameTime;
    return showing.spans.empty() || std::ranges::any_of(showing.spans, [&](const TimeSpan& span) {
             return (span.start < to || lostInWindow) && span.end + kSameTime >= from;
           });
  };
  // Whether a frame the packet at `index` may spoil is the one a span shows.
  auto spoilsShown = [&](std::size_t index) {
    bool shown = false;
    reachOf(ledger_.packets(), ledger_.cleanRefreshes(), {.data = LostPlace::Data::packetOwn, .index = index},
            [&](const DecoderLedger::PacketNote& note) {
      if (note.pts == AV_NOPTS_VALUE) return;
      const double at = secondsOf(note.pts);
      shown = shown || std::ranges::any_of(showing.spans, [&](const TimeSpan& span) {
                return at >= std::min(span.start, showing.decodedFrom.value_or(span.start)) && at <= span.end;
              });
    });
    return shown;
  };
  for (const LostStretches::Entry& entry : losses_.entries()) {
    const LostStretch& lost = entry.stretch;
    if (lost.start > showing.decodedTo) continue;
    if (showing.oneFrame && entry.origin != LostStretches::kNoPacket) {
      if (const std::optional<std::size_t> index = ledger_.indexOfTicket(entry.origin)) {
        if (spoilsShown(*index)) return &lost;
        continue;
      }
    }
    if (spansShow(lost.start, std::min(showing.decodedTo, lost.end.value_or(showing.decodedTo)))) return &lost;
  }
  return nullptr;
}

// The block whose bytes hold `byte`, or end right before it: the earliest read in this reading (a demuxer that
// resyncs backwards reads a copy of the bytes again). Absent when no block read does.
std::optional<std::size_t> StreamDamageTracker::blockHolding(std::int64_t byte) const {
  const std::deque<DecoderLedger::PacketNote>& packets = ledger_.packets();
  if (byte < 0) return std::nullopt;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const DecoderLedger::PacketNote& note = packets[i];
    if (note.position >= 0 && note.position <= byte && byte <= note.position + note.size + kBlockHeaderBytes) return i;
  }
  return std::nullopt;
}

// Bytes the demuxer could not parse inside a cluster: the block they lie in, or the one read last before them, is
// broken data with a gap after it, lost from the earliest frame it may spoil up to the next keyframe read. Bytes
// cut from a block, or pushed out of it by bytes put into it, leave its end where the bytes it cannot parse start,
// as bytes put after it do: the two are the same bytes to the demuxer, so the block before them is in doubt. Laid
// to no packet, so that it is judged over the times shown: the frames of the gap were never read. Bytes past the
// end of their cluster lie between clusters, where what the demuxer skips is padding unless the packets' times
// leave a hole.
void StreamDamageTracker::lossFromBlockBefore(const FormatLogWatch::Line& line) {
  const std::int64_t byte = unparsedByte(line);
  if (const std::optional<std::int64_t> parentEnd = overranParentEnd(line.text)) {
    if (*parentEnd == container_.segmentEnd()) return;
  } else if (!container_.segmentEnd() || byte < 0 || !matroskaClusterEndHolding(path_, byte)) {
    return;
  }
  const std::deque<DecoderLedger::PacketNote>& packets = ledger_.packets();
  if (packets.empty()) return;
  std::optional<std::size_t> broken = blockHolding(byte);
  // A block read later that starts inside an earlier one's bytes: the demuxer resynced back into them, so the
  // earlier block holds bytes that are no part of it.
  for (std::size_t i = 0; !broken && i < packets.size(); ++i) {
    const std::int64_t at = packets[i].position;
    if (at < 0 || at > byte) continue;
    for (std::size_t j = i + 1; !broken && j < packets.size(); ++j) {
      if (packets[j].position > at && packets[j].position < at + packets[i].size) broken = i;
    }
  }
  if (!broken) {
    // The last block read before the byte; where positions are unknown, the last read.
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const std::int64_t at = packets[i].position;
      if (at >= 0 && at < byte && (!broken || at > packets[*broken].position)) broken = i;
    }
    if (!broken) broken = packets.size() - 1;
  }
  if (packets[*broken].pts == AV_NOPTS_VALUE) return;
  addLoss({.data = LostPlace::Data::packetAndAfter, .index = *broken},
          {.detail = demuxerDamageDetail(line.text), .missingPackets = true});
}

void StreamDamageTracker::openGap(const std::string& line) {
  gap_.open(demuxerDamageDetail(line), ledger_.packets(), ledger_.sinceStreamStart(), restartTick_);
  gapAfterSequence_ = lastSequenceRead();
}

std::uint64_t StreamDamageTracker::lastSequenceRead() const {
  return ledger_.packets().empty() ? 0 : ledger_.packets().back().sequence;
}

void StreamDamageTracker::judgeGap(Judging judging) {
  addHole(gap_.judge(judging != Judging::mayWait, judging == Judging::atEnd));
}

void StreamDamageTracker::addHole(std::optional<PendingGap::Hole> hole) {
  if (!hole) return;
  addLoss({.data = LostPlace::Data::between, .index = indexAfterSequence(gapAfterSequence_), .lostAt = hole->start},
          {.detail = hole->detail, .missingPackets = true});
}

// A frame's time moved onto the next frame's leaves its own slot empty: the loss of the second frame for the time
// shows from that slot on. Until the times on one side of the slot are read (after a seek, those after it), it
// stands at the time read twice.
bool StreamDamageTracker::placeEmptiedSlot() {
  if (!doubled_) return false;
  const std::optional<std::int64_t> slot = slotEmptiedBefore(PendingGap::timesBefore(ledger_.packets()), doubled_->time);
  if (!slot) {
    if (++doubled_->waited > kGapPackets) doubled_.reset();
    return false;
  }
  const std::size_t second = indexAfterSequence(doubled_->after);
  if (second >= ledger_.packets().size()) return false;
  addLoss({.data = LostPlace::Data::packetAndAfter, .index = second, .lostAt = slot},
          {.detail = kNoFrameTwoNext, .missingPackets = true});
  doubled_.reset();
  return true;
}

int StreamDamageTracker::judgeGapReadingAhead(AVFormatContext& format, std::deque<PacketPtr>* keep) {
  int stopped = 0;
  for (std::size_t packets = 0; gapPending() && packets < 2 * kGapPackets; ++packets) {
    // A packet of its own: the caller's may still hold one the decoder has not taken.
    PacketPtr packet = makePacket();
    if (const int read = readPacket(format, *packet); read < 0) {
      stopped = read;
      break;
    }
    if (packet->stream_index != stream_.index) continue;
    placeOnWrittenTimeline(*packet);
    notePacket(*packet);
    if (keep) keep->push_back(std::move(packet));
  }
  settle(Reading::stopsHere);
  return stopped;
}

void StreamDamageTracker::settle(Reading reading) {
  const bool final = reading == Reading::stopsHere;
  takeDecoderLines();
  judgeGap(final ? Judging::now : Judging::mayWait);
  if (final && container_.lossPending()) addMissingSamples(container_.settleLoss(Judging::now), fragmentLostAfter_);
  if (final) doubled_.reset();
}

// Samples the file's own timing says are missing: gone whatever the decoder starts from, until a clean start.
void StreamDamageTracker::addMissingSamples(const std::optional<ContainerAccount::MissingSamples>& missing,
                                            std::uint64_t lostAfter) {
  if (!missing) return;
  if (missing->moved) {
    // The frames decoded from the moved fragment's first on, up to a clean start, stand out of place.
    addLoss({.data = LostPlace::Data::packetOwn, .index = indexAfterSequence(lostAfter), .lostAt = missing->start},
            {.detail = ContainerAccount::kFragmentMoved, .missingPackets = true});
    return;
  }
  if (missing->movedAway) {
    // The slots the moved fragment was to fill stand empty, from the first of them up to the frames after it, which
    // decode whole: what they refer to was read, only shown elsewhere.
    losses_.addDamage({.start = secondsOf(missing->start),
                       .end = missing->until ? std::optional(secondsOf(*missing->until)) : std::nullopt,
                       .detail = ContainerAccount::kFragmentMoved, .missingPackets = true,
                       .evidence = LossEvidence::file});
    return;
  }
  if (missing->misplaced) {
    // The frames decoded from the misplaced fragment on, up to a clean start, stand where they were not recorded.
    addLoss({.data = LostPlace::Data::packetOwn, .index = indexAfterSequence(pauseAfter_), .lostAt = missing->start},
            {.detail = ContainerAccount::kFragmentMisplaced, .missingPackets = true, .slotsLeftEmpty = true});
    return;
  }
  addLoss({.data = LostPlace::Data::between, .index = indexAfterSequence(lostAfter), .lostAt = missing->start},
          {.detail = container_.missingDetail(), .missingPackets = true});
}

void StreamDamageTracker::notePacket(const AVPacket& packet) {
  takeLogLines();
  takeDecoderLines();
  lookForSegmentHoles(packet.pos);

  // A line logged before the demuxer reached this packet's bytes tells of data skipped before it; however many
  // lines the demuxer logs for one gap, it is one gap. The demuxer's word that the file ended early is for the end.
  // A seek may log lines about bytes far ahead (an index after the clusters) before those about the next cluster:
  // each waits for the packet past its own place.
  // A line about bytes in or right after a block already read is about them: the demuxer resynced backwards. One
  // about bytes inside this packet's block was logged as the demuxer misread the data before it on into the block,
  // and went back to its start: it tells of what lies before this packet.
  std::erase_if(pending_, [&](const FormatLogWatch::Line& line) {
    const std::int64_t byte = unparsedByte(line);
    const bool inThisBlock = packet.pos >= 0 && packet.pos <= byte && byte < packet.pos + packet.size;
    if (packet.pos >= 0 && line.position >= 0 && line.position > packet.pos && !blockHolding(byte) && !inThisBlock) {
      return false;
    }
    if (saysFileEndedEarly(line.text)) {
      endedEarly_ = true;
    } else {
      lossFromBlockBefore(line);
      if (!gap_.pending()) openGap(line.text);
    }
    return true;
  });
  const bool key = packet.flags & AV_PKT_FLAG_KEY;
  const std::uint64_t readBefore = lastSequenceRead();
  // Two frames for one time: the demuxer resynced inside a block and handed on a piece of it as a frame of its
  // own, which decodes without a word.
  const std::deque<DecoderLedger::PacketNote>& read = ledger_.packets();
  const bool twice = packet.pts != AV_NOPTS_VALUE &&
                     std::any_of(read.size() > kTwiceWindow ? read.end() - kTwiceWindow : read.begin(), read.end(),
                                 [&](const DecoderLedger::PacketNote& note) { return note.pts == packet.pts; });
  ledger_.notePacketRead(packet, pictures_.read(std::span<const std::uint8_t>(packet.data, static_cast<std::size_t>(
                                                                                 std::max(packet.size, 0))),
                                                key, (packet.flags & AV_PKT_FLAG_CORRUPT) != 0));
  // Only a picture the decoder needs nothing before ends a loss as it is read; a recovery point waits for its
  // refresh.
  const bool cleanStart = key && ledger_.packets().back().picture.cleanStart;
  // A lost fragment whose samples wait for the packets after it lies where it was found in decoding order.
  const bool fragmentWaited = container_.lossPending();
  const std::uint64_t waitedAfter = fragmentLostAfter_;
  const std::optional<ContainerAccount::MissingSamples> missing = container_.notePacket(packet, cleanStart);
  if (container_.lossPending() && (!fragmentWaited || missing)) fragmentLostAfter_ = readBefore;
  if (container_.pauseOpened()) pauseAfter_ = readBefore;
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (stamp == AV_NOPTS_VALUE) {
    references_.restart();
    return;
  }
  // Told after what the container says of the same packets, whose words name a loss more closely.
  const ReferenceVerdict references = references_.note(ledger_.packets().back().picture, stamp);
  if (twice) {
    doubled_ = {.time = packet.pts, .after = readBefore};
    if (!placeEmptiedSlot()) {
      addLoss({.data = LostPlace::Data::packetAndAfter, .index = ledger_.packets().size() - 1},
              {.detail = kTwoFramesForOneTime, .missingPackets = true});
    }
  } else {
    placeEmptiedSlot();
  }
  addMissingSamples(missing, fragmentWaited ? waitedAfter : readBefore);
  placeSegmentHoles(stamp);
  if (container_.previousBroken() && ledger_.packets().size() >= 2) {
    lossAtPacket(ledger_.packets().size() - 2, ContainerAccount::kPacketsLost, LossEvidence::file);
  }
  if (references == ReferenceVerdict::missing) lossOfReferenceBefore(stamp);
  losses_.notePacket(secondsOf(std::max(stamp, shownFrom_)), cleanStart);
  addHole(gap_.notePacket(stamp, cleanStart));  // a plain hole fails the frames after it before they are shown
  // Where the data read so far ends, for a file that stops early; a packet without a duration (Matroska written to
  // a pipe) is taken to last one frame at the average rate.
  dataEndTick_ = std::max(dataEndTick_, saturatedAdd(stamp, packet.duration > 0 ? packet.duration : dataStepTicks_));
}

void StreamDamageTracker::notePacketSent(AVCodecContext& decoder, const AVPacket& packet, bool mayVanish) {
  // Sent before it was noted read, a packet has no note to hold its ticket, and what the decoder says of it is lost.
  // Its note is among the last read (only the packets read ahead to judge a gap come after it).
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  const std::deque<DecoderLedger::PacketNote>& read = ledger_.packets();
  TARNWICK_INVARIANT(std::any_of(read.rbegin(), read.rend(),
                                 [&](const DecoderLedger::PacketNote& note) {
                                   return note.ticket == 0 && note.pts == stamp;
                                 }),
                     "a packet is noted read before it is sent");
  ledger_.noteSent(decoder, packet, mayVanish);  // takes the lines logged so far first
  applyBlames();
}

void StreamDamageTracker::notePacketDeferred(AVCodecContext& decoder) { ledger_.noteDeferred(decoder); }

void StreamDamageTracker::notePacketResent(AVCodecContext& decoder) { ledger_.noteResent(decoder); }

void StreamDamageTracker::noteDecodeLoss(double seconds, const std::string& detail) {
  const std::int64_t stamp = ticksOf(seconds);
  if (const std::optional<std::size_t> index = ledger_.indexOfStamp(stamp)) {
    if (!ledger_.packets()[*index].leading) ledger_.noteConcealed(*index, detail);
    applyBlames();
    return;
  }
  if (!ledger_.shownWhole(stamp)) return;
  // The decoder reports a frame some packets after it was read, so the clean start that ends the loss may be read
  // already.
  std::optional<std::int64_t> end;
  for (const std::int64_t key : ledger_.keyframes()) {
    if (key > stamp && (!end || key < *end)) end = key;
  }
  losses_.addDamage({.start = secondsOf(stamp), .end = end ? std::optional(secondsOf(*end)) : std::nullopt,
                     .detail = detail, .refreshAfter = lastSequenceRead()});
}

void StreamDamageTracker::noteFrameOut(std::int64_t stamp) {
  ledger_.noteFrameOut(stamp);
  applyBlames();
  for (const DecoderLedger::CleanRefresh& refresh : ledger_.takeCleanRefreshes()) {
    losses_.noteCleanRefresh(refresh.recoverySequence, secondsOf(std::max(refresh.pictureStamp, shownFrom_)));
  }
}

void StreamDamageTracker::noteDecoderError(const std::string& detail) {
  ledger_.noteError(detail);
  applyBlames();
}

void StreamDamageTracker::noteDecoderDrained() {
  ledger_.noteDrained();
  applyBlames();
}

void StreamDamageTracker::noteDecoderFlushed() {
  ledger_.noteFlushed();
  applyBlames();
}

void StreamDamageTracker::noteSeekStarting() {
  takeLogLines();
  linesBeforeSeek_ = pending_.size();
}

void StreamDamageTracker::restart(const Landing& landing) {
  double seconds = landing.seconds;
  const bool atStreamStart = landing.atStreamStart, seekLinesCount = landing.seekLinesCount;
  takeDecoderLines();
  if (atStreamStart) {
    // Whatever the demuxer reported so far (its probe included) still lies ahead of the first packet.
    takeLogLines();
    seconds = 0;
  } else if (seekLinesCount) {
    // What the demuxer skipped while it sought the keyframe lies between it and the first packet read.
    takeLogLines();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(linesBeforeSeek_, pending_.size())));
  } else {
    if (watch_) watch_->clearLines();
    pending_.clear();
  }
  linesBeforeSeek_ = 0;
  segmentHolesPlaced_.clear();
  ledger_.restart(atStreamStart);
  references_.restart();
  container_.restart();
  losses_.keepOnlyMissingFrom(secondsOf(ticksOf(seconds)));
  gap_.reset();
  doubled_.reset();
  dataEndTick_ = restartTick_ = ticksOf(seconds);
  dataEnded_ = false;
}

std::optional<std::int64_t> StreamDamageTracker::holeAmongLast() const {
  // A frame the file ends inside did not arrive either, though its time still bounds the hole before it.
  std::optional<std::int64_t> torn;
  std::vector<PictureRead> read;
  for (const DecoderLedger::PacketNote& note : ledger_.packets()) {
    if (note.pts == AV_NOPTS_VALUE) continue;
    if (note.torn) torn = std::min(note.pts, torn.value_or(note.pts));
    read.push_back({note.pts, note.picture.order});
  }
  const auto earliest = [&torn](std::int64_t start) { return torn ? std::min(*torn, start) : start; };
  // The pictures' own counts, where they carry them, tell which frame did not arrive whatever the times are.
  const OrderVerdict counts = firstPictureMissing(read, reorderDepth_);
  if (counts.isWhole()) return torn;
  if (counts.isMissing()) {
    // Named no later than the missing frame: at least the stream's shortest step after the frame before it.
    const std::int64_t between = counts.shownBefore - counts.shownAfter;
    const std::int64_t step = std::max<std::int64_t>(1, dataStepTicks_ > 0 ? std::min(dataStepTicks_, between) : 1);
    return earliest(saturatedAdd(counts.shownAfter, step));
  }
  // Otherwise the times, as many packets as the gap judge weighs on both sides of a gap.
  SkippedGap last;
  last.before = PendingGap::timesBefore(ledger_.packets());
  const GapVerdict verdict = judgeSkippedGap(last, reorderDepth_, true);
  if (verdict.kind == GapVerdict::Kind::hole && holeWithinReorder(last.before, verdict.holeStart, reorderDepth_)) {
    return earliest(verdict.holeStart);
  }
  return torn;
}

std::optional<LostStretch> StreamDamageTracker::lossAtEnd() {
  takeLogLines();
  lookForSegmentHoles(std::nullopt);
  const bool endedEarly =
      endedEarly_ || std::ranges::any_of(pending_, [](const auto& line) { return saysFileEndedEarly(line.text); });
  // Where the data stops, the reordered frames shown before the last one read are missing with what follows it, in
  // every container: the cut lies at the first frame that did not arrive, counted through the reordering.
  return container_.lossAtEnd(dataEndTick_, endedEarly, holeAmongLast(), !ledger_.packets().empty());
}

const LostStretch* StreamDamageTracker::addCutShort(LostStretch stretch) {
  // Bytes missing from the middle stay missing after a seek.
  const bool missingPackets =
      !container_.segmentHoles().empty() || stretch.kind == LostStretch::Kind::damagedData;
  return &losses_.addCut(std::move(stretch), missingPackets);
}

const LostStretch* StreamDamageTracker::noteCut() {
  takeDecoderLines();
  dataEnded_ = true;
  std::optional<LostStretch> cut = lossAtEnd();
  return cut ? addCutShort(std::move(*cut)) : nullptr;
}

const LostStretch* StreamDamageTracker::noteEnd() {
  ledger_.noteDataEnded();
  takeDecoderLines();
  dataEnded_ = true;
  if (container_.lossPending()) addMissingSamples(container_.settleLoss(Judging::atEnd), fragmentLostAfter_);
  if (std::optional<LostStretch> cut = lossAtEnd()) {
    pending_.clear();
    gap_.reset();
    return addCutShort(std::move(*cut));
  }
  // The demuxer's word that the file ended early is for the end, which the container's account has judged.
  std::erase_if(pending_, [](const FormatLogWatch::Line& line) { return saysFileEndedEarly(line.text); });
  // Data skipped after the last packet: a frame lost among the last ones shows as a hole in their times; beyond
  // them nothing tells, so the end of the stream is lost, unless a stretch already runs to the end.
  const bool skippedAtEnd = !pending_.empty() && !gap_.pending();
  if (skippedAtEnd) openGap(pending_.front().text);
  const std::size_t before = losses_.entries().size();
  for (const FormatLogWatch::Line& line : pending_) lossFromBlockBefore(line);
  const std::string detail = gap_.pending() ? gap_.detail() : std::string();
  const bool nothingAfter = gap_.pending() && gap_.nothingAfter();
  judgeGap(Judging::atEnd);
  pending_.clear();
  if (losses_.entries().size() > before) return &losses_.all().back();
  // Bytes skipped after the last frame held no frame when the file's bytes say every frame is whole (a cut index);
  // where they cannot tell, they may have held frames: a duration never tells, since other tracks set it.
  if (nothingAfter && !losses_.anyOpen() && !container_.framesWholeByBytes().value_or(false)) {
    losses_.addDamage({.start = secondsOf(dataEndTick_), .end = std::nullopt, .detail = detail,
                       .refreshAfter = lastSequenceRead()});
    if (losses_.entries().size() > before) return &losses_.all().back();
  }
  return nullptr;
}

}  // namespace tarnwick::video
