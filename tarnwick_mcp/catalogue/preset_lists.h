#pragma once
// List operations of the preset tools, over any preset type with `id` and `ratioConfigs` and any summary type with
// an optional `familyId`. The caller owns the `seen` set and it is updated in place. Pure apart from that set.
#include "TarnwickCore/model/style_enums.h"

#include <string>
#include <vector>

namespace tarnwick {

// Keeps the presets whose id is not yet in seen, adding each kept id, in list order: an id repeated in the list
// keeps only its first preset.
template <class Preset, class IdSet>
std::vector<Preset> presetsExcludingIDs(const std::vector<Preset>& presets, IdSet& seen) {
  std::vector<Preset> kept;
  for (const auto& preset : presets)
    if (seen.insert(preset.id).second) kept.push_back(preset);
  return kept;
}

// Every aspect ratio raw value in declaration order (any configured preset renders at every ratio), or nothing
// for a preset without configurations.
template <class Preset>
std::vector<std::string> renderableAspectRatios(const Preset& preset) {
  std::vector<std::string> ratios;
  if (preset.ratioConfigs.empty()) return ratios;
  for (AspectRatioPreset ratio : allAspectRatioPresets) ratios.emplace_back(rawValue(ratio));
  return ratios;
}

// The first summary of each family, in list order; summaries without a family id are dropped.
template <class Summary, class FamilySet>
std::vector<Summary> firstSummaryPerFamily(const std::vector<Summary>& summaries, FamilySet& seen) {
  std::vector<Summary> kept;
  for (const auto& summary : summaries)
    if (summary.familyId && seen.insert(*summary.familyId).second) kept.push_back(summary);
  return kept;
}

}  // namespace tarnwick
