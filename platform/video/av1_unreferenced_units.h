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
  // `extradata`: the stream's av1C or its sequence header, the layout of the stream's first unit.
  explicit Av1UnreferencedUnits(std::span<const std::uint8_t> extradata);

  // A unit the decoder is given (or passes over): a sequence header in it lays out the frame headers from there on.
  void noteUnit(std::span<const std::uint8_t> unit);
  // The decoder goes on from elsewhere in the stream: the units skipped may have changed the layout, so none is
  // known until the next sequence header is given, but at the stream's start, whose layout is the extradata's.
  void noteSeek(bool toStreamStart);

  // True only when every frame header of the unit is read, with the layout of the units given so far, and none
  // refreshes a slot. A unit that carries a sequence header, shows a frame decoded earlier, or has a header it
  // cannot read (a layout it does not know, bytes broken) is not.
  bool unreferenced(std::span<const std::uint8_t> unit) const;

 private:
  // The sequence header's fields that place refresh_frame_flags in a frame header.
  struct Sequence {
    bool readable = false;  // a layout this reads: no reduced still picture header, no decoder model
    int frameIdBits = 0;    // 0: frame ids absent
    int forceScreenContentTools = 0;  // 2: each frame says
    int forceIntegerMv = 0;           // 2: each frame says
    int orderHintBits = 0;
  };
  static Sequence readSequenceHeader(std::span<const std::uint8_t> payload);
  static bool frameRefreshesNothing(const Sequence& sequence, std::span<const std::uint8_t> payload);

  std::optional<Sequence> opening_;   // the extradata's
  std::optional<Sequence> sequence_;  // the one frames are read with; none: not known
};

}  // namespace tarnwick::video
