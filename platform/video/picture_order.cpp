#include "platform/video/picture_order.h"

#include "platform/video/gap_judge.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarnwick::video {

namespace {

struct Counted {
  std::int64_t count = 0;
  std::int64_t pts = 0;
};

// The counts of one stretch of pictures that count on from each other, made whole across their wrap: each picture
// lies the short way round from the one decoded before it, as a decoder derives the count's high part.
std::optional<std::vector<Counted>> countsOf(std::span<const PictureRead> pictures) {
  std::vector<Counted> counted;
  for (const PictureRead& picture : pictures) {
    if (!picture.order || picture.order->range < 2) return std::nullopt;
    std::int64_t count = picture.order->lsb;
    if (!counted.empty()) {
      const PictureFacts::OrderCount& before = *pictures[counted.size() - 1].order;
      if (before.range != picture.order->range) return std::nullopt;
      const auto range = static_cast<std::int64_t>(picture.order->range);
      std::int64_t distance = (static_cast<std::int64_t>(picture.order->lsb) - before.lsb) % range;
      if (distance < 0) distance += range;
      if (distance >= range / 2) distance -= range;
      count = counted.back().count + distance;
    }
    counted.push_back({count, picture.pts});
  }
  return counted;
}

std::vector<std::int64_t> countsIn(const std::vector<Counted>& pictures) {
  std::vector<std::int64_t> counts;
  for (const Counted& picture : pictures) counts.push_back(picture.count);
  return counts;
}

// The smallest step between distinct counts: the count of one frame (x264 counts two, x265 one).
std::optional<std::int64_t> stepOf(const std::vector<Counted>& pictures) {
  std::vector<std::int64_t> counts = countsIn(pictures);
  std::ranges::sort(counts);
  std::optional<std::int64_t> step;
  for (std::size_t i = 1; i < counts.size(); ++i) {
    const std::int64_t difference = counts[i] - counts[i - 1];
    if (difference > 0 && (!step || difference < *step)) step = difference;
  }
  return step;
}

// A stretch long enough that two of its pictures lie a frame apart, whatever its pyramid: a reading that starts at
// the last IDR picture may see it and the P-frame read next only, whose counts lie several frames apart.
bool showsStep(std::size_t pictures, std::size_t depth) { return pictures > 2 * (depth + 1); }

// The stretches the counting runs through, in decoding order: [from, to) of `read`, each starting where the counting
// starts again.
template <typename Visit>
void forEachStretch(std::span<const PictureRead> read, Visit visit) {
  for (std::size_t from = 0; from < read.size();) {
    std::size_t to = from + 1;
    while (to < read.size() && !(read[to].order && read[to].order->restarts)) ++to;
    visit(from, to);
    from = to;
  }
}

}  // namespace

OrderVerdict firstPictureMissing(std::span<const PictureRead> read, int reorderDepth) {
  if (read.empty()) return OrderVerdict::cannotTell();
  // Only the last stretch the counting runs through can miss a picture the end took: those read before its start
  // are decoded, and shown, before it.
  std::size_t first = read.size() - 1;
  while (first > 0 && !(read[first].order && read[first].order->restarts)) --first;
  const bool fromRestart = read[first].order && read[first].order->restarts;
  const std::optional<std::vector<Counted>> last = countsOf(read.subspan(first));
  if (!last) return OrderVerdict::cannotTell();
  const std::size_t depth = reorderedBothWays(countsIn(*last), reorderDepth);
  // Pictures that lead the restart are decoded before any shown after it: until one of those is read, the end may
  // have taken them, and no count shows how many there were.
  if (fromRestart && read[first].order->leadingMayFollow &&
      std::ranges::none_of(*last, [&](const Counted& picture) { return picture.count > (*last)[0].count; })) {
    return OrderVerdict::cannotTell();
  }
  // One frame's step, the smallest any stretch long enough to show it gives since the reading started.
  std::optional<std::int64_t> step;
  forEachStretch(read, [&](std::size_t from, std::size_t to) {
    if (!showsStep(to - from, depth)) return;
    const std::optional<std::vector<Counted>> stretch = countsOf(read.subspan(from, to - from));
    if (!stretch) return;
    if (const std::optional<std::int64_t> own = stepOf(*stretch)) step = std::min(step.value_or(*own), *own);
  });
  // A restart read alone: every picture shown before it was read before it.
  if (fromRestart && last->size() == 1) return OrderVerdict::whole();
  if (!step) return OrderVerdict::cannotTell();
  // A picture decoded before the reading started is shown before every one read more than 2 × (depth + 1) after
  // its start: counts missing up to theirs may be its. Too few pictures to tell those apart: nothing said.
  const std::size_t margin = 2 * (depth + 1);
  if (!fromRestart && last->size() <= 2 * margin) return OrderVerdict::cannotTell();
  std::int64_t safeFrom = (*last)[0].count;
  if (!fromRestart) {
    for (std::size_t i = 0; i < margin; ++i) safeFrom = std::max(safeFrom, (*last)[i].count);
  }
  std::vector<Counted> sorted = *last;
  std::ranges::sort(sorted, {}, &Counted::count);
  bool skippedByStream = false;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const std::int64_t low = sorted[i - 1].count, high = sorted[i].count;
    if (high == low) return OrderVerdict::cannotTell();  // one count twice: not a count of frames
    if ((high - low) % *step != 0) return OrderVerdict::cannotTell();
    if (high - low == *step || high <= safeFrom) continue;
    // A picture the end took is decoded after every one read, so no more of them are shown after it than the
    // decoder holds back: more read pictures counted above the gap show the stream skipped that count itself. That
    // skip vouches for nothing after it: the counts above it are judged as if it were not there.
    if (sorted.size() - i > depth) {
      skippedByStream = true;
      continue;
    }
    return OrderVerdict::missingBetween(sorted[i - 1].pts, sorted[i].pts);
  }
  // A stream that skips counts itself may have lost the end's pictures where its own skips lie.
  return skippedByStream ? OrderVerdict::cannotTell() : OrderVerdict::whole();
}

