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

constexpr const char* kNoFrame = "the decoder gave no frame for its data";

}  // namespace

void DecoderLedger::watch(AVCodecContext& decoder) { watch_ = DecoderLogWatchHandle(decoder); }

const DecoderLedger::PacketNote& DecoderLedger::notePacketRead(const AVPacket& packet, const PictureFacts& picture) {
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  const bool key = packet.flags & AV_PKT_FLAG_KEY;
  PacketNote note{stamp, 0, key};
  note.picture = picture;
  note.torn = packet.flags & AV_PKT_FLAG_CORRUPT;  // the demuxer marks a packet the file ends inside
  if (key && stamp != AV_NOPTS_VALUE) {
    if (!landingKey_) {
      landingKey_ = stamp;
    } else {
      firstGroupOpen_ = false;
    }
  }
  note.leading = !landingKey_ || (firstGroupOpen_ && !key && stamp != AV_NOPTS_VALUE && stamp < *landingKey_);
  note.afterSeek = !sinceStreamStart_ && (!landingKey_ || firstGroupOpen_);
  packets_.push_back(note);
  if (packets_.size() > kRecentPackets) packets_.pop_front();
  if (key && stamp != AV_NOPTS_VALUE) {
    keyframes_.push_back(stamp);
    if (keyframes_.size() > kRecentKeyframes) keyframes_.pop_front();
  }
  return packets_.back();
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
    const PacketNote& note = packets_[*index];
    if (note.leading) continue;
    if (note.afterSeek && speaksOfReferences(line.text)) {
      excusedTicket_ = note.ticket;
      continue;
    }
    // A slice whose references are missing is then given up with a line of its own.
    if (note.ticket == excusedTicket_ && line.text.starts_with("decode_slice_header error")) continue;
    blames_.push_back({note.ticket, "the decoder found errors in the frame data (" + line.text + ")"});
  }
}

void DecoderLedger::noteSent(AVCodecContext& decoder, const AVPacket& packet, bool mayVanish) {
  takeLines();
  if (nextTicket_ == 0) nextTicket_ = 1;
  previousTicket_ = currentTicket_;
  currentTicket_ = nextTicket_++;
  watch_.stamp(decoder, currentTicket_);
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  bool leading = true;
  for (std::size_t i = packets_.size(); i-- > 0;) {
    if (packets_[i].ticket == 0 && packets_[i].pts == stamp) {
      packets_[i].ticket = currentTicket_;
      leading = packets_[i].leading;
      break;
    }
  }
  if (stamp == AV_NOPTS_VALUE || (packet.flags & AV_PKT_FLAG_DISCARD)) return;
  const auto at = std::ranges::lower_bound(inFlight_, stamp, {}, &InFlight::pts);
  if (at != inFlight_.end() && at->pts == stamp) return;
  inFlight_.insert(at, InFlight{stamp, currentTicket_, mayVanish, leading});
  if (inFlight_.size() > kMostInFlight) inFlight_.erase(inFlight_.begin());
}

void DecoderLedger::noteDeferred(AVCodecContext& decoder) { watch_.stamp(decoder, previousTicket_); }

void DecoderLedger::noteResent(AVCodecContext& decoder) { watch_.stamp(decoder, currentTicket_); }

void DecoderLedger::blameMissing(std::uint32_t ticket) { blames_.push_back({ticket, kNoFrame}); }

void DecoderLedger::noteFrameOut(std::int64_t stamp) {
  takeLines();
  if (stamp == AV_NOPTS_VALUE) return;
  std::vector<std::uint32_t> missing;
  std::erase_if(inFlight_, [&](const InFlight& sent) {
    if (sent.pts > stamp) return false;
    if (sent.pts < stamp && !sent.mayVanish && !sent.leading) missing.push_back(sent.ticket);
    return true;
  });
  // A decoder that landed on a recovery point gives nothing until its picture is whole: what it held back before
  // its first frame after a seek was never to be shown.
  if (!frameOutSinceRestart_ && !sinceStreamStart_) missing.clear();
  frameOutSinceRestart_ = true;
  for (const std::uint32_t ticket : missing) blameMissing(ticket);
}

void DecoderLedger::noteError(const std::string& detail) {
  takeLines();
  // Under frame threads the error itself surfaces packets after the line that named its packet, once or twice.
  const bool named = lastLineTicket_ != 0 && currentTicket_ - lastLineTicket_ <= inFlight_.size() + kErrorLag;
  if (named) return;
  if (inFlight_.empty()) {
    blames_.push_back({0, detail});
    return;
  }
  for (const InFlight& sent : inFlight_) {
    if (sent.leading) continue;
    blames_.push_back({sent.ticket, detail});
    return;
  }
}

void DecoderLedger::noteDrained() {
  takeLines();
  if (frameOutSinceRestart_ || sinceStreamStart_) {
    for (const InFlight& sent : inFlight_) {
      if (!sent.mayVanish && !sent.leading) blameMissing(sent.ticket);
    }
  }
  inFlight_.clear();
}

void DecoderLedger::noteFlushed() {
  takeLines();
  inFlight_.clear();
}

void DecoderLedger::restart(bool atStreamStart) {
  packets_.clear();
  keyframes_.clear();
  inFlight_.clear();
  landingKey_.reset();
  firstGroupOpen_ = true;
  sinceStreamStart_ = atStreamStart;
  frameOutSinceRestart_ = false;
}

std::vector<DecoderLedger::Blame> DecoderLedger::takeBlames() { return std::exchange(blames_, {}); }

}  // namespace tarnwick::video
