/*
 * Checks how a recipe name, a focus point and the keys a caller already gave turn into seeds, a
 * framing seed, overridden keys and notes. Without framing or legacy keys the result carries a
 * framing seed; a legacy key brings back zoom, composition or padding seeds instead, and an
 * explicit framing key suppresses both. Bad names and unsuitable focus points arrive as a thrown
 * failure, which a helper turns into a value so its fields can be compared. Seeds, overridden keys
 * and notes are compared as ordered vectors, so a change of order fails too.
 */
#include "TarnwickCore/framing/framing_recipe_policy.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Policy = FramingRecipePolicy;
using SeedValue = Policy::SeedValue;
using Seed = Policy::Seed;
using FramingSeed = Policy::FramingSeed;
using Failure = Policy::CompilationFailure;
using Keys = std::set<std::string>;

// The policy's notes are std::string, so comparing them with these constants compares the text and
// not the pointer. Rewording a note in the policy means changing it here as well.
const char* const kLegacyParamsNote =
    "explicit legacy framing params present — the recipe kept its legacy compilation so your values keep their "
    "meaning; drop them (or pass framing yourself) for the Model A compilation.";
const char* const kFullStatusNote =
    "status bar: staged 9:41 with full battery/signal (capture protocol hard rule) — pass stage_status_bar: false "
    "to opt out.";

Seed str(const char* k, const char* v) { return {k, SeedValue::ofString(v)}; }
Seed num(const char* k, double v) { return {k, SeedValue::ofNumber(v)}; }
Seed flag(const char* k, bool v) { return {k, SeedValue::ofBool(v)}; }

// The defaults stand for a caller who gave nothing and has no capture support, so a test spells
// out only the inputs it depends on. Plain keys and style override keys stay in separate sets
// because the policy reports the latter under a prefix.
Policy::Compilation compile(const std::string& recipe, Keys provided = {}, Keys styleKeys = {},
                            std::optional<CGPoint> focus = std::nullopt, bool supportsCapture = false) {
  return Policy::compile(recipe, provided, styleKeys, focus, supportsCapture);
}

// Capture support is fixed at true here, since the failures under test come from the name and the
// focus. Only Failure is caught; another exception type would escape and fail the test by itself.
Failure compileFailure(const std::string& recipe, std::optional<CGPoint> focus = std::nullopt, Keys provided = {}) {
  try {
    Policy::compile(recipe, provided, {}, focus, true);
  } catch (const Failure& failure) {
    return failure;
  }
  // ADD_FAILURE is used because the fatal ASSERT and FAIL macros need a function returning void.
  // The test is marked failed but goes on running.
  ADD_FAILURE() << recipe << " compiled";
  // A placeholder that gives the caller something to compare after the failure has been recorded.
  return Failure::focusRequired("none");
}

// EXPECT_DOUBLE_EQ allows 4 ULPs, which absorbs the rounding of window origins computed by
// subtraction. Checking field by field also shows which coordinate is off.
void expectRect(const CGRect& actual, const CGRect& expected) {
  EXPECT_DOUBLE_EQ(actual.origin.x, expected.origin.x);
  EXPECT_DOUBLE_EQ(actual.origin.y, expected.origin.y);
  EXPECT_DOUBLE_EQ(actual.size.width, expected.size.width);
  EXPECT_DOUBLE_EQ(actual.size.height, expected.size.height);
}

TEST(FramingRecipePolicy, NamesInListingOrder) {
  // A vector, so the listing order is part of the contract, while the legacy keys below form a set
  // and have none.
  EXPECT_EQ(Policy::recipeNames(),
            (std::vector<std::string>{"twitter-feature-focus", "social-full-device", "app-store-set",
                                      "wide-announcement", "changelog-callout", "tall-corner-hero",
                                      "onboarding-series", "detail-macro"}));
  EXPECT_EQ(Policy::legacyFramingKeys(),
            (Keys{"zoom_scale", "zoom_unclamped", "edge_breathing", "composition", "focus_region"}));
}

