#include "platform/video/picture_units.h"

#include "platform/video/rbsp_reader.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace tarnwick::video {

namespace {

// Whether a unit holds 00 00 00, 00 00 01 or 00 00 02 before its last non-zero byte. Zeros at its very end may be
// a writer's padding behind a length, or in start-code form the zeros a start code may open with, which decoders
// pass over.
bool holdsUnescapedRun(std::span<const std::uint8_t> unit) {
  std::size_t end = unit.size();
  while (end > 0 && unit[end - 1] == 0) --end;
  for (std::size_t i = 0; i + 2 < end; ++i) {
    if (unit[i + 1] != 0) {
      ++i;  // neither this byte nor the next can start a run
      continue;
    }
    if (unit[i] == 0 && unit[i + 2] <= 2) return true;
  }
  return false;
}

// Calls `visit` with each NAL unit of `data` (header byte first) until it returns false. `cutShort`: the data ends
// inside its last unit (the file ends there), whose bytes present are visited too.
template <class Visit>
void forEachUnit(std::span<const std::uint8_t> data, int lengthSize, Visit visit, bool cutShort = false) {
  if (lengthSize > 0) {
    std::size_t at = 0;
    while (at + static_cast<std::size_t>(lengthSize) <= data.size()) {
      std::size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = length << 8 | data[at + static_cast<std::size_t>(i)];
      at += static_cast<std::size_t>(lengthSize);
      if (length > data.size() - at && cutShort && at < data.size()) {
        visit(data.subspan(at));  // its header arrived whole, though the rest did not
        return;
      }
      if (length == 0 || length > data.size() - at) return;  // a broken length: nothing after it can be trusted
      if (!visit(data.subspan(at, length))) return;
      at += length;
    }
    return;
  }
  // Start codes: 00 00 01, the unit running to the next one.
  auto startAfter = [&](std::size_t from) -> std::size_t {
    for (std::size_t i = from; i + 2 < data.size(); ++i) {
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
    }
    return data.size();
  };
  std::size_t begin = startAfter(0);
  while (begin < data.size()) {
    const std::size_t next = startAfter(begin);
    std::size_t end = next == data.size() ? data.size() : next - 3;
    while (end > begin && data[end - 1] == 0) --end;  // trailing zeros belong to the next start code
    if (end > begin && !visit(data.subspan(begin, end - begin))) return;
    begin = next;
  }
}

void skipScalingList(RbspReader& bits, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && bits.ok(); ++j) {
    if (next != 0) next = static_cast<int>((last + bits.signedGolomb() + 256) % 256);
    last = next == 0 ? last : next;
  }
}

// The recovery frame count of an H.264 SEI unit's recovery point message (payload type 6), if it has one.
std::optional<int> recoveryFrameCount(std::span<const std::uint8_t> unit) {
  RbspReader bits(unit.subspan(1));
  // Messages until the RBSP's trailing bits, each a type and a size in bytes, both written as runs of 0xff.
  while (bits.ok() && bits.bytesLeft() > 1) {
    auto number = [&] {
      std::uint32_t value = 0, byte = 0;
      while ((byte = bits.bits(8)) == 0xff && bits.ok()) value += byte;
      return value + byte;
    };
    const std::uint32_t type = number();
    const std::uint32_t size = number();
    if (!bits.ok() || size > bits.bytesLeft()) return std::nullopt;
    if (type == 6) {
      const std::uint32_t count = bits.unsignedGolomb();
      if (!bits.ok() || count > 0x7fffffff) return std::nullopt;
      return static_cast<int>(count);
    }
    bits.skip(static_cast<int>(size * 8));
  }
  return std::nullopt;
}

}  // namespace

