#include "platform/video/lost_stretches.h"

#include <algorithm>
#include <utility>

#include "platform/video/ffmpeg_support.h"

namespace tarnwick::video {

void LostStretches::addDamage(Damage damage) {
  const double start = damage.start;
  const std::optional<double>& end = damage.end;
  const std::string& detail = damage.detail;
  const std::uint32_t origin = damage.origin;
  const bool spreading = damage.spreading, missingPackets = damage.missingPackets, oneFrame = damage.oneFrame;
  const std::uint64_t refreshAfter = damage.refreshAfter;
  LossEvidence evidence = damage.evidence;
  // Packets missing from the file are a fact of the file.
  if (missingPackets) evidence = LossEvidence::file;
  const auto known = std::ranges::find_if(entries_, [&](const Entry& entry) {
    // A single lost frame does not hold a loss that spreads from it, nor does a refresh that ended a loss hold one
    // that lies in it or after it. Frames that never reached the decoder are judged over the times shown, so a loss
    // laid to a packet, judged by that packet's frames, does not hold them.
    return entry.stretch.kind == LostStretch::Kind::damagedData && entry.stretch.start <= start &&
           (origin != kNoPacket || !missingPackets || entry.origin == kNoPacket) &&
           (!entry.stretch.end || start < *entry.stretch.end) && (oneFrame || !entry.oneFrame) &&
           (entry.endedByRefresh == 0 || refreshAfter < entry.endedByRefresh);
  });
  if (known != entries_.end()) {
    // Of two that start together, what the file itself says names it (every reading finds it alike), then the
    // earlier packet's words.
    const bool fileSaysMore = evidence == LossEvidence::file && known->stretch.evidence != LossEvidence::file;
    const bool saysAsMuch = (evidence == LossEvidence::file) == (known->stretch.evidence == LossEvidence::file);
    if (known->stretch.start == start && (fileSaysMore || (saysAsMuch && origin < known->origin)) &&
        oneFrame == known->oneFrame) {
      known->origin = origin;
      known->detail = detail;
      known->stretch.text = damagedDataText(path_, start, detail);
      known->stretch.evidence = evidence;
    }
    if (known->stretch.start == start && known->detail == detail) {
      known->missingPackets = known->missingPackets || missingPackets;
      if (evidence == LossEvidence::file) known->stretch.evidence = evidence;
    }
    if (!known->stretch.end) {
      // The same loss found again by a new reading counts from there; one more loss inside it delays its end.
      known->refreshAfter = known->refreshAfter == kOnlyCleanStart && known->stretch.start == start &&
                                    known->detail == detail
                                ? refreshAfter
                                : std::max(known->refreshAfter, refreshAfter);
    }
    refresh();
    return;
  }
  Entry entry{LostStretch{LostStretch::Kind::damagedData, start, std::nullopt, damagedDataText(path_, start, detail),
                         evidence},
              detail, origin, spreading && !oneFrame, missingPackets, oneFrame, refreshAfter};
  if (end && *end > start) entry.stretch.end = end;
  if (!entry.stretch.end && !oneFrame) {
    // The refresh that ends it may have passed before the loss was found (frame threads report late).
    const auto proof = std::ranges::find_if(refreshes_, [&](const Refresh& clean) {
      return clean.recoverySequence > refreshAfter && clean.seconds > start;
    });
    if (proof != refreshes_.end()) {
      entry.stretch.end = proof->seconds;
      entry.endedByRefresh = proof->recoverySequence;
      entry.spreading = false;
    }
  }
  entries_.push_back(std::move(entry));
  refresh();
}

const LostStretch& LostStretches::addCut(LostStretch stretch, bool missingPackets) {
  const auto known = std::ranges::find_if(entries_, [&](const Entry& entry) {
    return entry.stretch.kind == stretch.kind && entry.stretch.start == stretch.start &&
           entry.stretch.text == stretch.text;
  });
  const LostStretch wanted = known == entries_.end() ? stretch : known->stretch;
  if (known == entries_.end()) {
    // The file's data ends or breaks there: the container's own account.
    stretch.evidence = LossEvidence::file;
    Entry entry{std::move(stretch), {}};
    entry.missingPackets = missingPackets;
    entries_.push_back(std::move(entry));
  }
  refresh();
  return *std::ranges::find_if(
      view_, [&](const LostStretch& lost) { return lost.start == wanted.start && lost.text == wanted.text; });
}

void LostStretches::notePacket(double seconds, bool cleanStart) {
  bool changed = false;
  for (Entry& entry : entries_) {
    if (entry.oneFrame) {
      if (seconds > entry.stretch.start && (!entry.stretch.end || seconds < *entry.stretch.end)) {
        entry.stretch.end = seconds;
        changed = true;
      }
      continue;
    }
    if (cleanStart) {
      entry.spreading = false;
      if (!entry.stretch.end && seconds > entry.stretch.start) {
        entry.stretch.end = seconds;
        changed = true;
      }
    } else if (entry.spreading && seconds < entry.stretch.start) {
      entry.stretch.start = seconds;
      entry.stretch.text = damagedDataText(path_, seconds, entry.detail);
      changed = true;
    }
  }
  if (changed) refresh();
}

void LostStretches::noteCleanRefresh(std::uint64_t recoverySequence, double seconds) {
  refreshes_.push_back({recoverySequence, seconds});
  if (refreshes_.size() > kRecentRefreshes) refreshes_.pop_front();
  bool changed = false;
  for (Entry& entry : entries_) {
    if (entry.oneFrame || entry.stretch.end || entry.refreshAfter >= recoverySequence) continue;
    if (seconds <= entry.stretch.start) continue;
    entry.stretch.end = seconds;
    entry.endedByRefresh = recoverySequence;
    entry.spreading = false;
    changed = true;
  }
  if (changed) refresh();
}

void LostStretches::keepOnlyMissingFrom(double from) {
  std::erase_if(entries_, [&](const Entry& entry) { return !entry.missingPackets || entry.stretch.start < from; });
  // Where the loss lies among the new reading's packets is found again when it is read there.
  for (Entry& entry : entries_) entry.refreshAfter = kOnlyCleanStart;
  refreshes_.clear();
  refresh();
}

const LostStretch* LostStretches::touching(double from, double to) const {
  const auto found = std::ranges::find_if(view_, [&](const LostStretch& lost) { return lost.touches(from, to); });
  return found == view_.end() ? nullptr : &*found;
}

bool LostStretches::anyOpen() const {
  return std::ranges::any_of(entries_, [](const Entry& entry) { return !entry.stretch.end; });
}

void LostStretches::refresh() {
  // Earliest first, so that the first stretch a consumer's range touches is where its lost data begins.
  std::ranges::stable_sort(entries_, {}, [](const Entry& entry) { return std::pair(entry.stretch.start, entry.origin); });
  view_.clear();
  for (const Entry& entry : entries_) view_.push_back(entry.stretch);
}

}  // namespace tarnwick::video
