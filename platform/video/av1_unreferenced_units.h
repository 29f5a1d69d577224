#pragma once
// Which AV1 temporal units no later frame can refer to: each frame in them refreshes no reference slot (a shown
// frame of a hierarchy's top layer), so decoding them leaves the decoder as it was. A reading that will not show
// such a frame need not decode it, as a decoder told to skip non-reference frames does for other codecs.
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick::video {

class Av1UnreferencedUnits {
 public:
  // `extradata`: the stream's av1C or its sequence header; a sequence header in a unit counts from there on.
  explicit Av1UnreferencedUnits(std::span<const std::uint8_t> extradata);

  // True only when every frame header of the unit is read and none refreshes a slot. A unit that carries a
  // sequence header, shows a frame decoded earlier, or has a header it cannot read (a layout it does not know,
  // bytes broken) is not.
  bool unreferenced(std::span<const std::uint8_t> unit);

 private:
  // The sequence header's fields that place refresh_frame_flags in a frame header.
  struct Sequence {
    bool readable = false;  // a layout this reads: no reduced still picture header, no decoder model
    int frameIdBits = 0;    // 0: frame ids absent
    int forceScreenContentTools = 0;  // 2: each frame says
    int forceIntegerMv = 0;           // 2: each frame says
    int orderHintBits = 0;
  };
  void noteSequenceHeader(std::span<const std::uint8_t> payload);
  bool frameRefreshesNothing(std::span<const std::uint8_t> payload) const;

  std::optional<Sequence> sequence_;
};

}  // namespace tarnwick::video
