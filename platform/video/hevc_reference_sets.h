#pragma once
// Which pictures an HEVC picture keeps for reference, read from the parameter sets and its first slice header
// without decoding. A picture that a later picture does not keep can never be referred to again, so a lost picture
// that the next picture read does not keep spoils only itself, even once its own header is gone.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::video {

class RbspReader;

// The short-term pictures one picture keeps, by order count relative to its own.
struct HevcKeptPictures {
  std::uint32_t orderLsb = 0;
  std::uint32_t orderLsbRange = 0;  // the order count's wrap
  std::uint8_t count = 0;
  std::array<std::int16_t, 16> deltas{};  // a picture buffer holds at most 16
  // Bit i: the picture refers to deltas[i] itself. A picture only kept for later ones may be gone legitimately (a
  // sub-layer dropped); one referred to may not.
  std::uint16_t usedMask = 0;
  bool randomAccess = false;              // an IRAP picture keeps nothing and starts the counting again
};

class HevcReferenceSets {
 public:
  HevcReferenceSets() = default;
  // `hvcc`: the stream's configuration record, whose parameter sets are read.
  explicit HevcReferenceSets(std::span<const std::uint8_t> hvcc);

  // A unit read in band or from a configuration in start-code form (header bytes first): parameter sets replace
  // those of the same id; other units are ignored.
  void noteUnit(std::span<const std::uint8_t> unit);
  // The picture whose first slice segment `unit` is; nothing where it cannot be told (parameter sets never seen,
  // long-term references, a broken header, not a picture's first slice).
  std::optional<HevcKeptPictures> keptBy(std::span<const std::uint8_t> unit) const;

 private:
  // Pictures by order count relative to the one that keeps them, closest first; fixed arrays, since every picture
  // read has one.
  struct Deltas {
    std::array<int, 16> values{};
    std::array<bool, 16> used{};  // the picture refers to it, not only keeps it
    std::size_t count = 0;
    void push_back(int value, bool usedByPicture) {
      used[count] = usedByPicture;
      values[count++] = value;
    }
    std::size_t size() const { return count; }
    int operator[](std::size_t i) const { return values[i]; }
  };
  struct ShortTermSet {
    Deltas negative;
    Deltas positive;
  };
  struct Sequence {
    int orderLsbBits = 0;
    bool separateColourPlanes = false;
    bool longTermReferences = false;
    std::vector<ShortTermSet> shortTermSets;
  };
  struct PictureSet {
    int sequence = 0;
    bool dependentSlices = false;
    bool outputFlag = false;
    int extraHeaderBits = 0;
  };
  static std::optional<ShortTermSet> readShortTermSet(RbspReader& in, std::size_t index,
                                                      const std::vector<ShortTermSet>& sets, bool inSlice);
  void readSequence(std::span<const std::uint8_t> payload);
  void readPictureSet(std::span<const std::uint8_t> payload);

  std::array<std::optional<Sequence>, 16> sequences_;
  std::array<std::optional<PictureSet>, 64> pictureSets_;
};

// Whether `after`, the first picture read after one or more lost ones, keeps a picture that neither `before` (the
// last picture read before them) nor anything `before` kept is: one of the lost pictures, which later pictures may
// then refer to. True wherever the counts cannot be compared (a random access picture between, another wrap).
bool keepsPictureBetween(const HevcKeptPictures& before, const HevcKeptPictures& after);

}  // namespace tarnwick::video
