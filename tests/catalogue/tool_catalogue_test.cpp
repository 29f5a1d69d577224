/*
 * Pins the tool catalogue as clients see it. Two tests start the real executable and talk to it:
 * one compares the whole tools/list answer with a table of expected shapes, the other checks how
 * an argument error reaches the caller. The remaining tests call the definitions directly to check
 * the form of the schema nodes, the composed descriptions and the differences between related
 * tools. A new, moved or extended tool therefore needs changes in several of the tables here.
 */
#include "helpers/mcp_process.h"
#include "tarnwick_mcp/catalogue/tool_definitions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace tarnwick {
namespace {

using testing::McpProcess;

// What is expected of one tool: its name, the number of top-level properties and the required
// names in order.
struct ToolShape {
  const char* name;
  std::size_t propertyCount;
  std::vector<std::string> required;
};

// The order is part of the expectation, because the list test compares position by position. The
// table is built on the first call and lives until the program ends, so returning a reference is
// fine.
const std::vector<ToolShape>& expectedShapes() {
  static const std::vector<ToolShape> shapes = {
      {"health_check", 0, {}},
      {"get_demo_guidelines", 0, {}},
      {"list_booted_simulators", 0, {}},
      {"list_presets", 3, {}},
      {"recommend_presets", 8, {}},
      {"capture_screenshot", 3, {}},
      {"capture_styled_screenshot", 25, {}},
      {"capture_demo_screenshot", 32, {}},
      {"render_styled_screenshot", 29, {"source_path"}},
      {"list_active_video_recordings", 0, {}},
      {"connected_iphone_status", 0, {}},
      {"start_connected_iphone_recording", 1, {}},
      {"stop_connected_iphone_recording", 0, {}},
      {"start_video_recording", 4, {}},
      {"stop_video_recording", 2, {}},
      {"prepare_demo_simulator", 6, {}},
      {"inspect_video", 5, {"source_path"}},
      {"style_video", 27, {"source_path"}},
      {"open_tarnwick_editor", 1, {"media_path"}},
      {"record_demo_video", 44, {}},
  };
  return shapes;
}

// A file that cannot be opened leaves the text empty. Empty text is not valid JSON, so parse
// throws and the test fails there.
Json readJSONFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return Json::parse(text.str());
}

// Visits every schema node below `node` (properties, items), with its path.
void forEachNode(const Json& node, const std::string& path, const std::function<void(const Json&, const std::string&)>& visit) {
  // A parent is visited before its children. A property adds ".name" to the path and an array's
  // items add "[]", so a zoom cue of style_video has the path "style_video.zoom_cues[]".
  visit(node, path);
  if (auto properties = node.find("properties"); properties != node.end())
    for (const auto& [name, child] : properties->items()) forEachNode(child, path + "." + name, visit);
  if (auto items = node.find("items"); items != node.end()) forEachNode(*items, path + "[]", visit);
}

TEST(ToolCatalogue, ListThroughTheExecutableMatchesTheCatalogue) {
  McpProcess server;
  server.initialize();
  const Json list = server.request(1, "tools/list");
  const Json& tools = list["result"]["tools"];
  // Must stop the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(tools.size(), expectedShapes().size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const ToolShape& shape = expectedShapes()[i];
    const Json& tool = tools[i];
    SCOPED_TRACE(shape.name);
    EXPECT_EQ(tool["name"], shape.name);
    // name, description and inputSchema only: no title, annotations, outputSchema, icons or _meta
    EXPECT_EQ(tool.size(), 3u);
    EXPECT_FALSE(tool["description"].get<std::string>().empty());
    const Json& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_EQ(schema["properties"].size(), shape.propertyCount);
    // A tool without required parameters leaves the keyword out; an empty list would fail.
    if (shape.required.empty()) {
      EXPECT_FALSE(schema.contains("required"));
    } else {
      EXPECT_EQ(schema["required"], Json(shape.required));
    }
    // For a tool without parameters the whole schema is compared, so no further keyword can slip
    // in. "properties" is still there, as an empty object.
    if (shape.propertyCount == 0) {
      EXPECT_EQ(schema, (Json{{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}}));
    }
  }
  const Json expectedStyleVideo = readJSONFile(TARNWICK_SOURCE_DIR "/tests/catalogue/data/style_video_tool.json");
  // Index 17 is the place of style_video in the table above. A tool added or removed before it
  // shifts this number.
  EXPECT_EQ(tools[17], expectedStyleVideo);
  // Closing the input tells the server to finish. It then has ten seconds to end with exit code 0.
  server.closeInput();
  EXPECT_EQ(server.waitForExit(std::chrono::seconds(10)), 0);
}

