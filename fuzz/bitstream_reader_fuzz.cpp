// The bitstream readers: a stream's configuration and packets of any bytes, read as H.264 or HEVC picture units or
// the frame headers of codecs without NAL units, AV1 units no frame refers to, HEVC reference sets and raw RBSP
// fields. Nothing a packet holds may make a reader read out of bounds, or tell a frame number, an order count or a
// kept picture its own limits rule out.
//
// Input: a byte choosing the codec (kCodecs, by the byte modulo their count: 0 is H.264, 1 HEVC), then the
// configuration and the packets, each behind a two-byte big-endian length, each packet after a byte whose bit 0 is
// the container's keyframe flag. The configuration's bytes double as the fields the RBSP reader reads from each
// packet.
#include "platform/video/av1_unreferenced_units.h"
#include "platform/video/hevc_reference_sets.h"
#include "platform/video/picture_units.h"
#include "platform/video/rbsp_reader.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

using namespace tarnwick::video;

namespace {

struct Packet {
  std::span<const std::uint8_t> bytes;
  bool key = false;
};

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> data) : data_(data) {}
  bool empty() const { return at_ >= data_.size(); }
  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  std::span<const std::uint8_t> record() {
    const std::size_t length = std::size_t{byte()} << 8 | byte();
    const std::size_t taken = std::min(length, data_.size() - std::min(at_, data_.size()));
    const std::span<const std::uint8_t> bytes = data_.subspan(std::min(at_, data_.size()), taken);
    at_ += taken;
    return bytes;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

constexpr AVCodecID kCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC,  AV_CODEC_ID_VP8,       AV_CODEC_ID_VP9,
                                  AV_CODEC_ID_AV1,  AV_CODEC_ID_MPEG4, AV_CODEC_ID_MPEG2VIDEO};

bool powerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

void checkFacts(const PictureFacts& facts) {
  if (facts.unread && facts.broken) __builtin_trap();
  if (facts.recoveryReferences && *facts.recoveryReferences < 0) __builtin_trap();
  if (const auto& number = facts.frameNumber) {
    // log2_max_frame_num is 4 to 16 bits.
    if (number->modulo < 16 || number->modulo > 65536 || !powerOfTwo(static_cast<std::uint32_t>(number->modulo)) ||
        number->value < 0 || number->value >= number->modulo)
      __builtin_trap();
  }
  if (const auto& kept = facts.kept) {
    // Order counts of 4 to 16 bits; at most 16 pictures kept.
    if (kept->orderLsbRange < 16 || kept->orderLsbRange > 65536 || !powerOfTwo(kept->orderLsbRange) ||
        kept->orderLsb >= kept->orderLsbRange || kept->count > kept->deltas.size())
      __builtin_trap();
    for (std::size_t i = 0; i < kept->count; ++i) {
      if (kept->deltas[i] == 0) __builtin_trap();  // a picture never keeps itself
    }
  }
}

// Fields read in the order `plan` says, as the slice and parameter set readers do.
void readFields(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> plan) {
  RbspReader bits(payload);
  bool failed = false;
  for (const std::uint8_t step : plan) {
    std::uint64_t value = 0;
    switch (step % 5) {
      case 0: value = bits.bits(step / 5 % 33); break;
      case 1: value = bits.unsignedGolomb(); break;
      case 2: value = static_cast<std::uint64_t>(bits.signedGolomb()); break;
      case 3: value = bits.flag(); break;
      default: bits.skip(step / 5); break;
    }
    if (bits.bytesLeft() > payload.size()) __builtin_trap();
    // A failed reader stays failed and answers 0.
    if (failed && (bits.ok() || value != 0)) __builtin_trap();
    failed = !bits.ok();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(std::span(data, size));
  const std::uint8_t choice = input.byte();
  const AVCodecID codec = kCodecs[choice % std::size(kCodecs)];
  const std::span<const std::uint8_t> configuration = input.record();
  std::vector<Packet> packets;
  while (!input.empty()) {
    const bool key = input.byte() & 1;
    packets.push_back({input.record(), key});
  }

  PictureUnits units(codec, configuration);
  HevcReferenceSets sets(configuration);
  Av1UnreferencedUnits av1(configuration);
  std::optional<HevcKeptPictures> lastKept;
  for (const Packet& packet : packets) {
    const PictureFacts facts = units.read(packet.bytes, packet.key);
    checkFacts(facts);
    if (facts.kept) {
      if (lastKept) (void)keepsPictureBetween(*lastKept, *facts.kept);
      lastKept = facts.kept;
    }
    // The packet as one unit, to the reference sets alone.
    sets.noteUnit(packet.bytes);
    if (const std::optional<HevcKeptPictures> kept = sets.keptBy(packet.bytes)) {
      PictureFacts alone;
      alone.kept = kept;
      checkFacts(alone);
    }
    (void)av1.unreferenced(packet.bytes);
    av1.noteUnit(packet.bytes);
    readFields(packet.bytes, configuration);
  }
  return 0;
}
