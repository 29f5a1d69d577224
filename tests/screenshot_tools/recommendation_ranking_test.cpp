/*
 * Tests how the recommended families are ranked for a workflow and how each position is explained
 * in words. Ranks come from baseFamilyRank and depend on the workflow text, the selection mode and
 * an optional pinned family; lower is better. The explanation takes the same inputs plus the
 * ratio, a feature context and an optional screen analysis, and joins the parts that apply into
 * one string. Expected texts are compared exactly or by long excerpts, so a change of wording
 * needs a matching change here.
 */
#include "tarnwick_mcp/screenshot_tools/recommendation_ranking.h"

#include <gtest/gtest.h>

#include <map>

namespace tarnwick {
namespace {

// Collects the rank of every family into a map keyed by id, so that one comparison covers them
// all. A null pinned pointer means that no family was chosen by the user.
std::map<std::string, std::int64_t> ranks(const std::string& workflow, SelectionMode mode,
                                          const RecommendedFamily* pinned = nullptr) {
  std::map<std::string, std::int64_t> out;
  for (const auto& f : recommendedFamilies()) out[f.familyID] = baseFamilyRank(f, workflow, mode, pinned);
  return out;
}

TEST(RecommendationRanking, BaseRanksPerWorkflowAndMode) {
  using M = std::map<std::string, std::int64_t>;
  struct Case {
    const char* workflow;
    SelectionMode mode;
    M expected;
  };
  // An empty workflow gives the plain order 1 to 10. App store work uses its own order, and
  // families outside it get their plain rank plus 100: prism 4 becomes 104. The other two shift
  // the plain ranks: for a pitch deck aurora goes from 6 to 3, tahoe-glass from 5 to 15, and frost
  // stops at 1 instead of going below. Ties are therefore possible.
  const Case cases[] = {
      {"", SelectionMode::singleBest,
       M{{"aether", 1}, {"frost", 2}, {"bloom", 3}, {"prism", 4}, {"tahoe-glass", 5}, {"aurora", 6}, {"minimal-grey", 7},
         {"slate", 8}, {"frameless-flowers", 9}, {"sky", 10}}},
      {"app store screenshots", SelectionMode::cohesiveSeries,
       M{{"minimal-grey", 1}, {"frost", 2}, {"aurora", 3}, {"sky", 4}, {"bloom", 5}, {"aether", 6}, {"slate", 7},
         {"prism", 104}, {"tahoe-glass", 105}, {"frameless-flowers", 109}}},
      {"pitch deck", SelectionMode::cohesiveSeries,
       M{{"aether", 1}, {"frost", 1}, {"bloom", 1}, {"aurora", 3}, {"minimal-grey", 4}, {"sky", 7}, {"prism", 12},
         {"frameless-flowers", 17}, {"slate", 18}, {"tahoe-glass", 15}}},
      {"onboarding", SelectionMode::singleBest,
       M{{"frost", 1}, {"bloom", 1}, {"aurora", 3}, {"frameless-flowers", 6}, {"sky", 7}, {"aether", 11}, {"prism", 14},
         {"tahoe-glass", 15}, {"minimal-grey", 17}, {"slate", 18}}},
  };
  // Whole maps are compared, so a family that is added or removed fails every case until the
  // tables are updated.
  for (const auto& c : cases) EXPECT_EQ(ranks(c.workflow, c.mode), c.expected) << c.workflow;

  const RecommendedFamily* pinned = familyNamed("tahoe-glass");
  // Pinning overrides the workflow order: tahoe-glass would otherwise rank 105 here.
  EXPECT_EQ(ranks("app store", SelectionMode::cohesiveSeries, pinned)["tahoe-glass"], 0);
  // A pitch workflow has no fixed order, so its ranks come from shifting the plain ones.
  EXPECT_EQ(workflowFamilyOrder("pitch"), std::nullopt);
}

TEST(RecommendationRanking, MatchReasons) {
  // The pointer is dereferenced unchecked, so the name must belong to a known family.
  const RecommendedFamily& aether = *familyNamed("aether");
  EXPECT_EQ(recommendationMatchReason(aether, "twitter launch", std::nullopt, AspectRatioPreset::square,
                                      SelectionMode::singleBest, nullptr, std::nullopt),
            "Ranked for twitter launch output. selection mode: single best. 1:1 is the default fast-review/social demo "
            "ratio. Strong default for square feature posts and polished onboarding demos.");

  const RecommendedFamily& frost = *familyNamed("frost");
  // The first two values are luminance and busyness, as the expected text shows with two decimals,
  // followed by the accents found on the screen.
  ScreenContentAnalyzer::Analysis darkBusy{0.2, 0.4, {{"blue", 210, 0.1}}};
  // Turns on every optional part at once, which fixes their order: mode, pinned family, feature,
  // ratio, content and accent, then the family's own closing sentence. An empty workflow is worded
  // as "demo".
  EXPECT_EQ(recommendationMatchReason(frost, "", std::string("Search"), AspectRatioPreset::appStoreIPhone,
                                      SelectionMode::cohesiveSeries, &frost, darkBusy),
            "Ranked for demo output. selection mode: cohesive series; use one family across the set. pinned style "
            "family. feature context: Search. will render on App Store. content-aware boost: screen reads busy, dark "
            "(luminance 0.20, busyness 0.40) \u2014 a calm light background complements without competing (rule "
            "measured on light screens only \u2014 unverified on dark content). screen has a blue accent \u2014 Frost's "
            "cool blue cast echoes it. Good when the app UI should stay the hero and the frame should feel calm.");

  ScreenContentAnalyzer::Analysis light{0.8, 0.1, {}};
  const std::string prism = recommendationMatchReason(*familyNamed("prism"), "", std::nullopt, AspectRatioPreset::square,
                                                      SelectionMode::styleVariations, nullptr, std::nullopt);
  EXPECT_NE(prism.find("selection mode: style variations; compare distinct families on the same screen"), std::string::npos);
  // On a light screen Aether's text explains a demotion. Busyness 0.10 is too low to count as
  // busy, so the tone is just "light", unlike the "busy, dark" of 0.20 and 0.40 above.
  const std::string aetherLight = recommendationMatchReason(aether, "", std::nullopt, AspectRatioPreset::square,
                                                            SelectionMode::singleBest, nullptr, light);
  EXPECT_NE(aetherLight.find("measured-preference demotion: screen reads light (luminance 0.80, busyness 0.10) \u2014 on "
                             "light screens, test renders favored Frost/Bloom over Aether (direction rehearsal "
                             "2026-07-03, consistent with round 004)"),
            std::string::npos);
}

TEST(RecommendationRanking, AccentEchoAndTone) {
  std::vector<ScreenContentAnalyzer::Accent> blue{{"blue", 210, 0.2}};
  EXPECT_EQ(accentEchoNote(*familyNamed("frost"), blue), "screen has a blue accent \u2014 Frost's cool blue cast echoes it");
  EXPECT_EQ(accentEchoNote(*familyNamed("sky"), blue), "screen has a blue accent \u2014 Sky's blue field echoes it");
  EXPECT_FALSE(accentEchoNote(*familyNamed("aether"), blue));
  // Having accents is not enough: neither yellow nor green is echoed by Bloom, so no note is
  // returned.
  EXPECT_FALSE(accentEchoNote(*familyNamed("bloom"), {{"yellow", 60, 0.3}, {"green", 120, 0.2}}));
  // The arguments are luminance, then busyness. Luminance 0.7 reads light and 0.5 reads mid;
  // busyness 0.3 adds the word busy, while 0.1 adds nothing.
  EXPECT_EQ(toneSummary(0.7, 0.3), "busy, light");
  EXPECT_EQ(toneSummary(0.5, 0.1), "mid");
}

}  // namespace
}  // namespace tarnwick
