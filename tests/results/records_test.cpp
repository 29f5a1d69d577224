/*
 * Pins down the JSON that the tool result records turn into, since other programs read it by key.
 * Most checks fill a record, wrap it in the success envelope, parse the text again and look at the
 * data member. One test compares the envelope text itself, character for character. The rule
 * running through them is that an unset optional leaves its key out, while an empty list is still
 * written. The rest covers the helpers around the records: the recording command, the series mode
 * texts, dates, and reading a failure back from JSON.
 */
#include "platform/json/decoding.h"
#include "platform/util/iso8601.h"
#include "tarnwick_mcp/results/guidance_records.h"
#include "tarnwick_mcp/results/record_coding.h"
#include "tarnwick_mcp/results/recording_records.h"
#include "tarnwick_mcp/results/screenshot_records.h"
#include "tarnwick_mcp/results/video_records.h"
#include "tarnwick_mcp/server/envelope.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The `data` member of the envelope text the record makes.
template <class T>
Json dataOf(const T& record) {
  // Going through the real text and back means the tests see what a client would receive, not the
  // state of the record in memory.
  return Json::parse(makeSuccessToolResult(record).text)["data"];
}

// Parsing would hide the layout, so this test compares raw text: keys in alphabetical order at
// each level, a space on both sides of the colon, slashes escaped, and an empty list spread over
// several lines with a blank one inside.
TEST(Records, StyledCaptureEnvelopeBytes) {
  StyledCaptureResult r;
  r.path = "/out/a b.png";
  r.width = 1600;
  r.height = 1600;
  r.preset = "Aether";
  r.presetId = "0F8A3C1E-2B4D-4E6F-8A9B-1C2D3E4F5A6B";
  r.requestedAspectRatio = "1:1";
  r.composition = "full_device";
  r.seriesIndex = 2;
  // The enumerator is written as its snake case text, cohesive_series.
  r.seriesMode = SeriesMode::cohesiveSeries;
  r.captureSource = "file";
  r.sourcePath = "/in/shot.png";
  r.createdAt = "2026-12-13T13:44:20.123Z";
  // The unset third value leaves no key in the recipe, while the fields on both sides of it are
  // written.
  r.recipe = RecipeApplicationSummary{"hero", {{"aspect_ratio", "9:16"}}, std::nullopt, {"Keep it calm."}};
  // The artifact sits beside the data and not inside it. The empty warnings list still has to show
  // up in the text.
  CallToolResult result = makeSuccessToolResult(r, {Artifact{"styled_screenshot", r.path, "image/png"}}, {});
  EXPECT_EQ(result.text,
            "{\n"
            "  \"artifacts\" : [\n"
            "    {\n"
            "      \"kind\" : \"styled_screenshot\",\n"
            "      \"mimeType\" : \"image\\/png\",\n"
            "      \"path\" : \"\\/out\\/a b.png\"\n"
            "    }\n"
            "  ],\n"
            "  \"data\" : {\n"
            "    \"captureSource\" : \"file\",\n"
            "    \"composition\" : \"full_device\",\n"
            "    \"createdAt\" : \"2026-12-13T13:44:20.123Z\",\n"
            "    \"height\" : 1600,\n"
            "    \"path\" : \"\\/out\\/a b.png\",\n"
            "    \"preset\" : \"Aether\",\n"
            "    \"presetId\" : \"0F8A3C1E-2B4D-4E6F-8A9B-1C2D3E4F5A6B\",\n"
            "    \"recipe\" : {\n"
            "      \"applied\" : {\n"
            "        \"aspect_ratio\" : \"9:16\"\n"
            "      },\n"
            "      \"guidance\" : [\n"
            "        \"Keep it calm.\"\n"
            "      ],\n"
            "      \"name\" : \"hero\"\n"
            "    },\n"
            "    \"requestedAspectRatio\" : \"1:1\",\n"
            "    \"seriesIndex\" : 2,\n"
            "    \"seriesMode\" : \"cohesive_series\",\n"
            "    \"sourcePath\" : \"\\/in\\/shot.png\",\n"
            "    \"width\" : 1600\n"
            "  },\n"
            "  \"ok\" : true,\n"
            "  \"warnings\" : [\n"
            "\n"
            "  ]\n"
            "}");
}