TEST(ToolCatalogue, EveryNodeHasOneOfTheAllowedForms) {
  // Collects the required list of each object node by its path while the nodes are checked; the
  // whole map is compared at the end, so a list that is missing or new fails as well.
  std::map<std::string, std::vector<std::string>> requiredLists;
  for (const auto& tool : toolDefinitions()) {
    forEachNode(tool.inputSchema, tool.name, [&](const Json& node, const std::string& path) {
      SCOPED_TRACE(path);
      // Limits are not expressed as schema keywords at any depth of a tool's schema.
      for (const char* keyword : {"enum", "minimum", "maximum", "default", "minItems", "maxItems"})
        EXPECT_FALSE(node.contains(keyword));
      const Json& type = node["type"];
      // A node that accepts several types has a type list and one more member, plus "items"
      // exactly when "array" is among the types.
      if (type.is_array()) {
        EXPECT_EQ(node.size(), node.contains("items") ? 3u : 2u);
        EXPECT_EQ(node.contains("items"), std::find(type.begin(), type.end(), "array") != type.end());
        // Leaves only the visit of this node; the walk still goes on to its children.
        return;
      }
      // On failure this also returns from the lambda alone, so the other nodes are still checked.
      ASSERT_TRUE(type.is_string());
      // Whole numbers are declared as "number" too.
      EXPECT_NE(type, "integer");
      if (type == "object") {
        EXPECT_EQ(node["additionalProperties"], false);
        EXPECT_TRUE(node["properties"].is_object());
        if (node.contains("required")) {
          EXPECT_FALSE(node["required"].empty());
          requiredLists[path] = node["required"].get<std::vector<std::string>>();
        }
      } else if (type == "array") {
        // The three members are type, items and description. The plain types below have just type
        // and description.
        EXPECT_EQ(node.size(), 3u);
        EXPECT_TRUE(node["description"].is_string());
      } else {
        EXPECT_TRUE(type == "string" || type == "number" || type == "boolean");
        EXPECT_EQ(node.size(), 2u);
        EXPECT_TRUE(node["description"].is_string());
      }
    });
  }
  const std::vector<std::string> startEnd{"start", "end"};
  // Only nodes with a required list appear. capture_styled_screenshot, for example, requires
  // nothing itself, but an annotation inside it needs a type. The order within a list counts:
  // "start" comes before "end".
  const std::map<std::string, std::vector<std::string>> expected = {
      {"render_styled_screenshot", {"source_path"}},
      {"render_styled_screenshot.annotations[]", {"type"}},
      {"capture_styled_screenshot.annotations[]", {"type"}},
      {"capture_demo_screenshot.annotations[]", {"type"}},
      {"inspect_video", {"source_path"}},
      {"style_video", {"source_path"}},
      {"style_video.delete_ranges[]", startEnd},
      {"style_video.speed_ranges[]", {"start", "end", "speed"}},
      {"style_video.video_slices[]", {"source_start", "source_end"}},
      {"style_video.zoom_cues[]", startEnd},
      {"record_demo_video.delete_ranges[]", startEnd},
      {"record_demo_video.speed_ranges[]", {"start", "end", "speed"}},
      {"record_demo_video.video_slices[]", {"source_start", "source_end"}},
      {"open_tarnwick_editor", {"media_path"}},
  };
  EXPECT_EQ(requiredLists, expected);
}

TEST(ToolCatalogue, ComposedTextsHaveTheirFixedParts) {
  const std::string recipe = recipeArgumentDescription();
  const std::string names =
      "twitter-feature-focus, social-full-device, app-store-set, wide-announcement, changelog-callout, "
      "tall-corner-hero, onboarding-series, detail-macro";
  // The lengths of the text before and after the recipe names are pinned instead of the words. A
  // changed length on either side fails, and the two characters before the list show that it
  // follows a colon.
  const std::size_t namesAt = recipe.find(names);
  ASSERT_NE(namesAt, std::string::npos);
  EXPECT_EQ(namesAt, 193u);
  EXPECT_EQ(recipe.size() - namesAt - names.size(), 770u);
  EXPECT_EQ(recipe.substr(namesAt - 2, 2), ": ");

  const std::string zoom = manualZoomScaleDescription();
  // The solver tests expect the same caps, for example 1.65 at 1:1 and 2.0 at 16:9, so the text
  // and the solver have to change together.
  const std::string caps = "1.45 on 9:16/app_store, 1.55 on 3:4/4:5, 1.65 on 1:1, 1.8 on 4:3, 2.0 on 16:9";
  const std::size_t capsAt = zoom.find(caps);
  ASSERT_NE(capsAt, std::string::npos);
  EXPECT_EQ(capsAt, 344u);
  EXPECT_EQ(zoom.size() - capsAt - caps.size(), 161u);
  // The opening phrase is 14 characters long, bracket included, which is why the text is cut that
  // far before the caps.
  EXPECT_EQ(zoom.substr(capsAt - 14, 14), "aspect ratio (");
  EXPECT_EQ(zoom.substr(capsAt + caps.size(), 9), ") unless ");

  const Json edge = edgeBreathingSchema();
  EXPECT_EQ(edge["type"], Json::array({"number", "string", "boolean"}));
  // size() counts bytes, so a character outside ASCII would add more than one.
  EXPECT_EQ(edge["description"].get<std::string>().size(), 1349u);

  const Json framing = framingSchema();
  EXPECT_EQ(framing["properties"]["show"]["type"], Json::array({"string", "array"}));
  EXPECT_EQ(framing["properties"]["place"]["type"], Json::array({"string", "array"}));
  EXPECT_FALSE(framing.contains("required"));
}

