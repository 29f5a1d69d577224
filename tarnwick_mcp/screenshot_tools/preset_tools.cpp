/*
 * Lists presets and ranks recommended styles for a request. Both tools load the library, parse
 * their arguments, and describe presets through the family catalogue. Recommending goes further:
 * it settles a selection mode, optionally measures a source screenshot, resolves one preset per
 * family, ranks and explains it, then sorts. The guidance and the series family are read from the
 * sorted front, so they must be built after that sort. No state is kept here between calls.
 */
#include "tarnwick_mcp/screenshot_tools/preset_tools.h"

#include "TarnwickCore/framing/annotation_color_policy.h"
#include "TarnwickCore/model/preset_library.h"
#include "TarnwickCore/model/preset_ranking_policy.h"
#include "TarnwickCore/model/screen_content_analyzer.h"
#include "TarnwickCore/validation/unicode_text.h"
#include "tarnwick_mcp/assets/shared_assets.h"
#include "tarnwick_mcp/catalogue/path_arguments.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/preset_lists.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/results/record_coding.h"
#include "tarnwick_mcp/screenshot_tools/listing_orders.h"
#include "tarnwick_mcp/screenshot_tools/recommendation_ranking.h"
#include "tarnwick_mcp/screenshot_tools/recommended_families.h"
#include "tarnwick_mcp/screenshot_tools/source_screenshot.h"
#include "tarnwick_mcp/server/resource_bundle.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace tarnwick {
namespace {

// These cut-offs are inclusive and are repeated in recommendation_ranking.cpp. Change both
// together, or the stated reason for a recommendation will disagree with the rank it was given.
constexpr double kLight = 0.65;
constexpr double kDark = 0.35;
constexpr double kBusy = 0.25;

std::vector<Preset> loadPresets() {
  return PresetLibrary::bundledFirst(builtInPresetsURL(), PresetLibrary::defaultUserLibraryURL());
}

RecommendedFamilySummary familySummary(const RecommendedFamily& f) {
  return {f.rank, f.familyID, f.displayName, f.aliases, f.useCases, f.mood, f.notes};
}

// An explicit selection_mode decides alone. Without one the mode is inferred from workflow words
// and the count, ending at single best. The workflow must already be lower-cased, since the word
// search is case-sensitive.
SelectionMode parseSelectionMode(const Json& arguments, const std::string& workflow, std::optional<std::int64_t> count) {
  if (auto text = stringArgument("selection_mode", arguments)) {
    // The word lists below hold tokens without separators, so a new synonym must be added in the
    // form normalizedToken produces or it will not match.
    const std::string token = normalizedToken(*text);
    for (const char* t : {"singlebest", "single", "best", "hero"})
      if (token == t) return SelectionMode::singleBest;
    for (const char* t : {"cohesiveseries", "series", "set", "flow", "appstore", "appstorepreview"})
      if (token == t) return SelectionMode::cohesiveSeries;
    for (const char* t : {"stylevariations", "variations", "compare", "styles", "style"})
      if (token == t) return SelectionMode::styleVariations;
    // An unknown mode raises an error instead of falling through to inference, so a typing mistake
    // is not silently turned into another mode.
    throw TarnwickMCPError("invalid_selection_mode", "Unknown selection_mode \"" + *text + "\".",
                           {"Use single_best, cohesive_series, or style_variations."});
  }
  auto has = [&](const char* word) { return workflow.find(word) != std::string::npos; };
  // Comparison words are tested before the count: "compare onboarding" with a count of 3 gives
  // style variations, not a series.
  if (has("variation") || has("compare") || has("styles")) return SelectionMode::styleVariations;
  // A count of 1 does not force single best; with the workflow "store" it still reaches the next
  // line and becomes a series.
  if (count && *count >= 2) return SelectionMode::cohesiveSeries;
  if (has("onboarding") || has("flow") || has("store") || has("preview")) return SelectionMode::cohesiveSeries;
  return SelectionMode::singleBest;
}

struct ContentContext {
  std::string sourcePath;
  ScreenContentAnalyzer::Analysis analysis;
};

// Returns nothing when no source_path is given, which simply turns content-aware ranking off. A
// path that is given but is missing or cannot be decoded raises an error, so the caller is not
// handed a ranking that ignored the image.
std::optional<ContentContext> analyzeSourceScreenshot(const Json& arguments) {
  auto path = pathArgument("source_path", arguments, "source_not_found",
                           "Pass an existing PNG or JPEG path, or call capture_screenshot first.");
  if (!path) return std::nullopt;
  const std::string file = fileURLPathText(expandingTildeInPath(*path));
  // With an error code, exists reports a file system failure as false instead of throwing, so such
  // a path also ends as source_not_found.
  std::error_code ec;
  if (!std::filesystem::exists(file, ec))
    throw TarnwickMCPError("source_not_found", "Source screenshot does not exist at " + file + ".",
                           {"Pass an existing PNG or JPEG path, or call capture_screenshot first."});
  // The same message and suggestion serve the decoder and the analysis check below, so both
  // failures read alike to the caller.
  const std::string message = "Could not decode source screenshot at " + file + " for content analysis.";
  const std::string suggestion = "Pass a decodable PNG or JPEG screenshot.";
  const auto analysis = ScreenContentAnalyzer::analyze(decodeSourceScreenshot(file, message, suggestion));
  if (!analysis) throw TarnwickMCPError("source_decode_failed", message, {suggestion});
  return ContentContext{file, *analysis};
}

// The text depends on the mode alone for single best and style variations; only a series uses the
// count, the pinned family and the first recommendation. The pointer first may be null when no
// family resolved to a preset.
std::vector<std::string> seriesGuidance(SelectionMode mode, std::optional<std::int64_t> count,
                                        const RecommendedFamily* pinned, const PresetRecommendation* first) {
  switch (mode) {
    case SelectionMode::singleBest:
      return {"Use the first recommendation unless the user named a different style.",
              "Keep composition safe: visible background, intentional frame crop only for feature_spotlight."};
    case SelectionMode::styleVariations:
      return {"Use distinct preset families on the same screen to compare visual directions.",
              "Keep ratio, dimensions, and style_variations composition fixed so only style changes."};
    case SelectionMode::cohesiveSeries: break;
  }
  const std::string images = count ? std::to_string(*count) + " images" : "multiple images";
  // A pinned family outranks the top recommendation here, and the fixed phrase covers the case
  // where neither exists.
  const std::string name = pinned ? pinned->displayName : first ? first->displayName : "the first recommended family";
  return {"The user asked for " + images + ", so treat this as a cohesive series, not a style comparison.",
          "Use " + name + " across the series unless the user explicitly asks to compare styles.",
          "Keep ratio, dimensions, device/bezel, padding, and composition consistent across screens.",
          "Vary screens/content; do not mix loud presets in one set."};
}

// Rounding is for display only. Tone, busyness and ranking bias are worked out from the raw
// values, so a luminance of 0.6496 is shown as 0.65 yet does not count as light in the bias.
ContentAnalysisSummary makeContentAnalysisSummary(const ContentContext& context) {
  const auto& a = context.analysis;
  ContentAnalysisSummary summary;
  summary.sourcePath = context.sourcePath;
  summary.meanLuminance = records::roundedToThousandths(a.meanLuminance);
  summary.tone = ContentAnalysisSummary::toneFor(a.meanLuminance);
  summary.busyness = records::roundedToThousandths(a.busyness);
  summary.isBusy = ContentAnalysisSummary::isBusyFor(a.busyness);
  for (const auto& accent : a.accents)
    summary.accents.push_back({accent.hueName, records::roundedWhole(accent.hueDegrees),
                               records::roundedToThousandths(accent.fraction)});
  // The argument order is light, busy, dark. All three are plain bools, so the compiler would not
  // notice a swap.
  summary.rankingBias = PresetRankingPolicy::biasSummary(a.meanLuminance >= kLight, a.busyness >= kBusy,
                                                         a.meanLuminance <= kDark);
  const auto suggestion = AnnotationColorPolicy::suggest(a.accents);
  summary.suggestedAnnotationColor = {suggestion.hex, suggestion.name, suggestion.reason};
  return summary;
}

}  // namespace

