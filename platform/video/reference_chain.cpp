#include "platform/video/reference_chain.h"

#include <algorithm>

namespace tarnwick::video {

namespace {

// Order counts remembered for the pictures after them to name: far more than a picture buffer holds, and few enough
// that the low bits of one read long ago are not taken for those of one lost now.
constexpr std::size_t kRememberedCounts = 64;

}  // namespace

ReferenceVerdict ReferenceChain::note(const PictureFacts& picture, std::int64_t shownAt) {
  if (codec_ == AV_CODEC_ID_H264) return noteH264(picture);
  if (codec_ == AV_CODEC_ID_HEVC) return noteHevc(picture, shownAt);
  return ReferenceVerdict::cannotTell;
}

void ReferenceChain::restart() {
  expected_.reset();
  counts_.clear();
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
  if (kept.orderLsbRange != countRange_ || kept.orderLsbRange < 2) {
    restart();
    countRange_ = kept.orderLsbRange;
  }
  const std::size_t remembered = std::min<std::size_t>(kRememberedCounts, countRange_ / 2);
  const auto remember = [&](std::uint32_t lsb) {
    counts_.push_back(lsb);
    while (counts_.size() > remembered) counts_.pop_front();
  };
  if (kept.randomAccess) {
    // IDR and BLA pictures count from their own number again, and the pictures that lead a BLA or a random access
    // picture the reading starts at may name pictures before it.
    if (picture.order->restarts) counts_.clear();
    if (!counting_ || picture.order->restarts) ledFrom_ = shownAt;
    counting_ = true;
    remember(kept.orderLsb);
    return ReferenceVerdict::whole;
  }
  if (!counting_ || (ledFrom_ && shownAt < *ledFrom_)) {
    remember(kept.orderLsb);
    return ReferenceVerdict::cannotTell;
  }
  bool missing = false;
  const auto range = static_cast<std::int64_t>(countRange_);
  for (std::size_t i = 0; i < kept.count; ++i) {
    // Only a picture it refers to must be there; one kept for later pictures may be gone by the stream's own doing.
    if (!(kept.usedMask & (1u << i))) continue;
    std::int64_t named = (static_cast<std::int64_t>(kept.orderLsb) + kept.deltas[i]) % range;
    if (named < 0) named += range;
    const auto lsb = static_cast<std::uint32_t>(named);
    if (std::ranges::find(counts_, lsb) != counts_.end()) continue;
    missing = true;
    remember(lsb);  // one loss, told once: the pictures after it that name it too are no news
  }
  remember(kept.orderLsb);
  return missing ? ReferenceVerdict::missing : ReferenceVerdict::whole;
}

}  // namespace tarnwick::video
