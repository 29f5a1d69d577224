/*
 * Decides whether grain would fall on a flat colour: one function checks that grain is asked for,
 * then the other judges the background.
 */
#include "TarnwickCore/render/grain_policy.h"

namespace tarnwick::GrainPolicy {

bool shouldSuppressGrain(const std::optional<PresetConfig>& config) {
  // The negated comparison makes a NaN intensity count as no grain.
  if (!config || !config->grainIntensity || !(*config->grainIntensity > 0)) return false;
  return effectiveBackgroundIsFlatColor(config);
}

bool effectiveBackgroundIsFlatColor(const std::optional<PresetConfig>& config) {
  if (!config) return true;
  if (config->backgroundSelection) return config->backgroundSelection->flatColor() != nullptr;
  if (!config->backgroundMode) return true;
  switch (*config->backgroundMode) {
    case BackgroundMode::wallpaper:
    case BackgroundMode::color: return true;
    case BackgroundMode::gradient:
    case BackgroundMode::transparent: return false;
  }
  return true;
}

}  // namespace tarnwick::GrainPolicy
