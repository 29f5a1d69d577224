/*
 * Exercises the preset listing and recommendation tools through a real server whose home is a
 * scratch folder, along with a few rendering, health and guideline calls that share their path and
 * text handling. PresetServer writes an optional user preset file, starts the process and numbers
 * the requests. Most tests then send JSON arguments and check the returned envelope. They cover
 * how user and bundled presets are merged and filtered, how a source image shapes the
 * recommendations, and which error code each bad input gives. The later tests cover text beyond
 * ASCII, trailing slashes, unreadable preset files and folder names that are not UTF-8.
 */
#include "helpers/image_fixtures.h"
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "helpers/synthetic_screens.h"
#include "platform/image/image_io.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using json::Json;
using testing::McpProcess;
using namespace std::chrono_literals;

// A server whose home folder is a scratch folder, optionally holding a user preset library.
struct PresetServer {
  // Declared before server because members are destroyed in reverse order: the server object goes
  // first, while its home folder object still exists.
  fixtures::ScratchFolder home{"tarnwick-home-"};
  std::unique_ptr<McpProcess> server;

  explicit PresetServer(const std::string& userPresets = "") {
    // The file is written before the server starts, so even the first call sees it. An empty
    // string means that no user library exists.
    if (!userPresets.empty())
      fixtures::writeFile(home / "Library/Application Support/Tarnwick/Presets/presets.json", userPresets);
    server = std::make_unique<McpProcess>(std::vector<std::string>{
        "HOME=" + home.path().string(), "TARNWICK_MCP_OUTPUT_DIR=" + (home / "out").string()});
    server->initialize();
  }
  // Each call takes the next request id, starting at 1. Tests that talk to the server directly
  // must advance the same counter, as the ping requests below do.
  Json call(const std::string& tool, Json arguments) {
    return McpProcess::envelopeOf(server->callTool(++id, tool, std::move(arguments)));
  }
  int id = 0;
};

TEST(PresetTools, ListingShowsUserAndBuiltInSources) {
  // The two user presets differ on purpose. "Frost" carries the name of a recommended family and
  // has a configuration, while "My Own" has neither.
  PresetServer s(R"([
    {"id":"11111111-2222-3333-4444-555555555555","name":"Frost","isBuiltIn":false,"mediaKind":"screenshot",
     "ratioConfigs":{"1:1":{}},"createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"},
    {"id":"66666666-2222-3333-4444-555555555555","name":"My Own","isBuiltIn":false,"mediaKind":"screenshot",
     "ratioConfigs":{},"createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"}])");
  Json all = s.call("list_presets", Json::object());
  ASSERT_EQ(all["ok"], true) << all.dump();
  const Json& data = all["data"];
  EXPECT_EQ(data["count"], data["presets"].size());
  EXPECT_EQ(data["recommendedFamilies"].size(), 10u);
  bool sawUserFrost = false, sawOwn = false, sawBuiltIn = false;
  for (const auto& p : data["presets"]) {
    // The source is compared as well as the name, so a bundled preset called Frost cannot satisfy
    // this check.
    if (p["name"] == "Frost" && p["source"] == "user") {
      sawUserFrost = true;
      EXPECT_EQ(p["familyId"], "frost");
    }
    if (p["name"] == "My Own") {
      sawOwn = true;
      EXPECT_EQ(p["source"], "user");
      // A preset outside the families has no familyId key at all, rather than a null value, while
      // its empty ratio list is still present.
      EXPECT_FALSE(p.contains("familyId"));
      EXPECT_EQ(p["renderableAspectRatios"], Json::array());
    }
    if (p["source"] == "bundled") sawBuiltIn = true;
  }
  EXPECT_TRUE(sawUserFrost && sawOwn && sawBuiltIn);

  // A ratio filter drops only the preset without configurations; recommended_only keeps one per family.
  Json filtered = s.call("list_presets", Json{{"aspect_ratio", "4:5"}});
  for (const auto& p : filtered["data"]["presets"]) EXPECT_NE(p["name"], "My Own");
  Json shortlist = s.call("list_presets", Json{{"recommended_only", true}});
  std::set<std::string> families;
  // insert() reports false in second for an id already in the set, so a second preset of the same
  // family fails here. The size check below then shows that all ten families are present.
  for (const auto& p : shortlist["data"]["presets"]) EXPECT_TRUE(families.insert(p["familyId"].get<std::string>()).second);
  EXPECT_EQ(families.size(), 10u);
  // The flag must be a JSON boolean. The string "true" raises no error but does not switch the
  // filter on, so the count equals the unfiltered one.
  Json textFlag = s.call("list_presets", Json{{"recommended_only", "true"}});
  EXPECT_EQ(textFlag["data"]["count"], data["count"]);

  Json video = s.call("list_presets", Json{{"media_kind", "video"}});
  for (const auto& p : video["data"]["presets"]) EXPECT_EQ(p["mediaKind"], "video");
  // An unknown media kind is an error, not an empty list.
  EXPECT_EQ(s.call("list_presets", Json{{"media_kind", "gif"}})["error"]["code"], "invalid_media_kind");
}

