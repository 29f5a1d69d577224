/*
 * Decides whether a unit can be left out of decoding by parsing its frame headers just far enough
 * to reach the flags that say which reference slots a frame overwrites. Where those flags sit
 * depends on the sequence header, so the object carries a layout: the constructor reads it from
 * the extradata, noteUnit replaces it as units go by, and noteSeek restores or forgets it.
 * unreferenced relies on that layout, so units must be noted in stream order. Doubt gives false,
 * which costs a decode but loses no reference.
 */
#include "platform/video/av1_unreferenced_units.h"

#include <algorithm>

#include "platform/video/av1_obus.h"
#include "platform/video/bit_reader.h"

namespace tarnwick::video {
namespace {

constexpr std::uint32_t kKeyFrame = 0, kIntraOnlyFrame = 2, kSwitchFrame = 3;

// uvlc(): leading zeros, then as many bits; false for a run longer than the format allows.
bool skipUvlc(BitReader& bits) {
  // The bits 00101 count two zeros, stop at the 1 and skip the two bits after it. Past the end
  // flag() gives false just as a zero bit does, so the loop needs ok() to stop there.
  int zeros = 0;
  while (bits.ok() && !bits.flag()) {
    if (++zeros == 32) return false;
  }
  bits.bits(zeros);
  return bits.ok();
}

}  // namespace

Av1UnreferencedUnits::Av1UnreferencedUnits(std::span<const std::uint8_t> extradata) {
  // av1C opens with its marker bit set and carries the sequence header after four bytes; a bare sequence header
  // OBU opens with the bit clear.
  const bool record = !extradata.empty() && (extradata[0] & 0x80);
  // The cap keeps subspan in range when a record is shorter than four bytes.
  const std::size_t skipped = record ? std::min<std::size_t>(4, extradata.size()) : 0;
  av1::forEachObu(extradata.subspan(skipped), [&](int type, std::span<const std::uint8_t> payload) {
    if (type == av1::kSequenceHeaderObu) opening_ = readSequenceHeader(payload);
    return true;
  });
  sequence_ = opening_;
}

void Av1UnreferencedUnits::noteUnit(std::span<const std::uint8_t> unit) {
  av1::forEachObu(unit, [&](int type, std::span<const std::uint8_t> payload) {
    // A header that cannot be read replaces the layout too, and unreferenced then gives false
    // until a readable one comes.
    if (type == av1::kSequenceHeaderObu) sequence_ = readSequenceHeader(payload);
    return true;
  });
}

void Av1UnreferencedUnits::noteSeek(bool toStreamStart) {
  if (toStreamStart) {
    sequence_ = opening_;
  } else {
    sequence_.reset();
  }
}

Av1UnreferencedUnits::Sequence Av1UnreferencedUnits::readSequenceHeader(std::span<const std::uint8_t> payload) {
  Sequence sequence;
  BitReader bits(payload);
  bits.bits(3);  // seq_profile
  bits.bits(1);  // still_picture
  const bool reducedStillPictureHeader = bits.flag();
  bool decoderModel = false;
  if (!reducedStillPictureHeader) {
    if (bits.flag()) {  // timing_info_present_flag
      bits.bits(32);    // num_units_in_display_tick
      bits.bits(32);    // time_scale
      // equal_picture_interval, num_ticks_per_picture_minus_1: past it nothing is where this looks.
      if (bits.flag() && !skipUvlc(bits)) return sequence;
      // A decoder model adds fields here and in the frame headers, so parsing ends with this flag
      // and readable stays false.
      decoderModel = bits.flag();
    }
    if (!decoderModel) {
      const bool initialDisplayDelay = bits.flag();
      const std::uint32_t operatingPoints = bits.bits(5) + 1;
      for (std::uint32_t i = 0; i < operatingPoints && bits.ok(); ++i) {
        bits.bits(12);                       // operating_point_idc
        if (bits.bits(5) > 7) bits.bits(1);  // seq_level_idx, seq_tier
        if (initialDisplayDelay && bits.flag()) bits.bits(4);
      }
    }
  }
  if (!reducedStillPictureHeader && !decoderModel) {
    const int widthBits = static_cast<int>(bits.bits(4)) + 1;
    const int heightBits = static_cast<int>(bits.bits(4)) + 1;
    bits.bits(widthBits);
    bits.bits(heightBits);
    if (bits.flag()) {  // frame_id_numbers_present_flag
      const int delta = static_cast<int>(bits.bits(4)) + 2;
      // Raw values 12 and 0 give a delta of 14 and then 0 + 1 + 14 = 15 bits.
      sequence.frameIdBits = static_cast<int>(bits.bits(3)) + 1 + delta;
    }
    bits.bits(3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
    bits.bits(4);  // enable_interintra_compound, enable_masked_compound, enable_warped_motion, enable_dual_filter
    const bool orderHint = bits.flag();
    if (orderHint) bits.bits(2);  // enable_jnt_comp, enable_ref_frame_mvs
    sequence.forceScreenContentTools = bits.flag() ? 2 : static_cast<int>(bits.bits(1));
    if (sequence.forceScreenContentTools > 0) {
      sequence.forceIntegerMv = bits.flag() ? 2 : static_cast<int>(bits.bits(1));
    } else {
      // No bit is read for this here, nor later in a frame header, since screen content tools are
      // off for the whole sequence.
      sequence.forceIntegerMv = 2;
    }
    if (orderHint) sequence.orderHintBits = static_cast<int>(bits.bits(3)) + 1;
    sequence.readable = bits.ok();
  }
  return sequence;
}

// uncompressed_header() as far as refresh_frame_flags.
bool Av1UnreferencedUnits::frameRefreshesNothing(const Sequence& sequence, std::span<const std::uint8_t> payload) {
  BitReader bits(payload);
  if (bits.flag()) return false;  // show_existing_frame: showing a key frame refreshes every slot
  const std::uint32_t frameType = bits.bits(2);
  const bool shown = bits.flag();
  if (!shown) bits.bits(1);  // showable_frame
  const bool intra = frameType == kKeyFrame || frameType == kIntraOnlyFrame;
  if (frameType == kSwitchFrame || (frameType == kKeyFrame && shown)) return false;  // every slot
  const bool errorResilient = bits.flag();
  bits.bits(1);  // disable_cdf_update
  const bool screenContentTools =
      sequence.forceScreenContentTools == 2 ? bits.flag() : sequence.forceScreenContentTools == 1;
  if (screenContentTools && sequence.forceIntegerMv == 2) bits.bits(1);  // force_integer_mv
  // A width of 0 reads nothing, so absent frame ids and order hints need no branch.
  bits.bits(sequence.frameIdBits);                                        // current_frame_id
  bits.bits(1);                                                           // frame_size_override_flag
  bits.bits(sequence.orderHintBits);                                      // order_hint
  if (!intra && !errorResilient) bits.bits(3);                            // primary_ref_frame
  const std::uint32_t refreshFrameFlags = bits.bits(8);
  // A failed reader also returns 0, so without ok() a truncated header would pass for a frame that
  // refreshes nothing.
  return bits.ok() && refreshFrameFlags == 0;
}

bool Av1UnreferencedUnits::unreferenced(std::span<const std::uint8_t> unit) const {
  if (!sequence_ || !sequence_->readable) return false;
  bool frames = false, refreshing = false;
  const bool whole = av1::forEachObu(unit, [&](int type, std::span<const std::uint8_t> payload) {
    if (type == av1::kSequenceHeaderObu) {
      // This is no refresh, but frames after the new header may follow another layout than
      // sequence_, so the unit is refused.
      refreshing = true;
    } else if (type == av1::kFrameHeaderObu || type == av1::kFrameObu) {
      frames = true;
      if (!frameRefreshesNothing(*sequence_, payload)) refreshing = true;
    }
    return !refreshing;
  });
  // A visit that stops early still returns true, so whole rules out only a broken chain; frames
  // rules out a unit in which no frame header was found.
  return whole && frames && !refreshing;
}

}  // namespace tarnwick::video
