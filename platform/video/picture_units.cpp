#include "platform/video/picture_units.h"

#include <vector>

namespace tarnwick::video {

namespace {

// Calls `visit` with each NAL unit of `data` (header byte first) until it returns false.
template <class Visit>
void forEachUnit(std::span<const std::uint8_t> data, int lengthSize, Visit visit) {
  if (lengthSize > 0) {
    std::size_t at = 0;
    while (at + static_cast<std::size_t>(lengthSize) <= data.size()) {
      std::size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = length << 8 | data[at + static_cast<std::size_t>(i)];
      at += static_cast<std::size_t>(lengthSize);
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

// The payload without its emulation prevention bytes (00 00 03 -> 00 00).
std::vector<std::uint8_t> rawPayload(std::span<const std::uint8_t> unit) {
  std::vector<std::uint8_t> raw;
  raw.reserve(unit.size());
  int zeros = 0;
  for (const std::uint8_t byte : unit) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    raw.push_back(byte);
  }
  return raw;
}

// An unsigned Exp-Golomb number at the start of `bits`; absent when the bytes end first.
std::optional<int> firstExpGolomb(std::span<const std::uint8_t> bytes) {
  std::size_t bit = 0;
  const std::size_t total = bytes.size() * 8;
  auto read = [&]() { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; };
  int leadingZeros = 0;
  while (bit < total && read() == 0) {
    ++leadingZeros;
    ++bit;
  }
  if (bit >= total || leadingZeros > 30) return std::nullopt;
  ++bit;
  std::uint32_t value = 0;
  for (int i = 0; i < leadingZeros; ++i, ++bit) {
    if (bit >= total) return std::nullopt;
    value = value << 1 | static_cast<std::uint32_t>(read());
  }
  return static_cast<int>((1u << leadingZeros) - 1 + value);
}

// The recovery frame count of an H.264 SEI unit's recovery point message (payload type 6), if it has one.
std::optional<int> recoveryFrameCount(std::span<const std::uint8_t> unit) {
  const std::vector<std::uint8_t> raw = rawPayload(unit.subspan(1));
  std::size_t at = 0;
  while (at < raw.size() && raw[at] != 0x80) {  // 0x80: the RBSP's trailing bits
    auto number = [&]() -> std::optional<std::size_t> {
      std::size_t value = 0;
      while (at < raw.size() && raw[at] == 0xff) value += raw[at++];
      if (at >= raw.size()) return std::nullopt;
      return value + raw[at++];
    };
    const std::optional<std::size_t> type = number();
    const std::optional<std::size_t> size = type ? number() : std::nullopt;
    if (!size || *size > raw.size() - at) return std::nullopt;
    if (*type == 6) return firstExpGolomb(std::span(raw).subspan(at, *size));
    at += *size;
  }
  return std::nullopt;
}

}  // namespace

PictureUnits::PictureUnits(AVCodecID codec, std::span<const std::uint8_t> extradata) {
  if (codec == AV_CODEC_ID_H264) {
    family_ = Family::h264;
    // avcC opens with version 1; its fifth byte holds the length size.
    if (extradata.size() >= 7 && extradata[0] == 1) lengthSize_ = (extradata[4] & 3) + 1;
  } else if (codec == AV_CODEC_ID_HEVC) {
    family_ = Family::hevc;
    // hvcC: version 1 (some writers put 0), the length size in its 22nd byte, beside the count of temporal layers.
    if (extradata.size() >= 23 && (extradata[0] == 1 || extradata[0] == 0) &&
        !(extradata[0] == 0 && extradata[1] == 0 && (extradata[2] == 1 || extradata[3] == 1))) {
      lengthSize_ = (extradata[21] & 3) + 1;
      singleTemporalLayer_ = ((extradata[21] >> 3) & 7) == 1;
    }
  }
}

PictureFacts PictureUnits::read(std::span<const std::uint8_t> packet, bool key) const {
  PictureFacts facts;
  if (family_ == Family::other) {
    facts.cleanStart = key;
    return facts;
  }
  bool sliceSeen = false;
  forEachUnit(packet, lengthSize_, [&](std::span<const std::uint8_t> unit) {
    if (family_ == Family::h264) {
      const int type = unit[0] & 0x1f;
      if (type == 6 && !facts.recoveryReferences) facts.recoveryReferences = recoveryFrameCount(unit);
      if ((type == 1 || type == 5) && !sliceSeen) {
        sliceSeen = true;
        facts.cleanStart = type == 5;
        facts.reference = (unit[0] >> 5) != 0;
        return false;  // SEI comes before the first slice
      }
      return true;
    }
    if (unit.size() < 2) return true;
    const int type = (unit[0] >> 1) & 0x3f;
    if (type < 32 && !sliceSeen) {
      sliceSeen = true;
      facts.cleanStart = type >= 16 && type <= 23;
      // Types below 16 that are even are sub-layer non-reference pictures: with one temporal layer, none refers
      // to them.
      facts.reference = !(type < 16 && type % 2 == 0 && singleTemporalLayer_);
      return false;
    }
    return true;
  });
  // Where the units cannot be read, the container's flag stands.
  if (!sliceSeen) facts.cleanStart = key;
  return facts;
}

}  // namespace tarnwick::video
