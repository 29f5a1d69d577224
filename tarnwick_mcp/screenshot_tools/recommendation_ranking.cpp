/*
 * Scores recommended families for a request and explains each score in words. Lower ranks are
 * better. The base rank comes from the pinned style, the selection mode and words in the workflow;
 * the caller applies the content adjustment separately, and the reason text asks the same policy
 * which adjustment applied. Thresholds and inputs must therefore stay the same on both sides for
 * text and rank to agree.
 */
#include "tarnwick_mcp/screenshot_tools/recommendation_ranking.h"

#include "TarnwickCore/model/preset_ranking_policy.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace tarnwick {
namespace {

// Luminance from 0.65 up is light and from 0.35 down is dark, both ends included; what lies
// between is called mid.
constexpr double kLight = 0.65;
constexpr double kDark = 0.35;
constexpr double kBusy = 0.25;

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool inSet(const std::string& id, std::initializer_list<const char*> set) {
  return std::any_of(set.begin(), set.end(), [&](const char* m) { return id == m; });
}

// The hue must equal an accent's hueName and the ID a catalogue familyID exactly, as both are
// compared as plain text.
struct AccentEcho {
  const char* hue;
  const char* familyID;
  const char* reason;
};

// Built once: for an accent hue, the families whose background echoes it.
const std::vector<AccentEcho>& accentEchoTable() {
  // One hue may have several rows for different families, as blue does; for a repeated hue and
  // family pair only the first row would be used.
  static const std::vector<AccentEcho> table = {
      {"red", "bloom", "Bloom's warm rose tones echo it"},
      {"orange", "bloom", "Bloom's warm tones echo it"},
      {"pink", "bloom", "Bloom's soft pink tones echo it"},
      {"violet", "bloom", "Bloom's lavender tones echo it"},
      {"blue", "frost", "Frost's cool blue cast echoes it"},
      {"blue", "sky", "Sky's blue field echoes it"},
      {"teal", "frost", "Frost's cool cast echoes it"},
  };
  return table;
}

}  // namespace

std::string rawValue(SelectionMode mode) {
  switch (mode) {
    case SelectionMode::singleBest: return "single_best";
    case SelectionMode::cohesiveSeries: return "cohesive_series";
    case SelectionMode::styleVariations: return "style_variations";
  }
  // Reached only by a value outside the enum, and keeps the function from ending without a return.
  return "single_best";
}

// The first matching group wins, so "social launch preview" takes the store order because of
// "preview". None means the words point to no special order, and baseFamilyRank goes on to its
// general rules.
std::optional<std::vector<std::string>> workflowFamilyOrder(const std::string& w) {
  if (contains(w, "store") || contains(w, "preview") || contains(w, "vertical"))
    return std::vector<std::string>{"minimal-grey", "frost", "aurora", "sky", "bloom", "aether", "slate"};
  if (contains(w, "onboarding") || contains(w, "consumer"))
    return std::vector<std::string>{"bloom", "aether", "frost", "sky", "aurora", "minimal-grey", "slate"};
  if (contains(w, "twitter") || contains(w, "social") || contains(w, "launch"))
    return std::vector<std::string>{"aether", "bloom", "prism", "aurora", "frost", "slate"};
  return std::nullopt;
}

// Applies the rules from most to least specific and returns at the first that fits. Different
// families can end with the same rank; sortPresetRecommendations then orders them by display name.
std::int64_t baseFamilyRank(const RecommendedFamily& family, const std::string& w, SelectionMode mode,
                            const RecommendedFamily* styleFamily) {
  const std::int64_t rank = family.rank;
  const std::string& id = family.familyID;
  // Every other path gives at least 1, so 0 puts the pinned family alone at the front before any
  // content adjustment.
  if (styleFamily && styleFamily->familyID == id) return 0;
  if (w.empty()) return rank;
  if (mode == SelectionMode::cohesiveSeries) {
    if (auto order = workflowFamilyOrder(w)) {
      auto it = std::find(order->begin(), order->end(), id);
      // A listed family takes its one-based position and an unlisted one goes far behind. For "app
      // store" frost is second and gets 2, while prism, rank 4 and not listed, gets 104.
      return it == order->end() ? rank + 100 : (it - order->begin()) + 1;
    }
    // The floor of 1 keeps the space below it for the pinned family: aurora goes from 6 to 3, but
    // bloom's 3 - 3 is raised to 1.
    if (inSet(id, {"bloom", "frost", "minimal-grey", "aether", "aurora", "sky"})) return std::max<std::int64_t>(rank - 3, 1);
    // Louder families are pushed back in a series, prism from 4 to 12. Families in neither set
    // fall through to the use-case rules below.
    if (inSet(id, {"prism", "frameless-flowers"})) return rank + 8;
  }
  // The match works in both directions: "social post" contains the use case "social", and the
  // workflow "doc" is itself contained in "documentation".
  for (const auto& useCase : family.useCases)
    if (w.find(useCase) != std::string::npos || useCase.find(w) != std::string::npos)
      return std::max<std::int64_t>(rank - 3, 1);
  if ((contains(w, "twitter") || contains(w, "social")) && inSet(id, {"aether", "bloom", "prism", "frameless-flowers"}))
    return std::max<std::int64_t>(rank - 4, 1);
  // Catches wording the use cases miss: "app store" with a space does not match "app_store", so
  // minimal-grey gets here and moves from 7 to 3.
  if (contains(w, "store") && inSet(id, {"minimal-grey", "frost", "aurora", "sky"})) return std::max<std::int64_t>(rank - 4, 1);
  return rank + 10;
}

