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

struct OrderVerdict {
  // The first picture missing lies between these two shown times (the picture shown before it, the one after);
  // absent: every count up to the last picture's is there.
  struct Missing {
    std::int64_t shownAfter = 0;
    std::int64_t shownBefore = 0;
  };
  std::optional<Missing> missing;
};

// `read`: the pictures read, in decoding order, up to where the data ends. `reorderDepth`: frames the decoder may
// hold back (the stream's video delay). Absent where the counts cannot tell: a picture without one since the counting
// last started again, counts that do not go in one steady step where nothing can be missing, or too few pictures to
// know which of them the pictures read before them reorder with.
std::optional<OrderVerdict> firstPictureMissing(std::span<const PictureRead> read, int reorderDepth);

// Whether a picture is missing between the last picture of `read` shown before `time` and the first shown at or
// after it, where the times leave a hole: false where their counts are one step apart, true where they are further.
// Absent where the counts cannot tell: either lacks one, the counting restarts between them, or no step is seen.
std::optional<bool> pictureMissingAt(std::span<const PictureRead> read, std::int64_t time);

// Whether two pictures of `read` that their counts put one step apart lie further apart in time than a step and a
// half of the shortest such pair: the recording's rate varies (a screen recorder writes no frame while the screen is
// still), so a long step between times proves nothing.
bool rateVariesByCounts(std::span<const PictureRead> read);

}  // namespace tarnwick::video
