#include "platform/video/pending_gap.h"

#include <utility>

namespace tarnwick::video {

std::vector<std::int64_t> PendingGap::timesBefore(const std::deque<DecoderLedger::PacketNote>& read) {
  std::vector<std::int64_t> before;
  for (const DecoderLedger::PacketNote& note : read) {
    if (note.pts != AV_NOPTS_VALUE) before.push_back(note.pts);
  }
  if (before.size() > 2 * kGapPackets) before.erase(before.begin(), before.end() - 2 * kGapPackets);
  return before;
}

void PendingGap::open(std::string detail, const std::deque<DecoderLedger::PacketNote>& read, bool sinceStreamStart,
                      std::int64_t startedAt) {
  Gap gap;
  gap.detail = std::move(detail);
  gap.times.before = timesBefore(read);
  // Every packet since the stream's start is at hand: no earlier one can fill a hole among them.
  gap.times.atStreamStart = sinceStreamStart && read.size() == gap.times.before.size();
  if (read.empty()) gap.times.startedAt = startedAt;
  gap_ = std::move(gap);
}

std::optional<PendingGap::Hole> PendingGap::notePacket(std::int64_t stamp, bool key) {
  if (!gap_) return std::nullopt;
  gap_->times.after.push_back(stamp);
  gap_->times.afterKey.push_back(key);
  return judge(false);
}

std::optional<PendingGap::Hole> PendingGap::judge(bool decide, bool atEnd) {
  if (!gap_) return std::nullopt;
  const GapVerdict verdict = judgeSkippedGap(gap_->times, reorderDepth_, atEnd);
  // Bytes skipped after the last packet read hid only frames decoded after it.
  const bool afterLast = atEnd && gap_->times.after.empty();
  if (verdict.kind == GapVerdict::Kind::hole &&
      (!afterLast || holeLeftByEnd(gap_->times.before, verdict.holeStart, reorderDepth_))) {
    Hole hole{verdict.holeStart, verdict.resumesAt, std::move(gap_->detail)};
    gap_.reset();
    return hole;
  }
  // Where the times cannot tell, the decoded frames decide: a frame that refers to a lost one logs an error.
  if (decide || atEnd || gap_->times.after.size() >= kGapPackets) gap_.reset();
  return std::nullopt;
}

}  // namespace tarnwick::video