TEST(Records, AbsentOptionalsAreLeftOutAndRequiredListsStay) {
  // Both sides are parsed values, so key order and spacing play no part here. The three unset
  // optionals have no key at all, and the five empty lists appear as empty arrays.
  EXPECT_EQ(dataOf(PresetSummary{"ID", std::nullopt, "Mine", "Mine", "screenshot", "user", false, false, std::nullopt,
                                 {}, {}, {}, {}, {}, std::nullopt}),
            Json::parse(R"({"id":"ID","name":"Mine","displayName":"Mine","mediaKind":"screenshot","source":"user",
              "isBuiltIn":false,"isRecommended":false,"aliases":[],"nativeAspectRatios":[],
              "renderableAspectRatios":[],"useCases":[],"mood":[]})"));
  EXPECT_EQ(dataOf(RawCaptureResult{"/p.png", std::nullopt, std::nullopt, "iPhone", "U", "T"}),
            Json::parse(R"({"path":"/p.png","simulator":"iPhone","udid":"U","createdAt":"T"})"));
  EXPECT_EQ(dataOf(ActiveVideoRecordingsData{}), Json::parse(R"({"count":0,"recordings":[]})"));
  Json text = Json::parse(makeSuccessToolResult(ActiveVideoRecordingsData{}).text);
  // An empty array differs from null, so this fails if the empty list were written as null.
  EXPECT_EQ(text["data"]["recordings"], Json::array());

  // Left as constructed, so that each optional is still unset.
  StyledCaptureResult minimal;
  Json data = dataOf(minimal);
  for (const char* key : {"preset", "presetId", "simulator", "udid", "statusBarStaged", "statusBarCleared",
                          "statusBarClearCommand", "recipe", "framing", "libraryProject", "seriesMode"})
    EXPECT_FALSE(data.contains(key)) << key;
  std::string all = makeSuccessToolResult(minimal).text;
  // A search of the whole text also finds a null in a nested object or under a key that the list
  // above does not name.
  EXPECT_EQ(all.find("null"), std::string::npos);
}