PictureUnits::PictureUnits(AVCodecID codec, std::span<const std::uint8_t> extradata) {
  sequenceOfPictureSet_.fill(-1);
  if (codec == AV_CODEC_ID_H264) {
    family_ = Family::h264;
    // avcC opens with version 1; its fifth byte holds the length size, the sixth the count of sequence parameter
    // sets, each behind a two-byte length, then the picture parameter sets likewise.
    if (extradata.size() >= 7 && extradata[0] == 1) {
      lengthSize_ = (extradata[4] & 3) + 1;
      std::size_t at = 5;
      for (const int mask : {0x1f, 0xff}) {
        if (at >= extradata.size()) break;
        const int count = extradata[at++] & mask;
        for (int i = 0; i < count && at + 2 <= extradata.size(); ++i) {
          const std::size_t size = static_cast<std::size_t>(extradata[at] << 8 | extradata[at + 1]);
          at += 2;
          if (size == 0 || size > extradata.size() - at) return;
          noteParameterSet(extradata.subspan(at, size));
          at += size;
        }
      }
    } else {
      forEachUnit(extradata, 0, [&](std::span<const std::uint8_t> unit) {
        noteParameterSet(unit);
        return true;
      });
    }
  } else if (codec == AV_CODEC_ID_HEVC) {
    family_ = Family::hevc;
    // hvcC: version 1 (some writers put 0), the length size in its 22nd byte, beside the count of temporal layers.
    if (extradata.size() >= 23 && (extradata[0] == 1 || extradata[0] == 0) &&
        !(extradata[0] == 0 && extradata[1] == 0 && (extradata[2] == 1 || extradata[3] == 1))) {
      lengthSize_ = (extradata[21] & 3) + 1;
      singleTemporalLayer_ = ((extradata[21] >> 3) & 7) == 1;
      hevcSets_ = HevcReferenceSets(extradata);
    } else {
      forEachUnit(extradata, 0, [&](std::span<const std::uint8_t> unit) {
        hevcSets_.noteUnit(unit);
        return true;
      });
    }
  } else {
    frameHeaders_ = FrameHeaders::of(codec, extradata);
  }
}

void PictureUnits::noteParameterSet(std::span<const std::uint8_t> unit) {
  const int type = unit.empty() ? 0 : unit[0] & 0x1f;
  if (type != 7 && type != 8) return;
  RbspReader bits(unit.subspan(1));
  if (type == 8) {
    const std::uint32_t pictureSet = bits.unsignedGolomb();
    const std::uint32_t sequence = bits.unsignedGolomb();
    if (bits.ok() && pictureSet < sequenceOfPictureSet_.size() && sequence < 32) {
      sequenceOfPictureSet_[pictureSet] = static_cast<int>(sequence);
    }
    return;
  }
  Sequence found;
  const std::uint32_t profile = bits.bits(8);
  bits.bits(16);  // constraint flags, level
  found.id = static_cast<int>(bits.unsignedGolomb());
  constexpr std::uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  if (std::ranges::find(kHighProfiles, profile) != std::end(kHighProfiles)) {
    const std::uint32_t chromaFormat = bits.unsignedGolomb();
    if (chromaFormat == 3) found.separateColourPlanes = bits.bits(1) == 1;
    bits.unsignedGolomb();  // luma bit depth
    bits.unsignedGolomb();  // chroma bit depth
    bits.bits(1);           // lossless bypass
    if (bits.bits(1) == 1) {
      for (int i = 0; i < (chromaFormat != 3 ? 8 : 12) && bits.ok(); ++i) {
        if (bits.bits(1) == 1) skipScalingList(bits, i < 6 ? 16 : 64);
      }
    }
  }
  const std::uint32_t frameNumBitsLess4 = bits.unsignedGolomb();
  const std::uint32_t orderType = bits.unsignedGolomb();
  std::uint32_t orderLsbBitsLess4 = 0;
  if (orderType == 0) {
    orderLsbBitsLess4 = bits.unsignedGolomb();
  } else if (orderType == 1) {
    bits.bits(1);
    bits.signedGolomb();
    bits.signedGolomb();
    const std::uint32_t cycle = bits.unsignedGolomb();
    if (cycle > 255) return;
    for (std::uint32_t i = 0; i < cycle && bits.ok(); ++i) bits.signedGolomb();
  }
  bits.unsignedGolomb();  // reference frames
  found.gapsAllowed = bits.bits(1) == 1;
  bits.unsignedGolomb();  // width
  bits.unsignedGolomb();  // height
  found.framesOnly = bits.bits(1) == 1;
  // Compared before any arithmetic: a broken set's numbers may be near the top of their type.
  if (!bits.ok() || found.id > 31 || frameNumBitsLess4 > 12 || orderType > 2 || orderLsbBitsLess4 > 12) {
    severalSequences_ = true;  // a set it cannot read may be the one a slice uses
    return;
  }
  found.frameNumBits = static_cast<int>(frameNumBitsLess4) + 4;
  found.orderType = static_cast<int>(orderType);
  found.orderLsbBits = orderType == 0 ? static_cast<int>(orderLsbBitsLess4) + 4 : 0;
  if (sequence_ && *sequence_ != found) severalSequences_ = true;
  sequence_ = found;
  noteReordering(bits, found.framesOnly);
}

