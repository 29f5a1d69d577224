/*
 * Declares plain value records, each paired with a toJSON that gives its JSON form. A tool fills a
 * record, sets the judged fields with the static helpers, then converts the outermost one, which
 * takes its nested records along. An std::optional field marks a key that may be missing from the
 * output; the other fields are written even when empty or zero. A new field reaches the output
 * only once its toJSON names it.
 */
#pragma once
// Result records of the health, guidance and preset tools.
#include "platform/json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

using json::Json;

struct HealthCheck {
  std::string name;
  // Starts false, so a check that nobody completes counts as failed and turns the status to
  // "needs_attention".
  bool ok = false;
  std::string detail;
};
Json toJSON(const HealthCheck& r);

struct HealthCheckResult {
  // Not kept in step with checks: set it from statusFor once the list is complete.
  std::string status;  // "ready" or "needs_attention"
  std::string defaultOutputDirectory;
  std::vector<HealthCheck> checks;

  // "ready" when every check passed.
  static std::string statusFor(const std::vector<HealthCheck>& checks);
};
Json toJSON(const HealthCheckResult& r);

struct DemoGuidelines {
  std::string guidelinesVersion;
  std::string defaultOutputDirectory;
  std::string defaultAspectRatio;
  std::vector<std::string> topPresetFamilies;
  std::vector<std::string> principles;
  std::vector<std::string> workflowPrompts;
};
Json toJSON(const DemoGuidelines& r);

struct RecommendedFamilySummary {
  std::int64_t rank = 0;
  std::string familyId;
  std::string displayName;
  std::vector<std::string> aliases;
  std::vector<std::string> useCases;
  std::vector<std::string> mood;
  std::string notes;
};
Json toJSON(const RecommendedFamilySummary& r);

// Family data is optional here, so a preset without a family can still be listed;
// RecommendedFamilySummary requires its familyId, rank and notes.
struct PresetSummary {
  std::string id;
  std::optional<std::string> familyId;
  std::string name;
  std::string displayName;
  std::string mediaKind;
  std::string source;  // "bundled" or "user"
  bool isBuiltIn = false;
  bool isRecommended = false;
  // Left out of the JSON when empty, which keeps "no rank" distinct from a rank of 0.
  std::optional<std::int64_t> recommendationRank;
  std::vector<std::string> aliases;
  std::vector<std::string> nativeAspectRatios;
  std::vector<std::string> renderableAspectRatios;
  std::vector<std::string> useCases;
  std::vector<std::string> mood;
  std::optional<std::string> notes;
};
Json toJSON(const PresetSummary& r);

struct ListPresetsData {
  std::int64_t count = 0;
  std::string defaultAspectRatio;
  std::vector<RecommendedFamilySummary> recommendedFamilies;
  std::vector<PresetSummary> presets;
};
Json toJSON(const ListPresetsData& r);

struct AccentSummary {
  std::string hue;
  double hueDegrees = 0;  // whole degrees
  double fraction = 0;    // three decimals
};
Json toJSON(const AccentSummary& r);

struct AnnotationColorSummary {
  std::string hex;
  std::string name;
  std::string reason;
};
Json toJSON(const AnnotationColorSummary& r);

struct ContentAnalysisSummary {
  std::string sourcePath;
  // Rounded for output, so judge the tone before rounding: 0.6496 is "mid", but its rounded form
  // 0.65 would be "light".
  double meanLuminance = 0;  // three decimals
  std::string tone;          // "light", "dark" or "mid"
  double busyness = 0;       // three decimals
  bool isBusy = false;
  std::vector<AccentSummary> accents;
  std::optional<std::string> rankingBias;
  AnnotationColorSummary suggestedAnnotationColor;

  // The tone and busy flag judged on the unrounded measures.
  static std::string toneFor(double meanLuminance);
  // Takes the unrounded busyness; its result belongs in isBusy.
  static bool isBusyFor(double busyness);
};
Json toJSON(const ContentAnalysisSummary& r);

struct PresetRecommendation {
  std::int64_t rank = 0;
  std::string familyId;
  std::string displayName;
  std::string presetName;
  std::string presetId;
  std::vector<std::string> aliases;
  std::vector<std::string> nativeAspectRatios;
  std::vector<std::string> renderableAspectRatios;
  std::vector<std::string> useCases;
  std::vector<std::string> mood;
  // A plain string, so the key is written even when the text is empty, unlike the optional notes
  // of PresetSummary.
  std::string notes;
  std::string matchReason;
  std::vector<std::string> warnings;
};
Json toJSON(const PresetRecommendation& r);

struct RecommendPresetsData {
  std::string workflow;
  std::optional<std::string> feature;
  std::string aspectRatio;
  std::string selectionMode;
  // Optional, unlike the count of ListPresetsData, so an absent count leaves no key instead of
  // showing 0.
  std::optional<std::int64_t> count;
  std::optional<std::string> styleFamily;
  std::optional<std::string> recommendedSeriesFamily;
  std::string defaultOutputDirectory;
  std::vector<std::string> guidance;
  std::optional<ContentAnalysisSummary> contentAnalysis;
  std::vector<PresetRecommendation> recommendations;
};
Json toJSON(const RecommendPresetsData& r);

}  // namespace tarnwick
