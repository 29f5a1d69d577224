#pragma once
// How far lost data reaches, decided in one place for every kind of evidence: a packet the decoder complained of,
// a packet whose bytes are broken, whole packets missing between two read ones (a fragment, a transport stream's
// packets, a gap the demuxer skipped), a block whose tail is in doubt.
//
// A loss starts at the earliest presentation time of any frame that may need the lost data: the lost frame itself
// and every frame decoded after it up to the next proven clean start, frames shown before it included (B-frames,
// any reorder depth). Where the bitstream says nothing refers to a lost picture, it spoils only itself. A loss ends
// at the one proof a reading after a seek also uses: a picture the decoder needs nothing before (with the leading
// pictures decoded after it, which may refer across it), or the recovery picture of a recovery point read after
// the loss whose refresh decoded cleanly.
#include "platform/video/decoder_ledger.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tarnwick::video {

// Where the lost data lies in decoding order, among the packets of the ledger.
struct LostPlace {
  enum class Data {
    packetOwn,       // the packet's own data, nothing else
    // The packet's data and whatever followed it up to the last packet read (a block whose tail is in doubt, with
    // bytes skipped after the packets read so far).
    packetAndAfter,
    between,         // whole packets missing right before `firstAfter`
  };
  Data data = Data::between;
  std::size_t index = 0;  // the packet (packetOwn, packetAndAfter), or the first packet read after the lost data
  // The lost frame's own time, where the times around it tell (a hole in them).
  std::optional<std::int64_t> lostAt{};
};

struct LossReach {
  std::optional<std::int64_t> start;  // the earliest frame that may need the lost data; absent: none known yet
  // Where it ends, once read: the proof of a clean start, the clean start a leading picture leads, or for a picture
  // nothing refers to the next frame shown.
  std::optional<std::int64_t> end;
  bool spreading = false;  // no proof read yet: frames read later may still need it and be shown earlier
  bool oneFrame = false;   // nothing refers to it
  // The last packet read (by its place in the reading) that the lost data lies in or before: only a proof read
  // after it ends the loss.
  std::uint64_t lostSequence = 0;
};

// Calls `visit` with every packet read so far whose frame may need the lost data (the lost packet first, when it
// was read), and says how far the loss reaches.
template <class Visit>
LossReach reachOf(const std::deque<DecoderLedger::PacketNote>& packets,
                  const std::deque<DecoderLedger::CleanRefresh>& refreshes, const LostPlace& place, Visit visit);

// The same, without the visits.
LossReach reachOf(const std::deque<DecoderLedger::PacketNote>& packets,
                  const std::deque<DecoderLedger::CleanRefresh>& refreshes, const LostPlace& place);

template <class Visit>
LossReach reachOf(const std::deque<DecoderLedger::PacketNote>& packets,
                  const std::deque<DecoderLedger::CleanRefresh>& refreshes, const LostPlace& place, Visit visit) {
  LossReach reach;
  reach.start = place.lostAt;
  const auto take = [&](const DecoderLedger::PacketNote& note) {
    visit(note);
    if (note.pts != AV_NOPTS_VALUE && (!reach.start || note.pts < *reach.start)) reach.start = note.pts;
  };
  const bool ownPacket = place.data != LostPlace::Data::between;
  std::size_t from = place.index;
  std::uint64_t& lostSequence = reach.lostSequence;
  std::optional<std::int64_t> ledBy;
  if (ownPacket) {
    const DecoderLedger::PacketNote& broken = packets[place.index];
    take(broken);
    lostSequence = place.data == LostPlace::Data::packetOwn ? broken.sequence : packets.back().sequence;
    from = place.index + 1;
    if (place.data == LostPlace::Data::packetOwn && !broken.picture.reference && broken.pts != AV_NOPTS_VALUE) {
      reach.oneFrame = true;
      for (const DecoderLedger::PacketNote& note : packets) {
        if (note.pts != AV_NOPTS_VALUE && note.pts > broken.pts && (!reach.end || note.pts < *reach.end)) {
          reach.end = note.pts;
        }
      }
      return reach;
    }
    // A leading picture (decoded after a clean start, shown before it) spoils only the leading pictures after it.
    if (place.data == LostPlace::Data::packetOwn && !broken.key && broken.pts != AV_NOPTS_VALUE) {
      for (std::size_t i = place.index; i-- > 0;) {
        if (!packets[i].key) continue;
        if (packets[i].picture.cleanStart && packets[i].pts != AV_NOPTS_VALUE && broken.pts < packets[i].pts) {
          ledBy = packets[i].pts;
        }
        break;
      }
    }
  } else if (place.index > 0 && place.index <= packets.size()) {
    lostSequence = packets[place.index - 1].sequence;
  } else if (!packets.empty()) {
    lostSequence = packets.front().sequence - 1;
  }
  const auto provesWhole = [&](const DecoderLedger::PacketNote& note) {
    // A keyframe whose times went with its header (bytes cut into a transport stream's PES) is shown nobody knows
    // where: it ends nothing, as the losses read before it hear of no clean start there either.
    if (note.pts == AV_NOPTS_VALUE) return false;
    if (note.key && note.picture.cleanStart) return true;
    for (const DecoderLedger::CleanRefresh& refresh : refreshes) {
      if (refresh.pictureSequence == note.sequence && refresh.recoverySequence > lostSequence) return true;
    }
    return false;
  };
  std::optional<std::int64_t> proof;
  bool proven = false;
  for (std::size_t i = from; i < packets.size(); ++i) {
    const DecoderLedger::PacketNote& note = packets[i];
    if (note.sequence > lostSequence && provesWhole(note)) {
      if (proven) break;
      proven = true;
      proof = note.pts;
      if (ledBy) break;
      continue;
    }
    if (ledBy) {
      if (note.pts != AV_NOPTS_VALUE && note.pts < *ledBy) take(note);
    } else if (!proven) {
      take(note);
    } else if (note.pts != AV_NOPTS_VALUE) {
      // Leading pictures come before the clean start's trailing ones.
      if (*proof == AV_NOPTS_VALUE || note.pts > *proof) break;
      take(note);
    }
  }
  reach.end = ledBy ? ledBy : proof;
  reach.spreading = !proven;
  return reach;
}

}  // namespace tarnwick::video
