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

}  // namespace

std::optional<OrderVerdict> firstPictureMissing(std::span<const PictureRead> read, int reorderDepth) {
  if (read.empty()) return std::nullopt;
  // Only the last stretch the counting runs through can miss a picture the end took: those read before its start
  // are decoded, and shown, before it.
  std::size_t first = read.size() - 1;
  while (first > 0 && !(read[first].order && read[first].order->restarts)) --first;
  const bool fromRestart = read[first].order && read[first].order->restarts;
  const std::optional<std::vector<Counted>> last = countsOf(read.subspan(first));
  if (!last) return std::nullopt;
  // One frame's step, the smallest any stretch read since the reading started shows.
  std::optional<std::int64_t> step;
  const auto learnStep = [&step](const std::vector<Counted>& stretch) {
    if (const std::optional<std::int64_t> own = stepOf(stretch)) step = std::min(step.value_or(*own), *own);
  };
  for (std::size_t from = 0; from < first;) {
    std::size_t to = from + 1;
    while (to < first && !(read[to].order && read[to].order->restarts)) ++to;
    if (const std::optional<std::vector<Counted>> stretch = countsOf(read.subspan(from, to - from))) {
      learnStep(*stretch);
    }
    from = to;
  }
  learnStep(*last);
  if (!step) return OrderVerdict{};  // one picture: nothing shown before it can be missing
  const std::size_t depth = reorderedBothWays(countsIn(*last), reorderDepth);
  // A picture the end took is decoded after every one read, so it is shown after every picture read more than
  // 2 × (depth + 1) pictures before the end: only counts above theirs can be its. Likewise a picture decoded before
  // the reading started is shown before every one read that far after its start. Between the two the counts must go
  // in steady steps, or they say nothing of a step skipped above them.
  const std::size_t margin = 2 * (depth + 1);
  // Too few to tell those apart, unless every picture since the counting restarted was read.
  if (!fromRestart && last->size() <= 2 * margin) return std::nullopt;
  std::int64_t floor = (*last)[0].count;
  for (std::size_t i = 0; i + margin < last->size(); ++i) floor = std::max(floor, (*last)[i].count);
  std::int64_t safeFrom = (*last)[0].count;
  if (!fromRestart) {
    for (std::size_t i = 0; i < margin; ++i) safeFrom = std::max(safeFrom, (*last)[i].count);
  }
  std::vector<Counted> sorted = *last;
  std::ranges::sort(sorted, {}, &Counted::count);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const std::int64_t low = sorted[i - 1].count, high = sorted[i].count;
    if (high == low) return std::nullopt;  // one count twice: not a count of frames
    if ((high - low) % *step != 0) return std::nullopt;
    if (high - low == *step || high <= safeFrom) continue;
    if (low < floor) return std::nullopt;  // a gap among pictures no end can take: not counted frame by frame
    return OrderVerdict{OrderVerdict::Missing{sorted[i - 1].pts, sorted[i].pts}};
  }
  return OrderVerdict{};
}

std::optional<bool> pictureMissingAt(std::span<const PictureRead> read, std::int64_t time) {
  std::optional<std::size_t> before, after;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i].pts < time && (!before || read[i].pts > read[*before].pts)) before = i;
    if (read[i].pts >= time && (!after || read[i].pts < read[*after].pts)) after = i;
  }
  if (!before || !after) return std::nullopt;
  // The stretch the counting runs through from the earlier of the two in decoding order to the later.
  const std::size_t from = std::min(*before, *after), to = std::max(*before, *after);
  for (std::size_t i = from + 1; i <= to; ++i) {
    if (read[i].order && read[i].order->restarts) return std::nullopt;
  }
  const std::optional<std::vector<Counted>> counted = countsOf(read.subspan(from, to - from + 1));
  if (!counted) return std::nullopt;
  std::vector<std::int64_t> counts;
  for (const Counted& picture : *counted) counts.push_back(picture.count);
  // The step from the whole stretch read around them, not only the pictures between.
  std::size_t first = from, last = to;
  while (first > 0 && read[first - 1].order && !read[first].order->restarts) --first;
  while (last + 1 < read.size() && read[last + 1].order && !read[last + 1].order->restarts) ++last;
  std::optional<std::int64_t> step;
  if (const std::optional<std::vector<Counted>> around = countsOf(read.subspan(first, last - first + 1))) {
    step = stepOf(*around);
  }
  if (!step) return std::nullopt;
  const std::int64_t apart = (*counted)[*after - from].count - (*counted)[*before - from].count;
  if (apart <= 0 || apart % *step != 0) return std::nullopt;
  return apart > *step;
}

bool rateVariesByCounts(std::span<const PictureRead> read) {
  std::optional<std::int64_t> shortest, longest;
  for (std::size_t from = 0; from < read.size();) {
    std::size_t to = from + 1;
    while (to < read.size() && read[to].order && !read[to].order->restarts) ++to;
    if (const std::optional<std::vector<Counted>> stretch = countsOf(read.subspan(from, to - from))) {
      std::vector<Counted> sorted = *stretch;
      std::ranges::sort(sorted, {}, &Counted::count);
      if (const std::optional<std::int64_t> step = stepOf(sorted)) {
        for (std::size_t i = 1; i < sorted.size(); ++i) {
          if (sorted[i].count - sorted[i - 1].count != *step) continue;
          const std::int64_t apart = sorted[i].pts - sorted[i - 1].pts;
          if (apart <= 0) continue;
          shortest = std::min(shortest.value_or(apart), apart);
          longest = std::max(longest.value_or(apart), apart);
        }
      }
    }
    from = to;
  }
  return shortest && longest && *longest > *shortest + *shortest / 2;
}

}  // namespace tarnwick::video