TEST(PresetTools, RecommendationsWithContentAnalysis) {
  PresetServer s;
  // Each bar covers 100 x 30 = 3000 of the 31200 pixels, just under a tenth. White still
  // dominates, so the tone reads light while the bars supply the accents.
  fixtures::RgbaCanvas screen(120, 260, fixtures::kWhite);
  screen.fill(10, 20, 100, 30, {220, 30, 30});   // a red accent bar
  screen.fill(10, 200, 100, 30, {30, 80, 230});  // a blue button
  const auto shot = s.home / "screen.png";
  writePNG(screen.toImage(), shot);

  // Asking for three images without a selection_mode makes the tool choose cohesive_series by
  // itself, and the first guidance line explains that choice.
  Json r = s.call("recommend_presets", Json{{"source_path", shot.string()}, {"count", 3}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const Json& data = r["data"];
  EXPECT_EQ(data["workflow"], "demo");
  EXPECT_EQ(data["selectionMode"], "cohesive_series");
  EXPECT_EQ(data["guidance"][0], "The user asked for 3 images, so treat this as a cohesive series, not a style comparison.");
  // The series family is the display name of the top recommendation, so the two must change
  // together.
  EXPECT_EQ(data["recommendedSeriesFamily"], data["recommendations"][0]["displayName"]);
  ASSERT_TRUE(data.contains("contentAnalysis"));
  const Json& analysis = data["contentAnalysis"];
  EXPECT_EQ(analysis["tone"], "light");
  EXPECT_FALSE(analysis["accents"].empty());
  EXPECT_TRUE(analysis["suggestedAnnotationColor"].contains("hex"));
  EXPECT_FALSE(analysis["suggestedAnnotationColor"]["reason"].get<std::string>().empty());
  // The count steers the selection mode but does not shorten the list: three images were requested
  // and ten families come back.
  EXPECT_EQ(data["recommendations"].size(), 10u);

  // Without arguments the ratio falls back to 1:1 and the mode to single_best. The contentAnalysis
  // key is left out because there is no source image to analyse.
  Json none = s.call("recommend_presets", Json::object());
  EXPECT_EQ(none["data"]["aspectRatio"], "1:1");
  EXPECT_EQ(none["data"]["selectionMode"], "single_best");
  EXPECT_FALSE(none["data"].contains("contentAnalysis"));
  EXPECT_EQ(none["data"]["recommendations"][0]["familyId"], "aether");

  // The mode is accepted with capitals and a space, and the family is given by id but reported by
  // display name.
  Json pinned = s.call("recommend_presets", Json{{"style_family", "tahoe-glass"}, {"selection_mode", "Cohesive Series"}});
  EXPECT_EQ(pinned["data"]["styleFamily"], "Tahoe Glass");
  // Rank 0 is kept for the pinned family, which puts it ahead of the others, whose ranks start at
  // 1.
  EXPECT_EQ(pinned["data"]["recommendations"][0]["rank"], 0);
  EXPECT_EQ(pinned["data"]["guidance"][1], "Use Tahoe Glass across the series unless the user explicitly asks to compare styles.");

  struct Case {
    Json arguments;
    const char* code;
  };
  const Case errors[] = {
      {Json{{"selection_mode", "random"}}, "invalid_selection_mode"},
      {Json{{"style_family", "Nebula"}}, "invalid_style_family"},
      {Json{{"source_path", (s.home / "missing.png").string()}}, "source_not_found"},
      {Json{{"source_path", (s.home / "out").string() + "/../screen.txt"}}, "source_not_found"},
      {Json{{"aspect_ratio", "2:1"}, {"selection_mode", "random"}}, "invalid_aspect_ratio"},  // earlier argument wins
  };
  // Each case expects one code. The last has two bad arguments, which fixes the order of
  // validation: the ratio is reported before the selection mode.
  for (const auto& c : errors) EXPECT_EQ(s.call("recommend_presets", c.arguments)["error"]["code"], c.code) << c.arguments;
  // This file exists but holds no image, so the code is source_decode_failed and not
  // source_not_found.
  fixtures::writeFile(s.home / "not-an-image.png", "hello");
  EXPECT_EQ(s.call("recommend_presets", Json{{"source_path", (s.home / "not-an-image.png").string()}})["error"]["code"],
            "source_decode_failed");
  // Damaged and oversized sources, each with its reason.
  const std::string jpeg = fixtures::encodeJPEG(screen.toImage());
  // Keeps the first half of the JPEG and appends the end-of-image marker FF D9. The file starts
  // and ends properly but lacks image data, so a decoder that fills in the rest would wrongly pass
  // it.
  fixtures::writeFile(s.home / "cut.jpg", jpeg.substr(0, jpeg.size() / 2) + "\xFF\xD9");
  // 30000 x 30000 is 900 million pixels, which breaks both the side limit of 16384 and the total
  // limit of 100 million.
  fixtures::writeFile(s.home / "huge.png", fixtures::pngHeaderClaiming(30000, 30000));
  const Json cut = s.call("recommend_presets", Json{{"source_path", (s.home / "cut.jpg").string()}});
  // The whole error object is compared, so a changed, missing or extra field fails too.
  EXPECT_EQ(cut["error"], (Json{{"code", "source_decode_failed"},
                                {"message", "Could not decode source screenshot at " + (s.home / "cut.jpg").string() +
                                                " for content analysis."},
                                {"suggestions", {"Pass a decodable PNG or JPEG screenshot."}},
                                {"retryable", false}}));
  const Json huge = s.call("recommend_presets", Json{{"source_path", (s.home / "huge.png").string()}});
  // The code is the same as for damaged files, but the message adds the measured size and the
  // limits, and the suggestion is to scale down rather than to change format.
  EXPECT_EQ(huge["error"],
            (Json{{"code", "source_decode_failed"},
                  {"message", "Could not decode source screenshot at " + (s.home / "huge.png").string() +
                                  " for content analysis. The image is 30000x30000 pixels, over the limit of 16384 "
                                  "pixels a side and 100 million pixels in all."},
                  {"suggestions",
                   {"Scale the screenshot down to at most 16384 pixels a side and 100 million pixels in all, for "
                    "example to the device's native screen size, and pass the smaller file."}},
                  {"retryable", false}}));
  Json bad = s.call("recommend_presets", Json{{"style_family", "Nebula"}});
  EXPECT_EQ(bad["error"]["message"], "Unknown style_family \"Nebula\".");
  EXPECT_EQ(bad["error"]["suggestions"][0],
            "Use one of: Aether, Frost, Bloom, Prism, Tahoe Glass, Aurora, Minimal (Grey), Slate, Frameless Flowers, Sky.");
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

TEST(PresetToolTexts, WorkflowLowerCasesBeyondASCII) {
  PresetServer s;
  // The accented and Cyrillic letters take two bytes each in UTF-8. Lowering byte by byte with
  // ASCII rules would leave them in capitals, and only the third pair would pass.
  for (const auto& [workflow, lowered] : std::vector<std::pair<std::string, std::string>>{
           {"\u00C9CRAN D'ACCUEIL", "\u00E9cran d'accueil"},
           {"\u041F\u0420\u0415\u0417\u0415\u041D\u0422\u0410\u0426\u0418\u042F", "\u043F\u0440\u0435\u0437\u0435\u043D\u0442\u0430\u0446\u0438\u044F"},
           {"App STORE Preview", "app store preview"}}) {
    Json r = s.call("recommend_presets", Json{{"workflow", workflow}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["data"]["workflow"], lowered);
  }
}

TEST(PresetToolTexts, ASourcePathWithATrailingSlashNamesTheFile) {
  PresetServer s;
  fixtures::RgbaCanvas screen(120, 260, fixtures::kWhite);
  const auto shot = s.home / "shot.png";
  writePNG(screen.toImage(), shot);
  // The operating system normally refuses a regular file's path that ends in a slash, so the tool
  // has to strip it before opening the file.
  Json analysed = s.call("recommend_presets", Json{{"source_path", shot.string() + "/"}});
  ASSERT_EQ(analysed["ok"], true) << analysed.dump();
  EXPECT_TRUE(analysed["data"].contains("contentAnalysis"));
  // Checks the same rule in another tool, here with two slashes.
  Json rendered = s.call("render_styled_screenshot", Json{{"source_path", shot.string() + "//"}, {"preset", "Aether"}});
  EXPECT_EQ(rendered["ok"], true) << rendered.dump();
  // A missing file is named without the slash.
  Json missing = s.call("recommend_presets", Json{{"source_path", (s.home / "gone.png").string() + "/"}});
  EXPECT_EQ(missing["error"]["message"], "Source screenshot does not exist at " + (s.home / "gone.png").string() + ".");
}

TEST(PresetToolTexts, AnIgnoredPresetsFileIsReportedOncePerVersion) {
  // The text is not valid JSON, so the library is ignored. The listing still succeeds, and the
  // problem shows up on standard error alone.
  PresetServer s("[not json");
  auto reports = [&] {
    const std::string& err = s.server->standardError();
    std::size_t count = 0;
    // Counts matches by searching again from one character past the last hit. The inner assignment
    // needs its own parentheses, because otherwise at would receive the result of the comparison.
    for (std::size_t at = 0; (at = err.find("ignored presets file", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  // Three listings and one recommendation follow with the file unchanged, and together they must
  // produce a single report.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s.call("list_presets", Json::object())["ok"], true);
  s.call("recommend_presets", Json::object());
  s.server->request(++s.id, "ping");  // drains stderr a little longer
  EXPECT_EQ(reports(), 1u) << s.server->standardError();
  // A new version of the file is reported again.
  fixtures::writeFile(s.home / "Library/Application Support/Tarnwick/Presets/presets.json", "{\"not\":\"a list\"}");
  // The new content is valid JSON but an object instead of a list, so a wrong shape is reported as
  // well as a syntax error.
  s.call("list_presets", Json::object());
  s.call("list_presets", Json::object());
  s.server->request(++s.id, "ping");
  // The count covers everything written since the start: one report for the first version and one
  // for the second, although the second was listed twice.
  EXPECT_EQ(reports(), 2u) << s.server->standardError();
}

TEST(PresetToolTexts, AnOutputFolderThatIsNotUTF8IsReportedNotFatal) {
  fixtures::ScratchFolder home{"tarnwick-home-"};
  // The bytes FF and FE never occur in valid UTF-8, yet a POSIX file name may contain them. JSON
  // text must be Unicode, so the raw name cannot be put in a reply.
  const std::string folder = (home / "bad\xff\xfe name").string();
  McpProcess server({"HOME=" + home.path().string(), "TARNWICK_MCP_OUTPUT_DIR=" + folder});
  server.initialize();
  Json health = McpProcess::envelopeOf(server.callTool(1, "health_check"));
  ASSERT_EQ(health["ok"], true) << health.dump();
  // Each bad byte becomes its own replacement character, so two bytes give two of them and the
  // rest of the name stays readable.
  const std::string shown = (home / "bad\uFFFD\uFFFD name").string();
  EXPECT_EQ(health["data"]["defaultOutputDirectory"], shown);
  bool sawCheck = false;
  for (const auto& check : health["data"]["checks"]) {
    if (check["name"] != "output_directory") continue;
    sawCheck = true;
    EXPECT_EQ(check["ok"], false);
    EXPECT_EQ(check["detail"], "The output folder path is not valid UTF-8: " + shown);
  }
  // Without this flag the loop would pass silently if the output_directory check were missing from
  // the list.
  EXPECT_TRUE(sawCheck);
  // The guidelines tool reports the same folder, so it has to apply the same replacement instead
  // of failing.
  Json guidelines = McpProcess::envelopeOf(server.callTool(2, "get_demo_guidelines"));
  ASSERT_EQ(guidelines["ok"], true) << guidelines.dump();
  EXPECT_EQ(guidelines["data"]["defaultOutputDirectory"], shown);
}

}  // namespace
}  // namespace tarnwick
