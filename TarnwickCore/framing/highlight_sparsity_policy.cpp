/*
 * Both overloads pass their input to SparseContentPolicy and repackage the measured occupancy and
 * region as this policy's own Assessment, so isSparse judges them by the highlight threshold.
 */
#include "TarnwickCore/framing/highlight_sparsity_policy.h"

#include "TarnwickCore/framing/sparse_content_policy.h"

namespace tarnwick::HighlightSparsityPolicy {
namespace {

std::optional<Assessment> judged(const std::optional<SparseContentPolicy::Assessment>& measured) {
  // A failed measurement stays empty; an occupancy of 0 would read as sparse.
  if (!measured) return std::nullopt;
  return Assessment{measured->occupancy, measured->region};
}

}  // namespace

std::optional<Assessment> assess(const Image& image, const CGRect& rect) {
  return judged(SparseContentPolicy::assess(image, rect));
}

std::optional<Assessment> assess(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height,
                                 const CGRect& rect) {
  return judged(SparseContentPolicy::assess(rgba, width, height, rect));
}

}  // namespace tarnwick::HighlightSparsityPolicy
