/*
 * Tests how a preset name or UUID is turned into a preset and a configuration for the requested
 * aspect ratio, and how preset lists are ordered. Resolution works on a list passed in, so the
 * tests build small in-memory presets with makePreset and need no library on disk. A result
 * carries the preset, its family, the configuration, the ratio that configuration came from, and
 * warnings when it had to be adapted. The ordering tests cover the sort for summaries,
 * recommendations, configuration keys and resolution candidates.
 */
#include "tarnwick_mcp/screenshot_tools/listing_orders.h"
#include "tarnwick_mcp/screenshot_tools/recommended_families.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Builds a preset with a default configuration for each given ratio. An empty list gives a preset
// that can be found but has nothing to render with.
Preset makePreset(const std::string& name, std::vector<std::string> ratios, LibraryItemKind kind = LibraryItemKind::screenshot,
                  std::optional<std::string> id = std::nullopt) {
  Preset p;
  // The parse result is dereferenced unchecked, so a given id must be a valid UUID. Without one
  // the id is random, which lets a test tell two presets of the same name apart.
  p.id = id ? *UUID::parse(*id) : UUID::random();
  p.name = name;
  p.mediaKind = kind;
  for (const auto& r : ratios) p.ratioConfigs[r] = PresetConfig{};
  return p;
}

TEST(RecommendedFamilies, NamesSelectFamilies) {
  struct Case {
    const char* name;
    const char* familyID;
  };
  // Matching ignores case and treats hyphens and spaces alike. It also accepts short forms and
  // aliases: "glass", "tahoe" and "glassy milk" all lead to tahoe-glass, and "gray" is taken as
  // "grey".
  const Case cases[] = {{"tahoe-glass", "tahoe-glass"}, {"TAHOE GLASS", "tahoe-glass"}, {"glass", "tahoe-glass"},
                        {"glassy milk", "tahoe-glass"}, {"tahoe", "tahoe-glass"},       {"minimal-grey", "minimal-grey"},
                        {"Minimal (Grey)", "minimal-grey"}, {"minimal gray", "minimal-grey"}, {"Minimal", "minimal-grey"},
                        {"flowers", "frameless-flowers"}};
  for (const auto& c : cases) {
    const RecommendedFamily* family = familyNamed(c.name);
    // The assertion has to stop the test here, because the next line dereferences the pointer.
    ASSERT_NE(family, nullptr) << c.name;
    EXPECT_EQ(family->familyID, c.familyID) << c.name;
  }
  // An unknown name gives a null pointer, not a default family.
  EXPECT_EQ(familyNamed("Nebula"), nullptr);
  EXPECT_EQ(recommendedFamilies().size(), 10u);
}

TEST(ResolvePreset, RatioAdaptationAndFallbacks) {
  const std::vector<Preset> presets = {makePreset("Aether", {"1:1", "9:16"}),
                                       makePreset("Store Only", {"App Store"}),
                                       makePreset("Empty", {}),
                                       makePreset("Native Store", {"App Store", "1:1"})};
  // Aether has 1:1 and 9:16 but no 4:5. The 9:16 configuration is chosen for the 4:5 canvas, and
  // the warning names both ratios.
  auto adapted = resolvePreset("aether", LibraryItemKind::screenshot, AspectRatioPreset::portrait, presets);
  ASSERT_TRUE(adapted.preset);
  EXPECT_EQ(adapted.configAspectRatio, "9:16");
  EXPECT_EQ(adapted.warnings,
            std::vector<std::string>{"Preset \"Aether\" has no native 4:5 config; adapted its 9:16 config to a 4:5 canvas."});
  EXPECT_EQ(adapted.family->familyID, "aether");

  // With no other configuration to fall back on, the App Store one is used even for a square
  // canvas.
  EXPECT_EQ(resolvePreset("Store Only", LibraryItemKind::screenshot, AspectRatioPreset::square, presets).configAspectRatio,
            "App Store");
  // A native configuration is taken as it is, so there is no warning, although a 1:1 configuration
  // also exists.
  auto native = resolvePreset("Native Store", LibraryItemKind::screenshot, AspectRatioPreset::appStoreIPhone, presets);
  EXPECT_EQ(native.configAspectRatio, "App Store");
  EXPECT_TRUE(native.warnings.empty());
  // Despite the variable's name, the App Store canvas borrows Aether's 9:16 configuration, not its
  // 1:1 one.
  auto fromSquare = resolvePreset("aether", LibraryItemKind::screenshot, AspectRatioPreset::appStoreIPhone, presets);
  EXPECT_EQ(fromSquare.configAspectRatio, "9:16");

  // A preset without configurations still resolves, with no config and no warning. Callers must
  // therefore test config separately from preset.
  auto empty = resolvePreset("Empty", LibraryItemKind::screenshot, AspectRatioPreset::square, presets);
  ASSERT_TRUE(empty.preset);
  EXPECT_FALSE(empty.config);
  EXPECT_TRUE(empty.warnings.empty());

  auto none = resolvePreset("Nothing Here", LibraryItemKind::screenshot, AspectRatioPreset::square, presets);
  EXPECT_FALSE(none.preset || none.family);
  // The family is found from the name alone, while the preset must also match the media kind. A
  // known family can therefore come back without a preset.
  auto videoKind = resolvePreset("Aether", LibraryItemKind::video, AspectRatioPreset::square, presets);
  EXPECT_FALSE(videoKind.preset);
  EXPECT_TRUE(videoKind.family);
}

