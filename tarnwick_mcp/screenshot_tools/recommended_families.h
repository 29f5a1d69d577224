#pragma once
// The ten recommended preset families, and preset resolution: a name (family, preset name or UUID), a media kind
// and an aspect ratio to one preset and the one configuration that styles the output. Pure; never fails.
#include "TarnwickCore/model/preset.h"
#include "TarnwickCore/model/style_enums.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

struct RecommendedFamily {
  std::int64_t rank = 0;
  std::string familyID;
  std::string displayName;
  std::string primaryPresetName;
  std::vector<std::string> aliases;
  std::vector<std::string> preferredPresetIDs;
  std::vector<std::string> useCases;
  std::vector<std::string> mood;
  std::string notes;

  bool matches(const Preset& preset) const;
};

// In rank order; built once.
const std::vector<RecommendedFamily>& recommendedFamilies();
// The first family, in rank order, that accepts the preset.
const RecommendedFamily* familyOf(const Preset& preset);
// The family a requested name selects (display name, primary preset name or alias, compared as tokens).
const RecommendedFamily* familyNamed(const std::string& name);

struct ResolvedPreset {
  std::optional<Preset> preset;
  std::optional<RecommendedFamily> family;
  std::optional<PresetConfig> config;
  std::optional<std::string> configAspectRatio;
  std::vector<std::string> warnings;
};

ResolvedPreset resolvePreset(const std::string& requestedName, LibraryItemKind mediaKind, AspectRatioPreset aspectRatio,
                             const std::vector<Preset>& presets);

// The key used and its configuration, through the ratio's fallback row and then the first sorted key.
std::optional<std::pair<std::string, PresetConfig>> configForAspectRatio(const Preset& preset,
                                                                          AspectRatioPreset aspectRatio);
std::vector<std::string> sortedConfigKeys(const std::map<std::string, PresetConfig>& configs);

}  // namespace tarnwick
