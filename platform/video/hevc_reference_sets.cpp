#include "platform/video/hevc_reference_sets.h"

#include "platform/video/rbsp_reader.h"

#include <algorithm>

namespace tarnwick::video {

namespace {

constexpr int kSequenceUnit = 33, kPictureSetUnit = 34;
constexpr std::size_t kMostKept = 16;

int unitType(std::span<const std::uint8_t> unit) { return (unit[0] >> 1) & 0x3f; }
bool randomAccessType(int type) { return type >= 16 && type <= 23; }

// A profile, tier and level block, of which nothing is needed here.
bool skipProfileTierLevel(RbspReader& in, int subLayers) {
  in.skip(96);
  std::vector<bool> profiles, levels;
  for (int i = 0; i < subLayers; ++i) {
    profiles.push_back(in.flag().value_or(false));
    levels.push_back(in.flag().value_or(false));
  }
  if (subLayers > 0) in.skip(2 * (8 - subLayers));
  for (int i = 0; i < subLayers; ++i) {
    if (profiles[static_cast<std::size_t>(i)]) in.skip(88);
    if (levels[static_cast<std::size_t>(i)]) in.skip(8);
  }
  return in.ok();
}

bool skipScalingLists(RbspReader& in) {
  for (int size = 0; size < 4; ++size) {
    for (int matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
      if (!in.flag().value_or(false)) {
        in.unsignedGolomb();
        continue;
      }
      const int coefficients = std::min(64, 1 << (4 + (size << 1)));
      if (size > 1) in.signedGolomb();
      for (int i = 0; i < coefficients && in.ok(); ++i) in.signedGolomb();
    }
  }
  return in.ok();
}

}  // namespace

// A short-term reference set, written out or predicted from an earlier one (`sets`); `inSlice`: the slice
// header's own, which names the set it is predicted from.
template <class Set>
static std::optional<Set> readShortTermSet(RbspReader& in, std::size_t index, const std::vector<Set>& sets,
                                           bool inSlice) {
  Set set;
  const bool predicted = index != 0 && in.flag().value_or(false);
  if (predicted) {
    const std::size_t back = inSlice ? in.unsignedGolomb().value_or(0) + 1 : 1;
    if (!in.ok() || back > index) return std::nullopt;
    const Set& from = sets[index - back];
    const bool negativeSign = in.flag().value_or(false);
    const int deltaSet = (negativeSign ? -1 : 1) * static_cast<int>(in.unsignedGolomb().value_or(0) + 1);
    const std::size_t total = from.negative.size() + from.positive.size();
    std::vector<bool> use(total + 1, true);
    for (std::size_t j = 0; j <= total; ++j) {
      const bool used = in.flag().value_or(false);
      if (!used) use[j] = in.flag().value_or(false);
    }
    if (!in.ok()) return std::nullopt;
    const std::size_t negatives = from.negative.size();
    for (std::size_t j = from.positive.size(); j-- > 0;) {
      const int delta = from.positive[j] + deltaSet;
      if (delta < 0 && use[negatives + j]) set.negative.push_back(delta);
    }
    if (deltaSet < 0 && use[total]) set.negative.push_back(deltaSet);
    for (std::size_t j = 0; j < negatives; ++j) {
      const int delta = from.negative[j] + deltaSet;
      if (delta < 0 && use[j]) set.negative.push_back(delta);
    }
    for (std::size_t j = negatives; j-- > 0;) {
      const int delta = from.negative[j] + deltaSet;
      if (delta > 0 && use[j]) set.positive.push_back(delta);
    }
    if (deltaSet > 0 && use[total]) set.positive.push_back(deltaSet);
    for (std::size_t j = 0; j < from.positive.size(); ++j) {
      const int delta = from.positive[j] + deltaSet;
      if (delta > 0 && use[negatives + j]) set.positive.push_back(delta);
    }
  } else {
    const std::uint32_t negatives = in.unsignedGolomb().value_or(0);
    const std::uint32_t positives = in.unsignedGolomb().value_or(0);
    if (!in.ok() || negatives + positives > kMostKept) return std::nullopt;
    int delta = 0;
    for (std::uint32_t i = 0; i < negatives; ++i) {
      delta -= static_cast<int>(in.unsignedGolomb().value_or(0) + 1);
      in.flag();
      set.negative.push_back(delta);
    }
    delta = 0;
    for (std::uint32_t i = 0; i < positives; ++i) {
      delta += static_cast<int>(in.unsignedGolomb().value_or(0) + 1);
      in.flag();
      set.positive.push_back(delta);
    }
  }
  if (!in.ok() || set.negative.size() + set.positive.size() > kMostKept) return std::nullopt;
  return set;
}

HevcReferenceSets::HevcReferenceSets(std::span<const std::uint8_t> hvcc) {
  // The record's fixed part is 22 bytes, then arrays of units by type, each unit behind a 16-bit length.
  if (hvcc.size() < 23 || hvcc[0] > 1) return;
  std::size_t at = 23;
  for (int array = 0, arrays = hvcc[22]; array < arrays; ++array) {
    if (at + 3 > hvcc.size()) return;
    const int units = hvcc[at + 1] << 8 | hvcc[at + 2];
    at += 3;
    for (int i = 0; i < units; ++i) {
      if (at + 2 > hvcc.size()) return;
      const std::size_t length = static_cast<std::size_t>(hvcc[at] << 8 | hvcc[at + 1]);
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
  const int subLayers = static_cast<int>(in.bits(3).value_or(0));
  in.skip(1);
  if (!skipProfileTierLevel(in, subLayers)) return;
  const std::uint32_t id = in.unsignedGolomb().value_or(16);
  if (id >= sequences_.size()) return;
  Sequence sequence;
  if (in.unsignedGolomb().value_or(0) == 3) sequence.separateColourPlanes = in.flag().value_or(false);
  in.unsignedGolomb();
  in.unsignedGolomb();
  if (in.flag().value_or(false)) {
    for (int i = 0; i < 4; ++i) in.unsignedGolomb();
  }
  in.unsignedGolomb();
  in.unsignedGolomb();
  sequence.orderLsbBits = static_cast<int>(in.unsignedGolomb().value_or(13)) + 4;
  const bool everyLayer = in.flag().value_or(false);
  for (int i = everyLayer ? 0 : subLayers; i <= subLayers && in.ok(); ++i) {
    for (int field = 0; field < 3; ++field) in.unsignedGolomb();
  }
  for (int i = 0; i < 6; ++i) in.unsignedGolomb();
  if (in.flag().value_or(false) && in.flag().value_or(false) && !skipScalingLists(in)) return;
  in.skip(2);
  if (in.flag().value_or(false)) {
    in.skip(8);
    in.unsignedGolomb();
    in.unsignedGolomb();
    in.skip(1);
  }
  const std::uint32_t sets = in.unsignedGolomb().value_or(65);
  if (!in.ok() || sets > 64 || sequence.orderLsbBits > 16) return;
  for (std::size_t i = 0; i < sets; ++i) {
    std::optional<ShortTermSet> set = readShortTermSet(in, i, sequence.shortTermSets, false);
    if (!set) return;
    sequence.shortTermSets.push_back(std::move(*set));
  }
  sequence.longTermReferences = in.flag().value_or(true);
  if (!in.ok()) return;
  sequences_[id] = std::move(sequence);
}

void HevcReferenceSets::readPictureSet(std::span<const std::uint8_t> payload) {
  RbspReader in(payload);
  const std::uint32_t id = in.unsignedGolomb().value_or(64);
  PictureSet set;
  set.sequence = static_cast<int>(in.unsignedGolomb().value_or(16));
  set.dependentSlices = in.flag().value_or(false);
  set.outputFlag = in.flag().value_or(false);
  set.extraHeaderBits = static_cast<int>(in.bits(3).value_or(0));
  if (!in.ok() || id >= pictureSets_.size() || set.sequence >= 16) return;
  pictureSets_[id] = set;
}

std::optional<HevcKeptPictures> HevcReferenceSets::keptBy(std::span<const std::uint8_t> unit) const {
  if (unit.size() < 3) return std::nullopt;
  const int type = unitType(unit);
  if (type >= 32 || (type > 9 && type < 16) || type > 21) return std::nullopt;  // reserved types: unknown rules
  RbspReader in(unit.subspan(2));
  if (!in.flag().value_or(false)) return std::nullopt;  // not the picture's first slice segment
  if (randomAccessType(type)) in.skip(1);
  const std::uint32_t pictureSetId = in.unsignedGolomb().value_or(64);
  if (!in.ok() || pictureSetId >= pictureSets_.size() || !pictureSets_[pictureSetId]) return std::nullopt;
  const PictureSet& pictureSet = *pictureSets_[pictureSetId];
  if (!sequences_[static_cast<std::size_t>(pictureSet.sequence)]) return std::nullopt;
  const Sequence& sequence = *sequences_[static_cast<std::size_t>(pictureSet.sequence)];
  HevcKeptPictures kept;
  kept.orderLsbRange = 1u << sequence.orderLsbBits;
  kept.randomAccess = randomAccessType(type);
  if (type == 19 || type == 20) return kept;  // an IDR picture keeps nothing and counts from 0
  in.skip(pictureSet.extraHeaderBits);
  in.unsignedGolomb();
  if (pictureSet.outputFlag) in.skip(1);
  if (sequence.separateColourPlanes) in.skip(2);
  kept.orderLsb = in.bits(sequence.orderLsbBits).value_or(0);
  std::optional<ShortTermSet> set;
  if (!in.flag().value_or(true)) {
    set = readShortTermSet(in, sequence.shortTermSets.size(), sequence.shortTermSets, true);
  } else if (!sequence.shortTermSets.empty()) {
    int indexBits = 0;
    while ((std::size_t{1} << indexBits) < sequence.shortTermSets.size()) ++indexBits;
    const std::uint32_t index = in.bits(indexBits).value_or(0);
    if (index < sequence.shortTermSets.size()) set = sequence.shortTermSets[index];
  }
  // Long-term pictures are named by their own counts; whether one is lost cannot be told from these.
  if (!in.ok() || !set || sequence.longTermReferences) return std::nullopt;
  for (const int delta : set->negative) kept.deltas[kept.count++] = static_cast<std::int16_t>(delta);
  for (const int delta : set->positive) kept.deltas[kept.count++] = static_cast<std::int16_t>(delta);
  return kept;
}

bool keepsPictureBetween(const HevcKeptPictures& before, const HevcKeptPictures& after) {
  if (after.randomAccess || before.orderLsbRange != after.orderLsbRange || before.orderLsbRange == 0) return true;
  // The counts' distance, taken the short way round their wrap (as a decoder derives the count's high part).
  const auto range = static_cast<std::int64_t>(after.orderLsbRange);
  std::int64_t distance = (static_cast<std::int64_t>(after.orderLsb) - before.orderLsb) % range;
  if (distance < 0) distance += range;
  if (distance >= range / 2) distance -= range;
  const auto keptBefore = std::span(before.deltas).first(before.count);
  for (const std::int16_t delta : std::span(after.deltas).first(after.count)) {
    const std::int64_t relative = distance + delta;  // relative to `before`
    if (relative == 0) continue;
    if (std::ranges::find(keptBefore, relative) == keptBefore.end()) return true;
  }
  return false;
}

}  // namespace tarnwick::video
