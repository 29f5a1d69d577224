#pragma once
// Where a Matroska file whose Segment is larger than the file lost Clusters from its middle: the demuxer passes over
// such a hole without a word, so only the packets' times show it. The scan reads the file's packets on a context of
// its own, without decoding them, and judges them window by window as a gap the demuxer skipped would be (a hole the
// pictures' own counts close is none). Where the counts cannot tell and they showed the recording's rate varies, a
// long step proves nothing by itself: the hole stands where the file's index lists a keyframe inside it whose
// Cluster stood in the bytes missing between the Clusters either side (a Cluster cut out whole), and that keyframe
// dates it. A hole between two blocks of one whole Cluster lost no bytes of the file, but the stream may have lost a
// frame before muxing: it is the stream's own only where the pictures after it prove nothing they refer to is
// missing (reference_chain.h), or, in a stream without such proof, where its rate varies. It reads only as far as
// the reading it serves has got (and the packets a verdict needs past that), so a call that stops early never reads
// the rest of the file.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/ffmpeg_support.h"
#include "platform/video/matroska_cues.h"
#include "platform/video/picture_units.h"
#include "platform/video/reference_chain.h"

namespace tarnwick::video {

struct SegmentHole {
  std::int64_t start = 0;                 // the first tick missing
  std::optional<std::int64_t> resumesAt;  // the first packet read after it that is shown past its start
};

class SegmentHoleScan {
 public:
  // `index`: the points of the file's index for the stream, sorted by time (may be empty).
  SegmentHoleScan(std::string path, const AVStream& stream, std::vector<MatroskaCuePoint> index);

  // Reads on until every hole whose data resumes at or before byte `position` is found; absent: to the end of the
  // data. The read polls `interrupt`, and once stopped by it reads no more.
  void readThrough(std::optional<std::int64_t> position, const AVIOInterruptCB& interrupt);
  // The holes found so far, in file order.
  const std::vector<SegmentHole>& holes() const { return holes_; }

 private:
  struct Read {
    std::int64_t stamp;
    bool key;  // the container's flag
    std::optional<PictureFacts::OrderCount> order;
    std::int64_t position;  // in bytes; -1 where unknown
    ReferenceVerdict references;  // whether a reference picture is missing right before it
  };
  void look(const Read& read);
  void lookAtLast();
  // Judges the window: true for a hole, which the window then starts after.
  bool judge(bool atEnd);

  std::string path_;
  int streamIndex_;
  int reorderDepth_;
  InputFormatPtr format_;
  PacketPtr packet_;
  bool over_ = false;                   // the data ended, or the read was stopped
  std::vector<Read> window_;            // the latest packets read, since the last hole
  bool fromStart_ = true;               // the window holds every packet since the stream's start
  std::deque<std::int64_t> positions_;  // of the latest packets read, as many as a verdict looks past a hole
  std::vector<SegmentHole> holes_;
  // The pictures' own counts: where a recording's rate varies, a long step between two pictures counted one apart
  // is its own.
  PictureUnits pictures_;
  bool rateVaries_ = false;  // the counts showed a long step between two pictures one apart
  ReferenceChain references_;
  std::vector<MatroskaCuePoint> index_;
  std::map<std::int64_t, std::int64_t> keyframesRead_;  // keyframe packets read: their times and bytes
  // Whether the packets at byte `before` and `after` lie in one Cluster whose bytes are whole.
  bool inOneWholeCluster(std::int64_t before, std::int64_t after) const;
  // Whether the hole between the window's packets `before` and `after` (shown either side of it), inside one whole
  // Cluster, is the stream's own.
  bool streamsOwnGap(const Read& before, const Read& after) const;
  // The time of the first keyframe the index places in the bytes missing between the Clusters that hold `before`
  // and `after`, among those shown between them: a Cluster lost there. Absent where none does, or where the index
  // cannot place the missing bytes (no keyframe it lists read after them).
  std::optional<std::int64_t> keyframeLostBetween(const Read& before, const Read& after) const;
  // How many bytes before the Cluster holding the keyframe of `point` went missing, by where the index says it
  // stood; absent for a point whose keyframe was not read.
  std::optional<std::int64_t> bytesMissingBefore(const MatroskaCuePoint& point) const;
};

}  // namespace tarnwick::video
