#pragma once
// Re-ranks background preset families for the screen being styled (rank 1 is best). On light or busy screens calm
// light backgrounds suit better and active ones compete; on light screens a measured preference demotes Aether.
// The flags come from ScreenContentAnalyzer. Pure functions and named constants; family ids compare exactly.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarnwick::PresetRankingPolicy {

enum class Adjustment { none, calmLightBoost, activeDemotion, measuredPreferenceDemotion };

const std::set<std::string, std::less<>>& calmLightFamilyIDs();            // "frost", "slate", "minimal-grey"
const std::set<std::string, std::less<>>& activeFamilyIDs();               // "aurora", "prism"
const std::set<std::string, std::less<>>& measuredLightDemotedFamilyIDs();  // "aether"
inline constexpr int boostSteps = 4;
inline constexpr int demotionSteps = 6;

Adjustment adjustment(std::string_view familyID, bool isLight, bool isBusy);

// Ranks of 0 or below come back unchanged; a boosted rank never goes above 1, a demoted one has no limit.
int adjustedRank(int base, std::string_view familyID, bool isLight, bool isBusy);

// The sentence explaining the bias to the agent, or nothing when the screen is neither busy, light nor dark.
std::optional<std::string> biasSummary(bool isLight, bool isBusy, bool isDark);

}  // namespace tarnwick::PresetRankingPolicy
