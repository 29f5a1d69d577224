#pragma once
// Which picture the end of the data took first, told by the order counts the pictures read carry (picture_units.h):
// pictures are counted in display order, so a count skipped among the pictures read last is a picture that was to be
// read after them, whatever the times say. A recording whose rate varies has steps of every length, and a pyramid of
// B-frames shows the pictures a cut takes before ones already read: neither hides a skipped count. Pure: counts in, a
// verdict out.
#include "platform/video/picture_units.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick::video {

struct PictureRead {
  std::int64_t pts = 0;
  std::optional<PictureFacts::OrderCount> order;
};

// What the counts say, in one of three ways that every room asking reads alike: a picture missing between two shown
// times, every count present, or "cannot tell", where the other facts (the times, the bytes) decide as they would
// without counts.
struct OrderVerdict {
  enum class Kind { missing, whole, cannotTell };
  Kind kind = Kind::cannotTell;
  // For `missing`: the picture shown last before the first one missing, and the first shown after it.
  std::int64_t shownAfter = 0;
  std::int64_t shownBefore = 0;

  static OrderVerdict missingBetween(std::int64_t after, std::int64_t before) {
    return {Kind::missing, after, before};
  }
  static OrderVerdict whole() { return {Kind::whole}; }
  static OrderVerdict cannotTell() { return {Kind::cannotTell}; }
  bool isMissing() const { return kind == Kind::missing; }
  bool isWhole() const { return kind == Kind::whole; }
  bool tells() const { return kind != Kind::cannotTell; }
};

// `read`: the pictures read, in decoding order, up to where the data ends. `reorderDepth`: frames the decoder may
// hold back (the stream's video delay). Whole only where every picture the end can have taken had a count to show
// it: pictures that lead the IDR picture starting the last stretch (counted below it) are not shown by any count
// until a picture shown after it is read. Cannot tell: a picture without a count since the counting last started
// again; a frame's step not seen in a stretch long enough to hold two pictures a frame apart (a reading that starts
// at the last IDR picture sees a few of its pictures only); a count skipped that pictures read after its place in
// decoding order show the stream skipped itself, where no count skipped above it is the end's; too few pictures after a mid-stream start to know which of them
// the pictures decoded before reorder with.
OrderVerdict firstPictureMissing(std::span<const PictureRead> read, int reorderDepth);

// Whether a picture is missing between the last picture of `read` shown before `time` and the first shown at or
// after it, where the times leave a hole: whole where their counts are one step apart, missing where they are
// further. Cannot tell where either lacks a count, the counting restarts between them, or the stretch around them
// is too short to show the step.
OrderVerdict pictureMissingAt(std::span<const PictureRead> read, std::int64_t time, int reorderDepth);

// Whether two pictures of `read` that their counts put one step apart lie further apart in time than a step and a
// half of the shortest such pair: the recording's rate varies (a screen recorder writes no frame while the screen is
// still), so a long step between times proves less.
bool rateVariesByCounts(std::span<const PictureRead> read, int reorderDepth);

}  // namespace tarnwick::video
