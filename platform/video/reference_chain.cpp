#include "platform/video/reference_chain.h"

#include <algorithm>

namespace tarnwick::video {

namespace {

// Pictures remembered for the pictures after them to name: far more than a picture buffer holds, which is what a
// picture may refer to.
constexpr std::size_t kRememberedPictures = 256;

}  // namespace

ReferenceVerdict ReferenceChain::note(const PictureFacts& picture, std::int64_t shownAt) {
  if (codec_ == AV_CODEC_ID_H264) return noteH264(picture);
  if (codec_ == AV_CODEC_ID_HEVC) return noteHevc(picture, shownAt);
  return ReferenceVerdict::cannotTell;
}

void ReferenceChain::restart() {
  expected_.reset();
  counts_.clear();
  lastCount_.reset();
  counting_ = false;
  ledFrom_.reset();
}

ReferenceVerdict ReferenceChain::noteH264(const PictureFacts& picture) {
  // A picture whose number cannot be read, or whose bytes are broken, breaks the chain: what follows is measured
  // from the next one read whole.
  if (picture.unread || picture.broken || !picture.frameNumber) {
    expected_.reset();
    return ReferenceVerdict::cannotTell;
  }
  const PictureFacts::FrameNumber number = *picture.frameNumber;
  const std::optional<PictureFacts::FrameNumber> expected = expected_;
  // The next picture carries one more after a reference picture, the same after one nothing refers to.
  expected_ = picture.reference ? PictureFacts::FrameNumber{(number.value + 1) % number.modulo, number.modulo} : number;
  if (picture.cleanStart) return ReferenceVerdict::whole;
  if (!expected || expected->modulo != number.modulo) return ReferenceVerdict::cannotTell;
  if (number.value == expected->value) return ReferenceVerdict::whole;
  // A reference picture that marks every other unused (memory_management_control_operation 5) makes the picture
  // after it count from 1, which is not read here.
  if (number.value == 1 % number.modulo) return ReferenceVerdict::cannotTell;
  return ReferenceVerdict::missing;
}

ReferenceVerdict ReferenceChain::noteHevc(const PictureFacts& picture, std::int64_t shownAt) {
  // A picture whose list cannot be read may be the one a later picture names: nothing is told until the counting
  // starts again.
  if (picture.unread || picture.broken || !picture.kept || !picture.order) {
    restart();
    return ReferenceVerdict::cannotTell;
  }
  const HevcKeptPictures& kept = *picture.kept;
  // Counts that wrap this soon may wrap between two pictures a pyramid decodes one after the other, and their high
  // part is then not known.
  constexpr std::uint32_t kShortestRange = 64;
  if (kept.orderLsbRange < kShortestRange) {
    restart();
    return ReferenceVerdict::cannotTell;
  }
  if (kept.orderLsbRange != countRange_) {
    restart();
    countRange_ = kept.orderLsbRange;
  }
  // The whole count, as a decoder derives its high part: the short way round from the picture decoded before.
  const auto range = static_cast<std::int64_t>(countRange_);
  std::int64_t count = kept.orderLsb;
  if (picture.order->restarts) {
    counts_.clear();
  } else if (lastCount_) {
    std::int64_t distance = (count - *lastCount_) % range;
    if (distance < 0) distance += range;
    if (distance >= range / 2) distance -= range;
    count = *lastCount_ + distance;
  }
  lastCount_ = count;
  const auto remember = [&](std::int64_t counted) {
    counts_.push_back(counted);
    while (counts_.size() > kRememberedPictures) counts_.pop_front();
  };
  if (kept.randomAccess) {
    // IDR and BLA pictures count from their own number again, and the pictures that lead a BLA or a random access
    // picture the reading starts at may name pictures before it.
    if (!counting_ || picture.order->restarts) ledFrom_ = shownAt;
    counting_ = true;
    remember(count);
    return ReferenceVerdict::whole;
  }
  const bool provable = counting_ && !(ledFrom_ && shownAt < *ledFrom_);
  bool missing = false;
  if (provable) {
    for (std::size_t i = 0; i < kept.count; ++i) {
      // Only a picture it refers to must be there; one kept for later pictures may be gone by the stream's doing.
      if (!(kept.usedMask & (1u << i))) continue;
      const std::int64_t named = count + kept.deltas[i];
      if (std::ranges::find(counts_, named) != counts_.end()) continue;
      missing = true;
      remember(named);  // one loss, told once: the pictures after it that name it too are no news
    }
  }
  remember(count);
  if (!provable) return ReferenceVerdict::cannotTell;
  return missing ? ReferenceVerdict::missing : ReferenceVerdict::whole;
}

}  // namespace tarnwick::video
