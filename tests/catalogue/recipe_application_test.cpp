/*
 * Checks how a recipe named in a tool call is turned into framing arguments. The first tests call
 * applyFramingRecipe with JSON arguments and a capture flag, then compare the rewritten arguments,
 * the optional summary of what was applied or left to the caller, and the warnings. A call that
 * cannot be resolved throws, and its code, message and suggestions are compared. Later tests
 * follow the same step through runWithFramingRecipe, which hands the rewritten arguments to a
 * handler and merges the recipe's outcome into its result, and through the dispatcher, where the
 * error comes back as JSON text.
 */
#include "tarnwick_mcp/catalogue/recipe_application.h"
#include "tarnwick_mcp/catalogue/tool_definitions.h"
#include "tarnwick_mcp/server/dispatcher.h"

#include "helpers/reader_errors.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using testing::expectReaderError;
using testing::readerError;

// This text is compared whole inside error messages and searched for in the tool schemas, so
// names, order and separators all count. Adding, renaming or reordering a recipe means changing it
// here too.
const std::string kRecipeList =
    "twitter-feature-focus, social-full-device, app-store-set, wide-announcement, changelog-callout, "
    "tall-corner-hero, onboarding-series, detail-macro";

TEST(RecipeApplication, WithoutARecipeNothingIsRead) {
  // The last case shows that a malformed focus is ignored when no recipe key is present. The same
  // value throws once a recipe is given.
  for (const Json& arguments : {Json::object(), Json(nullptr), Json{{"zoom_focus_x", "not a number"}}}) {
    const auto resolution = applyFramingRecipe(arguments, true);
    EXPECT_EQ(resolution.arguments, arguments);
    EXPECT_FALSE(resolution.summary);
    EXPECT_TRUE(resolution.warnings.empty());
  }
}

TEST(RecipeApplication, RecipeMustBeANonBlankText) {
  // A key that is present but null, blank or of another type is an error. Only a missing key means
  // that no recipe was asked for.
  for (const Json& recipe : {Json(5), Json(" \n "), Json(nullptr), Json::object(), Json("")}) {
    expectReaderError(readerError([&] { applyFramingRecipe(Json{{"recipe", recipe}}, false); }), "invalid_recipe",
                      "recipe must be one of: " + kRecipeList + ".",
                      {"Pass a recipe name string, or omit recipe and set params directly."});
  }
}

TEST(RecipeApplication, UnknownRecipes) {
  // The name is trimmed before it is quoted, so the message shows "corner hero" without its outer
  // spaces. The near match is suggested first and the full list second.
  expectReaderError(readerError([] { applyFramingRecipe(Json{{"recipe", "  corner hero "}}, true); }),
                    "unknown_recipe", "Unknown recipe \"corner hero\".",
                    {"Did you mean \"tall-corner-hero\"?", "Recipes: " + kRecipeList + "."});
  // Nothing resembles "123", so the list is the only suggestion.
  expectReaderError(readerError([] { applyFramingRecipe(Json{{"recipe", "123"}}, true); }), "unknown_recipe",
                    "Unknown recipe \"123\".", {"Recipes: " + kRecipeList + "."});
}

TEST(RecipeApplication, FocusIsCheckedBeforeTheRecipe) {
  // Both values are bad here, and the focus error wins. Swapping the two checks would report
  // unknown_recipe instead.
  expectReaderError(
      readerError([] { applyFramingRecipe(Json{{"recipe", "nonsense"}, {"zoom_focus_x", "left"}}, true); }),
      "invalid_zoom_focus_x", "zoom_focus_x must be a number.", {"Use a numeric value or omit zoom_focus_x."});
  // The text "inf" parses as a number but is refused as not finite, so it gets a different message
  // from "left". The valid zoom_focus_x does not hide the bad second coordinate.
  expectReaderError(readerError([] {
                      applyFramingRecipe(Json{{"recipe", "detail-macro"}, {"zoom_focus_x", 0.5},
                                              {"zoom_focus_y", "inf"}},
                                         true);
                    }),
                    "invalid_zoom_focus_y", "zoom_focus_y must be finite.",
                    {"Use a numeric value or omit zoom_focus_y."});
}

