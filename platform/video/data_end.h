#pragma once
// Where a stream's data stops, as one reading met it: one fact with one place, right after the last packet read,
// whichever read met it (the consumer's own, one ahead of the consumer, one judging a skipped gap). Reads ahead keep
// the packets they read for the consumer, so the end lies after those: the consumer acts on it only once it has taken
// every packet kept, and never on an end that lies ahead of it.
#include <cstddef>
#include <optional>
#include <utility>

extern "C" {
#include <libavutil/error.h>
}

namespace tarnwick::video {

class DataEnd {
 public:
  // A read returned `code` (negative): the data ends (AVERROR_EOF) or can no longer be read, after every packet read
  // so far. The first read to meet it places it. True when this read is the first to meet the end of the data since
  // the reading started: the cut is noted there, as the decoder may give out every frame it holds before the consumer
  // gets there.
  bool meet(int code) {
    if (!code_) code_ = code;
    return code == AVERROR_EOF && !std::exchange(endNoted_, true);
  }
  // Once the packets kept are taken: what the consumer's read returns in turn, said once.
  std::optional<int> sayOnce() { return std::exchange(code_, std::nullopt); }
  // Met, and not yet said to the consumer: no read ahead reads on past it.
  bool ahead() const { return code_.has_value(); }
  // A read past the packets kept failed with something other than the end of the data.
  std::optional<int> failedRead() const { return code_ && *code_ != AVERROR_EOF ? code_ : std::nullopt; }
  // Whether the reading is at the end with `kept` packets still to take: only with none.
  bool reachedWith(std::size_t kept) const { return kept == 0 && endNoted_; }
  // A seek: a new reading, which meets the end again where it gets there.
  void reset() { *this = DataEnd{}; }

 private:
  std::optional<int> code_;  // what the read that met it returned, until the consumer's read says it
  bool endNoted_ = false;    // the end of the data was met in this reading, and the cut noted
};

}  // namespace tarnwick::video
