/*
 * Writes raw and styled capture results and recipe summaries as JSON, and maps SeriesMode to and
 * from its text form. The two mapping functions must stay mirror images, since a styled capture
 * writes its mode through rawValue and seriesModeFromRawValue accepts just those spellings.
 */
#include "tarnwick_mcp/results/screenshot_records.h"

#include "tarnwick_mcp/results/record_coding.h"

namespace tarnwick {

using records::ObjectWriter;

// Whatever is not cohesiveSeries becomes "style_variations", so a new mode needs its own case here
// or it would be written under the wrong name.
std::string rawValue(SeriesMode mode) {
  return mode == SeriesMode::cohesiveSeries ? "cohesive_series" : "style_variations";
}

// The match is exact and case-sensitive: "Cohesive_Series" or an empty string gives nullopt,
// leaving the caller to decide on a default or an error.
std::optional<SeriesMode> seriesModeFromRawValue(const std::string& text) {
  if (text == "cohesive_series") return SeriesMode::cohesiveSeries;
  if (text == "style_variations") return SeriesMode::styleVariations;
  return std::nullopt;
}

Json toJSON(const RawCaptureResult& r) {
  return ObjectWriter()
      .field("path", r.path)
      .field("width", r.width)
      .field("height", r.height)
      .field("simulator", r.simulator)
      .field("udid", r.udid)
      .field("createdAt", r.createdAt)
      .done();
}

Json toJSON(const RecipeApplicationSummary& r) {
  return ObjectWriter()
      .field("name", r.name)
      .field("applied", r.applied)
      .field("overriddenByExplicit", r.overriddenByExplicit)
      .field("guidance", r.guidance)
      .done();
}

Json toJSON(const StyledCaptureResult& r) {
  std::optional<std::string> seriesMode;
  // The enum is turned into text first because encode has no branch for enums and would look for a
  // toJSON taking a SeriesMode. With no mode the string stays empty and the key is left out.
  if (r.seriesMode) seriesMode = rawValue(*r.seriesMode);
  return ObjectWriter()
      .field("path", r.path)
      .field("width", r.width)
      .field("height", r.height)
      .field("preset", r.preset)
      .field("presetId", r.presetId)
      .field("presetFamilyId", r.presetFamilyId)
      .field("presetVariantAspectRatio", r.presetVariantAspectRatio)
      .field("requestedPreset", r.requestedPreset)
      .field("requestedAspectRatio", r.requestedAspectRatio)
      .field("composition", r.composition)
      .field("focusRegion", r.focusRegion)
      .field("workflow", r.workflow)
      .field("feature", r.feature)
      .field("seriesId", r.seriesId)
      .field("seriesIndex", r.seriesIndex)
      .field("seriesCount", r.seriesCount)
      .field("seriesMode", seriesMode)
      .field("simulator", r.simulator)
      .field("udid", r.udid)
      .field("statusBarStaged", r.statusBarStaged)
      .field("statusBarCleared", r.statusBarCleared)
      .field("statusBarClearCommand", r.statusBarClearCommand)
      .field("sourcePath", r.sourcePath)
      .field("captureSource", r.captureSource)
      .field("createdAt", r.createdAt)
      .field("libraryProject", r.libraryProject)
      .field("recipe", r.recipe)
      .field("framing", r.framing)
      .done();
}

}  // namespace tarnwick
