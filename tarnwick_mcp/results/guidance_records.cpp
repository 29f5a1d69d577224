/*
 * Turns health, guidance and preset records into JSON objects, and holds the rules that judge
 * overall health, tone and busyness. Each toJSON passes its fields to an ObjectWriter, which walks
 * lists element by element and calls toJSON again for nested records, so one call on an outer
 * record writes the whole tree. The judged values are written as stored and not worked out again,
 * so whoever fills a record has to set them first.
 */
#include "tarnwick_mcp/results/guidance_records.h"

#include "tarnwick_mcp/results/record_coding.h"

namespace tarnwick {

using records::ObjectWriter;

Json toJSON(const HealthCheck& r) {
  return ObjectWriter().field("name", r.name).field("ok", r.ok).field("detail", r.detail).done();
}

// Checks passing, failing, passing give "needs_attention"; the loop stops at the first failure. An
// empty list has no failure and gives "ready".
std::string HealthCheckResult::statusFor(const std::vector<HealthCheck>& checks) {
  for (const auto& check : checks)
    if (!check.ok) return "needs_attention";
  return "ready";
}

// The checks list is encoded through the HealthCheck overload, which is found because it sits in
// the record's own namespace.
Json toJSON(const HealthCheckResult& r) {
  return ObjectWriter()
      .field("status", r.status)
      .field("defaultOutputDirectory", r.defaultOutputDirectory)
      .field("checks", r.checks)
      .done();
}

Json toJSON(const DemoGuidelines& r) {
  return ObjectWriter()
      .field("guidelinesVersion", r.guidelinesVersion)
      .field("defaultOutputDirectory", r.defaultOutputDirectory)
      .field("defaultAspectRatio", r.defaultAspectRatio)
      .field("topPresetFamilies", r.topPresetFamilies)
      .field("principles", r.principles)
      .field("workflowPrompts", r.workflowPrompts)
      .done();
}

Json toJSON(const RecommendedFamilySummary& r) {
  return ObjectWriter()
      .field("rank", r.rank)
      .field("familyId", r.familyId)
      .field("displayName", r.displayName)
      .field("aliases", r.aliases)
      .field("useCases", r.useCases)
      .field("mood", r.mood)
      .field("notes", r.notes)
      .done();
}

// The keys familyId, recommendationRank and notes are missing when their optionals are empty, so
// readers must not count on them. Empty lists still appear as [].
Json toJSON(const PresetSummary& r) {
  return ObjectWriter()
      .field("id", r.id)
      .field("familyId", r.familyId)
      .field("name", r.name)
      .field("displayName", r.displayName)
      .field("mediaKind", r.mediaKind)
      .field("source", r.source)
      .field("isBuiltIn", r.isBuiltIn)
      .field("isRecommended", r.isRecommended)
      .field("recommendationRank", r.recommendationRank)
      .field("aliases", r.aliases)
      .field("nativeAspectRatios", r.nativeAspectRatios)
      .field("renderableAspectRatios", r.renderableAspectRatios)
      .field("useCases", r.useCases)
      .field("mood", r.mood)
      .field("notes", r.notes)
      .done();
}

// The count is written as stored, not taken from the length of presets, so the two agree only if
// the caller keeps them in step.
Json toJSON(const ListPresetsData& r) {
  return ObjectWriter()
      .field("count", r.count)
      .field("defaultAspectRatio", r.defaultAspectRatio)
      .field("recommendedFamilies", r.recommendedFamilies)
      .field("presets", r.presets)
      .done();
}

// No rounding happens here: hueDegrees and fraction must already be rounded when they arrive, for
// example 0.6666 to 0.667.
Json toJSON(const AccentSummary& r) {
  return ObjectWriter().field("hue", r.hue).field("hueDegrees", r.hueDegrees).field("fraction", r.fraction).done();
}

Json toJSON(const AnnotationColorSummary& r) {
  return ObjectWriter().field("hex", r.hex).field("name", r.name).field("reason", r.reason).done();
}

// Both bounds are inclusive: 0.65 is "light", 0.35 is "dark" and 0.5 is "mid". A NaN fails both
// comparisons and also gives "mid".
std::string ContentAnalysisSummary::toneFor(double meanLuminance) {
  if (meanLuminance >= 0.65) return "light";
  if (meanLuminance <= 0.35) return "dark";
  return "mid";
}

// Exactly 0.25 counts as busy. An unrounded 0.2496 does not, although it rounds to 0.25 at three
// decimals.
bool ContentAnalysisSummary::isBusyFor(double busyness) { return busyness >= 0.25; }

Json toJSON(const ContentAnalysisSummary& r) {
  return ObjectWriter()
      .field("sourcePath", r.sourcePath)
      .field("meanLuminance", r.meanLuminance)
      .field("tone", r.tone)
      .field("busyness", r.busyness)
      .field("isBusy", r.isBusy)
      .field("accents", r.accents)
      .field("rankingBias", r.rankingBias)
      .field("suggestedAnnotationColor", r.suggestedAnnotationColor)
      .done();
}

Json toJSON(const PresetRecommendation& r) {
  return ObjectWriter()
      .field("rank", r.rank)
      .field("familyId", r.familyId)
      .field("displayName", r.displayName)
      .field("presetName", r.presetName)
      .field("presetId", r.presetId)
      .field("aliases", r.aliases)
      .field("nativeAspectRatios", r.nativeAspectRatios)
      .field("renderableAspectRatios", r.renderableAspectRatios)
      .field("useCases", r.useCases)
      .field("mood", r.mood)
      .field("notes", r.notes)
      .field("matchReason", r.matchReason)
      .field("warnings", r.warnings)
      .done();
}

// An empty contentAnalysis drops its key altogether, while a filled one becomes a nested object
// with its accents and suggested colour.
Json toJSON(const RecommendPresetsData& r) {
  return ObjectWriter()
      .field("workflow", r.workflow)
      .field("feature", r.feature)
      .field("aspectRatio", r.aspectRatio)
      .field("selectionMode", r.selectionMode)
      .field("count", r.count)
      .field("styleFamily", r.styleFamily)
      .field("recommendedSeriesFamily", r.recommendedSeriesFamily)
      .field("defaultOutputDirectory", r.defaultOutputDirectory)
      .field("guidance", r.guidance)
      .field("contentAnalysis", r.contentAnalysis)
      .field("recommendations", r.recommendations)
      .done();
}

}  // namespace tarnwick
