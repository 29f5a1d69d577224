/*
 * Checks how loosely typed JSON tool arguments become screenshot settings: a default preset name,
 * series metadata, a composition, a device padding and a focus position. Valid input is compared
 * with the expected value, in tables where there are many spellings. Failing input goes through
 * errorOf, which turns a thrown TarnwickMCPError into a value, so that its code, message and
 * suggestions can be compared one by one. The tests share no state and can run in any order.
 */
#include "tarnwick_mcp/catalogue/screenshot_arguments.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Returns a copy of the error, which stays usable after the handler has ended. An exception of
// another type is not caught here and fails the running test. Callers assert that the result is
// set before they dereference it.
std::optional<TarnwickMCPError> errorOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const TarnwickMCPError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(ScreenshotArguments, DefaultPresetName) {
  struct Case {
    std::optional<std::string> workflow;
    AspectRatioPreset ratio;
    const char* name;
  };
  // The workflow text matters together with the ratio: "twitter" gives Aurora at 9:16 but Aether
  // at 16:9, and "onboarding" gives Sky or Bloom. Letter case does not count. With no workflow the
  // ratio alone decides, and the unknown word "whatever" gives Aether at 1:1 instead of an error.
  const Case cases[] = {
      {"App Store screens", AspectRatioPreset::nineSixteen, "Minimal (Grey)"},
      {"APPSTORE", AspectRatioPreset::square, "Minimal (Grey)"},
      {"twitter", AspectRatioPreset::nineSixteen, "Aurora"},
      {"twitter", AspectRatioPreset::sixteenNine, "Aether"},
      {"Onboarding", AspectRatioPreset::appStoreIPhone, "Bloom"},
      {"onboarding", AspectRatioPreset::nineSixteen, "Sky"},
      {"calm social", AspectRatioPreset::square, "Aether"},
      {"calm", AspectRatioPreset::nineSixteen, "Frost"},
      {std::nullopt, AspectRatioPreset::nineSixteen, "Aurora"},
      {std::nullopt, AspectRatioPreset::appStoreIPhone, "Aether"},
      {"whatever", AspectRatioPreset::square, "Aether"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(defaultScreenshotPresetName(c.workflow, c.ratio), c.name) << c.workflow.value_or("(none)");
}

// Case and the choice between hyphen and underscore do not matter, and "flow" and "Compare" serve
// as synonyms. A blank value reads as absent, so it gives nullopt, while an unknown word throws.
TEST(ScreenshotArguments, SeriesMode) {
  EXPECT_EQ(parseSeriesMode(Json{{"series_mode", "Cohesive-Series"}}), SeriesMode::cohesiveSeries);
  EXPECT_EQ(parseSeriesMode(Json{{"series_mode", "flow"}}), SeriesMode::cohesiveSeries);
  EXPECT_EQ(parseSeriesMode(Json{{"series_mode", "Compare"}}), SeriesMode::styleVariations);
  EXPECT_EQ(parseSeriesMode(Json{{"series_mode", " "}}), std::nullopt);
  const auto error = errorOf([] { parseSeriesMode(Json{{"series_mode", " style "}}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "invalid_series_mode");
  // The message quotes the trimmed text: " style " comes back as "style".
  EXPECT_EQ(error->message, "Unknown series_mode \"style\".");
  EXPECT_EQ(error->suggestions, std::vector<std::string>{"Use cohesive_series or style_variations."});
}

// The result is nullopt unless a series key is present; "feature" does not count as one. A single
// series key is enough, and the other fields then stay empty.
TEST(ScreenshotArguments, SeriesMetadata) {
  EXPECT_EQ(parseSeriesMetadata(Json::object()), std::nullopt);
  EXPECT_EQ(parseSeriesMetadata(Json{{"feature", "x"}}), std::nullopt);
  EXPECT_EQ(parseSeriesMetadata(Json{{"series_id", " launch "}}), (SeriesMetadata{"launch", {}, {}, {}}));
  EXPECT_EQ(parseSeriesMetadata(Json{{"series_index", 3}}), (SeriesMetadata{{}, 3, {}, {}}));
  // Numbers may arrive as text or as whole doubles, so "2" and 2.0 both read as 2. An index equal
  // to the count is allowed, being the last item of the series.
  EXPECT_EQ(parseSeriesMetadata(Json{{"series_index", "2"}, {"series_count", 2.0}, {"series_mode", "set"}}),
            (SeriesMetadata{{}, 2, 2, SeriesMode::cohesiveSeries}));

  // Each number is valid alone, but 3 is beyond a count of 2. The error carries the code of the
  // index, not of the count.
  const auto tooFar = errorOf([] { parseSeriesMetadata(Json{{"series_index", 3}, {"series_count", 2}}); });
  ASSERT_TRUE(tooFar);
  EXPECT_EQ(tooFar->code, "invalid_series_index");
  EXPECT_EQ(tooFar->message, "series_index must be less than or equal to series_count.");
  EXPECT_EQ(tooFar->suggestions,
            std::vector<std::string>{"Use matching metadata such as series_index=2 with series_count=5, or omit both fields."});

  // The first failing read is the one reported.
  const auto first = errorOf([] { parseSeriesMetadata(Json{{"series_index", 0}, {"series_count", "x"}, {"series_mode", "?"}}); });
  // All three values are bad here. The index is reported, and once it is left out below, the count
  // is reported before the mode, so the order is index, count, mode.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, "invalid_series_index");
  EXPECT_EQ(first->message, "series_index must be greater than 0.");
  const auto count = errorOf([] { parseSeriesMetadata(Json{{"series_count", "x"}, {"series_mode", "?"}}); });
  ASSERT_TRUE(count);
  EXPECT_EQ(count->code, "invalid_series_count");
  EXPECT_EQ(count->message, "series_count must be a number.");
}

TEST(ScreenshotArguments, Composition) {
  struct Case {
    Json arguments;
    ScreenshotComposition composition;
  };
  // A usable composition wins over focus_region: "full" with "top" stays fullDevice. Without one,
  // the region decides: a part of the screen such as "top_half" means featureSpotlight, while
  // "Full", or "--" with nothing but separators, means fullDevice. A blank composition counts as
  // absent, so "bottom" takes effect in that row.
  const Case cases[] = {
      {Json{{"composition", "App Store"}}, ScreenshotComposition::portraitHero},
      {Json{{"composition", "Compare"}}, ScreenshotComposition::styleVariations},
      {Json{{"composition", "safe"}}, ScreenshotComposition::fullDevice},
      {Json{{"composition", "Feature_Spotlight"}}, ScreenshotComposition::featureSpotlight},
      {Json{{"composition", "full"}, {"focus_region", "top"}}, ScreenshotComposition::fullDevice},
      {Json{{"focus_region", "top_half"}}, ScreenshotComposition::featureSpotlight},
      {Json{{"focus_region", "Full"}}, ScreenshotComposition::fullDevice},
      {Json{{"focus_region", "--"}}, ScreenshotComposition::fullDevice},
      {Json{{"composition", " "}, {"focus_region", "bottom"}}, ScreenshotComposition::featureSpotlight},
      {Json::object(), ScreenshotComposition::fullDevice},
  };
  for (const auto& c : cases) EXPECT_EQ(parseComposition(c.arguments), c.composition) << c.arguments.dump();
  const auto error = errorOf([] { parseComposition(Json{{"composition", "Hero Shot"}}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "invalid_composition");
  EXPECT_EQ(error->message, "Unknown composition \"Hero Shot\".");
  EXPECT_EQ(error->suggestions,
            std::vector<std::string>{"Use full_device, feature_spotlight, portrait_hero, or style_variations."});
  EXPECT_EQ(compositionText(ScreenshotComposition::portraitHero), "portrait_hero");
}

// Only the presence of the key inside a style_overrides object counts, not its value, so null and
// text are overrides too. The same key at the top level, or as the text of style_overrides itself,
// is not.
TEST(ScreenshotArguments, DevicePadding) {
  EXPECT_TRUE(hasDevicePaddingOverride(Json{{"style_overrides", {{"device_padding", nullptr}}}}));
  EXPECT_TRUE(hasDevicePaddingOverride(Json{{"style_overrides", {{"device_padding", "0.1"}}}}));
  EXPECT_FALSE(hasDevicePaddingOverride(Json{{"style_overrides", Json::object()}}));
  EXPECT_FALSE(hasDevicePaddingOverride(Json{{"style_overrides", "device_padding"}}));
  EXPECT_FALSE(hasDevicePaddingOverride(Json{{"device_padding", 0.1}}));

  using C = ScreenshotComposition;
  using R = AspectRatioPreset;
  // These are exact comparisons of doubles, so a padding that came out of arithmetic could differ
  // in its last bit and fail.
  EXPECT_EQ(defaultDevicePadding(C::featureSpotlight, R::square), 0.14);
  EXPECT_EQ(defaultDevicePadding(C::featureSpotlight, R::nineSixteen), 0.18);
  EXPECT_EQ(defaultDevicePadding(C::portraitHero, R::square), 0.22);
  EXPECT_EQ(defaultDevicePadding(C::portraitHero, R::appStoreIPhone), 0.22);
  EXPECT_EQ(defaultDevicePadding(C::fullDevice, R::square), 0.18);
  EXPECT_EQ(defaultDevicePadding(C::styleVariations, R::sixteenNine), 0.21);
}

TEST(ScreenshotArguments, FocusWords) {
  struct Case {
    std::optional<std::string> text;
    double percent;
    SpotlightFocusBand band;
  };
  // Both readers take the same text and must agree: 28 goes with top, 72 with bottom, and the two
  // mirror each other around 50. Whole words are matched, not prefixes, so "topmost" falls back to
  // the centre without an error.
  const Case cases[] = {
      {"Upper Half", 28, SpotlightFocusBand::top},     {"top_half", 28, SpotlightFocusBand::top},
      {"LOWER", 72, SpotlightFocusBand::bottom},       {"bottom-half", 72, SpotlightFocusBand::bottom},
      {"middle", 50, SpotlightFocusBand::center},      {"subject", 50, SpotlightFocusBand::center},
      {std::nullopt, 50, SpotlightFocusBand::center},  {"topmost", 50, SpotlightFocusBand::center},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseScreenshotFocusRegion(c.text), c.percent) << c.text.value_or("(none)");
    EXPECT_EQ(spotlightFocusBand(c.text), c.band) << c.text.value_or("(none)");
  }
}

}  // namespace
}  // namespace tarnwick