TEST(FramingRecipePolicy, NormalisesTheName) {
  // Surrounding blanks and the newline are trimmed and the letters lowered before the lookup, and
  // the result carries the normalised name rather than the caller's spelling.
  auto c = compile("  Twitter-Feature-Focus \n", {}, {}, CGPoint{0.5, 0.5});
  EXPECT_EQ(c.recipe, "twitter-feature-focus");
}

TEST(FramingRecipePolicy, UnknownRecipesSuggestTheNearestName) {
  struct Case {
    std::string text;
    std::optional<std::string> nearest;
  };
  // A fragment such as "series" is enough for a suggestion, and the underscore in "Corner_Hero"
  // counts as a hyphen. Text with nothing in common with a name, or no text, yields no suggestion
  // instead of an arbitrary one.
  const Case cases[] = {
      {"corner hero", "tall-corner-hero"}, {"series", "onboarding-series"}, {"full", "social-full-device"},
      {"set", "app-store-set"},           {"123", std::nullopt},           {"  Corner_Hero ", "tall-corner-hero"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const Failure f = compileFailure(c.text);
    EXPECT_EQ(f.kind, Failure::Kind::unknownRecipe) << c.text;
    // The failure keeps the text exactly as typed, blanks and capitals included, although the
    // suggestion is worked out from a normalised form.
    EXPECT_EQ(f.requested, c.text);
    EXPECT_EQ(f.nearest, c.nearest) << c.text;
  }
}

TEST(FramingRecipePolicy, FocusRequirements) {
  for (const char* name : {"twitter-feature-focus", "wide-announcement", "changelog-callout", "tall-corner-hero",
                           "detail-macro"}) {
    // Passing framing and zoom_scale does not lift the requirement: a missing focus throws even
    // where the caller's own framing would win.
    const Failure f = compileFailure(name, std::nullopt, {"framing", "zoom_scale"});
    EXPECT_EQ(f.kind, Failure::Kind::focusRequired) << name;
    EXPECT_EQ(f.recipe, name);
  }
  // A focus is present but lies in the middle, so the failure is of another kind and carries the
  // point. It names the recipe in normalised form.
  const Failure f = compileFailure("Tall-Corner-Hero", CGPoint{0.5, 0.5});
  EXPECT_EQ(f.kind, Failure::Kind::subjectNotInCorner);
  EXPECT_EQ(f.recipe, "tall-corner-hero");
  EXPECT_EQ(f.x, 0.5);
  EXPECT_EQ(f.y, 0.5);
  // Recipes that do not use the focus compile without one.
  for (const char* name : {"social-full-device", "app-store-set", "onboarding-series"})
    EXPECT_NO_THROW(compile(name)) << name;
}

TEST(FramingRecipePolicy, CornerBandsAndShowRects) {
  struct Case {
    CGPoint focus;
    bool inCorner;
    CGRect rect;
  };
  // A focus is in a corner when both coordinates lie in an outer band, with 0.35 and 0.65
  // included: (0.36, 0.1) fails on x alone. The rect is 0.62 x 0.5 and is pushed against the
  // nearer sides, so on the right it starts at 1 - 0.62 = 0.38. It is also defined outside the
  // corners, where a coordinate of exactly 0.5 goes to the low side.
  const Case cases[] = {
      {{0.35, 0.9}, true, {0, 0.5, 0.62, 0.5}},   {{0.66, 0.2}, true, {0.38, 0, 0.62, 0.5}},
      {{0.65, 0.65}, true, {0.38, 0.5, 0.62, 0.5}}, {{0.5, 0.5}, false, {0, 0, 0.62, 0.5}},
      {{0.36, 0.1}, false, {0, 0, 0.62, 0.5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Policy::focusIsInCorner(c.focus), c.inCorner) << c.focus.x << "," << c.focus.y;
    expectRect(Policy::cornerShowRect(c.focus), c.rect);
  }
  auto c = compile("tall-corner-hero", {}, {}, CGPoint{0.35, 0.9});
  ASSERT_TRUE(c.framingSeed);
  expectRect(c.framingSeed->show.rect, {0, 0.5, 0.62, 0.5});
  EXPECT_FALSE(c.framingSeed->margin);
  EXPECT_FALSE(c.framingSeed->place);
}

TEST(FramingRecipePolicy, DetailWindowsStayInsideTheUnitSquare) {
  struct Case {
    const char* recipe;
    CGPoint focus;
    CGRect rect;
    double margin;
  };
  // The window side is 1 / zoom: 1 / 1.9 = 0.526, 1 / 2 = 0.5, 1 / 2.2 = 0.4545. The window is
  // centred on the focus and then slid inside the square without shrinking. For (0.1, 0.9) at
  // 0.526, x would be -0.163 and becomes 0, and y would be 0.637 and becomes 1 - 0.526 = 0.474. A
  // focus outside the square, like (1.4, -0.3), ends up in the nearest corner.
  const Case cases[] = {
      {"twitter-feature-focus", {0.1, 0.9}, {0, 0.4736842105263158, 0.5263157894736842, 0.5263157894736842}, 0.12},
      {"wide-announcement", {0.5, 0.5}, {0.25, 0.25, 0.5, 0.5}, 0.10},
      {"detail-macro", {1.4, -0.3}, {0.5454545454545454, 0, 0.45454545454545453, 0.45454545454545453}, 0.12},
      {"changelog-callout", {0.3, 0.3}, {0.3 - 0.2631578947368421, 0.3 - 0.2631578947368421, 0.5263157894736842,
                                         0.5263157894736842}, 0.12},
  };
  for (const auto& c : cases) {
    auto compiled = compile(c.recipe, {}, {}, c.focus);
    ASSERT_TRUE(compiled.framingSeed) << c.recipe;
    EXPECT_EQ(compiled.framingSeed->show.kind, FramingSeed::Show::Kind::rect);
    expectRect(compiled.framingSeed->show.rect, c.rect);
    EXPECT_EQ(compiled.framingSeed->margin, c.margin) << c.recipe;
  }
}

TEST(FramingRecipePolicy, LegacyCompilationWhenTheCallerSpeaksZoom) {
  // The caller's zoom_scale removes only the seed of the same name; the other legacy seeds remain,
  // and the key is listed as overridden.
  auto c = compile("twitter-feature-focus", {"zoom_scale"}, {}, CGPoint{0.4, 0.4}, false);
  EXPECT_EQ(c.seeds, (std::vector<Seed>{str("aspect_ratio", "1:1"), flag("zoom_unclamped", true),
                                        str("edge_breathing", "auto")}));
  EXPECT_EQ(c.overriddenKeys, std::vector<std::string>{"zoom_scale"});
  EXPECT_FALSE(c.framingSeed);
  EXPECT_FALSE(c.devicePaddingSeed);
  EXPECT_EQ(c.notes, (std::vector<std::string>{
                         "seeded zoom_scale 1.9 with zoom_unclamped (detail crops go tight, 1.75-2.1 — rounds "
                         "008/013).",
                         kLegacyParamsNote}));
  EXPECT_EQ(c.guidance.size(), 3u);

  // A legacy key switches the compilation even when the recipe has no seed for it, so choosing the
  // compilation and listing overridden keys are separate checks.
  auto wide = compile("wide-announcement", {"composition"}, {}, CGPoint{0.5, 0.5}, false);
  EXPECT_EQ(wide.seeds, (std::vector<Seed>{str("aspect_ratio", "16:9"), num("zoom_scale", 2.0),
                                           num("edge_breathing", 0.1)}));
  EXPECT_TRUE(wide.overriddenKeys.empty());  // composition is no seed of this recipe
}

TEST(FramingRecipePolicy, ExplicitFramingWinsOverEverything) {
  for (const auto& name : Policy::recipeNames()) {
    // The focus (0.1, 0.1) lies in a corner band, so tall-corner-hero compiles in this loop too.
    // Without capture support no status bar seed is added, which leaves the aspect ratio as the
    // single seed.
    auto c = compile(name, {"framing", "zoom_scale"}, {"device_padding"}, CGPoint{0.1, 0.1}, false);
    EXPECT_FALSE(c.framingSeed) << name;
    EXPECT_FALSE(c.devicePaddingSeed) << name;
    ASSERT_EQ(c.seeds.size(), 1u) << name;
    EXPECT_EQ(c.seeds[0].key, "aspect_ratio");
    ASSERT_FALSE(c.overriddenKeys.empty());
    EXPECT_EQ(c.overriddenKeys.back(), "framing");
    for (const auto& note : c.notes) EXPECT_NE(note, kLegacyParamsNote) << name;
    EXPECT_FALSE(c.guidance.empty());
  }
}

TEST(FramingRecipePolicy, SocialFullDevicePadding) {
  // A device_padding style override alone selects the legacy compilation. Its seed is dropped and
  // reported with the "style_overrides." prefix, which tells it from a plain key.
  auto overridden = compile("social-full-device", {}, {"device_padding"}, std::nullopt, false);
  EXPECT_EQ(overridden.seeds, (std::vector<Seed>{str("aspect_ratio", "1:1"), str("composition", "full_device")}));
  EXPECT_FALSE(overridden.devicePaddingSeed);
  EXPECT_EQ(overridden.overriddenKeys, std::vector<std::string>{"style_overrides.device_padding"});
  EXPECT_EQ(overridden.notes,
            (std::vector<std::string>{
                "seeded device_padding 0.12 — the 1:1 social breathing-room sweet spot (round 005).",
                kLegacyParamsNote}));

  // The reverse case: composition is the caller's, so the padding seed survives.
  auto legacy = compile("social-full-device", {"composition"}, {}, std::nullopt, false);
  EXPECT_EQ(legacy.devicePaddingSeed, 0.12);
  EXPECT_EQ(legacy.overriddenKeys, std::vector<std::string>{"composition"});

  // With no legacy key the same 0.12 moves into the framing seed as its margin, and composition
  // and padding are no longer seeded.
  auto modelA = compile("social-full-device", {}, {}, std::nullopt, true);
  EXPECT_EQ(modelA.seeds, (std::vector<Seed>{str("aspect_ratio", "1:1"), flag("stage_status_bar", true)}));
  ASSERT_TRUE(modelA.framingSeed);
  EXPECT_EQ(*modelA.framingSeed, (FramingSeed{FramingSeed::Show::fullDevice(), 0.12, std::nullopt}));
  EXPECT_FALSE(modelA.devicePaddingSeed);
  EXPECT_TRUE(modelA.overriddenKeys.empty());
  EXPECT_EQ(modelA.notes, (std::vector<std::string>{
                              "compiled onto Model A framing: full device at margin 0.12 — the 1:1 social "
                              "breathing-room sweet spot (round 005).",
                              kFullStatusNote}));
}

TEST(FramingRecipePolicy, StatusBarSeedsAndNotes) {
  auto corner = compile("tall-corner-hero", {}, {}, CGPoint{0.8, 0.9}, true);
  EXPECT_EQ(corner.seeds.back(), flag("stage_status_bar_no_cellular", true));
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the note free.
  EXPECT_EQ(corner.notes.back().rfind("status bar: staged 9:41 with the cellular icon hidden", 0), 0u);

  // Giving one stage key suppresses both the status bar seed and its note, even with capture
  // support; the one note left is not about the status bar.
  auto given = compile("onboarding-series", {"stage_status_bar_no_cellular"}, {}, std::nullopt, true);
  EXPECT_EQ(given.seeds, std::vector<Seed>{str("aspect_ratio", "9:16")});
  EXPECT_EQ(given.notes.size(), 1u);

  auto appStore = compile("app-store-set", {}, {}, std::nullopt, false);
  ASSERT_EQ(appStore.notes.size(), 2u);
  EXPECT_EQ(appStore.notes[1],
            "status bar: reference sets stage 9:41 with full bars — capture plates with capture_styled_screenshot "
            "stage_status_bar=true.");
  ASSERT_TRUE(appStore.framingSeed);
  // The bottom 7 % of the content is left out of the show rect, while the place runs down to the
  // canvas bottom: 0.23 + 0.77 = 1.
  expectRect(appStore.framingSeed->show.rect, {0, 0, 1.0, 0.93});
  ASSERT_TRUE(appStore.framingSeed->place);
  expectRect(appStore.framingSeed->place->rect, {0.055, 0.23, 0.89, 0.77});
  EXPECT_FALSE(appStore.framingSeed->margin);

  auto explicitRatio = compile("app-store-set", {"aspect_ratio", "stage_status_bar"}, {}, std::nullopt, false);
  EXPECT_TRUE(explicitRatio.seeds.empty());
  EXPECT_EQ(explicitRatio.overriddenKeys, std::vector<std::string>{"aspect_ratio"});
  EXPECT_EQ(explicitRatio.notes.size(), 2u);  // the reference note whatever stage keys were given
}

TEST(FramingRecipePolicy, OverriddenKeysKeepSeedOrder) {
  // edge_breathing is the legacy key that selects this compilation; aspect_ratio and the stage key
  // would not do so.
  auto c = compile("detail-macro", {"stage_status_bar", "edge_breathing", "aspect_ratio"}, {}, CGPoint{0.5, 0.5},
                   true);
  // A given stage key means no status-bar seed at all, so it is not listed as overridden.
  EXPECT_EQ(c.overriddenKeys, (std::vector<std::string>{"aspect_ratio", "edge_breathing"}));
  EXPECT_EQ(c.seeds, (std::vector<Seed>{num("zoom_scale", 2.2), flag("zoom_unclamped", true)}));
  EXPECT_EQ(c.notes, std::vector<std::string>{kLegacyParamsNote});  // detail-macro has no legacy note
}

TEST(FramingRecipePolicy, LegacyIntentFromStyleOverrideAlignment) {
  // content_alignment is not among the legacy framing keys, yet as a style override it selects the
  // legacy compilation as well.
  auto c = compile("onboarding-series", {}, {"content_alignment"}, std::nullopt, false);
  EXPECT_FALSE(c.framingSeed);
  EXPECT_EQ(c.seeds, (std::vector<Seed>{str("aspect_ratio", "9:16"), str("composition", "full_device")}));
  EXPECT_EQ(c.notes, std::vector<std::string>{kLegacyParamsNote});
}

TEST(FramingRecipePolicy, SeedValueDisplay) {
  struct Case {
    SeedValue value;
    const char* text;
  };
  // Numbers print with up to six significant digits and no trailing zeros, like %g: 2.0 gives "2",
  // 1e-5 gives "1e-05", and 0.123456789 is rounded to "0.123457".
  const Case cases[] = {
      {SeedValue::ofNumber(2.0), "2"},    {SeedValue::ofNumber(0.1), "0.1"},   {SeedValue::ofNumber(1.9), "1.9"},
      {SeedValue::ofNumber(0.12), "0.12"}, {SeedValue::ofNumber(-3), "-3"},     {SeedValue::ofNumber(1e-5), "1e-05"},
      {SeedValue::ofBool(false), "false"}, {SeedValue::ofBool(true), "true"}, {SeedValue::ofString("1:1"), "1:1"},
      {SeedValue::ofNumber(0.123456789), "0.123457"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.display(), c.text);
}

}  // namespace
}  // namespace tarnwick
