#pragma once
// Whether decoding may start at a packet, read from the header of its first frame, for the codecs whose frames are
// not NAL units: a VP8, VP9 or AV1 key frame, an MPEG-4 Visual I-VOP, an MPEG-1 or MPEG-2 I-picture. A container's
// keyframe flag can be wrong (an MP4 sync-sample table that lists a B-frame, or an AV1 unit that only shows a frame
// decoded before it), and a decoder that starts at such a packet refuses it or shows a picture it never had.
#include <cstdint>
#include <optional>
#include <span>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tarnwick::video {

class FrameHeaders {
 public:
  enum class Start {
    clean,      // the first frame needs nothing decoded before it
    dependent,  // it refers to frames before it, or shows one decoded earlier
    unread,     // its header cannot be read (bytes zeroed, lengths broken, a layout it does not know)
  };

  // Nothing for a codec whose frame headers it does not read. `extradata`: the stream's configuration (an AV1
  // stream's av1C or its sequence header).
  static std::optional<FrameHeaders> of(AVCodecID codec, std::span<const std::uint8_t> extradata);

  // A sequence header the packet carries counts for it and the packets after it.
  Start read(std::span<const std::uint8_t> packet);

 private:
  explicit FrameHeaders(AVCodecID codec) : codec_(codec) {}
  Start readAv1(std::span<const std::uint8_t> packet);
  void noteAv1SequenceHeader(std::span<const std::uint8_t> payload);

  AVCodecID codec_;
  // AV1: the sequence leaves the frame type out of frame headers (a still picture); absent before a sequence header.
  std::optional<bool> reducedStillPictureHeader_;
};

}  // namespace tarnwick::video
