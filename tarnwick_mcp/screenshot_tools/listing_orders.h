#pragma once
// The fixed orders of the lists the agent reads; each is one stable sort.
#include "TarnwickCore/model/preset.h"
#include "TarnwickCore/model/style_enums.h"
#include "tarnwick_mcp/results/guidance_records.h"

#include <string>
#include <vector>

namespace tarnwick {

void sortStrings(std::vector<std::string>& strings);
void sortPresetSummaries(std::vector<PresetSummary>& summaries);
void sortPresetRecommendations(std::vector<PresetRecommendation>& recommendations);
void sortPresetsForResolution(std::vector<Preset>& presets, AspectRatioPreset aspectRatio);

// Sorts any records by their start date, earliest first.
template <class T, class StartedAt>
void sortRecordingsByStartDate(std::vector<T>& recordings, StartedAt startedAt);

}  // namespace tarnwick

#include <algorithm>

template <class T, class StartedAt>
void tarnwick::sortRecordingsByStartDate(std::vector<T>& recordings, StartedAt startedAt) {
  std::stable_sort(recordings.begin(), recordings.end(),
                   [&](const T& a, const T& b) { return startedAt(a) < startedAt(b); });
}
