// The shared styling body called directly: framing against the composition, the content checks under annotations
// and the spotlight, library requests, presets without configurations, and series fields.
#include "tarnwick_mcp/screenshot_tools/styled_screenshot_body.h"

#include "desktop_app/desktop_fixtures.h"
#include "helpers/scratch_folder.h"
#include "platform/image/image_io.h"
#include "tools/sample_screen/app_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using Strings = std::vector<std::string>;

// White on the left half; a checkerboard of 4 px squares, dense content, on the right.
Image halfDenseScreen() {
  Image image(96, 192);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      // The columns from 48 on are the right half. Adding the two square indices makes neighbours
      // alternate: at y = 0, x = 48 gives 12 and is dark, x = 52 gives 13 and stays white.
      const bool dark = x >= 48 && ((x / 4 + y / 4) % 2 == 0);
      std::uint8_t* p = image.pixel(x, y);
      p[0] = p[1] = p[2] = dark ? 20 : 255;
      p[3] = 255;
    }
  return image;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Runs the body inside the test process with HOME pointing into a scratch folder, so presets are
// read and library projects written there and not in the user's own home.
class StyledScreenshotBody : public ::testing::Test {
 protected:
  // HOME has to be redirected before the first run. The old value is copied into a string because
  // the pointer from getenv may not survive the setenv call.
  void SetUp() override {
    const char* home = std::getenv("HOME");
    if (home) savedHome = home;
    ::setenv("HOME", (folder / "home").c_str(), 1);
  }
  void TearDown() override {
    if (savedHome) ::setenv("HOME", savedHome->c_str(), 1);
  }

  // Parses only the arguments that have a field of their own in the inputs. Framing, zoom, style
  // overrides and library requests stay in the JSON, which is handed on for the body to read
  // itself.
  ToolOperation<StyledCaptureResult> run(const Json& arguments, Image screenshot,
                                         std::optional<std::string> preset = std::nullopt) {
    StyledScreenshotInputs inputs;
    inputs.screenshot = std::move(screenshot);
    inputs.outputFile = folder / "out" / "styled.png";
    inputs.maxDimension = 600;
    inputs.presetName = std::move(preset);
    // Kept apart from the parsed composition because a call that names none still ends up with
    // full_device, and the body could not tell the two cases apart from the value alone.
    inputs.compositionGiven = arguments.contains("composition");
    inputs.composition = parseComposition(arguments);
    if (arguments.contains("focus_region")) inputs.focusRegion = arguments["focus_region"].get<std::string>();
    inputs.series = parseSeriesMetadata(arguments);
    inputs.annotations = parseAnnotations(arguments);
    return styledScreenshotBody(inputs, arguments);
  }

  fixtures::ScratchFolder folder;
  std::optional<std::string> savedHome;
};

// The fixture does pass focus_region on, so its absence from the result shows that framing cleared
// it. The text "wide" would be refused as an edge_breathing value; under framing it is only listed
// as ignored.
TEST_F(StyledScreenshotBody, FramingTakesThePlaceOfTheComposition) {
  const Json arguments = {{"framing", {{"show", "top-half"}}}, {"focus_region", "top"}, {"edge_breathing", "wide"}};
  const auto operation = run(arguments, sample_screen::drawAppScreen(402, 874));
  const auto& result = operation.data;
  EXPECT_FALSE(result.composition);
  EXPECT_FALSE(result.focusRegion);
  ASSERT_TRUE(result.framing);
  EXPECT_EQ(result.framing->show, "top-half");
  EXPECT_EQ(result.captureSource, "file");
  EXPECT_FALSE(result.preset);
  EXPECT_FALSE(result.requestedPreset);
  EXPECT_EQ(result.path, (folder / "out" / "styled.png").string());
  // Reads the size back from the written file, so the reported width and height cannot drift from
  // the actual image.
  EXPECT_EQ(imageFilePixelSize(result.path), (PixelSize{static_cast<int>(result.width), static_cast<int>(result.height)}));
  EXPECT_TRUE(std::any_of(operation.warnings.begin(), operation.warnings.end(), [](const std::string& w) {
    return startsWith(w, "framing was provided, so the legacy framing params focus_region, edge_breathing were ignored");
  }));
  EXPECT_EQ(operation.artifacts,
            (std::vector<Artifact>{{"styled_screenshot", (folder / "out" / "styled.png").string(), "image/png"}}));
}