// Describes one preset together with the first recommended family that claims it. Without a family
// the display name is the preset's own, and the rank, aliases and other family fields keep their
// defaults; sortPresetSummaries relies on the absent rank to place such presets last.
PresetSummary makePresetSummary(const Preset& preset) {
  const RecommendedFamily* family = familyOf(preset);
  PresetSummary s;
  s.id = preset.id.uuidString();
  s.name = preset.name;
  s.displayName = family ? family->displayName : preset.name;
  s.mediaKind = std::string(rawValue(preset.mediaKind));
  s.source = preset.isBuiltIn ? "bundled" : "user";
  s.isBuiltIn = preset.isBuiltIn;
  s.isRecommended = family != nullptr;
  // Native ratios are those the preset has configs for; the renderable list on the next line is
  // what listPresetsTool filters by.
  s.nativeAspectRatios = sortedConfigKeys(preset.ratioConfigs);
  s.renderableAspectRatios = renderableAspectRatios(preset);
  if (family) {
    s.familyId = family->familyID;
    s.recommendationRank = family->rank;
    s.aliases = family->aliases;
    s.useCases = family->useCases;
    s.mood = family->mood;
    s.notes = family->notes;
  }
  return s;
}

// Filters by media kind, then family membership, then ratio, and sorts what remains. Screenshots
// are the default kind, while a missing ratio means no ratio filter at all, unlike
// recommendPresetsTool, which assumes square.
ListPresetsData listPresetsTool(const Json& arguments) {
  const std::vector<Preset> presets = loadPresets();
  const LibraryItemKind kind = parseMediaKind("media_kind", arguments).value_or(LibraryItemKind::screenshot);
  const std::optional<AspectRatioPreset> ratio = parseAspectRatio("aspect_ratio", arguments);
  const Json* recommended = argumentValue("recommended_only", arguments);
  // Only a JSON true turns the filter on; a value of another type, such as the string "true",
  // leaves it off.
  const bool recommendedOnly = recommended && recommended->is_boolean() && recommended->get<bool>();

  std::vector<PresetSummary> summaries;
  for (const auto& preset : presets) {
    if (preset.mediaKind != kind) continue;
    PresetSummary summary = makePresetSummary(preset);
    if (recommendedOnly && !summary.isRecommended) continue;
    if (ratio) {
      const std::string raw(rawValue(*ratio));
      // Matching on renderable ratios keeps presets that would be adapted to the requested ratio,
      // not just those with a native config.
      const auto& r = summary.renderableAspectRatios;
      if (std::find(r.begin(), r.end(), raw) == r.end()) continue;
    }
    summaries.push_back(std::move(summary));
  }
  // Summaries of one family tie on both rank and display name, so the stable sort leaves them in
  // library order. That is the order the per-family reduction below receives.
  sortPresetSummaries(summaries);
  if (recommendedOnly) {
    std::set<std::string> seen;
    summaries = firstSummaryPerFamily(summaries, seen);
  }

  ListPresetsData data;
  // Must be read before the summaries are moved into the result, and after the reduction, so it
  // equals the length of the returned list.
  data.count = static_cast<std::int64_t>(summaries.size());
  data.defaultAspectRatio = "1:1";
  // The whole family catalogue is returned whatever the filters were, so a family can appear here
  // with no preset in the list.
  for (const auto& family : recommendedFamilies()) data.recommendedFamilies.push_back(familySummary(family));
  data.presets = std::move(summaries);
  return data;
}

