/*
 * Reads HEVC parameter sets and slice headers bit by bit, just far enough to learn which
 * short-term pictures a picture keeps. Units from the configuration record or in band pass through
 * noteUnit, which stores sequence and picture sets by id. keptBy goes from a picture's first slice
 * to its picture set and on to the sequence set, so both must be noted before it can answer.
 * readShortTermSet serves sequence sets and slice headers alike, and keepsPictureBetween compares
 * two answers of keptBy. Fields lie back to back, so one skipped with the wrong length shifts
 * whatever is read after it.
 */
#include "platform/video/hevc_reference_sets.h"

#include "platform/video/rbsp_reader.h"

#include <algorithm>

namespace tarnwick::video {

namespace {

constexpr int kSequenceUnit = 33, kPictureSetUnit = 34;
constexpr std::size_t kMostKept = 16;
// A picture's order count differs from those it keeps by a 16-bit signed number: a set that says more is broken.
constexpr std::int64_t kFurthestKept = 1 << 15;
// Keeps the later narrowing to int, and in keptBy to int16_t, free of loss.
bool keptDeltaFits(std::int64_t delta) { return delta >= -kFurthestKept && delta < kFurthestKept; }

// The type is the six bits below the top bit of the first byte: 0x42 gives 33. The unit must not
// be empty.
int unitType(std::span<const std::uint8_t> unit) { return (unit[0] >> 1) & 0x3f; }
bool randomAccessType(int type) { return type >= 16 && type <= 23; }

// A profile, tier and level block, of which nothing is needed here.
void skipProfileTierLevel(RbspReader& in, int subLayers) {
  // 88 bits of general profile and tier, then 8 bits of level.
  in.skip(96);
  bool profiles[8] = {}, levels[8] = {};
  // The flags of all sub-layers come before any of their data, so they are remembered first. The
  // count is read from 3 bits, so it stays within the arrays.
  for (int i = 0; i < subLayers; ++i) {
    profiles[i] = in.flag();
    levels[i] = in.flag();
  }
  // With any sub-layer present, the flags are padded to eight pairs: for 2 sub-layers, 4 bits are
  // read and 12 skipped.
  if (subLayers > 0) in.skip(2 * (8 - subLayers));
  for (int i = 0; i < subLayers; ++i) {
    if (profiles[i]) in.skip(88);
    if (levels[i]) in.skip(8);
  }
}

void skipScalingLists(RbspReader& in) {
  for (int size = 0; size < 4; ++size) {
    // The largest size codes only matrices 0 and 3, hence the step of 3.
    for (int matrix = 0; matrix < 6 && in.ok(); matrix += size == 3 ? 3 : 1) {
      if (!in.flag()) {
        in.unsignedGolomb();
        continue;
      }
      // Gives 16 coefficients for the smallest size and 64 for the others; the two largest sizes
      // code a separate DC value first.
      const int coefficients = std::min(64, 1 << (4 + (size << 1)));
      if (size > 1) in.signedGolomb();
      for (int i = 0; i < coefficients && in.ok(); ++i) in.signedGolomb();
    }
  }
}

}  // namespace

// A short-term reference set, written out or predicted from an earlier one of `sets`; `inSlice`: the slice header's
// own, which names the set it is predicted from.
std::optional<HevcReferenceSets::ShortTermSet> HevcReferenceSets::readShortTermSet(
    RbspReader& in, std::size_t index, const std::vector<ShortTermSet>& sets, bool inSlice) {
  ShortTermSet set;
  if (index != 0 && in.flag()) {
    // Both callers pass sets.size() as the index, so a distance from 1 to index always names an
    // existing set. Within a sequence set it is always the set just before.
    const std::size_t back = inSlice ? in.unsignedGolomb() + std::size_t{1} : 1;
    if (!in.ok() || back > index) return std::nullopt;
    const ShortTermSet& from = sets[index - back];
    const bool negativeSign = in.flag();
    const std::int64_t deltaSet = (negativeSign ? -1 : 1) * (static_cast<std::int64_t>(in.unsignedGolomb()) + 1);
    const std::size_t negatives = from.negative.size(), total = negatives + from.positive.size();
    // One flag more than a full set, since the set predicted from counts as a candidate itself.
    // Flags go negatives first, then positives, then that picture at `total`.
    bool use[kMostKept + 1];
    bool usedByPicture[kMostKept + 1];
    for (std::size_t j = 0; j <= total; ++j) {
      usedByPicture[j] = in.flag();
      use[j] = usedByPicture[j] || in.flag();  // used by the picture, or kept
    }
    if (!in.ok()) return std::nullopt;
    // The predicted set's pictures, each moved by the step between the two sets, plus the set's own picture.
    bool tooMany = false;
    // A delta of 0 would be the current picture itself. The size is checked before the push
    // because Deltas does not check its own bounds.
    auto take = [&](std::int64_t delta, std::size_t j) {
      if (!use[j] || delta == 0) return;
      if (set.negative.size() + set.positive.size() >= kMostKept || !keptDeltaFits(delta)) {
        tooMany = true;
        return;
      }
      (delta < 0 ? set.negative : set.positive).push_back(static_cast<int>(delta), usedByPicture[j]);
    };
    // The walk keeps the result closest first, which the flags of a set predicted from this one
    // rely on. From negatives -1, -3 and positive 2 moved by -3, with all used, come -1, then -3,
    // then -4 and -6.
    for (std::size_t j = from.positive.size(); j-- > 0;) {
      if (from.positive[j] + deltaSet < 0) take(from.positive[j] + deltaSet, negatives + j);
    }
    if (deltaSet < 0) take(deltaSet, total);
    for (std::size_t j = 0; j < negatives; ++j) {
      if (from.negative[j] + deltaSet < 0) take(from.negative[j] + deltaSet, j);
    }
    // The mirror of the walk above: the furthest negatives become the closest positives.
    for (std::size_t j = negatives; j-- > 0;) {
      if (from.negative[j] + deltaSet > 0) take(from.negative[j] + deltaSet, j);
    }
    if (deltaSet > 0) take(deltaSet, total);
    for (std::size_t j = 0; j < from.positive.size(); ++j) {
      if (from.positive[j] + deltaSet > 0) take(from.positive[j] + deltaSet, negatives + j);
    }
    if (tooMany) return std::nullopt;
  } else {
    const std::uint32_t negatives = in.unsignedGolomb();
    const std::uint32_t positives = in.unsignedGolomb();
    // Checking the negatives first keeps the subtraction from wrapping below zero.
    if (!in.ok() || negatives > kMostKept || positives > kMostKept - negatives) return std::nullopt;
    std::int64_t delta = 0;
    for (std::uint32_t i = 0; i < negatives && in.ok(); ++i) {
      // Steps are coded less one and add up: codes 0 and 1 give -1 and -3. The sum is 64-bit, so a
      // huge code is caught by the range check rather than overflowing.
      delta -= std::int64_t{in.unsignedGolomb()} + 1;
      const bool used = in.flag();
      if (!keptDeltaFits(delta)) return std::nullopt;
      set.negative.push_back(static_cast<int>(delta), used);
    }
    delta = 0;
    for (std::uint32_t i = 0; i < positives && in.ok(); ++i) {
      delta += std::int64_t{in.unsignedGolomb()} + 1;
      const bool used = in.flag();
      if (!keptDeltaFits(delta)) return std::nullopt;
      set.positive.push_back(static_cast<int>(delta), used);
    }
  }
  if (!in.ok() || set.negative.size() + set.positive.size() > kMostKept) return std::nullopt;
  return set;
}

HevcReferenceSets::HevcReferenceSets(std::span<const std::uint8_t> hvcc) {
  // The record's fixed part is 22 bytes, then arrays of units by type, each unit behind a 16-bit length.
  if (hvcc.size() < 23) return;
  std::size_t at = 23;
  for (int array = 0, arrays = hvcc[22]; array < arrays; ++array) {
    // An array starts with a type byte and a 16-bit unit count. The type is passed over, as
    // noteUnit reads it from the unit's own header. A record cut short keeps the sets read so far.
    if (at + 3 > hvcc.size()) return;
    const int units = hvcc[at + 1] << 8 | hvcc[at + 2];
    at += 3;
    for (int i = 0; i < units; ++i) {
      if (at + 2 > hvcc.size()) return;
      const auto length = static_cast<std::size_t>(hvcc[at] << 8 | hvcc[at + 1]);
      at += 2;
      if (length > hvcc.size() - at) return;
      noteUnit(hvcc.subspan(at, length));
      at += length;
    }
  }
}

void HevcReferenceSets::noteUnit(std::span<const std::uint8_t> unit) {
  if (unit.size() < 3) return;
  if (unitType(unit) == kSequenceUnit) readSequence(unit.subspan(2));
  if (unitType(unit) == kPictureSetUnit) readPictureSet(unit.subspan(2));
}

void HevcReferenceSets::readSequence(std::span<const std::uint8_t> payload) {
  RbspReader in(payload);
  in.skip(4);
  // The number of sub-layers less one, so 0 to 7.
  const int subLayers = static_cast<int>(in.bits(3));
  in.skip(1);
  skipProfileTierLevel(in, subLayers);
  const std::uint32_t id = in.unsignedGolomb();
  if (!in.ok() || id >= sequences_.size()) return;
  // A set that cannot be read leaves no stale one of its id behind.
  sequences_[id].reset();
  Sequence sequence;
  // The plane flag is present only for chroma format 3 (4:4:4).
  if (in.unsignedGolomb() == 3) sequence.separateColourPlanes = in.flag();
  in.unsignedGolomb();  // width
  in.unsignedGolomb();  // height
  if (in.flag()) {
    for (int i = 0; i < 4; ++i) in.unsignedGolomb();  // conformance window
  }
  in.unsignedGolomb();  // bit depths
  in.unsignedGolomb();
  // The cap bounds the width to 4 to 16 bits, so the shift that makes the wrap in keptBy stays in
  // range.
  sequence.orderLsbBits = static_cast<int>(std::min<std::uint32_t>(in.unsignedGolomb(), 12)) + 4;
  const bool everyLayer = in.flag();
  // Without the flag only the highest sub-layer is written: for subLayers 2, one round of three
  // codes instead of three rounds.
  for (int i = everyLayer ? 0 : subLayers; i <= subLayers && in.ok(); ++i) {
    for (int field = 0; field < 3; ++field) in.unsignedGolomb();
  }
  for (int i = 0; i < 6; ++i) in.unsignedGolomb();  // block and transform sizes
  // The second flag is in the stream only when the first is set, so the short circuit matters.
  if (in.flag() && in.flag()) skipScalingLists(in);
  in.skip(2);  // asymmetric partitions, sample adaptive offset
  if (in.flag()) {
    in.skip(8);  // PCM sample depths
    in.unsignedGolomb();
    in.unsignedGolomb();
    in.skip(1);
  }
  const std::uint32_t sets = in.unsignedGolomb();
  if (!in.ok() || sets > 64) return;
  for (std::size_t i = 0; i < sets; ++i) {
    // The vector grows with the loop, so set i can only be predicted from sets already read.
    std::optional<ShortTermSet> set = readShortTermSet(in, i, sequence.shortTermSets, false);
    if (!set) return;
    sequence.shortTermSets.push_back(std::move(*set));
  }
  sequence.longTermReferences = in.flag();
  if (in.ok()) sequences_[id] = std::move(sequence);
}

void HevcReferenceSets::readPictureSet(std::span<const std::uint8_t> payload) {
  RbspReader in(payload);
  const std::uint32_t id = in.unsignedGolomb();
  PictureSet set;
  // Any sequence id above 15 becomes 16, which leaves the slot empty below; keptBy can therefore
  // index sequences_ without a check.
  set.sequence = static_cast<int>(std::min<std::uint32_t>(in.unsignedGolomb(), 16));
  set.dependentSlices = in.flag();
  set.outputFlag = in.flag();
  set.extraHeaderBits = static_cast<int>(in.bits(3));
  if (!in.ok() || id >= pictureSets_.size()) return;
  pictureSets_[id].reset();
  if (set.sequence < 16) pictureSets_[id] = set;
}

std::optional<HevcKeptPictures> HevcReferenceSets::keptBy(std::span<const std::uint8_t> unit) const {
  if (unit.size() < 3) return std::nullopt;
  const int type = unitType(unit);
  if (type > 21 || (type > 9 && type < 16)) return std::nullopt;  // reserved types: rules unknown
  RbspReader in(unit.subspan(2));
  if (!in.flag()) return std::nullopt;  // not the picture's first slice segment
  // Random access types carry one more flag here.
  if (randomAccessType(type)) in.skip(1);
  const std::uint32_t pictureSetId = in.unsignedGolomb();
  if (!in.ok() || pictureSetId >= pictureSets_.size() || !pictureSets_[pictureSetId]) return std::nullopt;
  const PictureSet& pictureSet = *pictureSets_[pictureSetId];
  const std::optional<Sequence>& sequence = sequences_[static_cast<std::size_t>(pictureSet.sequence)];
  if (!sequence) return std::nullopt;
  HevcKeptPictures kept;
  kept.orderLsbRange = 1u << sequence->orderLsbBits;
  kept.randomAccess = randomAccessType(type);
  if (type == 19 || type == 20) return kept;  // an IDR picture keeps nothing and counts from 0
  in.skip(pictureSet.extraHeaderBits);
  in.unsignedGolomb();  // slice type
  if (pictureSet.outputFlag) in.skip(1);
  if (sequence->separateColourPlanes) in.skip(2);
  kept.orderLsb = in.bits(sequence->orderLsbBits);
  std::optional<ShortTermSet> own;
  const ShortTermSet* set = nullptr;
  if (!in.flag()) {
    // Passing the number of stored sets as the index lets the slice's own set be predicted from
    // any of them.
    own = readShortTermSet(in, sequence->shortTermSets.size(), sequence->shortTermSets, true);
    if (own) set = &*own;
  } else if (!sequence->shortTermSets.empty()) {
    // The index takes just enough bits to count the sets: none for 1 set, 3 for 5 sets. Three bits
    // can still say 7, hence the check after reading.
    int indexBits = 0;
    while ((std::size_t{1} << indexBits) < sequence->shortTermSets.size()) ++indexBits;
    const std::uint32_t index = in.bits(indexBits);
    if (index < sequence->shortTermSets.size()) set = &sequence->shortTermSets[index];
  }
  // Long-term pictures are named by their own counts; whether a lost one is among them cannot be told here.
  if (!in.ok() || !set || sequence->longTermReferences) return std::nullopt;
  // Negatives fill the first places and positives follow, with mask bits to match: -1 used, -3
  // only kept and 2 used give the mask 0b101. readShortTermSet allows at most 16 in all, so the
  // array cannot overflow.
  for (const Deltas* deltas : {&set->negative, &set->positive}) {
    for (std::size_t i = 0; i < deltas->size(); ++i) {
      if (deltas->used[i]) kept.usedMask = static_cast<std::uint16_t>(kept.usedMask | 1u << kept.count);
      kept.deltas[kept.count++] = static_cast<std::int16_t>((*deltas)[i]);
    }
  }
  return kept;
}

bool keepsPictureBetween(const HevcKeptPictures& before, const HevcKeptPictures& after) {
  if (after.randomAccess || before.orderLsbRange != after.orderLsbRange || before.orderLsbRange == 0) return true;
  // The counts' distance, taken the short way round their wrap (as a decoder derives the count's high part).
  const auto range = static_cast<std::int64_t>(after.orderLsbRange);
  // With a range of 256, going from 250 to 4 gives -246, then 10; going from 4 to 250 gives 246,
  // then -10.
  std::int64_t distance = (static_cast<std::int64_t>(after.orderLsb) - before.orderLsb) % range;
  if (distance < 0) distance += range;
  if (distance >= range / 2) distance -= range;
  const auto keptBefore = std::span(before.deltas).first(before.count);
  for (const std::int16_t delta : std::span(after.deltas).first(after.count)) {
    const std::int64_t relative = distance + delta;  // relative to `before`
    // Relative 0 is `before` itself. At distance 2, delta -2 is `before`, -3 must be among its
    // kept deltas as -1, and -1 lands on 1, a picture between the two unless `before` kept it.
    if (relative != 0 && std::ranges::find(keptBefore, relative) == keptBefore.end()) return true;
  }
  return false;
}

}  // namespace tarnwick::video
