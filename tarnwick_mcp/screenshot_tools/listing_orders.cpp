/*
 * Puts the lists shown to the agent into fixed orders. Ties on rank are broken by a
 * case-insensitive name comparison, and stable sorting leaves full ties in input order, so the
 * same input gives the same list.
 */
#include "tarnwick_mcp/screenshot_tools/listing_orders.h"

#include "platform/util/localized_compare.h"
#include "tarnwick_mcp/screenshot_tools/recommended_families.h"

#include <algorithm>
#include <limits>

namespace tarnwick {
namespace {

bool namePrecedes(const std::string& a, const std::string& b) { return localizedCaseInsensitiveCompare(a, b) < 0; }

// A preset outside the recommended families gets the largest possible rank, so it sorts behind
// every family without a separate flag.
std::int64_t familyRank(const Preset& preset) {
  const RecommendedFamily* family = familyOf(preset);
  return family ? family->rank : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

void sortStrings(std::vector<std::string>& strings) { std::stable_sort(strings.begin(), strings.end()); }

void sortPresetSummaries(std::vector<PresetSummary>& summaries) {
  std::stable_sort(summaries.begin(), summaries.end(), [](const PresetSummary& a, const PresetSummary& b) {
    // Summaries with a rank go before those without; past this line both have one or neither has.
    if (a.recommendationRank.has_value() != b.recommendationRank.has_value()) return a.recommendationRank.has_value();
    if (a.recommendationRank && *a.recommendationRank != *b.recommendationRank)
      return *a.recommendationRank < *b.recommendationRank;
    return namePrecedes(a.displayName, b.displayName);
  });
}

void sortPresetRecommendations(std::vector<PresetRecommendation>& recommendations) {
  std::stable_sort(recommendations.begin(), recommendations.end(),
                   [](const PresetRecommendation& a, const PresetRecommendation& b) {
                     if (a.rank != b.rank) return a.rank < b.rank;
                     return namePrecedes(a.displayName, b.displayName);
                   });
}

// Presets with their own config for the ratio win over family rank: a rank 9 preset with a 1:1
// config beats a rank 1 preset without one when 1:1 is asked for.
void sortPresetsForResolution(std::vector<Preset>& presets, AspectRatioPreset aspectRatio) {
  const std::string key(rawValue(aspectRatio));
  // Family ranks are computed once per preset rather than in every comparison.
  std::vector<size_t> order(presets.size());
  std::vector<std::int64_t> rank(presets.size());
  std::vector<bool> native(presets.size());
  for (size_t i = 0; i < presets.size(); ++i) {
    order[i] = i;
    rank[i] = familyRank(presets[i]);
    native[i] = presets[i].ratioConfigs.count(key) > 0;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // The cast makes this return a plain bool like the other returns; vector<bool> hands out a
    // proxy type, and the lambda's deduced return types would differ.
    if (native[a] != native[b]) return static_cast<bool>(native[a]);
    if (rank[a] != rank[b]) return rank[a] < rank[b];
    return namePrecedes(presets[a].name, presets[b].name);
  });
  std::vector<Preset> sorted;
  sorted.reserve(presets.size());
  // Each index occurs once in order, so no preset is moved from twice.
  for (size_t i : order) sorted.push_back(std::move(presets[i]));
  presets = std::move(sorted);
}

}  // namespace tarnwick
