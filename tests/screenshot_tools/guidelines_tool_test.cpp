/*
 * Pins the text of the demo guidelines, first by calling the library directly and then through a
 * running server process. The first test builds the principles from the recipe names and checks
 * their count, nine exact quotations and three partial matches. The second starts the server with
 * its own output folder setting and reads the same guidance out of the tool's JSON envelope. Since
 * principles are checked by position, inserting or removing one means updating both the count and
 * the positions after it.
 */
#include "TarnwickCore/framing/framing_recipe_policy.h"
#include "helpers/mcp_process.h"
#include "tarnwick_mcp/screenshot_tools/guidelines_tool.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using json::Json;
using testing::McpProcess;

TEST(GuidelinesTool, CountsAndQuotedPrinciples) {
  const auto principles = demoPrinciples(FramingRecipePolicy::recipeNames());
  // ASSERT stops the test here on a wrong count, so the fixed indexes below cannot read past the
  // end of the list.
  ASSERT_EQ(principles.size(), 73u);
  struct Quoted {
    int position;
    const char* text;
  };
  const Quoted quoted[] = {
      {36, "Use capture_demo_screenshot for polished assets and capture_screenshot only when raw simulator pixels are explicitly requested."},
      {37, "Presets provide visual style first: background, bezel, grain, halftone, blur, color, and mood. MCP composition owns framing."},
      {38, "For MCP demo captures, preset zoom/framing is ignored by default so Aether means Aether's style, not Aether's saved crop."},
      {39, "Use composition=full_device for safe complete-device screenshots, feature_spotlight for subject-focused framing, portrait_hero for App Store-style portrait assets, and style_variations when comparing looks."},
      {46, "Same screen with several looks is style_variations. Different screens in a flow are cohesive_series. Do not mix Bloom, Aether, Frost, and Prism across a flow unless the user explicitly asks to compare styles."},
      {49, "If the interesting UI is in the top half of the phone, pass composition=feature_spotlight and focus_region=top or top_half."},
      {50, "Use Minimal (Grey), Frost, or Slate when the UI needs to stay quiet. Use Bloom, Prism, Aurora, or Aether when the asset should feel more launch/social."},
      {51, "If a preset is adapted across ratios, inspect the PNG and try a second recommended preset when the crop feels off."},
      {68, "Use aspect_ratio=app_store for App Store Connect submissions: screenshots export at exactly 1320x2868."},
  };
  // Positions count from 1 while the vector counts from 0, so position 36 reads principles[35].
  // The position is printed on failure to show which quotation moved.
  for (const auto& q : quoted) EXPECT_EQ(principles[q.position - 1], q.text) << q.position;
  EXPECT_EQ(principles[0].rfind("#1 rule, never violate \u2014 CORNER NO-CROP", 0), 0u);

  // Joins the names as "a, b, c": the separator is skipped while the string is still empty.
  // Building it from recipeNames() keeps the expected text in step when a recipe is added.
  std::string recipes;
  for (const auto& name : FramingRecipePolicy::recipeNames()) recipes += (recipes.empty() ? "" : ", ") + name;
  EXPECT_EQ(principles[33].rfind("Start from a recipe: pass recipe (" + recipes + ") and one intent compiles", 0), 0u);
  EXPECT_NE(principles[60].find("(1.45 on 9:16/app_store, 1.55 on 3:4/4:5, 1.65 on 1:1, 1.8 on 4:3, 2.0 on 16:9) with a "
                                "requested-vs-applied warning"),
            std::string::npos);
}

TEST(GuidelinesTool, ThroughTheServer) {
  McpProcess server({"TARNWICK_MCP_OUTPUT_DIR=/tmp/tarnwick guidelines out"});
  server.initialize();
  Json envelope = McpProcess::envelopeOf(server.callTool(1, "get_demo_guidelines"));
  const Json& data = envelope["data"];
  EXPECT_EQ(data["guidelinesVersion"], "2026-07-11-taste-canon");
  EXPECT_EQ(data["defaultOutputDirectory"], "/tmp/tarnwick guidelines out");
  EXPECT_EQ(data["defaultAspectRatio"], "1:1");
  EXPECT_EQ(data["principles"].size(), 73u);
  EXPECT_EQ(data["workflowPrompts"].size(), 6u);
  EXPECT_EQ(data["topPresetFamilies"][6], "Minimal (Grey)");
  // Reading the guidelines reports the output folder but must not create it. The path is fixed, so
  // a folder left there by anything else fails this check.
  EXPECT_FALSE(std::filesystem::exists("/tmp/tarnwick guidelines out"));
  // An argument the tool does not declare is refused by name instead of being ignored.
  EXPECT_EQ(McpProcess::envelopeOf(server.callTool(2, "get_demo_guidelines", Json{{"x", ""}}))["error"]["code"],
            "unknown_parameter");
}

}  // namespace
}  // namespace tarnwick