TEST(RecipeApplication, CompilationFailuresBecomeToolErrors) {
  // Half a focus counts as none: zoom_focus_x alone still gives recipe_requires_focus.
  expectReaderError(
      readerError([] { applyFramingRecipe(Json{{"recipe", "detail-macro"}, {"zoom_focus_x", 0.5}}, true); }),
      "recipe_requires_focus",
      "recipe detail-macro needs the feature's location: pass zoom_focus_x and zoom_focus_y "
      "(device-content-normalized 0...1, same space as annotations).",
      {"Measure the feature's rect via axe describe-ui and pass its center as zoom_focus_x/zoom_focus_y."});
  expectReaderError(
      readerError([] {
        // The name matches without regard to case, and the message uses the lower-case form. The
        // focus touches the bottom edge but is centred across, so it is not in a corner. The
        // integer 1 is printed as 1.0.
        applyFramingRecipe(Json{{"recipe", "Tall-Corner-Hero"}, {"zoom_focus_x", 0.5}, {"zoom_focus_y", 1}}, true);
      }),
      "recipe_subject_not_in_corner",
      "recipe tall-corner-hero fires only when the subject lives in a corner region — corner compositions are "
      "feature-location-driven, never a format aesthetic (round 027). Focus (0.5, 1.0) is not in a corner.",
      {"Use twitter-feature-focus or changelog-callout for mid-screen subjects, or social-full-device for the whole "
       "screen."});
}

TEST(RecipeApplication, ModelACompilationWritesTheFramingStatement) {
  // The name has outer white space and capitals, and one focus coordinate is text; both forms are
  // accepted.
  const Json call = {{"recipe", " Twitter-Feature-Focus \n"},
                     {"zoom_focus_x", 0.1},
                     {"zoom_focus_y", "0.9"},
                     {"aspect_ratio", "4:5"},
                     {"path", "/tmp/out.png"}};
  const auto resolution = applyFramingRecipe(call, true);
  // The 1.9x window has sides of 1/1.9 = 0.526. Centred on (0.1, 0.9) it would start at (-0.163,
  // 0.637), so it is pushed back inside the screen to (0, 0.474). The recipe and focus keys are
  // consumed, path passes through, and the caller's 4:5 is kept.
  const Json expected = {
      {"aspect_ratio", "4:5"},
      {"path", "/tmp/out.png"},
      {"stage_status_bar", true},
      {"framing", {{"show", {0.0, 0.474, 0.526, 0.526}}, {"margin", 0.12}}},
  };
  EXPECT_EQ(resolution.arguments, expected);
  // The summary is an optional that the next lines dereference, so the test has to stop here if it
  // is empty.
  ASSERT_TRUE(resolution.summary);
  EXPECT_EQ(resolution.summary->name, "twitter-feature-focus");
  EXPECT_EQ(resolution.summary->applied,
            (std::map<std::string, std::string>{{"stage_status_bar", "true"},
                                                {"framing", "show [0.000, 0.474, 0.526, 0.526], margin 0.12"}}));
  // The caller's aspect_ratio beats the recipe's, so it is listed here and left out of the applied
  // map.
  EXPECT_EQ(resolution.summary->overriddenByExplicit, std::vector<std::string>{"aspect_ratio"});
  EXPECT_EQ(resolution.summary->guidance.size(), 3u);
  ASSERT_EQ(resolution.warnings.size(), 2u);
  // Calling rfind with position 0 tests for a prefix, so the rest of this long warning may change
  // without failing the test.
  EXPECT_EQ(resolution.warnings[0].rfind("recipe twitter-feature-focus: compiled onto Model A framing: show = the "
                                         "1.9x detail window",
                                         0),
            0u);
  // This second warning belongs to the stage_status_bar value added because the flag is true. The
  // cases run with false below get no such argument.
  EXPECT_EQ(resolution.warnings[1],
            "recipe twitter-feature-focus: status bar: staged 9:41 with full battery/signal (capture protocol hard "
            "rule) — pass stage_status_bar: false to opt out.");
}

