#pragma once
// Rank and one-line reason of each recommended family for a recommend_presets request. Pure.
#include "TarnwickCore/model/screen_content_analyzer.h"
#include "TarnwickCore/model/style_enums.h"
#include "tarnwick_mcp/screenshot_tools/recommended_families.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

enum class SelectionMode { singleBest, cohesiveSeries, styleVariations };
std::string rawValue(SelectionMode mode);  // "single_best", "cohesive_series", "style_variations"

// The family order for a cohesive series chosen by words in the workflow, or none.
std::optional<std::vector<std::string>> workflowFamilyOrder(const std::string& workflow);

// `workflow` is already lower-cased (empty when absent).
std::int64_t baseFamilyRank(const RecommendedFamily& family, const std::string& workflow, SelectionMode mode,
                            const RecommendedFamily* styleFamily);

std::string toneSummary(double meanLuminance, double busyness);
std::optional<std::string> accentEchoNote(const RecommendedFamily& family,
                                          const std::vector<ScreenContentAnalyzer::Accent>& accents);

std::string recommendationMatchReason(const RecommendedFamily& family, const std::string& workflow,
                                      const std::optional<std::string>& feature, AspectRatioPreset aspectRatio,
                                      SelectionMode mode, const RecommendedFamily* styleFamily,
                                      const std::optional<ScreenContentAnalyzer::Analysis>& analysis);

}  // namespace tarnwick