// Arguments are checked before the screenshot is opened, so a bad mode or style family is reported
// without the cost of decoding an image. Each family then yields at most one recommendation.
RecommendPresetsData recommendPresetsTool(const Json& arguments) {
  const std::vector<Preset> presets = loadPresets();
  const LibraryItemKind kind = parseMediaKind("media_kind", arguments).value_or(LibraryItemKind::screenshot);
  const AspectRatioPreset ratio = parseAspectRatio("aspect_ratio", arguments).value_or(AspectRatioPreset::square);
  // Lower-cased once here because mode inference, family ranking and the match reason all take the
  // workflow in this form.
  const std::string workflow = unicode::lowercased(stringArgument("workflow", arguments).value_or(""));
  const std::optional<std::string> feature = stringArgument("feature", arguments);
  const std::optional<std::int64_t> count = positiveIntegerArgument("count", arguments);
  const std::optional<std::string> styleFamilyText = stringArgument("style_family", arguments);
  const SelectionMode mode = parseSelectionMode(arguments, workflow, count);

  const RecommendedFamily* pinned = nullptr;
  if (styleFamilyText) {
    pinned = familyNamed(*styleFamilyText);
    if (!pinned) {
      std::string names;
      // Building the list from the catalogue keeps the error's suggestions in step with the
      // families that are accepted.
      for (const auto& f : recommendedFamilies()) names += (names.empty() ? "" : ", ") + f.displayName;
      throw TarnwickMCPError("invalid_style_family", "Unknown style_family \"" + *styleFamilyText + "\".",
                             {"Use one of: " + names + "."});
    }
  }
  const std::optional<ContentContext> content = analyzeSourceScreenshot(arguments);
  std::optional<ScreenContentAnalyzer::Analysis> analysis;
  if (content) analysis = content->analysis;

  const std::string ratioText(rawValue(ratio));
  std::vector<PresetRecommendation> recommendations;
  for (const auto& family : recommendedFamilies()) {
    ResolvedPreset resolved = resolvePreset(family.displayName, kind, ratio, presets);
    // A family with no loaded preset of this media kind is left out, so the result can be shorter
    // than the catalogue or even empty.
    if (!resolved.preset) continue;
    const Preset& preset = *resolved.preset;
    std::vector<std::string> warnings = resolved.warnings;
    // Added on top of any warning from resolvePreset. It also covers a preset with no configs, for
    // which resolvePreset gives no warning.
    if (!preset.ratioConfigs.count(ratioText))
      warnings.push_back(family.displayName + " will be adapted to " + ratioText + "; inspect the output for final taste.");
    std::int64_t rank = baseFamilyRank(family, workflow, mode, pinned);
    // The content adjustment starts from the base rank, so a pinned family's 0 passes through it
    // too. The narrowing to int loses nothing, as base ranks from the current catalogue do not
    // exceed 110.
    if (analysis)
      rank = PresetRankingPolicy::adjustedRank(static_cast<int>(rank), family.familyID,
                                               analysis->meanLuminance >= kLight, analysis->busyness >= kBusy);
    PresetRecommendation r;
    r.rank = rank;
    r.familyId = family.familyID;
    r.displayName = family.displayName;
    r.presetName = preset.name;
    r.presetId = preset.id.uuidString();
    r.aliases = family.aliases;
    r.nativeAspectRatios = sortedConfigKeys(preset.ratioConfigs);
    r.renderableAspectRatios = renderableAspectRatios(preset);
    r.useCases = family.useCases;
    r.mood = family.mood;
    r.notes = family.notes;
    r.matchReason = recommendationMatchReason(family, workflow, feature, ratio, mode, pinned, analysis);
    r.warnings = std::move(warnings);
    recommendations.push_back(std::move(r));
  }
  // Everything below that reads the front of the list depends on this order.
  sortPresetRecommendations(recommendations);

  RecommendPresetsData data;
  data.workflow = workflow.empty() ? "demo" : workflow;
  data.feature = feature;
  data.aspectRatio = ratioText;
  data.selectionMode = rawValue(mode);
  data.count = count;
  if (pinned) data.styleFamily = pinned->displayName;
  if (mode == SelectionMode::cohesiveSeries && !recommendations.empty())
    data.recommendedSeriesFamily = recommendations.front().displayName;
  data.defaultOutputDirectory = unicode::replacingInvalidUTF8(defaultOutputDirectory().string());
  // The pointer refers into recommendations, so this call has to come before the vector is moved
  // into the result.
  data.guidance = seriesGuidance(mode, count, pinned, recommendations.empty() ? nullptr : &recommendations.front());
  if (content) data.contentAnalysis = makeContentAnalysisSummary(*content);
  data.recommendations = std::move(recommendations);
  return data;
}

}  // namespace tarnwick
