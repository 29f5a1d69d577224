/*
 * Shifts the rank of a background family according to whether the screen is light or busy, and
 * words that shift for the reader. adjustment names the rule that applies, adjustedRank carries it
 * out and biasSummary describes it. None of them calls another: each repeats the conditions for
 * itself, so a change to a rule has to be made in all three. The family sets are the shared input
 * of the first two, while the summary spells the family names out in its text.
 */
#include "TarnwickCore/model/preset_ranking_policy.h"

#include <algorithm>
#include <limits>

namespace tarnwick::PresetRankingPolicy {

// Built on first use and then shared. The std::less<> comparator lets a string_view be looked up
// without making a std::string.
const std::set<std::string, std::less<>>& calmLightFamilyIDs() {
  static const std::set<std::string, std::less<>> ids{"frost", "slate", "minimal-grey"};
  return ids;
}

const std::set<std::string, std::less<>>& activeFamilyIDs() {
  static const std::set<std::string, std::less<>> ids{"aurora", "prism"};
  return ids;
}

const std::set<std::string, std::less<>>& measuredLightDemotedFamilyIDs() {
  static const std::set<std::string, std::less<>> ids{"aether"};
  return ids;
}

namespace {

// With 6 steps, 10 becomes 16. The test subtracts from the limit because adding first would
// already overflow.
int demoted(int base) {
  // Saturate instead of overflowing for absurd ranks.
  return base > std::numeric_limits<int>::max() - demotionSteps ? std::numeric_limits<int>::max() : base + demotionSteps;
}

}  // namespace

Adjustment adjustment(std::string_view familyID, bool isLight, bool isBusy) {
  if (!isLight && !isBusy) return Adjustment::none;
  if (calmLightFamilyIDs().contains(familyID)) return Adjustment::calmLightBoost;
  if (activeFamilyIDs().contains(familyID)) return Adjustment::activeDemotion;
  // A busy screen that is not light stops here, so "aether" keeps its rank on it.
  if (!isLight) return Adjustment::none;
  if (measuredLightDemotedFamilyIDs().contains(familyID)) return Adjustment::measuredPreferenceDemotion;
  return Adjustment::none;
}

int adjustedRank(int base, std::string_view familyID, bool isLight, bool isBusy) {
  // Ranks of 0 or below must leave before the boost, whose floor of 1 would otherwise turn a 0
  // into the best rank.
  if (base <= 0 || (!isLight && !isBusy)) return base;
  // With 4 steps, 10 becomes 6, while 1 to 5 all become 1, so boosted families can tie.
  if (calmLightFamilyIDs().contains(familyID)) return std::max(1, base - boostSteps);
  if (activeFamilyIDs().contains(familyID)) return demoted(base);
  if (isLight && measuredLightDemotedFamilyIDs().contains(familyID)) return demoted(base);
  return base;
}

std::optional<std::string> biasSummary(bool isLight, bool isBusy, bool isDark) {
  std::string descriptor = isBusy ? "busy, " : "";
  descriptor += isLight ? "light" : (isDark ? "dark" : "mid");

  // A calm dark screen gets a text although adjustedRank leaves its ranks alone; the text says
  // just that. A calm mid-tone screen gets nothing.
  if (!isBusy && !isLight) {
    if (!isDark) return std::nullopt;
    return std::string(
        "content reads dark \u2014 no ranking bias applied: every measured taste verdict to date was shot on LIGHT "
        "screen content, so this order is the base ranking, not a measured dark-screen preference. Treat top ranks "
        "as unvalidated for dark screens and test-render the top candidates; dark-content preference rounds are "
        "queued.");
  }
  // Since calm screens that are not light have returned above, a dark screen arriving here is also
  // busy, unless the caller sets isLight and isDark together.
  if (isDark) {
    return "content reads " + descriptor +
           " \u2014 busy-content bias applied: calm light families (Frost, Slate, Minimal (Grey)) boosted, active "
           "backgrounds (Aurora, Prism) demoted. Caveat: every measured taste verdict to date was shot on LIGHT "
           "screen content \u2014 the complement rule is unverified on dark screens, and the light-only Aether "
           "demotion does not apply here. Treat the order as provisional and test-render the top candidates.";
  }
  std::string sentence = "content reads " + descriptor +
                         " \u2014 calm light families (Frost, Slate, Minimal (Grey)) boosted; active backgrounds "
                         "(Aurora, Prism) demoted per learned rule: backgrounds complement, never compete";
  // Added for light screens only, matching the isLight condition on that family in adjustedRank.
  if (isLight) sentence += "; Aether demoted per measured preference (test renders favored Frost/Bloom on light screens)";
  return sentence;
}

}  // namespace tarnwick::PresetRankingPolicy