TEST(RecipeApplication, AppliedTextsOfEachFramingShape) {
  struct Case {
    // The flag is passed as the second argument of applyFramingRecipe. The applied map holds
    // display text, while framing holds the JSON that is really passed on.
    Json call;
    bool supportsCapture;
    std::map<std::string, std::string> applied;
    Json framing;
  };
  // The four shapes are a named view with a margin, a bare window, a window with a placement, and
  // a window with a margin. In the corner case, 0.38 + 0.62 and 0.5 + 0.5 both reach 1, so the
  // window sits against the bottom right. The wide case centres a 0.5 window on (0.5, 0.5), which
  // gives the origin 0.25.
  const Case cases[] = {
      {{{"recipe", "social-full-device"}},
       false,
       {{"aspect_ratio", "1:1"}, {"framing", "show \"full-device\", margin 0.12"}},
       {{"show", "full-device"}, {"margin", 0.12}}},
      {{{"recipe", "tall-corner-hero"}, {"zoom_focus_x", 0.9}, {"zoom_focus_y", 0.8}},
       false,
       {{"aspect_ratio", "9:16"}, {"framing", "show [0.380, 0.500, 0.620, 0.500]"}},
       {{"show", {0.38, 0.5, 0.62, 0.5}}}},
      {{{"recipe", "app-store-set"}},
       false,
       {{"aspect_ratio", "app_store"},
        {"framing", "show [0.000, 0.000, 1.000, 0.930], place [0.055, 0.230, 0.890, 0.770]"}},
       {{"show", {0.0, 0.0, 1.0, 0.93}}, {"place", {0.055, 0.23, 0.89, 0.77}}}},
      {{{"recipe", "wide-announcement"}, {"zoom_focus_x", 0.5}, {"zoom_focus_y", 0.5}},
       false,
       {{"aspect_ratio", "16:9"}, {"framing", "show [0.250, 0.250, 0.500, 0.500], margin 0.1"}},
       {{"show", {0.25, 0.25, 0.5, 0.5}}, {"margin", 0.1}}},
  };
  for (const auto& c : cases) {
    const auto resolution = applyFramingRecipe(c.call, c.supportsCapture);
    ASSERT_TRUE(resolution.summary);
    EXPECT_EQ(resolution.summary->applied, c.applied) << c.call.dump();
    EXPECT_EQ(resolution.arguments.at("framing"), c.framing) << c.call.dump();
    // Focus and recipe are inputs to the compilation only. In this framing form they must not
    // reach the handler beside the window computed from them.
    EXPECT_FALSE(resolution.arguments.contains("zoom_focus_x"));
    EXPECT_FALSE(resolution.arguments.contains("zoom_focus_y"));
    EXPECT_FALSE(resolution.arguments.contains("recipe"));
    // With nothing overridden the field is nullopt, not an empty list.
    EXPECT_FALSE(resolution.summary->overriddenByExplicit) << c.call.dump();
  }
}

TEST(RecipeApplication, LegacyCompilationWritesSeedsAndDevicePadding) {
  // A style_overrides text is replaced by an object holding only the padding.
  auto text = applyFramingRecipe(Json{{"recipe", "social-full-device"}, {"composition", "full"},
                                      {"style_overrides", "loud"}},
                                 false);
  // Legacy framing params in the call switch the result from a framing object to the older
  // separate arguments. The caller's composition "full" survives and is reported as overridden,
  // while the replaced style_overrides text is not.
  EXPECT_EQ(text.arguments, (Json{{"aspect_ratio", "1:1"}, {"composition", "full"},
                                  {"style_overrides", {{"device_padding", 0.12}}}}));
  ASSERT_TRUE(text.summary);
  EXPECT_EQ(text.summary->applied, (std::map<std::string, std::string>{
                                       {"aspect_ratio", "1:1"}, {"style_overrides.device_padding", "0.12"}}));
  EXPECT_EQ(text.summary->overriddenByExplicit, std::vector<std::string>{"composition"});

  // An existing object keeps its other members.
  auto object = applyFramingRecipe(Json{{"recipe", "social-full-device"}, {"zoom_scale", 1.2},
                                        {"style_overrides", {{"grain_intensity", 0.3}}}},
                                   false);
  EXPECT_EQ(object.arguments.at("style_overrides"), (Json{{"grain_intensity", 0.3}, {"device_padding", 0.12}}));
  // The caller gave no composition this time, so the recipe's own value is filled in.
  EXPECT_EQ(object.arguments.at("composition"), "full_device");

  // The legacy detail seeds keep the focus where the handler reads it.
  auto zoom = applyFramingRecipe(Json{{"recipe", "detail-macro"}, {"zoom_focus_x", 0.2}, {"zoom_focus_y", 0.3},
                                      {"edge_breathing", "off"}, {"stage_status_bar", false}},
                                 true);
  // Unlike the framing form, this one keeps both focus values. The explicit edge_breathing and
  // stage_status_bar also stay as passed.
  EXPECT_EQ(zoom.arguments, (Json{{"aspect_ratio", "1:1"}, {"zoom_focus_x", 0.2}, {"zoom_focus_y", 0.3},
                                  {"zoom_scale", 2.2}, {"zoom_unclamped", true}, {"edge_breathing", "off"},
                                  {"stage_status_bar", false}}));
  EXPECT_EQ(zoom.summary->applied,
            (std::map<std::string, std::string>{{"aspect_ratio", "1:1"}, {"zoom_scale", "2.2"},
                                                {"zoom_unclamped", "true"}}));
  EXPECT_EQ(zoom.summary->overriddenByExplicit, std::vector<std::string>{"edge_breathing"});
  // Comparing the whole vector also proves that no status bar warning is added when the caller has
  // set stage_status_bar to false.
  EXPECT_EQ(zoom.warnings, std::vector<std::string>{
                               "recipe detail-macro: explicit legacy framing params present — the recipe kept its "
                               "legacy compilation so your values keep their meaning; drop them (or pass framing "
                               "yourself) for the Model A compilation."});
}

