#pragma once
// Whether film grain should be dropped before a still is styled: grain reads as noise on a flat colour. Predicts
// the background the screenshot styler will choose, including its flat grey fallback. Pure.
#include <optional>

#include "TarnwickCore/model/preset.h"

namespace tarnwick::GrainPolicy {

// True when the configuration asks for grain (above 0) and its effective background is a flat colour.
bool shouldSuppressGrain(const std::optional<PresetConfig>& config);

// Absent configuration: true (flat #D8D8D8). A background selection decides by its case (only `color`); else the
// mode: wallpaper, color or none set give a flat colour, gradient and transparent do not.
bool effectiveBackgroundIsFlatColor(const std::optional<PresetConfig>& config);

}  // namespace tarnwick::GrainPolicy