TEST(ResolvePreset, UUIDsAndFamilyLabels) {
  const std::string id = "727703AA-8E81-5CD1-BF69-8F75D1F01256";
  const std::vector<Preset> presets = {makePreset("Glassy Milk", {"1:1"}, LibraryItemKind::screenshot, id),
                                       makePreset("Clip", {"1:1"}, LibraryItemKind::video)};
  // A UUID is accepted without hyphens and in lower case. A match by id leaves the family unset,
  // although the name "Glassy Milk" would select tahoe-glass.
  auto byID = resolvePreset("727703aa8e815cd1bf698f75d1f01256", LibraryItemKind::screenshot, AspectRatioPreset::square, presets);
  ASSERT_TRUE(byID.preset);
  EXPECT_FALSE(byID.family);
  // The media kind also filters lookups by id: the video preset is not returned for a screenshot.
  EXPECT_FALSE(resolvePreset(presets[1].id.uuidString(), LibraryItemKind::screenshot, AspectRatioPreset::square, presets).preset);

  // "glass" selects the tahoe-glass family, which finds the preset named "Glassy Milk". The
  // warning uses the family's display name, not the preset's own.
  auto label = resolvePreset("glass", LibraryItemKind::screenshot, AspectRatioPreset::sixteenNine, presets);
  ASSERT_EQ(label.warnings.size(), 1u);
  EXPECT_EQ(label.warnings[0].rfind("Preset \"Tahoe Glass\" has no native 16:9", 0), 0u);
  auto own = resolvePreset("Glassy Milk", LibraryItemKind::screenshot, AspectRatioPreset::sixteenNine, presets);
  EXPECT_EQ(own.warnings[0].rfind("Preset \"Tahoe Glass\"", 0), 0u);  // the name selects the family
}

TEST(ResolvePreset, LaterMatchWithNativeConfigWins) {
  // Both presets match the name, but only the second has 9:16. The first must not win by position,
  // since it would need adapting and would bring a warning.
  const std::vector<Preset> presets = {makePreset("Frost", {"1:1"}), makePreset("Frost", {"9:16"})};
  auto r = resolvePreset("Frost", LibraryItemKind::screenshot, AspectRatioPreset::nineSixteen, presets);
  EXPECT_EQ(r.preset->id, presets[1].id);
  EXPECT_TRUE(r.warnings.empty());
}

TEST(ListingOrders, SummariesRecommendationsAndKeys) {
  std::vector<PresetSummary> summaries(3);
  summaries[0].displayName = "Zed";
  summaries[0].recommendationRank = 2;
  summaries[1].displayName = "alpha";
  summaries[2].displayName = "beta";
  summaries[2].recommendationRank = 1;
  sortPresetSummaries(summaries);
  // Ranked entries come first in rank order, and the one without a rank goes last. "Zed" before
  // "alpha" shows that rank outweighs the name.
  EXPECT_EQ(summaries[0].displayName, "beta");
  EXPECT_EQ(summaries[1].displayName, "Zed");
  EXPECT_EQ(summaries[2].displayName, "alpha");

  std::vector<PresetRecommendation> recs(3);
  auto rec = [](std::int64_t rank, const char* id, const char* name) {
    PresetRecommendation r;
    r.rank = rank;
    r.familyId = id;
    r.displayName = name;
    return r;
  };
  // Both share rank 2 and differ only in the case of their names. Input order puts x first, while
  // a case-sensitive comparison would put "Aurora" (y) ahead of "aurora" (x).
  recs[0] = rec(2, "x", "aurora");
  recs[1] = rec(2, "y", "Aurora");
  recs[2] = rec(1, "z", "Zed");
  sortPresetRecommendations(recs);
  EXPECT_EQ(recs[0].familyId, "z");
  EXPECT_EQ(recs[1].familyId, "x");  // equal names keep their order
  EXPECT_EQ(recs[2].familyId, "y");

  Preset all = makePreset("All", {"16:9", "1:1", "4:3", "9:16", "App Store", "3:4", "4:5"});
  // Keys sort as plain text, not by numeric ratio. "16:9" precedes "1:1" because the character 6
  // sorts before the colon, and digits come before the A of "App Store".
  EXPECT_EQ(sortedConfigKeys(all.ratioConfigs),
            (std::vector<std::string>{"16:9", "1:1", "3:4", "4:3", "4:5", "9:16", "App Store"}));

  std::vector<Preset> presets = {makePreset("Aether", {"1:1"}), makePreset("Mine", {"9:16"}), makePreset("Frost", {"9:16"})};
  // A native configuration counts for more than family membership: Mine has 9:16 but no family,
  // and still goes ahead of Aether, which has a family but only 1:1.
  sortPresetsForResolution(presets, AspectRatioPreset::nineSixteen);
  EXPECT_EQ(presets[0].name, "Frost");  // native and in a family
  EXPECT_EQ(presets[1].name, "Mine");   // native, no family
  EXPECT_EQ(presets[2].name, "Aether");
}

}  // namespace
}  // namespace tarnwick
