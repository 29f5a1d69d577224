#include "platform/video/segment_hole_scan.h"

#include <algorithm>
#include <utility>

#include "platform/video/container_account.h"
#include "platform/video/gap_judge.h"
#include "platform/video/picture_order.h"

namespace tarnwick::video {

namespace {

// Packets read past the reading's place: by then every hole the data resumes from at or before it is judged, since a
// window is judged on as many packets after its middle as before it.
constexpr std::size_t kReadPast = 2 * kGapPackets;

}  // namespace

SegmentHoleScan::SegmentHoleScan(std::string path, const AVStream& stream, std::vector<MatroskaCuePoint> index)
    : path_(std::move(path)),
      streamIndex_(stream.index),
      reorderDepth_(reorderDepth(stream)),
      pictures_(stream.codecpar->codec_id,
                std::span<const std::uint8_t>(
                    stream.codecpar->extradata, static_cast<std::size_t>(std::max(stream.codecpar->extradata_size, 0)))),
      references_(stream.codecpar->codec_id),
      index_(std::move(index)) {}

void SegmentHoleScan::readThrough(std::optional<std::int64_t> position, const AVIOInterruptCB& interrupt) {
  const auto readFarEnough = [&] {
    return position && *position >= 0 && positions_.size() == kReadPast && positions_.front() > *position;
  };
  if (over_ || readFarEnough()) return;
  try {
    if (!format_) {
      format_ = openInputFile(path_, interrupt);
      discardOtherStreams(*format_, streamIndex_);
      packet_ = makePacket();
    }
    while (!readFarEnough()) {
      if (av_read_frame(format_.get(), packet_.get()) < 0) {
        over_ = true;
        lookAtLast();
        break;
      }
      if (packet_->stream_index == streamIndex_) {
        const std::int64_t stamp = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
        const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        const PictureFacts picture = pictures_.read(
            std::span<const std::uint8_t>(packet_->data, static_cast<std::size_t>(std::max(packet_->size, 0))), key);
        if (stamp == AV_NOPTS_VALUE) {
          references_.restart();
        } else {
          if (key && packet_->pos >= 0) keyframesRead_.emplace(stamp, packet_->pos);
          look({stamp, key, picture.order, packet_->pos, references_.note(picture, stamp)});
        }
        positions_.push_back(packet_->pos);
        if (positions_.size() > kReadPast) positions_.pop_front();
      }
      av_packet_unref(packet_.get());
      if (interrupt.callback && interrupt.callback(interrupt.opaque)) {
        over_ = true;
        break;
      }
    }
  } catch (const MediaFrameworkError&) {
    over_ = true;  // the reading itself reports what keeps the file from being read
  }
  if (over_) format_.reset();
}

// Each window is judged once it holds as many packets after its middle as before; a hole found starts the next
// window at the packet the data resumes with, so a later hole, however near, has the packets before it to itself.
void SegmentHoleScan::look(const Read& read) {
  window_.push_back(read);
  if (window_.size() < 2 * kGapPackets) return;
  if (!judge(false)) window_.erase(window_.begin(), window_.begin() + kGapPackets);
}

// The packets after the last full window's middle are judged knowing none follow: a hole there (a frame lost from
// the last Cluster) has data after it all the same. One among the last packets, where reordered frames go missing
// when the file is cut short, is the cut's.
void SegmentHoleScan::lookAtLast() {
  if (window_.size() > kGapPackets) judge(true);
}

bool SegmentHoleScan::judge(bool atEnd) {
  std::vector<PictureRead> counted;
  for (const Read& read : window_) counted.push_back({read.stamp, read.order});
  rateVaries_ = rateVaries_ || rateVariesByCounts(counted, reorderDepth_);
  SkippedGap gap;
  std::vector<std::int64_t> all;
  for (std::size_t i = 0; i < window_.size(); ++i) {
    all.push_back(window_[i].stamp);
    if (i < kGapPackets) {
      gap.before.push_back(window_[i].stamp);
    } else {
      gap.after.push_back(window_[i].stamp);
      gap.afterKey.push_back(window_[i].key);
    }
  }
  gap.atStreamStart = fromStart_;
  fromStart_ = false;
  const GapVerdict verdict = judgeSkippedGap(gap, reorderDepth_, atEnd);
  if (verdict.kind != GapVerdict::Kind::hole || (atEnd && holeWithinReorder(all, verdict.holeStart, reorderDepth_))) {
    return false;
  }
  // Every time read before the hole lies before its start, every one after it past it; the hole may lie among the
  // packets before the window's middle too. The data resumes with the first packet read shown past its start:
  // a Cluster lost whole leaves the next one's keyframe, a block lost from a Cluster the frame after it.
  const auto after = std::ranges::find_if(window_, [&](const Read& r) { return r.stamp > verdict.holeStart; });
  const OrderVerdict counts = pictureMissingAt(counted, verdict.holeStart, reorderDepth_);
  if (counts.isWhole()) return false;
  // The packets shown right before the hole and right after it.
  const Read* shownBefore = nullptr;
  const Read* shownAfter = nullptr;
  for (const Read& read : window_) {
    if (read.stamp < verdict.holeStart && (!shownBefore || read.stamp > shownBefore->stamp)) shownBefore = &read;
    if (read.stamp > verdict.holeStart && (!shownAfter || read.stamp < shownAfter->stamp)) shownAfter = &read;
  }
  std::optional<std::int64_t> lostKeyframe;
  if (shownBefore && shownAfter) {
    if (inOneWholeCluster(shownBefore->position, shownAfter->position)) {
      if (streamsOwnGap(*shownBefore, *shownAfter)) return false;
    } else {
      lostKeyframe = keyframeLostBetween(*shownBefore, *shownAfter);
    }
  }
  // Where the counts cannot tell, a long step proves nothing in a recording whose rate they showed varies; the
  // file's index still does.
  if (!counts.tells() && rateVaries_ && !lostKeyframe) return false;
  // The lost Cluster's first keyframe is lost, and so is whatever is shown from there on; pictures shown before it
  // may lead it.
  const std::int64_t holeStart = lostKeyframe ? std::min(verdict.holeStart, *lostKeyframe) : verdict.holeStart;
  holes_.push_back({holeStart, after != window_.end() ? std::optional(after->stamp) : std::nullopt});
  window_.erase(window_.begin(), after);
  return true;
}

bool SegmentHoleScan::inOneWholeCluster(std::int64_t before, std::int64_t after) const {
  if (before < 0 || after < 0) return false;
  const std::optional<ByteRange> cluster = matroskaWholeClusterHolding(path_, before);
  return cluster && after >= cluster->start && after < cluster->end;
}

// A frame dropped before muxing leaves the Cluster's bytes whole. What the pictures after it refer to tells whether
// it was a reference; in a stream that carries no such proof a whole step missing at a steady rate is a loss, and
// at a varying rate it cannot be told from a pause.
bool SegmentHoleScan::streamsOwnGap(const Read& before, const Read& after) const {
  const auto indexOf = [&](const Read& read) { return static_cast<std::size_t>(&read - window_.data()); };
  const std::size_t low = std::min(indexOf(before), indexOf(after)), high = std::max(indexOf(before), indexOf(after));
  // The first picture decoded after a lost one may be shown before either: B-frames read after it.
  const std::size_t margin = 2 * (static_cast<std::size_t>(std::max(reorderDepth_, 0)) + 1);
  bool whole = true;
  for (std::size_t i = low > margin ? low - margin : 0; i <= high; ++i) {
    if (window_[i].references == ReferenceVerdict::missing) return false;
    whole = whole && window_[i].references == ReferenceVerdict::whole;
  }
  return whole || rateVaries_;
}

std::optional<std::int64_t> SegmentHoleScan::bytesMissingBefore(const MatroskaCuePoint& point) const {
  const auto read = keyframesRead_.find(point.time);
  if (!point.clusterAt || read == keyframesRead_.end()) return std::nullopt;
  const std::optional<ByteRange> cluster = matroskaClusterHolding(path_, read->second);
  if (!cluster) return std::nullopt;
  return *point.clusterAt - cluster->start;
}

// The index places each Cluster where it stood when the file was written; a keyframe read tells how far the bytes
// before its Cluster have moved since. A Cluster the index places between where the Cluster before the hole ends
// and where the one after it stood is gone; one it places at a Cluster still there proves nothing, whatever time
// it gives.
std::optional<std::int64_t> SegmentHoleScan::keyframeLostBetween(const Read& before, const Read& after) const {
  const auto first = std::ranges::upper_bound(index_, before.stamp, {}, &MatroskaCuePoint::time);
  const auto last = std::ranges::lower_bound(index_, after.stamp, {}, &MatroskaCuePoint::time);
  if (first >= last || before.position < 0 || after.position < 0) return std::nullopt;
  const std::optional<ByteRange> clusterBefore = matroskaClusterHolding(path_, before.position);
  const std::optional<ByteRange> clusterAfter = matroskaClusterHolding(path_, after.position);
  if (!clusterBefore || !clusterAfter) return std::nullopt;
  std::optional<std::int64_t> movedBefore, movedAfter;
  for (auto point = first; point != index_.begin() && !movedBefore;) movedBefore = bytesMissingBefore(*--point);
  for (auto point = last; point != index_.end() && !movedAfter; ++point) movedAfter = bytesMissingBefore(*point);
  if (!movedAfter) return std::nullopt;
  const std::int64_t from = clusterBefore->end + movedBefore.value_or(0);
  const std::int64_t to = clusterAfter->start + *movedAfter;
  for (auto point = first; point != last; ++point) {
    if (point->clusterAt && *point->clusterAt >= from && *point->clusterAt < to) return point->time;
  }
  return std::nullopt;
}

}  // namespace tarnwick::video
