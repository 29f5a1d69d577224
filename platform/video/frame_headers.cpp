#include "platform/video/frame_headers.h"

#include <algorithm>
#include <array>

#include "platform/video/av1_obus.h"
#include "platform/video/bit_reader.h"

namespace tarnwick::video {

namespace {

using Start = FrameHeaders::Start;
using Bytes = std::span<const std::uint8_t>;
using av1::forEachObu, av1::kSequenceHeaderObu, av1::kFrameHeaderObu, av1::kFrameObu;

// The frame tag's lowest bit is 0 on a key frame, which then carries a start code after the tag.
Start readVp8(Bytes packet) {
  if (packet.size() < 3) return Start::unread;
  if (packet[0] & 1) return Start::dependent;
  constexpr std::array<std::uint8_t, 3> kStartCode{0x9d, 0x01, 0x2a};
  if (packet.size() < 10 || !std::equal(kStartCode.begin(), kStartCode.end(), packet.begin() + 3)) {
    return Start::unread;
  }
  return Start::clean;
}

// A superframe (a hidden frame and the one shown after it, back to back) ends in an index of their sizes that opens
// and closes with the same marker byte; the first frame starts the packet either way, and decides.
Start readVp9(Bytes packet) {
  Bytes first = packet;
  if (!packet.empty() && (packet.back() & 0xe0) == 0xc0) {
    const std::uint8_t marker = packet.back();
    const std::size_t sizeBytes = ((marker >> 3) & 3u) + 1, frames = (marker & 7u) + 1;
    const std::size_t indexSize = 2 + sizeBytes * frames;
    if (packet.size() >= indexSize && packet[packet.size() - indexSize] == marker) {
      const Bytes sizes = packet.subspan(packet.size() - indexSize + 1, sizeBytes);  // the first frame's, little-endian
      std::size_t size = 0;
      for (std::size_t i = 0; i < sizeBytes; ++i) size |= std::size_t{sizes[i]} << (8 * i);
      if (size == 0 || size > packet.size() - indexSize) return Start::unread;
      first = packet.first(size);
    }
  }
  BitReader bits(first);
  if (bits.bits(2) != 2) return Start::unread;  // frame marker
  const std::uint32_t profileLow = bits.bits(1);
  const std::uint32_t profile = bits.bits(1) << 1 | profileLow;
  if (profile == 3 && bits.bits(1) != 0) return Start::unread;
  const bool showsExisting = bits.bits(1) == 1;
  const bool inter = bits.bits(1) == 1;
  if (!bits.ok()) return Start::unread;
  if (showsExisting || inter) return Start::dependent;
  bits.bits(2);  // show_frame, error_resilient_mode
  if (bits.bits(24) != 0x498342 || !bits.ok()) return Start::unread;  // a key frame's sync code
  return Start::clean;
}

// The I-VOP: the coding type in the two bits after the first VOP start code (00 00 01 b6) is 0; headers before it
// (visual object sequence, group of VOPs) say nothing of it.
Start readMpeg4(Bytes packet) {
  constexpr std::array<std::uint8_t, 4> kVopStart{0, 0, 1, 0xb6};
  const auto at = std::search(packet.begin(), packet.end(), kVopStart.begin(), kVopStart.end());
  if (packet.end() - at <= 4) return Start::unread;
  return at[4] >> 6 == 0 ? Start::clean : Start::dependent;
}

// The I-picture: picture_coding_type 1, after the 10-bit temporal reference that follows the first picture start
// code (00 00 01 00); sequence and group headers may come before it.
Start readMpegVideo(Bytes packet) {
  constexpr std::array<std::uint8_t, 4> kPictureStart{0, 0, 1, 0};
  const auto at = std::search(packet.begin(), packet.end(), kPictureStart.begin(), kPictureStart.end());
  if (packet.end() - at <= 5) return Start::unread;
  switch ((at[5] >> 3) & 7) {
    case 1: return Start::clean;
    case 2:
    case 3:
    case 4: return Start::dependent;
    default: return Start::unread;  // types the format forbids
  }
}

}  // namespace

std::optional<FrameHeaders> FrameHeaders::of(AVCodecID codec, std::span<const std::uint8_t> extradata) {
  switch (codec) {
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO: return FrameHeaders(codec);
    case AV_CODEC_ID_AV1: {
      FrameHeaders headers(codec);
      // av1C opens with its marker bit set and carries the sequence header after four bytes; a bare sequence header
      // OBU opens with the bit clear.
      const bool record = !extradata.empty() && (extradata[0] & 0x80);
      const std::size_t skipped = record ? std::min<std::size_t>(4, extradata.size()) : 0;
      forEachObu(extradata.subspan(skipped), [&](int type, Bytes payload) {
        if (type == kSequenceHeaderObu) headers.noteAv1SequenceHeader(payload);
        return true;
      });
      return headers;
    }
    default: return std::nullopt;
  }
}

FrameHeaders::Start FrameHeaders::read(std::span<const std::uint8_t> packet) {
  switch (codec_) {
    case AV_CODEC_ID_VP8: return readVp8(packet);
    case AV_CODEC_ID_VP9: return readVp9(packet);
    case AV_CODEC_ID_MPEG4: return readMpeg4(packet);
    case AV_CODEC_ID_AV1: return readAv1(packet);
    default: return readMpegVideo(packet);
  }
}

// seq_profile (3 bits), still_picture, reduced_still_picture_header; the last only ever set with the one before.
void FrameHeaders::noteAv1SequenceHeader(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return;
  const bool still = (payload[0] >> 4) & 1;
  reducedStillPictureHeader_ = still && ((payload[0] >> 3) & 1);
}

// A temporal unit is a clean start when its first frame header is a key frame that is shown (show_existing_frame
// 0, frame_type KEY_FRAME, show_frame 1), as a sync sample must be: that refreshes every reference slot. A hidden
// key frame may leave slots that later frames still use, and a unit that shows a frame decoded before it needs that
// frame.
FrameHeaders::Start FrameHeaders::readAv1(std::span<const std::uint8_t> packet) {
  std::optional<Start> start;
  forEachObu(packet, [&](int type, Bytes payload) {
    if (type == kSequenceHeaderObu) noteAv1SequenceHeader(payload);
    if (type != kFrameHeaderObu && type != kFrameObu) return true;
    if (!reducedStillPictureHeader_ || payload.empty()) {
      start = Start::unread;
    } else if (*reducedStillPictureHeader_) {
      start = Start::clean;  // a still picture: one key frame
    } else {
      const std::uint8_t bits = payload[0];
      const bool showsExisting = bits & 0x80;
      const bool key = ((bits >> 5) & 3) == 0;
      const bool shown = (bits >> 4) & 1;
      start = !showsExisting && key && shown ? Start::clean : Start::dependent;
    }
    return false;
  });
  return start.value_or(Start::unread);
}

}  // namespace tarnwick::video
