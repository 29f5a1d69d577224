#include "platform/video/gap_judge.h"

#include <algorithm>
#include <cstddef>

#include "platform/video/tick_math.h"

namespace tarnwick::video {

namespace {

// Steps within a tenth of each other are one step: ticks rounded to the time base (33 and 34 at 30 fps in milliseconds) differ
// by far less, a lost frame (two steps) by far more.
constexpr std::int64_t kStepTolerance = 10;
// At least this many packets next to each window edge leave their times out, whatever depth the packets before the
// gap show: B-frames may begin only after it.
constexpr std::size_t kLeastMargin = 8;

// How far frames are reordered: what the stream declares, or what its packets show when that is more (a packet read
// before others shown before it).
std::size_t shownDepth(const std::vector<std::int64_t>& times, int reorderDepth) {
  std::size_t depth = static_cast<std::size_t>(std::max(reorderDepth, 0));
  for (std::size_t i = 0; i < times.size(); ++i) {
    std::size_t later = 0;
    for (std::size_t j = 0; j < i; ++j) later += times[j] > times[i] ? 1 : 0;
    depth = std::max(depth, later);
  }
  return depth;
}

}  // namespace

bool holeLeftByEnd(const std::vector<std::int64_t>& before, std::int64_t holeStart, int reorderDepth) {
  const auto shownAfter = static_cast<std::size_t>(std::ranges::count_if(before, [&](std::int64_t time) {
    return time >= holeStart;
  }));
  return shownAfter <= shownDepth(before, reorderDepth);
}

std::size_t reorderedBothWays(const std::vector<std::int64_t>& order, int reorderDepth) {
  std::size_t ahead = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::size_t shownBefore = 0;
    for (std::size_t j = i + 1; j < order.size(); ++j) shownBefore += order[j] < order[i] ? 1 : 0;
    ahead = std::max(ahead, shownBefore);
  }
  return std::max(shownDepth(order, reorderDepth), ahead);
}

bool holeWithinReorder(const std::vector<std::int64_t>& before, std::int64_t holeStart, int reorderDepth) {
  // Counted both ways: more B-frames may be shown before a P-frame read ahead of them than any one of them waits
  // behind.
  const std::size_t depth = reorderedBothWays(before, reorderDepth) + 1;
  for (std::size_t i = 0; i + depth < before.size(); ++i) {
    if (before[i] >= holeStart) return false;
  }
  return true;
}

std::optional<std::int64_t> steadyStep(const std::vector<std::int64_t>& sorted) {
  std::vector<std::int64_t> steps;
  for (std::size_t i = 1; i < sorted.size(); ++i) steps.push_back(saturatedSub(sorted[i], sorted[i - 1]));
  std::ranges::sort(steps);
  for (std::size_t i = steps.size(); i-- > 1;) {
    const std::int64_t tolerance = std::max<std::int64_t>(1, steps[i] / kStepTolerance);
    if (steps[i] > 0 && saturatedSub(steps[i], steps[i - 1]) <= tolerance) return steps[i];
  }
  return std::nullopt;
}