OrderVerdict pictureMissingAt(std::span<const PictureRead> read, std::int64_t time, int reorderDepth) {
  std::optional<std::size_t> before, after;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i].pts < time && (!before || read[i].pts > read[*before].pts)) before = i;
    if (read[i].pts >= time && (!after || read[i].pts < read[*after].pts)) after = i;
  }
  if (!before || !after) return OrderVerdict::cannotTell();
  // The stretch the counting runs through from the earlier of the two in decoding order to the later.
  const std::size_t from = std::min(*before, *after), to = std::max(*before, *after);
  for (std::size_t i = from + 1; i <= to; ++i) {
    if (read[i].order && read[i].order->restarts) return OrderVerdict::cannotTell();
  }
  const std::optional<std::vector<Counted>> counted = countsOf(read.subspan(from, to - from + 1));
  if (!counted) return OrderVerdict::cannotTell();
  // The step from the whole stretch read around them, not only the pictures between.
  std::size_t first = from, last = to;
  while (first > 0 && read[first - 1].order && !read[first].order->restarts) --first;
  while (last + 1 < read.size() && read[last + 1].order && !read[last + 1].order->restarts) ++last;
  const std::optional<std::vector<Counted>> around = countsOf(read.subspan(first, last - first + 1));
  if (!around || !showsStep(around->size(), reorderedBothWays(countsIn(*around), reorderDepth))) {
    return OrderVerdict::cannotTell();
  }
  const std::optional<std::int64_t> step = stepOf(*around);
  if (!step) return OrderVerdict::cannotTell();
  const std::int64_t apart = (*counted)[*after - from].count - (*counted)[*before - from].count;
  if (apart <= 0 || apart % *step != 0) return OrderVerdict::cannotTell();
  if (apart == *step) return OrderVerdict::whole();
  return OrderVerdict::missingBetween(read[*before].pts, read[*after].pts);
}

bool rateVariesByCounts(std::span<const PictureRead> read, int reorderDepth) {
  std::optional<std::int64_t> shortest, longest;
  forEachStretch(read, [&](std::size_t from, std::size_t to) {
    const std::optional<std::vector<Counted>> stretch = countsOf(read.subspan(from, to - from));
    if (!stretch || !showsStep(stretch->size(), reorderedBothWays(countsIn(*stretch), reorderDepth))) return;
    std::vector<Counted> sorted = *stretch;
    std::ranges::sort(sorted, {}, &Counted::count);
    const std::optional<std::int64_t> step = stepOf(sorted);
    if (!step) return;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      if (sorted[i].count - sorted[i - 1].count != *step) continue;
      const std::int64_t apart = sorted[i].pts - sorted[i - 1].pts;
      if (apart <= 0) continue;
      shortest = std::min(shortest.value_or(apart), apart);
      longest = std::max(longest.value_or(apart), apart);
    }
  });
  return shortest && longest && *longest > *shortest + *shortest / 2;
}

}  // namespace tarnwick::video
