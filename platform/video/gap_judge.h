#pragma once
// Whether packets are missing where the demuxer skipped bytes, told by the presentation times of the packets read
// around the gap: they go on in steady steps when nothing is missing, B-frames and a change of rate included. Pure:
// times in, a verdict out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::video {

// Packets each side of a gap its verdict looks at: more than the reordered frames left out next to it (2 × (depth
// + 1)) up to a reorder depth of 10, so that steady steps remain to compare; a gap still untold is the decoder's.
constexpr std::size_t kGapPackets = 24;

// How far a judgment of lost data may wait for the packets after it.
enum class Judging {
  mayWait,  // more packets may follow and tell more
  now,      // decide on what was read so far
  atEnd,    // decide: no packet follows
};

struct SkippedGap {
  std::vector<std::int64_t> before{};  // presentation ticks of the packets read before it, in decoding order
  std::vector<std::int64_t> after{};
  std::vector<bool> afterKey{};        // per `after`: a keyframe
  bool atStreamStart = false;        // every packet since the stream's start is in `before`
  // Nothing was read before it since the reading started (at the stream's start or a seek) at this tick.
  std::optional<std::int64_t> startedAt{};
};

struct GapVerdict {
  enum class Kind { none, hole, unknown };
  Kind kind = Kind::unknown;
  std::int64_t holeStart = 0;             // for a hole: the first tick missing
  std::optional<std::int64_t> resumesAt;  // for a hole: the first keyframe read after it, if any
};

// `reorderDepth`: frames the decoder may hold back to reorder them (the stream's video delay). `atEnd`: no packet
// will follow `after`.
GapVerdict judgeSkippedGap(const SkippedGap& gap, int reorderDepth, bool atEnd);

// Whether a hole at `holeStart` among the times before a loss (in decoding order) can hold a frame lost with it: a
// lost frame is shown before one read ahead of it only within the reorder depth, so a hole further back is the
// recording's own pause.
bool holeWithinReorder(const std::vector<std::int64_t>& before, std::int64_t holeStart, int reorderDepth);

// How far frames in `order` (times or order counts, in decoding order) are reordered, counted both ways: frames read
// before one and shown after it (at least `reorderDepth`, what the stream declares), and frames read after one and
// shown before it (a pyramid's P-frame is read ahead of every B-frame shown before it).
std::size_t reorderedBothWays(const std::vector<std::int64_t>& order, int reorderDepth);

// Whether a hole at `holeStart` among the times read before the data ends (in decoding order) can hold a frame the
// end took: that frame is decoded after every one read, so no more of them are shown after it than the decoder
// holds back (the depth the stream declares, or more where its packets show it). A hole further back, in a
// recording whose rate varies, is one of its own long steps.
bool holeLeftByEnd(const std::vector<std::int64_t>& before, std::int64_t holeStart, int reorderDepth);

// Where two packets were read for the time `doubled`: the slot right before it, when that one is empty while the
// times on one side go in steady steps (a frame's time moved onto the next frame's leaves its own slot empty, and
// that slot is where the loss shows). `read`: the times of the packets read around it. Absent where the times do
// not tell, or not yet: uneven times, a pause, a change of rate, no slot empty, or too few times read.
std::optional<std::int64_t> slotEmptiedBefore(const std::vector<std::int64_t>& read, std::int64_t doubled);

// The longest step between neighbouring sorted times that occurs more than once (within a tenth): the frame step of
// a steady stretch. A hole occurs once; a sparse recording's pauses rarely repeat. Absent when none repeats.
std::optional<std::int64_t> steadyStep(const std::vector<std::int64_t>& sorted);

}  // namespace tarnwick::video