TEST(ToolCatalogue, ScreenshotToolsDifferWhereTheyShould) {
  // The flag adds the series parameters. These are the seven names in the loop below, which
  // accounts for 32 properties in the demo tool against 25 in the plain one.
  const Json styled = styledCaptureInputSchema(false)["properties"];
  const Json demo = styledCaptureInputSchema(true)["properties"];
  const Json render = findToolDefinition("render_styled_screenshot")->inputSchema["properties"];
  for (const char* series : {"feature", "screen_name", "series_id", "series_index", "series_count", "series_mode", "workflow"}) {
    EXPECT_FALSE(styled.contains(series)) << series;
    EXPECT_TRUE(demo.contains(series)) << series;
  }
  // Rendering starts from a given source_path, so the parameters for choosing a simulator and
  // staging its status bar do not belong there.
  for (const char* capture : {"udid", "stage_status_bar", "stage_status_bar_no_cellular", "clear_status_bar"})
    EXPECT_FALSE(render.contains(capture)) << capture;
  EXPECT_EQ(render["preset"]["description"], "Preset name, alias, or ID. Defaults to Aether for 1:1 demo output.");
  EXPECT_EQ(styled["zoom_scale"]["description"], manualZoomScaleDescription());
  EXPECT_EQ(render["recipe"]["description"], recipeArgumentDescription());
  EXPECT_EQ(styleOverridesSchema()["properties"].size(), 23u);
  // Video overrides have one property more than the 23 for screenshots.
  EXPECT_EQ(videoStyleOverridesSchema()["properties"].size(), 24u);

  const Json record = findToolDefinition("record_demo_video")->inputSchema["properties"];
  for (const char* absent : {"zoom_cues", "zoom_mode", "zoom_start", "zoom_end"}) EXPECT_FALSE(record.contains(absent));
  // The same parameter name carries a different text here: recording has its own default zoom and
  // does not use manualZoomScaleDescription().
  EXPECT_EQ(record["zoom_scale"], (Json{{"type", "number"}, {"description", "Optional top-half spotlight zoom scale. Defaults to 1.6."}}));
  // An unknown name gives a null pointer, not an exception.
  EXPECT_EQ(findToolDefinition("no_such_tool"), nullptr);
}

TEST(ToolCatalogue, UnknownArgumentsFailThroughTheExecutable) {
  McpProcess server;
  server.initialize();
  // The required source_path is missing as well, yet the unknown names are what gets reported.
  const Json call = server.callTool(1, "inspect_video", Json{{"path", "/tmp/a.mp4"}, {"smaple_count", 3}});
  // The failure comes back as a normal tool result marked as an error, with the details in the
  // envelope. The fields of the thrown error appear there under the same names.
  EXPECT_EQ(call["isError"], true);
  const Json envelope = McpProcess::envelopeOf(call);
  EXPECT_EQ(envelope["ok"], false);
  EXPECT_EQ(envelope["error"],
            (Json{{"code", "unknown_parameter"},
                  {"message",
                   "Unknown parameter(s) for inspect_video: \"path\" (did you mean \"source_path\"?), \"smaple_count\" "
                   "(did you mean \"sample_count\"?)."},
                  {"suggestions",
                   {"Valid parameters for inspect_video: device_model, output_dir, sample_count, sample_max_dimension, "
                    "source_path."}},
                  {"retryable", false}}));
  // A refused call must not bring the server down: it still ends with exit code 0.
  server.closeInput();
  EXPECT_EQ(server.waitForExit(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace tarnwick