// A luminance of 0.70 with a busyness of 0.30 reads "busy, light"; below the busyness limit only
// the tone is given.
std::string toneSummary(double meanLuminance, double busyness) {
  std::string tone = meanLuminance >= kLight ? "light" : meanLuminance <= kDark ? "dark" : "mid";
  return busyness >= kBusy ? "busy, " + tone : tone;
}

// Returns at most one note. Accents are tried in the given order, so an earlier accent wins even
// if a later one also suits the family.
std::optional<std::string> accentEchoNote(const RecommendedFamily& family,
                                          const std::vector<ScreenContentAnalyzer::Accent>& accents) {
  for (const auto& accent : accents)
    for (const auto& echo : accentEchoTable())
      if (accent.hueName == echo.hue && family.familyID == echo.familyID)
        return "screen has a " + accent.hueName + " accent \u2014 " + echo.reason;
  return std::nullopt;
}

// Collects fragments in a fixed order and joins them into one line. Empty or absent options add
// nothing, and the content part appears only when a screenshot was analysed.
std::string recommendationMatchReason(const RecommendedFamily& family, const std::string& workflow,
                                      const std::optional<std::string>& feature, AspectRatioPreset ratio,
                                      SelectionMode mode, const RecommendedFamily* styleFamily,
                                      const std::optional<ScreenContentAnalyzer::Analysis>& analysis) {
  std::vector<std::string> parts;
  parts.push_back("Ranked for " + (workflow.empty() ? std::string("demo") : workflow) + " output");
  switch (mode) {
    case SelectionMode::singleBest: parts.push_back("selection mode: single best"); break;
    case SelectionMode::cohesiveSeries: parts.push_back("selection mode: cohesive series; use one family across the set"); break;
    case SelectionMode::styleVariations:
      parts.push_back("selection mode: style variations; compare distinct families on the same screen");
      break;
  }
  if (styleFamily && styleFamily->familyID == family.familyID) parts.push_back("pinned style family");
  if (feature && !feature->empty()) parts.push_back("feature context: " + *feature);
  if (ratio == AspectRatioPreset::square) parts.push_back("1:1 is the default fast-review/social demo ratio");
  else parts.push_back("will render on " + std::string(rawValue(ratio)));
  if (analysis) {
    char metrics[96];
    // The size limit makes snprintf cut an overlong text short instead of writing past the buffer.
    std::snprintf(metrics, sizeof metrics, "luminance %.2f, busyness %.2f", analysis->meanLuminance, analysis->busyness);
    const bool light = analysis->meanLuminance >= kLight, busy = analysis->busyness >= kBusy;
    // This caveat is added to the boost and active demotion texts only; the measured-preference
    // text already speaks of light screens.
    const std::string darkNote = analysis->meanLuminance <= kDark
                                     ? " (rule measured on light screens only \u2014 unverified on dark content)"
                                     : "";
    const std::string tone = toneSummary(analysis->meanLuminance, analysis->busyness);
    using PresetRankingPolicy::Adjustment;
    // Uses the same light and busy tests as the rank adjustment in recommendPresetsTool, so the
    // words describe the change that was made to the rank.
    switch (PresetRankingPolicy::adjustment(family.familyID, light, busy)) {
      case Adjustment::calmLightBoost:
        parts.push_back("content-aware boost: screen reads " + tone + " (" + metrics +
                        ") \u2014 a calm light background complements without competing" + darkNote);
        break;
      case Adjustment::activeDemotion:
        parts.push_back("content-aware demotion: screen reads " + tone + " (" + metrics + ") \u2014 " +
                        family.displayName + "'s active background can compete with the content" + darkNote);
        break;
      case Adjustment::measuredPreferenceDemotion:
        parts.push_back("measured-preference demotion: screen reads " + tone + " (" + metrics +
                        ") \u2014 on light screens, test renders favored Frost/Bloom over " + family.displayName +
                        " (direction rehearsal 2026-07-03, consistent with round 004)");
        break;
      case Adjustment::none: break;
    }
    if (auto note = accentEchoNote(family, analysis->accents)) parts.push_back(*note);
  }
  parts.push_back(family.notes);
  std::string out;
  // The separator goes before every part but the first, so no part should end in a full stop
  // except the last, which is the family's notes.
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ". " : "") + parts[i];
  return out;
}

}  // namespace tarnwick