// Many records here are filled by position. Adding or moving a field in one of them shifts the
// values after it, and neighbours of the same type would be swapped without a compiler error.
TEST(Records, EveryToolRecordWritesItsKeys) {
  HealthCheckResult health{"", "/home/u/Desktop/Tarnwick MCP Exports", {{"xcrun", true, "Found."}, {"presets", false, "None."}}};
  // The status is derived from the checks and not set by hand. One failed check among passing ones
  // is enough for needs_attention.
  health.status = HealthCheckResult::statusFor(health.checks);
  EXPECT_EQ(dataOf(health), Json::parse(R"({"status":"needs_attention","defaultOutputDirectory":"/home/u/Desktop/Tarnwick MCP Exports",
      "checks":[{"name":"xcrun","ok":true,"detail":"Found."},{"name":"presets","ok":false,"detail":"None."}]})"));
  EXPECT_EQ(HealthCheckResult::statusFor({{"a", true, ""}}), "ready");

  EXPECT_EQ(dataOf(DemoGuidelines{"2026-07-11-taste-canon", "/o", "1:1", {"Aether"}, {"P"}, {"W"}}),
            Json::parse(R"({"guidelinesVersion":"2026-07-11-taste-canon","defaultOutputDirectory":"/o",
              "defaultAspectRatio":"1:1","topPresetFamilies":["Aether"],"principles":["P"],"workflowPrompts":["W"]})"));

  ListPresetsData list{1, "1:1", {{1, "aether", "Aether", {"aurora"}, {"hero"}, {"calm"}, "Note."}},
                       {{"ID", "aether", "Aether 1", "Aether", "screenshot", "bundled", true, true, 1, {"aurora"},
                         {"4:5"}, {"16:9", "1:1", "4:3", "9:16", "App Store", "3:4", "4:5"}, {"hero"}, {"calm"}, "Note."}}};
  Json listData = dataOf(list);
  EXPECT_EQ(listData["recommendedFamilies"][0]["familyId"], "aether");
  EXPECT_EQ(listData["presets"][0]["recommendationRank"], 1);
  // The full set of seven ratios must survive, although the preset names only one native ratio.
  EXPECT_EQ(listData["presets"][0]["renderableAspectRatios"].size(), 7u);

  RecommendPresetsData rec;
  rec.workflow = "demo";
  rec.aspectRatio = "1:1";
  rec.selectionMode = "single_best";
  rec.defaultOutputDirectory = "/o";
  // Numbers are rounded before they are stored: 0.6666 becomes 0.667, 212.5 becomes 213 and
  // 0.12345 becomes 0.123. The limits belong to the stronger class, so a luminance of exactly 0.65
  // is light and a busyness of exactly 0.25 is busy.
  rec.contentAnalysis = ContentAnalysisSummary{"/s.png", records::roundedToThousandths(0.6666),
                                               ContentAnalysisSummary::toneFor(0.65), 0.25,
                                               ContentAnalysisSummary::isBusyFor(0.25),
                                               {{"blue", records::roundedWhole(212.5), records::roundedToThousandths(0.12345)}},
                                               std::nullopt, {"#34C759", "green", "Because."}};
  rec.recommendations.push_back({1, "aether", "Aether", "Aether", "ID", {}, {}, {}, {}, {}, "N", "Reason.", {}});
  Json recData = dataOf(rec);
  EXPECT_EQ(recData["contentAnalysis"], Json::parse(R"({"sourcePath":"/s.png","meanLuminance":0.667,"tone":"light",
      "busyness":0.25,"isBusy":true,"accents":[{"hue":"blue","hueDegrees":213,"fraction":0.123}],
      "suggestedAnnotationColor":{"hex":"#34C759","name":"green","reason":"Because."}})"));
  // None of these was set above, so their keys must be missing and not null.
  for (const char* key : {"feature", "count", "styleFamily", "recommendedSeriesFamily"}) EXPECT_FALSE(recData.contains(key));
  // The lower limit is inclusive too: exactly 0.35 is already dark, and mid lies strictly between
  // the two limits.
  EXPECT_EQ(ContentAnalysisSummary::toneFor(0.35), "dark");
  EXPECT_EQ(ContentAnalysisSummary::toneFor(0.5), "mid");

  // Five billion bytes do not fit in 32 bits, whose unsigned maximum is 4,294,967,295, so the size
  // has to stay 64 bits wide all the way into the JSON.
  VideoRecordingStoppedData stopped{"R", "/v.mp4", "iPhone", "U", "S", "T", 2.5, 5'000'000'000};
  EXPECT_EQ(dataOf(stopped)["fileSizeBytes"], 5'000'000'000);

  ConnectedIPhoneCommandResult bridge;
  bridge.action = "status";
  bridge.state = "idle";
  // The state exists twice, on the result and in the nested status, and each has to be set
  // separately.
  bridge.status.state = "idle";
  bridge.status.devices.push_back({"d1", "Phone", "iPhone17,1", std::nullopt, "iPhone 16 Pro", false});
  Json bridgeData = dataOf(bridge);
  EXPECT_FALSE(bridgeData.contains("requestId"));
  EXPECT_FALSE(bridgeData.contains("rawVideoPath"));
  EXPECT_EQ(bridgeData["status"]["devices"][0]["marketingName"], "iPhone 16 Pro");
  // Leaving out unset values also holds for objects inside a nested list.
  EXPECT_FALSE(bridgeData["status"]["devices"][0].contains("productType"));

  PreparedDemoSimulatorData prepared{"Demo", "U", "Booted", "iOS 18.0", "com.x", std::nullopt, std::nullopt, std::nullopt,
                                     "reused_existing_simulator", false, false, true, true};
  Json preparedData = dataOf(prepared);
  EXPECT_FALSE(preparedData.contains("sourceSimulator"));
  EXPECT_EQ(preparedData["reusedExistingSimulator"], true);

  // The open attempt is reported as data: the envelope is still a success while the nested result
  // says that the command failed with exit code 1. Its unset last field is left out.
  OpenTarnwickEditorResult editor{"/m.png", "tarnwick://open-editor?x", "/usr/bin/open 'x'", {true, false, "open", 1, std::nullopt}};
  EXPECT_EQ(dataOf(editor)["openResult"], Json::parse(R"({"requested":true,"succeeded":false,"command":"open","exitCode":1})"));

  InspectedVideoResult inspected;
  inspected.inspection.sourcePath = "/v.mp4";
  inspected.inspection.samples.push_back({1.0, 1.02, "/f.png", 100, 200});
  inspected.device = {"iphone-17-pro", "iPhone 17 Pro"};
  Json inspectedData = dataOf(inspected);
  EXPECT_FALSE(inspectedData["inspection"].contains("codec"));
  // The test sets no workflow or coordinate text, so these sentences come with the record itself.
  // Changing their wording changes what clients are told.
  EXPECT_EQ(inspectedData["recommendedWorkflow"][2], "Keep most UI zooms around 1.35\u20131.65 and avoid overlapping cues.");
  EXPECT_EQ(inspectedData["timeCoordinateSpace"],
            "All returned sample timestamps and style_video edit/zoom inputs use raw-source seconds.");

  // Only the two requested values are set. The rest shows what a fresh record reports, including
  // an empty zoom list and a maximum dimension of 1600.
  StyledVideoResult styled;
  styled.requestedPreset = "Frost";
  styled.requestedAspectRatio = "1:1";
  Json styledData = dataOf(styled);
  EXPECT_EQ(styledData["zooms"], Json::array());
  EXPECT_EQ(styledData["maxDimension"], 1600);
  EXPECT_FALSE(styledData.contains("sourceCodec"));
  EXPECT_FALSE(styledData.contains("openOutputResult"));

  DemoVideoResult demo;
  // The five empty braces are unset optionals and vanish from the JSON, while the five flags are
  // written even when false.
  demo.environment = {"current", {}, {}, {}, {}, {}, false, false, false, false, false, "host_window_accessibility"};
  Json demoData = dataOf(demo);
  EXPECT_EQ(demoData["environment"], Json::parse(R"({"mode":"current","seededAppData":false,"clonedSimulator":false,
      "reusedExistingSimulator":false,"bootedDedicatedSimulator":false,"shutdownAfter":false,
      "inputDriver":"host_window_accessibility"})"));
  // Tap and zoom were never filled in, so these are the values a new record starts with.
  EXPECT_EQ(demoData["inputTap"], Json::parse(R"({"normalizedX":0.5,"normalizedY":0.24,"hostX":0,"hostY":0,"tapIndicatorRendered":true})"));
  EXPECT_EQ(demoData["zoom"]["focusRegion"], "top_half");
  EXPECT_FALSE(demoData.contains("resultDetectedAt"));
  EXPECT_FALSE(demoData["timings"].contains("typedAtSeconds"));
}

// Inside single quotes a shell takes no escapes. The apostrophe is therefore written by closing
// the quotes, adding an escaped quote and opening them again, while the space needs nothing more
// than the quotes.
TEST(Records, RecordingCommandQuotesThePath) {
  EXPECT_EQ(videoRecordingCommand("U1", "/tmp/My Videos/it's.mp4"),
            "xcrun simctl io U1 recordVideo --codec=h264 '/tmp/My Videos/it'\\''s.mp4'");
}

TEST(Records, SeriesModeAcceptsExactTextsOnly) {
  EXPECT_EQ(seriesModeFromRawValue("cohesive_series"), SeriesMode::cohesiveSeries);
  EXPECT_EQ(seriesModeFromRawValue("style_variations"), SeriesMode::styleVariations);
  // Neither case folding nor trimming takes place, and a partial or empty text gives no value
  // instead of a default mode.
  for (const char* bad : {"Cohesive_Series", " style_variations", "series", ""}) EXPECT_FALSE(seriesModeFromRawValue(bad));
}

TEST(Records, DatesAreUTCWithMilliseconds) {
  using namespace std::chrono;
  // Seven milliseconds show the padding: the fraction must be written as .007, because .7 would
  // mean 700 milliseconds.
  Date t = sys_days{year{2026} / 12 / 13} + hours{13} + minutes{44} + seconds{20} + milliseconds{7};
  EXPECT_EQ(iso8601::textWithFractionalSeconds(t), "2026-12-13T13:44:20.007Z");
}

TEST(Records, FailureReadsBackByTheReadingRules) {
  // The unknown key is ignored, so a failure that carries additional members can still be read.
  ToolFailure f = toolFailureFromJSON(
      Json::parse(R"({"code":"c","message":"m","suggestions":["s"],"retryable":true,"extra":1})"));
  EXPECT_EQ(f.code, "c");
  EXPECT_EQ(f.suggestions, std::vector<std::string>{"s"});
  EXPECT_TRUE(f.retryable);
  struct Case {
    const char* text;
    const char* key;
  };
  // Each row spoils a single member and keeps the others valid: a missing key, a null, a text in
  // place of a list and a text in place of a boolean. The error can then be traced to that one
  // key.
  const Case bad[] = {
      {R"({"message":"m","suggestions":[],"retryable":true})", "code"},
      {R"({"code":"c","message":null,"suggestions":[],"retryable":true})", "message"},
      {R"({"code":"c","message":"m","suggestions":"s","retryable":true})", "suggestions"},
      {R"({"code":"c","message":"m","suggestions":[],"retryable":"yes"})", "retryable"},
  };
  for (const auto& c : bad) {
    try {
      toolFailureFromJSON(Json::parse(c.text));
      // Reached only when no exception was thrown. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << c.text;
    } catch (const json::DecodingError& e) {
      // The message has to name the offending key. An exception of another type is not caught here
      // and fails the test.
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarnwick
