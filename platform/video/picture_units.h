#pragma once
// What a packet's own bitstream says of its picture, read from the NAL unit headers (and one SEI message) without
// decoding: whether decoding may start there and show whole pictures, and whether any other picture refers to it.
// A container's keyframe flag is not enough: an H.264 recording made with intra refresh marks recovery points as
// keyframes, and a decoder that starts there shows a picture that is whole only once the refresh has swept it. Codecs
// without NAL units are read by their first frame header (frame_headers.h).
#include <array>
#include "platform/video/frame_headers.h"
#include "platform/video/hevc_reference_sets.h"
#include "platform/video/rbsp_reader.h"

#include <cstdint>
#include <optional>
#include <span>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tarnwick::video {

struct PictureFacts {
  // Decoding may start here: nothing decoded after it (leading pictures aside) needs data before it. An H.264
  // IDR picture, an HEVC random access picture, a shown VP8, VP9 or AV1 key frame, an MPEG-4 Visual I-VOP, an
  // MPEG-1 or MPEG-2 I-picture, as the frame's own header says (frame_headers.h); a keyframe of any other codec.
  bool cleanStart = false;
  // An H.264 recovery point: counted in reference pictures from this one (itself the 0th), the picture from which
  // on a decoding started here shows whole pictures. Absent where the stream says nothing.
  std::optional<int> recoveryReferences;
  // The stream reorders its pictures (B-frames), as its sequence parameter set says or a B slice read so far shows.
  // x264's intra refresh with B-frames can leave a decoder that started at a recovery point wrong well past its
  // recovery picture, with nothing in the stream to tell: there a recovery point proves nothing.
  bool reordered = false;
  // Some later picture may refer to this one. False only where the bitstream says none does (H.264 nal_ref_idc 0,
  // HEVC sub-layer non-reference types).
  bool reference = true;
  // No picture unit (nor frame header) could be read (its bytes zeroed, its lengths broken): `reference` is the
  // cautious guess.
  bool unread = false;
  // A unit holds a byte sequence its format rules out (00 00 00, 00 00 01 or 00 00 02 with data after it: an
  // encoder escapes every such run): bytes were overwritten, which a decoder without a checksum may not notice.
  bool broken = false;
  // H.264 frame_num: one more (modulo `modulo`) than that of the reference picture before it, so a lost picture
  // between two read ones shows in their numbers if it was a reference. Absent where the numbers cannot tell:
  // field pictures, gaps allowed in the numbers, more than one sequence parameter set, other codecs.
  struct FrameNumber {
    int value = 0;
    int modulo = 0;
    bool operator==(const FrameNumber&) const = default;
  };
  std::optional<FrameNumber> frameNumber{};
  // Where the picture is shown among its neighbours, as its slice header counts it (H.264 pic_order_cnt_lsb, or
  // twice the frame number where pictures are shown in decoding order; HEVC slice_pic_order_cnt_lsb), modulo
  // `range`: pictures are counted in display order, so a count skipped is a picture that did not arrive, whatever
  // the times say. `restarts`: the counting starts again here (an IDR or BLA picture); `leadingMayFollow`: pictures
  // decoded after it may be shown before it, counted below it (HEVC RADL and RASL pictures). Absent where the header
  // cannot tell: H.264 counted by a cycle of offsets, field pictures, frame numbers allowed to skip, more than one
  // sequence parameter set, an H.264 picture shown in decoding order that nothing refers to; HEVC long-term
  // references or unknown parameter sets.
  struct OrderCount {
    std::uint32_t lsb = 0;
    std::uint32_t range = 0;
    bool restarts = false;
    bool leadingMayFollow = false;
    bool operator==(const OrderCount&) const = default;
  };
  std::optional<OrderCount> order{};
  // HEVC: the pictures this one keeps for reference; a lost picture between two read ones that the later does not
  // keep is referred to by nothing after it. Absent where the parameter sets or the header cannot tell.
  std::optional<HevcKeptPictures> kept{};
};

class PictureUnits {
 public:
  // `extradata`: the stream's codec configuration (avcC, hvcC, or Annex B parameter sets).
  PictureUnits(AVCodecID codec, std::span<const std::uint8_t> extradata);

  // `key`: the container flags the packet as a keyframe. Codecs whose headers it does not read, and packets whose
  // units or frame header cannot be read, take the flag as it stands. Parameter sets the packet carries count for
  // it and the packets after it. `cutShort`: the file ends inside the packet, so its last unit's length may run past
  // its bytes while the slice header they start with is whole.
  PictureFacts read(std::span<const std::uint8_t> packet, bool key, bool cutShort = false);

 private:
  // What an H.264 sequence parameter set says of how slice headers number their frames.
  struct Sequence {
    int id = 0;
    int frameNumBits = 0;
    bool separateColourPlanes = false;
    bool framesOnly = false;   // no fields, no frame/field switching
    bool gapsAllowed = false;  // frame_num may skip values
    int orderType = 0;         // pic_order_cnt_type
    int orderLsbBits = 0;      // for type 0
    bool operator==(const Sequence&) const = default;
  };
  void readUnit(std::span<const std::uint8_t> unit, PictureFacts& facts, bool& sliceSeen);
  void noteParameterSet(std::span<const std::uint8_t> unit);
  void noteReordering(RbspReader& bits, bool framesOnly);
  // The frame number and order count of a slice's picture (`idr`: an IDR slice), where they can be told.
  void readSliceNumbers(std::span<const std::uint8_t> slice, bool idr, PictureFacts& facts) const;

  enum class Family { other, h264, hevc };
  Family family_ = Family::other;
  int lengthSize_ = 0;  // bytes of each NAL unit's length prefix; 0 for start codes (Annex B)
  bool singleTemporalLayer_ = false;  // HEVC: the configuration says every picture is in one temporal layer
  std::optional<Sequence> sequence_;
  bool severalSequences_ = false;  // which one a slice uses goes through its picture parameter set: not trusted
  std::array<int, 256> sequenceOfPictureSet_{};
  bool reorders_ = false;  // H.264: some picture may be shown before one decoded ahead of it
  HevcReferenceSets hevcSets_;  // by picture parameter set id; -1 while unknown
  std::optional<FrameHeaders> frameHeaders_;  // codecs without NAL units whose frame headers tell a clean start
};

}  // namespace tarnwick::video