// Arrows and highlights are judged by opposite rules: an arrow should land on empty space, a
// highlight should surround content. The tips fall at x = 24 on white and x = 72 on the
// checkerboard, so only the second arrow is noted; of the two rects only the left one, over white,
// is. Numbering runs separately for each type, which is why the third annotation is called
// highlight 1.
TEST_F(StyledScreenshotBody, ContentChecksMeasureTheScreenshot) {
  const Json arguments = {{"annotations",
                           {{{"type", "arrow"}, {"from", {0.1, 0.9}}, {"to", {0.25, 0.5}}},
                            {{"type", "arrow"}, {"from", {0.9, 0.9}}, {"to", {0.75, 0.5}}},
                            {{"type", "highlight"}, {"rect", {0.05, 0.1, 0.3, 0.3}}},
                            {{"type", "highlight"}, {"rect", {0.55, 0.1, 0.4, 0.3}}}}}};
  const auto operation = run(arguments, halfDenseScreen());
  // The run may return other warnings too, so only the two kinds under test are collected.
  Strings notes;
  for (const auto& w : operation.warnings)
    if (startsWith(w, "arrow ") || startsWith(w, "highlight ")) notes.push_back(w);
  ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(operation.warnings);
  EXPECT_TRUE(startsWith(notes[0], "arrow 2 (tip at 0.75, 0.50) lands on a content-dense region: ~")) << notes[0];
  EXPECT_NE(notes[0].find("% of the pixels under the arrowhead read as content, so it likely covers its target or "
                          "the text naming it. Approach from empty space — route the shaft through background, aim at "
                          "the element's nearest clear edge, or use a highlight instead."),
            std::string::npos);
  EXPECT_EQ(notes[1],
            "highlight 1 isolates a mostly-empty region: only ~0% of the pixels inside the rect read as content. "
            "Dimming everything outside a near-blank rect reads as \"this feature is disabled\" rather than \"look "
            "here.\" Tighten the rect around the actual element, pick a denser screen state, or use an arrow "
            "instead.");
}

// On an all-white screen no pixel reads as content, whatever region the spotlight picks, so the
// share in the note is 0% and the test does not depend on the region.
TEST_F(StyledScreenshotBody, ASparseSpotlightIsNoted) {
  Image blank(96, 192);
  for (int y = 0; y < blank.height(); ++y)
    for (int x = 0; x < blank.width(); ++x) std::fill_n(blank.pixel(x, y), 4, 255);
  const auto operation = run({{"composition", "feature_spotlight"}}, std::move(blank));
  EXPECT_EQ(operation.data.composition, "feature_spotlight");
  EXPECT_TRUE(std::any_of(operation.warnings.begin(), operation.warnings.end(), [](const std::string& w) {
    return startsWith(w, "feature_spotlight sparse-content note: visible content fills only ~0% of the spotlighted "
                         "screen region, so the frame will read mostly empty.");
  })) << ::testing::PrintToString(operation.warnings);
  // A manual zoom replaces the spotlight's own, and with it the check.
  const auto zoomed = run({{"composition", "feature_spotlight"}, {"zoom_scale", 1.2}}, halfDenseScreen());
  for (const auto& w : zoomed.warnings) EXPECT_FALSE(startsWith(w, "feature_spotlight sparse-content note")) << w;
}