namespace {

// A frame moved over frames of its own onto a later one's time: the slot it left lies a step or two before the last
// frame ahead of the time read twice. `times` sorted and unique, `slot` the index of the time read twice.
std::optional<std::int64_t> slotEmptiedFurtherBack(const std::vector<std::int64_t>& times, std::size_t slot) {
  constexpr std::size_t kSteadySteps = 3;
  constexpr std::size_t kSlotsBack = 3;
  const auto alike = [](std::int64_t length, std::int64_t step, std::int64_t tolerance) {
    const std::int64_t off = saturatedSub(length, step);
    return off >= -tolerance && off <= tolerance;
  };
  for (std::size_t back = 1; back < kSlotsBack && slot >= back + kSteadySteps + 1; ++back) {
    const std::size_t after = slot - back;  // the first time after the empty slot
    const std::int64_t step = saturatedSub(times[after - 1], times[after - 2]);
    if (step <= 0) continue;
    const std::int64_t tolerance = std::max<std::int64_t>(1, step / kStepTolerance);
    bool steady = alike(saturatedSub(times[after], times[after - 1]), saturatedAdd(step, step), tolerance);
    for (std::size_t i = after - 1 - kSteadySteps; steady && i + 1 < after; ++i) {
      steady = alike(saturatedSub(times[i + 1], times[i]), step, tolerance);
    }
    for (std::size_t i = after; steady && i < slot; ++i) steady = alike(saturatedSub(times[i + 1], times[i]), step, tolerance);
    if (steady) return saturatedAdd(times[after - 1], step);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> slotEmptiedBefore(const std::vector<std::int64_t>& read, std::int64_t doubled) {
  // Steady steps on one side of the slot: this many, each alike, and two of them across it.
  constexpr std::size_t kSteadySteps = 3;
  std::vector<std::int64_t> times = read;
  std::ranges::sort(times);
  times.erase(std::unique(times.begin(), times.end()), times.end());
  const auto at = std::ranges::find(times, doubled);
  if (at == times.end() || at == times.begin()) return std::nullopt;
  const auto slot = static_cast<std::size_t>(at - times.begin());  // between times[slot - 1] and the doubled one
  const std::int64_t before = times[slot - 1];
  // The step of the run of times from `first`, when its steps are alike and two of them span the slot.
  const auto steadyRun = [&](std::size_t first) -> std::optional<std::int64_t> {
    if (first + kSteadySteps >= times.size()) return std::nullopt;
    const std::int64_t step = saturatedSub(times[first + 1], times[first]);
    const std::int64_t tolerance = std::max<std::int64_t>(1, step / kStepTolerance);
    for (std::size_t i = first + 1; i < first + kSteadySteps; ++i) {
      const std::int64_t off = saturatedSub(saturatedSub(times[i + 1], times[i]), step);
      if (off < -tolerance || off > tolerance) return std::nullopt;
    }
    const std::int64_t across = saturatedSub(saturatedSub(doubled, before), saturatedAdd(step, step));
    if (step <= 0 || across < -tolerance || across > tolerance) return std::nullopt;
    return step;
  };
  std::optional<std::int64_t> step = slot > kSteadySteps ? steadyRun(slot - 1 - kSteadySteps) : std::nullopt;
  if (!step) step = steadyRun(slot);
  // Where rounding to the time base leaves the two sides a tick apart, the earlier.
  if (step) return std::min(saturatedAdd(before, *step), saturatedSub(doubled, *step));
  return slotEmptiedFurtherBack(times, slot);
}

namespace {

GapVerdict::Kind findHole(const SkippedGap& gap, int reorderDepth, bool atEnd, std::int64_t& holeStart) {
  using Kind = GapVerdict::Kind;
  if (gap.after.empty() && !atEnd) return Kind::unknown;
  // A packet read well before the window is shown before every time inside it, and one read well after it after
  // them.
  const std::size_t depth = shownDepth(gap.before, reorderDepth);
  // Only times that every packet shown near them has been read for count: reordered frames read just before the
  // window or after it would otherwise look like holes. A frame is read up to depth + 1 packets from its place, and
  // its neighbour as far the other way.
  const std::size_t margin = std::max<std::size_t>(kLeastMargin, 2 * (depth + 1));
  std::int64_t low = kTickMin, high = kTickMax;
  if (gap.before.size() > margin && !gap.atStreamStart) {
    // Times from the latest of the earlier half of `before` on: what reorders with them was read, in its later half.
    low = *std::max_element(gap.before.begin(), gap.before.end() - static_cast<std::ptrdiff_t>(gap.before.size() / 2));
  }
  if (!atEnd) {
    high = gap.after.size() > margin
               ? *std::min_element(gap.after.end() - static_cast<std::ptrdiff_t>(margin), gap.after.end())
               : kTickMin;
  }
  auto within = [&](const std::vector<std::int64_t>& times) {
    std::vector<std::int64_t> kept;
    for (const std::int64_t time : times) {
      if (time >= low && time <= high) kept.push_back(time);
    }
    std::ranges::sort(kept);
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
  };
  const std::vector<std::int64_t> before = within(gap.before), after = within(gap.after);
  std::vector<std::int64_t> all = before;
  all.insert(all.end(), after.begin(), after.end());
  std::ranges::sort(all);
  all.erase(std::unique(all.begin(), all.end()), all.end());
  // Where nothing follows, the frames lost with the end lie among the last depth + 1 packets read: with B-frames two
  // of them gone leave two double steps, which would pass for the stream's own step. It is measured below them.
  std::optional<std::int64_t> stepBefore;
  if (atEnd && gap.after.empty() && gap.before.size() > depth + 1) {
    const std::int64_t reordered =
        *std::min_element(gap.before.end() - static_cast<std::ptrdiff_t>(depth + 1), gap.before.end());
    std::vector<std::int64_t> settled = before;
    std::erase_if(settled, [reordered](std::int64_t time) { return time >= reordered; });
    stepBefore = steadyStep(settled);
  }
  if (!stepBefore) stepBefore = steadyStep(before);
  const std::optional<std::int64_t> stepAfter = steadyStep(after);

  if (gap.startedAt) {
    // Data lost in front of the first packet read leaves the stream, or the stretch a seek went to, starting late.
    if (gap.after.empty()) return Kind::unknown;
    const std::int64_t first = *std::ranges::min_element(gap.after);
    // Half a step: rounding may start the first frame a little late, a lost frame starts it a whole step late.
    const std::int64_t allowed = stepAfter ? *stepAfter / 2 : 0;
    if (saturatedSub(first, *gap.startedAt) > allowed) {
      holeStart = *gap.startedAt;
      return Kind::hole;
    }
    return gap.after.size() >= kGapPackets || atEnd ? Kind::none : Kind::unknown;
  }
  if (!stepBefore && !stepAfter) return Kind::unknown;
  const std::int64_t step = std::max(stepBefore.value_or(0), stepAfter.value_or(0));
  const std::int64_t smallest = std::min(stepBefore.value_or(kTickMax), stepAfter.value_or(kTickMax));
  // A step and a half, halfway between one step and the two a lost frame leaves; saturated, as steps near the
  // int64 limit would overflow.
  const std::int64_t longest = saturatedAdd(step, step / 2);
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (saturatedSub(all[i], all[i - 1]) > longest) {
      holeStart = saturatedAdd(all[i - 1], smallest);
      return Kind::hole;
    }
  }
  return Kind::none;
}

}  // namespace

GapVerdict judgeSkippedGap(const SkippedGap& gap, int reorderDepth, bool atEnd) {
  GapVerdict verdict;
  verdict.kind = findHole(gap, reorderDepth, atEnd, verdict.holeStart);
  if (verdict.kind != GapVerdict::Kind::hole) return verdict;
  for (std::size_t i = 0; i < gap.after.size() && i < gap.afterKey.size(); ++i) {
    if (gap.afterKey[i] && gap.after[i] > verdict.holeStart) {
      verdict.resumesAt = gap.after[i];
      break;
    }
  }
  return verdict;
}

}  // namespace tarnwick::video
