#pragma once
// Texts and the record around a styled-screenshot render that concern framing: the migration note that names the
// `framing` statement equivalent to the older framing arguments, the "framing: " prefix of the solver's warnings,
// and the framing record that the tool result and the project sidecar carry. Pure.
#include "TarnwickCore/framing/framing_solver.h"
#include "TarnwickCore/model/preset.h"
#include "tarnwick_mcp/catalogue/framing_argument.h"
#include "tarnwick_mcp/desktop_app/desktop_records.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// One warning sentence: "migration: zoom_scale, edge_breathing are the legacy framing surface. The equivalent
// Model A call is framing: {...} — ...". `legacyParameters` is not empty; `config` is the render's effective
// configuration; `explicitMargin` a margin the caller already knows (a numeric edge-breathing fraction).
std::string legacyFramingMigrationNote(const std::vector<std::string>& legacyParameters,
                                       const std::optional<PresetConfig>& config,
                                       std::optional<double> explicitMargin, AspectRatioPreset aspectRatio);

// Each warning as "framing: <warning>" when a framing argument was given; unchanged otherwise.
std::vector<std::string> prefixFramingWarnings(std::vector<std::string> warnings,
                                               const std::optional<FramingArgParse>& framing);

FramingSidecarEcho makeFramingSidecarEcho(const FramingArgParse& framing, const FramingSolver::Solution& solution);

}  // namespace tarnwick