TEST_F(StyledScreenshotBody, ABleedCutThroughTextIsNoted) {
  // White, with a row of text-like dashes where the top of the show rect cuts.
  Image screen(96, 192);
  for (int y = 0; y < screen.height(); ++y)
    for (int x = 0; x < screen.width(); ++x) {
      // The band covers rows 55 to 60, and the top of the show rect falls at 0.3 * 192 = 57.6,
      // right inside it. Ink alternates every two pixels across the row, which imitates the
      // strokes of small text.
      const bool ink = y >= 55 && y <= 60 && (x / 2) % 2 == 0;
      std::uint8_t* p = screen.pixel(x, y);
      p[0] = p[1] = p[2] = ink ? 0 : 255;
      p[3] = 255;
    }
  // The lower edge of the rect falls on plain white, so the top cut alone can give a note.
  const auto operation = run({{"framing", {{"show", {0.0, 0.3, 1.0, 0.4}}}}}, std::move(screen));
  ASSERT_TRUE(operation.data.framing);
  Strings notes;
  for (const auto& w : operation.warnings)
    if (startsWith(w, "framing: the ")) notes.push_back(w);
  ASSERT_EQ(notes.size(), 1u) << ::testing::PrintToString(operation.warnings);
  EXPECT_TRUE(startsWith(notes[0], "framing: the top bleed cut lands on a text-dense row (~30% down the screen) — it "
                                   "likely slices through a line of text. A clean row sits nearby at ~"))
      << notes[0];
  // The suggested percentage is left open; only the wording around it is fixed.
  EXPECT_TRUE(notes[0].ends_with("% down; nudge the show rect's top bound to land there instead.")) << notes[0];
}

// Opening the editor implies writing a project, but an explicit add_to_library=false wins over it.
// The string "true" counts for nothing, since only a JSON Boolean is accepted.
TEST_F(StyledScreenshotBody, LibraryRequestsWriteAProjectAndOpenTheEditor) {
  const auto bundle = testing::makeStandInApp(folder / "Apps");
  const auto log = folder / "opener.log";
  testing::ScopedEnv opener("TARNWICK_OPEN_TOOL", testing::kStandInOpener);
  testing::ScopedEnv app("TARNWICK_APP_PATH", bundle.string());
  testing::ScopedEnv logEnv("STAND_IN_OPENER_LOG", log.string());
  struct Case {
    Json arguments;
    bool written, opened;
  };
  const Case cases[] = {
      {{{"add_to_library", true}}, true, false},
      {{{"open_in_editor", true}}, true, true},
      {{{"add_to_library", false}, {"open_in_editor", true}}, false, false},
      {{{"open_in_editor", "true"}}, false, false},
      {Json::object(), false, false},
  };
  // The cases share one opener log, so the expected number of calls is added up across the loop
  // and compared once at the end.
  std::size_t openings = 0;
  for (const auto& c : cases) {
    const auto operation = run(c.arguments, halfDenseScreen());
    EXPECT_EQ(operation.data.libraryProject.has_value(), c.written) << c.arguments.dump();
    // A project adds two artifacts to the styled image: the editable screenshot and the project
    // file.
    EXPECT_EQ(operation.artifacts.size(), c.written ? 3u : 1u);
    for (const auto& warning : operation.warnings) EXPECT_FALSE(startsWith(warning, "Could not")) << warning;
    if (!c.written) continue;
    const auto& project = *operation.data.libraryProject;
    EXPECT_EQ(fs::path(project.libraryMediaPath).parent_path(),
              folder / "home/Library/Application Support/Tarnwick/Screenshots");
    // The name starts with the stem of styled.png. The prefix is 15 characters long, and what
    // follows it is not fixed.
    EXPECT_EQ(fs::path(project.libraryMediaPath).filename().string().substr(0, 15), "styled editable");
    EXPECT_EQ(operation.artifacts[1].kind, "editable_screenshot");
    EXPECT_EQ(operation.artifacts[2].kind, "tarnwick_project");
    EXPECT_EQ(project.openEditorResult.has_value(), c.opened);
    if (c.opened) {
      ++openings;
      EXPECT_TRUE(project.openEditorResult->succeeded);
    }
  }
  EXPECT_EQ(testing::openerCalls(log).size(), openings);
}

