/*
 * Fixes in tables how a preset's base rank moves with its background family and with light or busy
 * screen content, and which sentence explains the bias. Each rank row is checked against both
 * adjustedRank and adjustment, so the number and its stated reason have to agree. The sentences
 * are compared whole, so a change of wording has to be made here as well.
 */
#include "TarnwickCore/model/preset_ranking_policy.h"

#include <gtest/gtest.h>

using namespace tarnwick;
namespace P = PresetRankingPolicy;

TEST(PresetRankingPolicy, AdjustedRanksAndAdjustments) {
  struct Case {
    int base;
    const char* family;
    bool light, busy;
    int rank;
    P::Adjustment adjustment;
  };
  // A boost takes 4 off the rank but stops at 1: 9 becomes 5, while 3 becomes 1 and not -1. Both
  // demotions add 6, so 2 becomes 8. Bases of 0 and below stay as they are, although the
  // adjustment is still reported. Family names match by exact case, which is why "Frost" gets no
  // boost.
  const Case cases[] = {
      {3, "frost", true, false, 1, P::Adjustment::calmLightBoost},
      {9, "slate", true, false, 5, P::Adjustment::calmLightBoost},
      {5, "minimal-grey", false, true, 1, P::Adjustment::calmLightBoost},
      {2, "aurora", false, true, 8, P::Adjustment::activeDemotion},
      {4, "prism", true, true, 10, P::Adjustment::activeDemotion},
      {3, "aether", false, true, 3, P::Adjustment::none},
      {3, "aether", true, false, 9, P::Adjustment::measuredPreferenceDemotion},
      {3, "Frost", true, true, 3, P::Adjustment::none},
      {3, "bloom", true, true, 3, P::Adjustment::none},
      {0, "frost", true, false, 0, P::Adjustment::calmLightBoost},
      {-2, "aurora", true, false, -2, P::Adjustment::activeDemotion},
      {3, "frost", false, false, 3, P::Adjustment::none},
      {3, "aurora", false, false, 3, P::Adjustment::none},
      {3, "aether", false, false, 3, P::Adjustment::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(P::adjustedRank(c.base, c.family, c.light, c.busy), c.rank) << c.family << " " << c.base;
    EXPECT_EQ(P::adjustment(c.family, c.light, c.busy), c.adjustment) << c.family << " " << c.base;
  }
}

TEST(PresetRankingPolicy, BiasSentences) {
  // This part is shared by the rows that are busy or light without being dark. The Aether clause
  // is added only for light content, matching the demotion in the rank table.
  const std::string calm =
      " \u2014 calm light families (Frost, Slate, Minimal (Grey)) boosted; active backgrounds (Aurora, Prism) demoted "
      "per learned rule: backgrounds complement, never compete";
  const std::string aether =
      "; Aether demoted per measured preference (test renders favored Frost/Bloom on light screens)";
  struct Case {
    bool busy, light, dark;
    std::optional<std::string> sentence;
  };
  // Without any trait there is no sentence at all. Busy content that is neither light nor dark
  // reads as "mid", and dark content has its own texts with caveats.
  const Case cases[] = {
      {false, false, false, std::nullopt},
      {false, false, true,
       "content reads dark \u2014 no ranking bias applied: every measured taste verdict to date was shot on LIGHT "
       "screen content, so this order is the base ranking, not a measured dark-screen preference. Treat top ranks as "
       "unvalidated for dark screens and test-render the top candidates; dark-content preference rounds are queued."},
      {true, false, false, "content reads busy, mid" + calm},
      {true, false, true,
       "content reads busy, dark \u2014 busy-content bias applied: calm light families (Frost, Slate, Minimal (Grey)) "
       "boosted, active backgrounds (Aurora, Prism) demoted. Caveat: every measured taste verdict to date was shot on "
       "LIGHT screen content \u2014 the complement rule is unverified on dark screens, and the light-only Aether "
       "demotion does not apply here. Treat the order as provisional and test-render the top candidates."},
      {false, true, false, "content reads light" + calm + aether},
      {true, true, false, "content reads busy, light" + calm + aether},
  };
  for (const auto& c : cases) {
    // The arguments go in as light, busy, dark, while the rows list busy first. Swapping them
    // would still compile, since all three are bool.
    EXPECT_EQ(P::biasSummary(c.light, c.busy, c.dark), c.sentence) << c.busy << c.light << c.dark;
  }
  EXPECT_EQ(P::biasSummary(true, false, false)->back(), ')');  // no closing full stop
}
