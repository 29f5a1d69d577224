#include "platform/video/decoder_ledger.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tarnwick::video {

namespace {

bool speaksOfReferences(std::string_view line) {
  for (const std::string_view word : {"ref", "Ref", "REF", "mmco", "POC"}) {
    if (line.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Told to forget a picture it never had: nothing it shows is the worse for it.
bool forgetsMissingPicture(std::string_view line) { return line.starts_with("mmco: unref short failure"); }

constexpr const char* kBrokenUnits = "the frame data is broken: it holds bytes its format rules out";

}  // namespace

void DecoderLedger::watch(AVCodecContext& decoder) {
  watch_ = DecoderLogWatchHandle(decoder);
  stampsExact_ = !decoder.codec || !(decoder.codec->capabilities & AV_CODEC_CAP_OTHER_THREADS);
}

// A decoder that runs threads of its own (dav1d for AV1) takes packets and speaks when it will, under whichever
// packet was handed to it last: what it says may be of a picture decoded packets before, or of one that picture
// refers to. Its words reach back to the clean start before the packet they were logged under.
std::size_t DecoderLedger::packetSpokenOf(std::size_t stamped) const {
  if (stampsExact_) return stamped;
  for (std::size_t i = stamped + 1; i-- > 0;) {
    if (packets_[i].key && packets_[i].picture.cleanStart) return i;
  }
  return 0;
}

const DecoderLedger::PacketNote& DecoderLedger::notePacketRead(const AVPacket& packet, const PictureFacts& picture) {
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  const bool key = packet.flags & AV_PKT_FLAG_KEY;
  PacketNote note{stamp, 0, key};
  note.picture = picture;
  note.sequence = nextSequence_++;
  note.torn = packet.flags & AV_PKT_FLAG_CORRUPT;  // the demuxer marks a packet the file ends inside
  note.position = packet.pos;
  note.size = packet.size;
  if (key && stamp != AV_NOPTS_VALUE) {
    if (!landingKey_) {
      landingKey_ = stamp;
      landedClean_ = picture.cleanStart;
      landedUnprovable_ = !picture.cleanStart && picture.recoveryReferences && picture.reordered;
    } else {
      firstGroupOpen_ = false;
    }
  }
  note.recoveryGroup = !sinceStreamStart_ && landingKey_ && firstGroupOpen_ && !landedClean_;
  // FFmpeg's parser sets a packet's keyframe flag from the units it reads, so a broken keyframe loses it: at the
  // stream's start nothing lies before such a packet to excuse it.
  note.mayBeFirstKey = !landingKey_ && sinceStreamStart_ && picture.unread;
  note.leading = landingKey_ ? firstGroupOpen_ && !key && stamp != AV_NOPTS_VALUE && stamp < *landingKey_
                             : !note.mayBeFirstKey;
  if (picture.unread && !note.torn) {
    // Open only where the next picture read can close it: the pictures before carry frame numbers, and the file
    // goes on (what a torn packet loses is the cut's).
    const auto lastRead = std::ranges::find_if(packets_.rbegin(), packets_.rend(),
                                               [](const PacketNote& before) { return !before.picture.unread; });
    note.referenceOpen = lastRead != packets_.rend() &&
                         (lastRead->picture.frameNumber.has_value() || lastRead->picture.kept.has_value());
  }
  packets_.push_back(note);
  if (packets_.size() > kRecentPackets) {
    if (packets_.front().referenceOpen) closeReferences(ReferenceNumbers::none);
    packets_.pop_front();
  }
  if (!picture.unread) closeReferences(ReferenceNumbers::lastRead);
  if (key && picture.cleanStart && stamp != AV_NOPTS_VALUE) {
    keyframes_.push_back(stamp);
    if (keyframes_.size() > kRecentKeyframes) keyframes_.pop_front();
  }
  if (picture.reordered) {
    // Learnt only now (the sequence said nothing): the refreshes under way prove nothing either.
    std::erase_if(refreshing_, [](const Recovery& refresh) { return !refresh.endSequence; });
    if (recovery_ && !wholeFrom_ && !sinceStreamStart_) {
      recovery_.reset();
      landedUnprovable_ = landedUnprovable_ || !landedClean_;
    }
  }
  noteRefreshRead(packets_.back());
  if (!sinceStreamStart_ && !wholeFrom_ && stamp != AV_NOPTS_VALUE) {
    if (key && picture.cleanStart) {
      // Its own complaints are damage: nothing before it excuses them.
      recovery_.reset();
      wholeFromHere(stamp, note.sequence - 1);
    } else if (key && picture.recoveryReferences && !picture.reordered && !recovery_) {
      recovery_ = Recovery{};
      recovery_->keySequence = note.sequence;
      recovery_->referencesLeft = *picture.recoveryReferences;
    }
    if (recovery_ && !recovery_->endSequence) {
      if (note.sequence != recovery_->keySequence && picture.reference) --recovery_->referencesLeft;
      if (recovery_->referencesLeft <= 0) {
        recovery_->endSequence = note.sequence;
        recovery_->endStamp = stamp;
      }
    }
  }
  return packets_.back();
}

// Counted as the reading after a seek counts them (notePacketRead): in reference pictures after the recovery point.
void DecoderLedger::noteRefreshRead(const PacketNote& note) {
  if (note.pts == AV_NOPTS_VALUE) return;
  if (note.picture.recoveryReferences && !note.picture.cleanStart && !note.picture.reordered) {
    Recovery started;
    started.keySequence = note.sequence;
    started.referencesLeft = *note.picture.recoveryReferences;
    refreshing_.push_back(started);
    if (refreshing_.size() > kRecentKeyframes) refreshing_.pop_front();
  }
  for (Recovery& refresh : refreshing_) {
    if (refresh.endSequence) continue;
    if (note.sequence != refresh.keySequence && note.picture.reference) --refresh.referencesLeft;
    if (refresh.referencesLeft <= 0) {
      refresh.endSequence = note.sequence;
      refresh.endStamp = note.pts;
    }
  }
}

// The one test of a refresh, after a seek and after a loss alike: every packet from the recovery point to the
// recovery picture is at hand and none drew a word from the decoder or lost its picture unread. Frames the decoder
// withheld meanwhile are no word against the data: a decoder holds back what it has not recovered yet.
bool DecoderLedger::refreshClean(std::uint64_t keySequence, std::uint64_t endSequence) const {
  const bool allAtHand = !packets_.empty() && packets_.front().sequence <= keySequence;
  return allAtHand && std::ranges::none_of(packets_, [&](const PacketNote& note) {
           return note.sequence >= keySequence && note.sequence <= endSequence &&
                  (note.complained || note.referenceOpen);
         });
}

// Once the recovery picture is out, every packet up to it has been decoded and has had its say (as in proveWhole).
void DecoderLedger::decideRefreshes(std::int64_t stampOut) {
  std::erase_if(refreshing_, [&](const Recovery& refresh) {
    if (!refresh.endSequence || stampOut < refresh.endStamp) return false;
    const bool sent = std::ranges::any_of(packets_, [&](const PacketNote& note) {
      return note.sequence == *refresh.endSequence && note.ticket != 0;
    });
    if (!sent) return false;
    if (refreshClean(refresh.keySequence, *refresh.endSequence)) {
      const CleanRefresh found{refresh.keySequence, *refresh.endSequence, refresh.endStamp};
      cleanRefreshes_.push_back(found);
      if (cleanRefreshes_.size() > kRecentKeyframes) cleanRefreshes_.pop_front();
      newlyClean_.push_back(found);
    }
    return true;
  });
}

bool DecoderLedger::referencesOpen() const {
  return std::ranges::any_of(packets_, &PacketNote::referenceOpen);
}

// In H.264 every picture's frame_num is one more than that of the reference picture decoded before it: a picture
// read right after unread ones, numbered one more than the last reference read before them, proves none of them
// was a reference. An IDR picture next, or a reference numbered 0 (a memory_management_control_operation 5 in a
// lost picture would restart the numbers there), proves nothing. In HEVC a picture no later picture keeps can never
// be referred to again (hevc_reference_sets.h).
void DecoderLedger::closeReferences(ReferenceNumbers numbers) {
  const bool byNumbers = numbers == ReferenceNumbers::lastRead;
  if (!referencesOpen()) return;
  bool references = true;
  if (byNumbers && !packets_.empty() && !packets_.back().picture.unread && packets_.back().picture.kept) {
    // HEVC: what the next picture keeps is all any later picture may refer to.
    const auto before = std::ranges::find_if(packets_.rbegin() + 1, packets_.rend(),
                                             [](const PacketNote& note) { return !note.picture.unread; });
    references = before == packets_.rend() || !before->picture.kept ||
                 keepsPictureBetween(*before->picture.kept, *packets_.back().picture.kept);
  } else if (byNumbers && !packets_.empty() && !packets_.back().picture.unread) {
    const PictureFacts& next = packets_.back().picture;
    const std::optional<PictureFacts::FrameNumber>& number = next.frameNumber;
    for (std::size_t i = packets_.size() - 1; number && !next.cleanStart && i-- > 0;) {
      const PictureFacts& before = packets_[i].picture;
      if (before.unread) continue;
      if (!before.frameNumber || before.frameNumber->modulo != number->modulo) break;
      if (!before.reference) {
        // A picture nothing refers to carries the number the next one does.
        if (before.frameNumber->value != number->value) break;
        continue;
      }
      references = before.frameNumber->value == 0 ||
                   (before.frameNumber->value + 1) % number->modulo != number->value;
      break;
    }
  }
  for (PacketNote& note : packets_) {
    if (!note.referenceOpen) continue;
    note.referenceOpen = false;
    // A lost keyframe is where the pictures after it start from, whatever they keep.
    note.picture.reference = references || note.key;
  }
  for (Held& held : std::exchange(awaitingReference_, {})) blame(std::move(held.blame), held.complaint);
}

void DecoderLedger::wholeFromHere(std::int64_t stamp, std::uint64_t afterSequence) {
  wholeFrom_ = stamp;
  wholeAfterSequence_ = afterSequence;
  for (Held& held : std::exchange(held_, {})) blame(std::move(held.blame), held.complaint);
}

// Once the recovery picture is out, every packet up to it has been decoded and has had its say.
void DecoderLedger::proveWhole(std::int64_t stampOut) {
  if (wholeFrom_ || !recovery_ || !recovery_->endSequence || stampOut < recovery_->endStamp) return;
  const Recovery tried = *recovery_;
  recovery_.reset();
  if (refreshClean(tried.keySequence, *tried.endSequence)) {
    wholeFromHere(tried.endStamp, *tried.endSequence);
    return;
  }
  // The refresh painted over a picture the decoder never had: what it said up to there is no damage.
  std::erase_if(held_, [&](const Held& held) {
    const std::optional<std::size_t> index = indexOfTicket(held.blame.ticket);
    return !index || packets_[*index].sequence <= *tried.endSequence;
  });
}

void DecoderLedger::blame(Blame found, bool complaint) {
  const std::optional<std::size_t> index = indexOfTicket(found.ticket);
  if (index) packets_[*index].blamed = true;
  if (index && packets_[*index].referenceOpen) {
    // How far its loss reaches is not known yet.
    if (complaint && !sinceStreamStart_) packets_[*index].complained = true;
    awaitingReference_.push_back({std::move(found), complaint});
    return;
  }
  // Whatever the reading, the decoder spoke against the packet: no refresh through it decoded cleanly.
  if (index && complaint) packets_[*index].complained = true;
  if (found.ticket == 0 || sinceStreamStart_) {
    blames_.push_back(std::move(found));
    return;
  }
  if (!wholeFrom_) {
    held_.push_back({std::move(found), complaint});
    return;
  }
  if (!index || packets_[*index].sequence <= wholeAfterSequence_) return;
  // A frame shown before the picture was whole is withheld by a decoder that knows it, and never shown.
  if (!complaint && packets_[*index].pts < *wholeFrom_) return;
  blames_.push_back(std::move(found));
}

void DecoderLedger::noteConcealed(std::size_t index, std::string detail) {
  if (index >= packets_.size()) return;
  if (packets_[index].ticket == 0) {
    packets_[index].complained = true;
    return;
  }
  blame({packets_[index].ticket, std::move(detail)});
}

std::optional<std::size_t> DecoderLedger::indexOfTicket(std::uint32_t ticket) const {
  if (ticket == 0) return std::nullopt;
  for (std::size_t i = packets_.size(); i-- > 0;) {
    if (packets_[i].ticket == ticket) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> DecoderLedger::indexOfStamp(std::int64_t stamp) const {
  for (std::size_t i = packets_.size(); i-- > 0;) {
    if (packets_[i].pts == stamp) return i;
  }
  return std::nullopt;
}

void DecoderLedger::takeLines() {
  if (!watch_.watch()) return;
  watch_.watch()->takeLines(lines_);
  while (!lines_.empty()) {
    const DecoderLogWatch::Line line = std::move(lines_.front());
    lines_.pop_front();
    // A line before the first packet is about the stream's parameters, which the frames then show.
    const std::optional<std::size_t> index = indexOfTicket(line.packet);
    if (!index) continue;
    lastLineTicket_ = std::max(lastLineTicket_, line.packet);
    PacketNote& note = packets_[packetSpokenOf(*index)];
    if (note.ticket == 0) continue;
    if (note.leading) continue;
    // Landed on a recovery point, the first group refers to pictures from before it. While the refresh paints,
    // that spoils it (the proof fails); once the picture is known whole, the refresh no longer needs them.
    const bool missingReference = note.recoveryGroup && speaksOfReferences(line.text);
    const bool sliceGivenUp = note.ticket == excusedTicket_ && line.text.starts_with("decode_slice_header error");
    if (missingReference || sliceGivenUp) {
      excusedTicket_ = note.ticket;
      if (!wholeFrom_ && !forgetsMissingPicture(line.text)) note.complained = true;
      continue;
    }
    blame({note.ticket, "the decoder found errors in the frame data (" + line.text + ")"});
  }
}

void DecoderLedger::noteSent(AVCodecContext& decoder, const AVPacket& packet, bool mayVanish) {
  takeLines();
  if (nextTicket_ == 0) nextTicket_ = 1;
  previousTicket_ = currentTicket_;
  currentTicket_ = nextTicket_++;
  watch_.stamp(decoder, currentTicket_);
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  bool leading = true, withheldExcused = false;
  for (std::size_t i = packets_.size(); i-- > 0;) {
    if (packets_[i].ticket == 0 && packets_[i].pts == stamp) {
      packets_[i].ticket = currentTicket_;
      leading = packets_[i].leading;
      withheldExcused = packets_[i].mayBeFirstKey;
      // Overwritten bytes decode without a word from the decoder.
      if (packets_[i].picture.broken && !leading) blame({currentTicket_, kBrokenUnits, LossEvidence::file});
      break;
    }
  }
  if (stamp == AV_NOPTS_VALUE || (packet.flags & AV_PKT_FLAG_DISCARD)) return;
  const auto at = std::ranges::lower_bound(inFlight_, stamp, {}, &InFlight::pts);
  if (at != inFlight_.end() && at->pts == stamp) return;
  inFlight_.insert(at, InFlight{stamp, currentTicket_, mayVanish || withheldExcused, leading});
  if (inFlight_.size() > kMostInFlight) {
    const InFlight overdue = inFlight_.front();
    inFlight_.erase(inFlight_.begin());
    if (!overdue.mayVanish && !overdue.leading) blameMissing(overdue.ticket);
  }
}

void DecoderLedger::noteDeferred(AVCodecContext& decoder) { watch_.stamp(decoder, previousTicket_); }

void DecoderLedger::noteResent(AVCodecContext& decoder) { watch_.stamp(decoder, currentTicket_); }

// A decoder withholds the frames of a refresh until its picture is whole: no complaint of the data.
void DecoderLedger::blameMissing(std::uint32_t ticket) { blame({ticket, std::string(kNoFrameDetail)}, false); }

void DecoderLedger::noteFrameOut(std::int64_t stamp) {
  takeLines();
  if (stamp == AV_NOPTS_VALUE) return;
  // A frame past an unread packet's, or decoded after it, is judged now: without the next picture's numbers, the
  // unread one stays a reference.
  if (referencesOpen()) {
    const std::optional<std::size_t> out = indexOfStamp(stamp);
    const bool past = std::ranges::any_of(packets_, [&](const PacketNote& note) {
      return note.referenceOpen && ((note.pts != AV_NOPTS_VALUE && note.pts < stamp) ||
                                    (out && packets_[*out].sequence > note.sequence));
    });
    if (past) closeReferences(ReferenceNumbers::none);
  }
  std::vector<std::uint32_t> missing;
  std::erase_if(inFlight_, [&](const InFlight& sent) {
    if (sent.pts > stamp) return false;
    if (sent.pts < stamp && !sent.mayVanish && !sent.leading) missing.push_back(sent.ticket);
    return true;
  });
  frameOutSinceRestart_ = true;
  for (const std::uint32_t ticket : missing) blameMissing(ticket);
  proveWhole(stamp);
  decideRefreshes(stamp);
}

void DecoderLedger::noteError(const std::string& detail) {
  takeLines();
  // A line laid to a packet whose frame has not come out yet is this error's: its packet is blamed (or excused)
  // already. Otherwise the error is blamed whatever the threads: on one thread, as the reader reads again once
  // damage would fail it, the packet it names is the one just sent.
  const bool named = lastLineTicket_ != 0 && (lastLineTicket_ == currentTicket_ ||
                                              std::ranges::any_of(inFlight_, [&](const InFlight& sent) {
                                                return sent.ticket == lastLineTicket_;
                                              }));
  if (named) return;
  if (inFlight_.empty()) {
    blame({0, detail});
    return;
  }
  if (!stampsExact_) {
    if (const std::optional<std::size_t> index = indexOfTicket(currentTicket_)) {
      blame({packets_[packetSpokenOf(*index)].ticket, detail});
      return;
    }
  }
  // Only pictures never shown in flight: theirs, as their lines are.
  for (const InFlight& sent : inFlight_) {
    if (sent.leading) continue;
    blame({sent.ticket, detail});
    return;
  }
}

void DecoderLedger::noteDrained() {
  takeLines();
  closeReferences(ReferenceNumbers::none);
  if (frameOutSinceRestart_ || sinceStreamStart_) {
    for (const InFlight& sent : inFlight_) {
      if (!sent.mayVanish && !sent.leading) blameMissing(sent.ticket);
    }
  }
  inFlight_.clear();
}

void DecoderLedger::noteDataEnded() {
  takeLines();
  closeReferences(ReferenceNumbers::none);
}

void DecoderLedger::noteFlushed() {
  takeLines();
  closeReferences(ReferenceNumbers::none);
  inFlight_.clear();
}

void DecoderLedger::restart(bool atStreamStart) {
  closeReferences(ReferenceNumbers::none);
  packets_.clear();
  keyframes_.clear();
  inFlight_.clear();
  landingKey_.reset();
  landedUnprovable_ = false;
  firstGroupOpen_ = true;
  sinceStreamStart_ = atStreamStart;
  frameOutSinceRestart_ = false;
  recovery_.reset();
  refreshing_.clear();
  cleanRefreshes_.clear();
  newlyClean_.clear();
  wholeFrom_.reset();
  wholeAfterSequence_ = 0;
  held_.clear();
}

std::vector<DecoderLedger::Blame> DecoderLedger::takeBlames() { return std::exchange(blames_, {}); }

}  // namespace tarnwick::video