// Asks for two things the editor shows differently from the rendered image, a shadow opacity and
// framing. Each must bring its own note, while the project is still written.
TEST_F(StyledScreenshotBody, ShadowAndFramingNotesAccompanyAProject) {
  const auto operation = run({{"add_to_library", true},
                              {"style_overrides", {{"shadow_opacity", 0.5}, {"shadow_radius", 30}}},
                              {"framing", {{"show", "top-half"}}}},
                             halfDenseScreen());
  ASSERT_TRUE(operation.data.libraryProject);
  const auto has = [&](const std::string& prefix) {
    return std::any_of(operation.warnings.begin(), operation.warnings.end(),
                       [&](const std::string& w) { return startsWith(w, prefix); });
  };
  EXPECT_TRUE(has("shadow_opacity 0.50 is saved in the editable project")) << Json(operation.warnings).dump(2);
  EXPECT_TRUE(has("The app editor cannot reproduce Model A framing yet")) << Json(operation.warnings).dump(2);
  // The framing is kept in the project file under its own key, even though the editor cannot
  // reproduce it yet.
  const Json sidecar = Json::parse(fixtures::readFile(operation.data.libraryProject->projectPath));
  EXPECT_TRUE(sidecar.contains("mcpFraming"));
}

// The preset is found without regard to case, and the message uses its stored name, "Bare Look".
// It has to fail because ratioConfigs is empty and there is nothing to render from.
TEST_F(StyledScreenshotBody, APresetWithoutConfigurationsIsNamed) {
  const std::string presets = R"([{"id": "0F0E0D0C-0B0A-4909-8807-060504030201", "name": "Bare Look",
                                    "isBuiltIn": false, "ratioConfigs": {}, "mediaKind": "screenshot",
                                    "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-01T00:00:00Z"}])";
  fixtures::writeFile(folder / "home/Library/Application Support/Tarnwick/Presets/presets.json", presets);
  try {
    run(Json::object(), halfDenseScreen(), "bare look");
    ADD_FAILURE();
  } catch (const TarnwickMCPError& e) {
    EXPECT_EQ(e.code, "preset_has_no_config");
    EXPECT_EQ(e.message, "Preset \"Bare Look\" has no renderable config.");
    EXPECT_EQ(e.suggestions,
              Strings{"Call list_presets and choose a screenshot preset with at least one native aspect ratio."});
    EXPECT_FALSE(e.retryable);
  }
  // The error comes before any output is prepared, so not even the folder has been created.
  EXPECT_FALSE(fs::exists(folder / "out"));
}

// No presets file is written in this test, so "frost" has to resolve without one. The result keeps
// the name as requested beside the resolved display name.
TEST_F(StyledScreenshotBody, ResolvedPresetAndSeriesFields) {
  const auto operation = run({{"series_id", "launch"}, {"series_mode", "flow"}}, halfDenseScreen(), "frost");
  const auto& result = operation.data;
  EXPECT_EQ(result.preset, "Frost");
  EXPECT_EQ(result.requestedPreset, "frost");
  EXPECT_EQ(result.presetFamilyId, "frost");
  EXPECT_EQ(result.presetVariantAspectRatio, "1:1");
  ASSERT_TRUE(result.presetId);
  // The text form of a UUID has 32 digits and four hyphens.
  EXPECT_EQ(result.presetId->size(), 36u);
  EXPECT_EQ(result.seriesId, "launch");
  // "flow" is accepted as another word for the cohesive series mode.
  EXPECT_EQ(result.seriesMode, SeriesMode::cohesiveSeries);
  // An index or count that was not passed stays empty instead of becoming zero.
  EXPECT_FALSE(result.seriesIndex);
  EXPECT_FALSE(result.seriesCount);
  // Neither a composition nor an aspect ratio was requested, so this and the next line pin the
  // defaults.
  EXPECT_EQ(result.composition, "full_device");
  EXPECT_EQ(result.requestedAspectRatio, "1:1");
}

}  // namespace
}  // namespace tarnwick