TEST(RecipeApplication, OverriddenKeysAreSortedAscending) {
  auto resolution = applyFramingRecipe(Json{{"recipe", "social-full-device"},
                                            {"framing", {{"show", "top-half"}}},
                                            {"aspect_ratio", "4:5"},
                                            {"stage_status_bar", true}},
                                       true);
  // Both values this recipe would write are already given, so both are listed and nothing is
  // applied. The explicit stage_status_bar is not counted as an override.
  EXPECT_EQ(resolution.summary->overriddenByExplicit, (std::vector<std::string>{"aspect_ratio", "framing"}));
  EXPECT_TRUE(resolution.summary->applied.empty());
  // The caller's framing is kept whole: the recipe's 0.12 margin is not merged into it.
  EXPECT_EQ(resolution.arguments.at("framing"), (Json{{"show", "top-half"}}));
}

TEST(RecipeApplication, RectJSONValueRoundsToThreeDecimals) {
  EXPECT_EQ(rectJSONValue(CGRect(0.26315789, 0.0004, 0.4736842105263158, 1)), (Json{0.263, 0.0, 0.474, 1.0}));
  // A width of -0.25 from x 0.5 covers 0.25 to 0.5, so the origin moves to 0.25 and the width
  // turns positive.
  EXPECT_EQ(rectJSONValue(CGRect(0.5, 0, -0.25, 1)), (Json{0.25, 0.0, 0.25, 1.0}));  // standardized
}

TEST(RecipeApplication, HandlerRunsWithTheResolvedArgumentsAndItsResultCarriesTheRecipe) {
  // Captured by reference and overwritten on each run, so it holds the arguments of the latest
  // handler call.
  Json seen;
  auto handler = [&](const Json& arguments) {
    seen = arguments;
    ToolOperation<StyledCaptureResult> operation;
    // The handler sets a summary of its own to show that the wrapper overwrites this field in both
    // runs below.
    operation.data.recipe = RecipeApplicationSummary{"handler's own", {}, std::nullopt, {}};
    operation.artifacts.push_back({"styled_screenshot", "/tmp/a.png", "image/png"});
    operation.warnings = {"renderer warning"};
    return operation;
  };
  auto operation = runWithFramingRecipe(Json{{"recipe", "onboarding-series"}}, false, handler);
  EXPECT_EQ(seen, (Json{{"aspect_ratio", "9:16"}, {"framing", {{"show", "full-device"}, {"margin", 0.12}}}}));
  ASSERT_TRUE(operation.data.recipe);
  EXPECT_EQ(operation.data.recipe->name, "onboarding-series");
  // The recipe's warnings come before the handler's. There is only one of them because the flag is
  // false and no status bar is staged.
  ASSERT_EQ(operation.warnings.size(), 2u);
  EXPECT_EQ(operation.warnings[0].rfind("recipe onboarding-series: compiled onto Model A framing", 0), 0u);
  EXPECT_EQ(operation.warnings[1], "renderer warning");
  EXPECT_EQ(operation.artifacts.size(), 1u);

  // Without a recipe the handler's own summary is replaced by none.
  auto plain = runWithFramingRecipe(Json{{"aspect_ratio", "1:1"}}, false, handler);
  EXPECT_EQ(seen, (Json{{"aspect_ratio", "1:1"}}));
  EXPECT_FALSE(plain.data.recipe);
  EXPECT_EQ(plain.warnings, std::vector<std::string>{"renderer warning"});
}

TEST(RecipeApplication, DispatcherRunsTheRecipeStepForTheStyledScreenshotTools) {
  SimctlClient simctl;
  for (const char* tool : {"capture_styled_screenshot", "capture_demo_screenshot", "render_styled_screenshot"}) {
    // The thrown error is turned into a result here: isError is set and the text is a JSON
    // envelope, so the test parses it instead of catching an exception.
    const auto result = dispatchToolCall(tool, Json{{"recipe", "corner hero"}}, simctl);
    EXPECT_TRUE(result.isError);
    const Json envelope = Json::parse(result.text);
    EXPECT_EQ(envelope["error"]["code"], "unknown_recipe") << tool;
    EXPECT_EQ(envelope["error"]["suggestions"][0], "Did you mean \"tall-corner-hero\"?");
  }
}

// Ties the description that clients read to the list used in the error messages, for the same
// three tools as above.
TEST(RecipeApplication, CatalogueListsTheRecipesThePolicyKnows) {
  for (const char* tool : {"capture_styled_screenshot", "capture_demo_screenshot", "render_styled_screenshot"}) {
    const ToolDefinition* definition = findToolDefinition(tool);
    ASSERT_NE(definition, nullptr) << tool;
    const Json& recipe = definition->inputSchema.at("properties").at("recipe");
    EXPECT_NE(recipe.at("description").get<std::string>().find(kRecipeList), std::string::npos) << tool;
  }
}

}  // namespace
}  // namespace tarnwick
