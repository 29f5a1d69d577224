#pragma once
// What a packet's own bitstream says of its picture, read from the NAL unit headers (and one SEI message) without
// decoding: whether decoding may start there and show whole pictures, and whether any other picture refers to it.
// A container's keyframe flag is not enough: an H.264 recording made with intra refresh marks recovery points as
// keyframes, and a decoder that starts there shows a picture that is whole only once the refresh has swept it.
#include <cstdint>
#include <optional>
#include <span>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tarnwick::video {

struct PictureFacts {
  // Decoding may start here: nothing decoded after it (leading pictures aside) needs data before it. An H.264
  // IDR picture, an HEVC random access picture, a keyframe of any other codec.
  bool cleanStart = false;
  // An H.264 recovery point: counted in reference pictures from this one (itself the 0th), the picture from which
  // on a decoding started here shows whole pictures. Absent where the stream says nothing.
  std::optional<int> recoveryReferences;
  // Some later picture may refer to this one. False only where the bitstream says none does (H.264 nal_ref_idc 0,
  // HEVC sub-layer non-reference types).
  bool reference = true;
};

class PictureUnits {
 public:
  // `extradata`: the stream's codec configuration (avcC, hvcC, or Annex B parameter sets).
  PictureUnits(AVCodecID codec, std::span<const std::uint8_t> extradata);

  // `key`: the container flags the packet as a keyframe. Codecs without NAL units, and packets whose units cannot
  // be read, take the flag as it stands.
  PictureFacts read(std::span<const std::uint8_t> packet, bool key) const;

 private:
  enum class Family { other, h264, hevc };
  Family family_ = Family::other;
  int lengthSize_ = 0;  // bytes of each NAL unit's length prefix; 0 for start codes (Annex B)
  bool singleTemporalLayer_ = false;  // HEVC: the configuration says every picture is in one temporal layer
};

}  // namespace tarnwick::video
