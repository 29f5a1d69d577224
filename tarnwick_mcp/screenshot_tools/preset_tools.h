/*
 * Entry points that turn JSON arguments into preset lists or ranked advice, plus the summary
 * builder that the listing uses.
 */
#pragma once
// list_presets and recommend_presets.
#include "TarnwickCore/model/preset.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/guidance_records.h"

namespace tarnwick {

PresetSummary makePresetSummary(const Preset& preset);
ListPresetsData listPresetsTool(const json::Json& arguments);
RecommendPresetsData recommendPresetsTool(const json::Json& arguments);

}  // namespace tarnwick
