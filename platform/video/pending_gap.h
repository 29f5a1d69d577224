#pragma once
// A stretch of bytes the demuxer skipped, from the line that tells of it until the packets read around it show
// whether frames were lost there (gap_judge.h): a plain hole as soon as one shows, nothing once enough packets
// went on in steady steps, and otherwise nothing the times can tell once the consumer stops reading, the decoded
// frames deciding instead (a frame that refers to a lost one logs an error). One gap at a time: however many lines
// the demuxer logs for one, it is one gap.
#include "platform/video/decoder_ledger.h"
#include "platform/video/gap_judge.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace tarnwick::video {

class PendingGap {
 public:
  // `reorderDepth`: frames the decoder may hold back to reorder them (the stream's video delay).
  explicit PendingGap(int reorderDepth) : reorderDepth_(reorderDepth) {}

  // Frames lost in a gap, in the stream's ticks.
  struct Hole {
    std::int64_t start = 0;
    std::optional<std::int64_t> resumesAt;  // the first keyframe read after it; until one is, the loss runs on
    std::string detail;
  };

  // The demuxer skipped bytes before the next packet. `read`: the packets read so far in this reading;
  // `sinceStreamStart`: the reading started at the stream's first packet; `startedAt`: where it started.
  void open(std::string detail, const std::deque<DecoderLedger::PacketNote>& read, bool sinceStreamStart,
            std::int64_t startedAt);
  bool pending() const { return gap_.has_value(); }
  // A packet read after the gap: a plain hole fails the frames after it before they are shown.
  std::optional<Hole> notePacket(std::int64_t stamp, bool key);
  // `decide`: no more waiting for packets; `atEnd`: none will come (the end of the file).
  std::optional<Hole> judge(bool decide, bool atEnd = false);
  void reset() { gap_.reset(); }

  // Of the gap pending: what the demuxer said, and whether no packet has been read after it.
  const std::string& detail() const { return gap_->detail; }
  bool nothingAfter() const { return gap_->times.after.empty(); }

  // The presentation ticks of the last packets read, as many as a verdict weighs on each side of a gap.
  static std::vector<std::int64_t> timesBefore(const std::deque<DecoderLedger::PacketNote>& read);

 private:
  struct Gap {
    SkippedGap times;
    std::string detail;
  };
  int reorderDepth_;
  std::optional<Gap> gap_;
};

}  // namespace tarnwick::video