// The rest of a sequence parameter set, up to the reorder depth its video usability information may give. A set
// that says nothing leaves it to the slices.
void PictureUnits::noteReordering(RbspReader& bits, bool framesOnly) {
  if (!framesOnly) bits.bits(1);  // adaptive frame/field
  bits.bits(1);                   // direct 8x8 inference
  if (bits.flag()) {
    for (int i = 0; i < 4; ++i) bits.unsignedGolomb();  // cropping
  }
  if (!bits.flag()) return;  // no usability information
  if (bits.flag() && bits.bits(8) == 255) bits.skip(32);  // aspect ratio
  if (bits.flag()) bits.bits(1);                          // overscan
  if (bits.flag()) {
    bits.bits(4);
    if (bits.flag()) bits.skip(24);  // colour description
  }
  if (bits.flag()) {
    bits.unsignedGolomb();
    bits.unsignedGolomb();
  }
  if (bits.flag()) bits.skip(65);  // timing
  bool hrd = false;
  for (int i = 0; i < 2; ++i) {
    if (!bits.flag()) continue;
    hrd = true;
    const std::uint32_t count = bits.unsignedGolomb();
    if (count > 31) return;
    bits.bits(8);
    for (std::uint32_t j = 0; j <= count && bits.ok(); ++j) {
      bits.unsignedGolomb();
      bits.unsignedGolomb();
      bits.bits(1);
    }
    bits.skip(20);
  }
  if (hrd) bits.bits(1);  // low delay
  bits.bits(1);           // picture structure
  if (!bits.flag()) return;
  bits.bits(1);
  for (int i = 0; i < 4; ++i) bits.unsignedGolomb();
  const std::uint32_t reorderFrames = bits.unsignedGolomb();
  if (bits.ok() && reorderFrames > 0) reorders_ = true;
}

// Read only where one sequence parameter set numbers every frame and the numbers leave no room for a lost one: the
// frame number, and the order count where the slice header carries it (type 0) or the frame number makes it (type 2).
void PictureUnits::readSliceNumbers(std::span<const std::uint8_t> slice, bool idr, PictureFacts& facts) const {
  if (!sequence_ || severalSequences_) return;
  RbspReader bits(slice.subspan(1));
  bits.unsignedGolomb();  // first macroblock
  bits.unsignedGolomb();  // slice type
  const std::uint32_t pictureSet = bits.unsignedGolomb();
  if (!bits.ok() || pictureSet >= sequenceOfPictureSet_.size() ||
      sequenceOfPictureSet_[pictureSet] != sequence_->id) {
    return;
  }
  if (sequence_->separateColourPlanes) bits.bits(2);
  const std::uint32_t value = bits.bits(sequence_->frameNumBits);
  // In a sequence that may hold fields, a frame picture (MBAFF, or frames coded alone) numbers and counts as in a
  // progressive one; the two fields of a frame share one number, so a field tells nothing.
  if (!sequence_->framesOnly && bits.flag()) return;
  if (!bits.ok()) return;
  if (sequence_->gapsAllowed) return;
  facts.frameNumber = PictureFacts::FrameNumber{static_cast<int>(value), 1 << sequence_->frameNumBits};
  if (sequence_->orderType == 2) {
    // Counted from the frame numbers, pictures shown in decoding order: two a reference picture. A picture nothing
    // refers to counts one less than the next reference picture, which a run of them would share.
    if (facts.reference) facts.order = PictureFacts::OrderCount{2 * value, 2u << sequence_->frameNumBits, idr};
    return;
  }
  if (sequence_->orderType != 0) return;
  if (idr) bits.unsignedGolomb();  // idr_pic_id
  const std::uint32_t lsb = bits.bits(sequence_->orderLsbBits);
  if (bits.ok()) facts.order = PictureFacts::OrderCount{lsb, 1u << sequence_->orderLsbBits, idr};
}

// A unit up to and including the picture's first slice (SEI and parameter sets come before it).
void PictureUnits::readUnit(std::span<const std::uint8_t> unit, PictureFacts& facts, bool& sliceSeen) {
  if (family_ == Family::h264) {
    const int type = unit[0] & 0x1f;
    if (type == 6 && !facts.recoveryReferences) facts.recoveryReferences = recoveryFrameCount(unit);
    if (type == 7 || type == 8) noteParameterSet(unit);
    if (type == 1 || type == 5) {
      sliceSeen = true;
      facts.cleanStart = type == 5;
      facts.reference = (unit[0] >> 5) != 0;
      readSliceNumbers(unit, type == 5, facts);
      RbspReader bits(unit.subspan(1));
      bits.unsignedGolomb();  // first macroblock
      if (const std::uint32_t sliceType = bits.unsignedGolomb(); bits.ok() && sliceType % 5 == 1) reorders_ = true;
      facts.reordered = reorders_;
    }
    return;
  }
  if (unit.size() < 2) return;
  const int type = (unit[0] >> 1) & 0x3f;
  if (type >= 32 && type <= 34) hevcSets_.noteUnit(unit);
  if (type < 32) {
    sliceSeen = true;
    facts.kept = hevcSets_.keptBy(unit);
    // IDR and BLA pictures count from their own number again; a CRA picture mid-stream counts on.
    // BLA_W_LP, BLA_W_RADL and IDR_W_RADL may be followed by pictures that lead them.
    if (facts.kept) {
      facts.order = PictureFacts::OrderCount{facts.kept->orderLsb, facts.kept->orderLsbRange, type >= 16 && type <= 20,
                                             type == 16 || type == 17 || type == 19};
    }
    facts.cleanStart = type >= 16 && type <= 23;
    // Types below 16 that are even are sub-layer non-reference pictures: with one temporal layer, none refers to
    // them.
    facts.reference = !(type < 16 && type % 2 == 0 && singleTemporalLayer_);
  }
}

PictureFacts PictureUnits::read(std::span<const std::uint8_t> packet, bool key, bool cutShort) {
  PictureFacts facts;
  if (family_ == Family::other) {
    // The frame's own header, where it can be read, over the flag: as for NAL units.
    const FrameHeaders::Start start = frameHeaders_ ? frameHeaders_->read(packet) : FrameHeaders::Start::unread;
    facts.cleanStart = start == FrameHeaders::Start::unread ? key : start == FrameHeaders::Start::clean;
    facts.unread = frameHeaders_ && start == FrameHeaders::Start::unread;
    return facts;
  }
  bool sliceSeen = false;
  // One walk: the units up to the first slice say what the picture is; every unit is looked through for broken
  // bytes. In start-code form a unit runs to the next 00 00 01, so a run of zeros with anything but a start code
  // after it lies inside one, as behind a length.
  forEachUnit(packet, lengthSize_, [&](std::span<const std::uint8_t> unit) {
    if (!facts.broken) facts.broken = holdsUnescapedRun(unit);
    if (!sliceSeen) readUnit(unit, facts, sliceSeen);
    return !sliceSeen || !facts.broken;
  }, cutShort);
  // Where the units cannot be read, the container's flag stands.
  if (!sliceSeen) {
    facts.cleanStart = key;
    facts.unread = true;
    // Nor are units told by a length that leads nowhere (some writers put start codes behind an MP4's lengths,
    // which decoders accept).
    if (lengthSize_ > 0) facts.broken = false;
  }
  return facts;
}

}  // namespace tarnwick::video
