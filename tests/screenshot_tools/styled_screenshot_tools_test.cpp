// The three styled screenshot tools through the real executable, with the stand-in xcrun as the simulator.
#include "screenshot_tools/screenshot_tool_calls.h"

#include "helpers/image_fixtures.h"

#include <fstream>
#include <iterator>
#include <regex>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

using StyledScreenshotTools = ScreenshotToolCalls;

// Staging without clear_status_bar takes exactly two simulator commands, the override and then the
// screenshot, and leaves the override in force. Because the bar stays changed after the call
// returns, the envelope has to tell the caller how to undo it, both as a data field and as a
// warning.
TEST_F(StyledScreenshotTools, StyledCaptureStagesTheStatusBarAndLeavesItOn) {
  const Json envelope = call("capture_styled_screenshot", {{"stage_status_bar", true}, {"preset", "Frost"}});
  const auto commands = simctlCommands();
  ASSERT_EQ(commands.size(), 2u);
  // The second argument mirrors stage_status_bar_no_cellular: false here, true in
  // StageAndClearInOneCall.
  EXPECT_EQ(commands[0], simctl(SimctlClient::statusBarOverrideArguments(kUDID1, false)));
  // Only the first four words are compared, so the options and the file path that simctl is given
  // after them can change without breaking this test.
  EXPECT_EQ(std::vector<std::string>(commands[1].begin(), commands[1].begin() + 4),
            (std::vector<std::string>{"simctl", "io", kUDID1, "screenshot"}));
  EXPECT_TRUE(xcrun.statusBarOverride(kUDID1));
  // The raw capture goes through a work file, which must be gone by the time the call returns, on
  // success as well as on failure.
  EXPECT_TRUE(workFiles().empty());

  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  const Json& data = envelope["data"];
  const std::string clearCommand = SimctlClient::statusBarClearCommand(kUDID1);
  EXPECT_EQ(data["statusBarStaged"], true);
  // The key is absent when no clearing was asked for. A value of false is kept for a clear that
  // was tried and failed, as StagingAndClearingFailuresAreWarnings shows.
  EXPECT_FALSE(data.contains("statusBarCleared"));
  EXPECT_EQ(data["statusBarClearCommand"], clearCommand);
  EXPECT_EQ(data["captureSource"], "simulator");
  EXPECT_EQ(data["simulator"], "iPhone 17 Pro");
  EXPECT_EQ(data["udid"], kUDID1);
  EXPECT_FALSE(data.contains("sourcePath"));
  // The staging notice has to be the last warning, so a warning appended after it would break this
  // check. Its text repeats the same clear command that the data carries.
  EXPECT_EQ(envelope["warnings"].back(),
            "Status bar staged (9:41, full battery, full signal). The override persists for follow-up captures — undo "
            "with clear_status_bar=true on the final capture or `" +
                clearCommand + "`.");
}

// stage_status_bar_no_cellular stages the bar by itself, even with stage_status_bar set to false.
// The order matters: override, screenshot, clear, so that the picture shows the staged bar and the
// simulator ends up with its real one.
TEST_F(StyledScreenshotTools, StageAndClearInOneCall) {
  const Json envelope = call("capture_styled_screenshot",
                             {{"stage_status_bar", false}, {"stage_status_bar_no_cellular", true},
                              {"clear_status_bar", true}});
  const auto commands = simctlCommands();
  // This assertion is fatal because commands[2] is read below, and indexing past the end of the
  // vector would be undefined.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], simctl(SimctlClient::statusBarOverrideArguments(kUDID1, true)));
  EXPECT_EQ(commands[2], simctl(SimctlClient::statusBarClearArguments(kUDID1)));
  EXPECT_FALSE(xcrun.statusBarOverride(kUDID1));
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  EXPECT_EQ(envelope["data"]["statusBarStaged"], true);
  EXPECT_EQ(envelope["data"]["statusBarCleared"], true);
  // With the override already removed there is nothing left to undo, so neither the clear command
  // nor the staging warning may appear.
  EXPECT_FALSE(envelope["data"].contains("statusBarClearCommand"));
  for (const auto& warning : strings(envelope["warnings"])) EXPECT_FALSE(warning.starts_with("Status bar staged"));
}

// The ratio is rejected only after the simulator work is done, so a bad value still costs a stage,
// a capture and a clear. What counts is that the late failure leaves nothing behind: no override,
// no work file and no output folder.
TEST_F(StyledScreenshotTools, AnInvalidAspectRatioFailsAfterStagingAndClearing) {
  const Json envelope = call("capture_styled_screenshot",
                             {{"stage_status_bar", true}, {"clear_status_bar", true}, {"aspect_ratio", "7:3"}});
  EXPECT_TRUE(isError);
  EXPECT_EQ(envelope["error"]["code"], "invalid_aspect_ratio");
  EXPECT_EQ(envelope["error"]["message"], "Unknown aspect_ratio \"7:3\".");
  const auto commands = simctlCommands();
  ASSERT_EQ(commands.size(), 3u);
  // Element 0 of each command is "simctl", so element 1 is the subcommand. Checking it is enough
  // here to pin the order.
  EXPECT_EQ(commands[0][1], "status_bar");
  EXPECT_EQ(commands[1][1], "io");
  EXPECT_EQ(commands[2], simctl(SimctlClient::statusBarClearArguments(kUDID1)));
  EXPECT_FALSE(xcrun.statusBarOverride(kUDID1));
  EXPECT_TRUE(workFiles().empty());
  // The output folder itself must not exist, which shows that the failure comes before anything is
  // prepared for writing.
  EXPECT_FALSE(fs::exists(out));
}

// A capture failure ends the call before the clearing step, even though clear_status_bar was
// passed. The override therefore stays on, and the caller has to clear it separately or with a
// later successful capture.
TEST_F(StyledScreenshotTools, AFailedCaptureKeepsTheOverrideAndRemovesTheWorkFile) {
  // The fault is limited to the screenshot command, so the status_bar override before it still
  // succeeds. That is why two commands are recorded and not one.
  xcrun.setFault("io screenshot", {.exitStatus = 2, .standardError = "Error creating the image\n"});
  const Json envelope = call("capture_styled_screenshot", {{"stage_status_bar", true}, {"clear_status_bar", true}});
  EXPECT_TRUE(isError);
  EXPECT_EQ(envelope["error"]["code"], "simctl_command_failed");
  EXPECT_EQ(simctlCommands().size(), 2u);  // no clear after a failed capture
  EXPECT_TRUE(xcrun.statusBarOverride(kUDID1));
  EXPECT_TRUE(workFiles().empty());
}

// Status bar trouble never fails a capture that itself works: the envelope stays ok, and both
// problems are reported as warnings. This differs from
// AFailedCaptureKeepsTheOverrideAndRemovesTheWorkFile, where the screenshot fails and the call
// fails with it.
TEST_F(StyledScreenshotTools, StagingAndClearingFailuresAreWarnings) {
  // One fault on "status_bar" hits the override and the clear alike, since both are status_bar
  // subcommands, while the io screenshot between them is untouched.
  xcrun.setFault("status_bar", {.exitStatus = 1, .standardError = "status bar service unavailable\n"});
  const Json envelope = call("capture_styled_screenshot", {{"stage_status_bar", true}, {"clear_status_bar", true}});
  EXPECT_TRUE(workFiles().empty());
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  EXPECT_EQ(envelope["data"]["statusBarStaged"], false);
  EXPECT_EQ(envelope["data"]["statusBarCleared"], false);
  // Nothing was staged, so no undo command is offered, although the clear failed too.
  EXPECT_FALSE(envelope["data"].contains("statusBarClearCommand"));
  const auto warnings = strings(envelope["warnings"]);
  // The guard must be fatal: size() is unsigned, so with a single warning size() - 2 would wrap
  // round to a huge index.
  ASSERT_GE(warnings.size(), 2u);
  // The staging warning comes before the clearing one, in the order the steps run, and the two
  // close the list.
  const std::string stage = warnings[warnings.size() - 2], clear = warnings.back();
  // Only the start and the end are compared. The text in the parentheses between them describes
  // the underlying error and is left free to vary.
  EXPECT_TRUE(stage.starts_with("stage_status_bar failed (")) << stage;
  EXPECT_TRUE(stage.ends_with("). Capturing with the real status bar. simctl status_bar overrides can be flaky on some "
                              "runtimes — retry, or stage manually before capturing."))
      << stage;
  EXPECT_TRUE(clear.starts_with("clear_status_bar failed (")) << clear;
  EXPECT_TRUE(clear.ends_with("). The status-bar override may still be active — run `" +
                              SimctlClient::statusBarClearCommand(kUDID1) + "` manually."))
      << clear;
}

// Each row pairs the arguments of one bad source with the exact error it must give. The rows are
// collected first, from a fixed list and then from generated files, and run in a single loop at
// the end.
TEST_F(StyledScreenshotTools, RenderSourceErrors) {
  // A folder with an image's name does exist, so it must be reported as undecodable and not as
  // missing.
  fs::create_directories(scratch / "folder.png");
  fixtures::writeFile(scratch / "notes.png", "not a picture");
  struct Case {
    Json arguments;
    std::string code;
    std::string message;
    std::string suggestion;
  };
  // A source_path of blanks counts as no path at all. A leading ~ is expanded to the fixture's
  // home folder before the lookup, so the message shows the full path and not the one the caller
  // typed.
  std::vector<Case> cases = {
      {Json::object(), "missing_source_path", "render_styled_screenshot requires source_path.",
       "Pass a local PNG or JPEG screenshot path."},
      {{{"source_path", "  "}}, "missing_source_path", "render_styled_screenshot requires source_path.",
       "Pass a local PNG or JPEG screenshot path."},
      {{{"source_path", "~/Desktop/x.png"}}, "source_not_found",
       "Source screenshot does not exist at " + (home / "Desktop/x.png").string() + ".",
       "Pass an existing PNG or JPEG path, or call capture_screenshot first."},
      {{{"source_path", (scratch / "folder.png").string()}}, "source_decode_failed",
       "Could not decode source screenshot at " + (scratch / "folder.png").string() + ".",
       "Use a PNG or JPEG file produced by capture_screenshot or simctl io screenshot."},
      {{{"source_path", (scratch / "notes.png").string()}}, "source_decode_failed",
       "Could not decode source screenshot at " + (scratch / "notes.png").string() + ".",
       "Use a PNG or JPEG file produced by capture_screenshot or simctl io screenshot."},
  };
  // A damaged JPEG is refused like a damaged PNG, rather than styled with grey or garbage where data is missing.
  const std::string jpeg = fixtures::encodeJPEG(sample_screen::drawAppScreen(402, 874));
  // Every kind of damage gets a file of its own, named after it, so the path in a failing row
  // tells which kind slipped through.
  for (const auto& damaged : fixtures::damagedJpegs(jpeg)) {
    const fs::path path = scratch / (damaged.name + ".jpg");
    fixtures::writeFile(path, damaged.bytes);
    cases.push_back({{{"source_path", path.string()}}, "source_decode_failed",
                     "Could not decode source screenshot at " + path.string() + ".",
                     "Use a PNG or JPEG file produced by capture_screenshot or simctl io screenshot."});
  }
  // A whole image over the size limit says so.
  struct Oversized {
    const char* name;
    std::string bytes;
    // The dimensions as the message prints them, width first, with a plain x between.
    const char* size;
  };
  // The two limits are tested apart. 16384x16384 is within the side limit but comes to 268,435,456
  // pixels, well over 100 million, so only the total refuses it. 30000x30000 and 60000x60000 break
  // both. The JPEG reuses the valid picture with another frame size written in, and 60000 still
  // fits the 16-bit size fields of that format.
  const Oversized oversized[] = {
      {"huge.png", fixtures::pngHeaderClaiming(30000, 30000), "30000x30000"},
      {"square.png", fixtures::pngHeaderClaiming(16384, 16384), "16384x16384"},
      {"huge.jpg", fixtures::withJpegFrameSize(jpeg, 60000, 60000), "60000x60000"},
  };
  for (const auto& o : oversized) {
    const fs::path path = scratch / o.name;
    fixtures::writeFile(path, o.bytes);
    cases.push_back({{{"source_path", path.string()}}, "source_decode_failed",
                     "Could not decode source screenshot at " + path.string() + ". The image is " + o.size +
                         " pixels, over the limit of 16384 pixels a side and 100 million pixels in all.",
                     "Scale the screenshot down to at most 16384 pixels a side and 100 million pixels in all, for "
                     "example to the device's native screen size, and pass the smaller file."});
  }
  // The checks in the loop are non-fatal, so one wrong row doesn't hide the others, and the dumped
  // arguments identify the row.
  for (const auto& c : cases) {
    const Json envelope = call("render_styled_screenshot", c.arguments);
    EXPECT_TRUE(isError);
    // Comparing the whole error object also catches a missing or an extra key, and it pins that
    // none of these errors is retryable.
    EXPECT_EQ(envelope["error"],
              (Json{{"code", c.code}, {"message", c.message}, {"suggestions", {c.suggestion}}, {"retryable", false}}))
        << c.arguments.dump();
  }
  // Rendering from a file must not touch the simulator, so after all the rows xcrun has not been
  // run once.
  EXPECT_TRUE(xcrun.invocations().empty());
}

// Padding between a JPEG's header segments is skipped, not taken for damage: the styled picture is the one the
// file without it gives, to the byte.
TEST_F(StyledScreenshotTools, PaddingBetweenJpegHeaderSegmentsRendersAsWithout) {
  // The comment option puts a comment segment, marker 0xFE, into the header, which gives the
  // padding below a known place to go.
  const std::string jpeg =
      fixtures::encodeJPEG(sample_screen::drawAppScreen(402, 874), {.comment = "exported by a screenshot tool"});
  fixtures::writeFile(scratch / "plain.jpg", jpeg);
  // The padding is three zero bytes. It is built from a count and a character because a string
  // literal of zeros would be cut off at its first one.
  fixtures::writeFile(scratch / "padded.jpg", fixtures::withBytesBeforeMarker(jpeg, 0xFE, std::string(3, '\0')));
  std::vector<std::string> rendered;
  for (const char* name : {"plain.jpg", "padded.jpg"}) {
    const Json envelope = call("render_styled_screenshot", {{"source_path", (scratch / name).string()}});
    ASSERT_TRUE(envelope["ok"].get<bool>()) << name << ": " << envelope.dump(2);
    // The file is read in binary and in full, so the comparison covers the encoded bytes and not
    // just the pixels. It holds only as long as equal input renders and encodes to equal output.
    std::ifstream in(envelope["data"]["path"].get<std::string>(), std::ios::binary);
    rendered.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A file that couldn't be opened would read as an empty string, and two empty strings would pass
  // the comparison below.
  EXPECT_FALSE(rendered[0].empty());
  EXPECT_TRUE(rendered[0] == rendered[1]);  // not EXPECT_EQ: a mismatch would print megabytes
}

// The message quotes the preset as the caller wrote it, and the suggestions list the family names
// that can be used instead. The lookup fails before the output folder is created.
TEST_F(StyledScreenshotTools, AnUnknownPresetNamesTheFamilies) {
  const Json envelope =
      call("render_styled_screenshot", {{"source_path", writeSource("screen.png").string()}, {"preset", "Nebula"}});
  EXPECT_TRUE(isError);
  EXPECT_EQ(envelope["error"],
            (Json{{"code", "preset_not_found"},
                  {"message", "No screenshot preset or recommended alias matched \"Nebula\"."},
                  {"suggestions",
                   {"Call recommend_presets for ranked recommended presets.",
                    "Use one of: Aether, Frost, Bloom, Prism, Tahoe Glass, Aurora, Minimal (Grey), Slate, Frameless "
                    "Flowers, Sky."}},
                  {"retryable", false}}));
  EXPECT_FALSE(fs::exists(out));
}

// App Store framing has a fixed size, so a max_dimension of 900 neither shrinks the picture nor
// fails the call; it is dropped with a warning. Both spellings, app_store and App Store, are
// accepted, and the result reports the second.
TEST_F(StyledScreenshotTools, AppStoreExportsAtItsExactSize) {
  const std::string source = writeSource("screen.png").string();
  const Json envelope = call("render_styled_screenshot",
                             {{"source_path", source}, {"aspect_ratio", "app_store"}, {"max_dimension", 900}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  EXPECT_EQ(envelope["data"]["width"], 1320);
  EXPECT_EQ(envelope["data"]["height"], 2868);
  EXPECT_EQ(envelope["data"]["requestedAspectRatio"], "App Store");
  EXPECT_TRUE(contains(strings(envelope["warnings"]),
                       "max_dimension was ignored: App Store framing always exports at 1320x2868."));
  // The size is read back from the written file, because the reported width and height could be
  // right while the picture itself is not.
  EXPECT_EQ(imageFilePixelSize(envelope["data"]["path"].get<std::string>()), (PixelSize{1320, 2868}));

  // The tool's own default longest side is dropped without a word.
  const Json quiet = call("render_styled_screenshot", {{"source_path", source}, {"aspect_ratio", "App Store"}});
  ASSERT_TRUE(quiet["ok"].get<bool>()) << quiet.dump(2);
  for (const auto& warning : strings(quiet["warnings"])) EXPECT_FALSE(warning.starts_with("max_dimension"));
}

// Preset names match without regard to case: "bloom" finds "Bloom". The data keeps both forms, the
// proper name in preset and the caller's spelling in requestedPreset.
TEST_F(StyledScreenshotTools, APresetWithoutTheRatioIsAdapted) {
  const Json envelope = call("render_styled_screenshot", {{"source_path", writeSource("screen.png").string()},
                                                          {"preset", "bloom"}, {"aspect_ratio", "4:5"}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  const Json& data = envelope["data"];
  EXPECT_EQ(data["preset"], "Bloom");
  EXPECT_EQ(data["presetFamilyId"], "bloom");
  EXPECT_EQ(data["requestedPreset"], "bloom");
  // The variant that was adapted is taken from the result and not fixed here, so the preset's
  // choice of ratios can change. It only has to differ from 4:5 and agree with the one named in
  // the warning.
  const std::string used = data["presetVariantAspectRatio"].get<std::string>();
  EXPECT_NE(used, "4:5");
  EXPECT_TRUE(contains(strings(envelope["warnings"]), "Preset \"Bloom\" has no native 4:5 config; adapted its " +
                                                          used + " config to a 4:5 canvas."));
}

// Two limits act one after the other, each with its own warning. The valid range first brings 5
// down to 4, then the framing cap for the 16:9 canvas brings it down to 2. The second warning
// still gives 5.00 as the requested value, so the caller sees the number that was passed and not
// the one in between.
TEST_F(StyledScreenshotTools, ZoomClampsAreExplained) {
  const Json envelope = call("render_styled_screenshot", {{"source_path", writeSource("screen.png").string()},
                                                          {"aspect_ratio", "16:9"}, {"zoom_scale", 5}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  const auto warnings = strings(envelope["warnings"]);
  EXPECT_TRUE(contains(warnings, "zoom_scale 5.0 was clamped to 4.0 (valid range 1...4)."));
  EXPECT_TRUE(contains(warnings,
                       "zoom_scale: requested 5.00 but applied 2.00 — safe-composition framing caps manual zoom at "
                       "2.00 on the 16:9 canvas so the device is not blown out of frame. Pass zoom_unclamped=true to "
                       "honor the requested scale exactly."));
  EXPECT_EQ(envelope["data"]["composition"], "full_device");
}

// The colour type in a PNG's header: 2 for RGB, 6 for RGBA.
int pngColourType(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The colour type is the last of the 26 bytes: 8 of signature, 4 of chunk length, 4 of chunk
  // type, 4 each of width and height, then the bit depth at offset 24 and the colour type at 25.
  char header[26] = {};
  in.read(header, sizeof header);
  // A file that is missing or shorter than 26 bytes leaves the stream in a failed state and gives
  // -1, which matches neither expected type.
  return in ? static_cast<unsigned char>(header[25]) : -1;
}

// Alpha is kept only when transparency is asked for. The annotated and App Store rows are there
// because drawing over a finished picture must not bring an alpha channel or see-through pixels
// back into it.
TEST_F(StyledScreenshotTools, OpaqueStillsAreWrittenOpaqueAsRgbAndTransparentOnesKeepAlpha) {
  const std::string source = writeSource("screen.png").string();
  const Json highlight = {{"type", "highlight"}, {"rect", {0.05, 0.1, 0.5, 0.3}}};
  const Json arrow = {{"type", "arrow"}, {"from", {0.1, 0.9}}, {"to", {0.25, 0.55}}};
  struct Case {
    Json arguments;
    bool transparent;
  };
  const Case cases[] = {
      {{{"preset", "Minimal (Grey)"}}, false},
      {{{"preset", "Minimal (Grey)"}, {"annotations", {highlight}}}, false},
      {{{"preset", "Aether"}, {"annotations", {highlight, arrow}}}, false},
      {{{"preset", "Frost"}, {"aspect_ratio", "app_store"}, {"annotations", {highlight}}}, false},
      {{{"preset", "Minimal (Grey)"}, {"transparent", true}}, true},
  };
  for (const Case& c : cases) {
    // The rows are const and leave out the source, so each is copied before the shared path is
    // added.
    Json arguments = c.arguments;
    arguments["source_path"] = source;
    const Json envelope = call("render_styled_screenshot", arguments);
    ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
    const fs::path path = envelope["data"]["path"].get<std::string>();
    EXPECT_EQ(pngColourType(path), c.transparent ? 6 : 2) << arguments.dump();
    const auto image = readImageFile(path);
    ASSERT_TRUE(image);
    // The pixels are counted as well as the header checked: a file could declare alpha and still
    // be fully opaque, so the transparent row needs at least one pixel below 255.
    int translucent = 0;
    for (int y = 0; y < image->height(); ++y)
      for (int x = 0; x < image->width(); ++x) translucent += image->pixel(x, y)[3] != 255;
    if (c.transparent) {
      EXPECT_GT(translucent, 0);
    } else {
      EXPECT_EQ(translucent, 0) << arguments.dump();
    }
  }
}

// A name is built from the source's stem or the simulator's name, the series and screen, the
// preset, the ratio and a timestamp. The colon of the ratio becomes an x, so 9:16 gives 9x16, and
// series index 2 is padded to 02. When both are passed, screen_name wins over feature.
TEST_F(StyledScreenshotTools, OutputFileNames) {
  const std::string source = writeSource("Meal Screen.png").string();
  struct Case {
    std::string tool;
    Json arguments;
    std::string pattern;
    // An empty optional means that the requestedPreset key must be absent, not that it is null.
    std::optional<std::string> requestedPreset;
  };
  // Defaults show up in the names too. Rendering without a preset uses Aether and reports it as
  // requested, whereas a plain styled capture writes "styled" and reports none. The demo tool
  // picks its preset from the workflow: Minimal (Grey) for the App Store launch, Sky for
  // onboarding. The parentheses are escaped because each pattern is a regular expression.
  const Case cases[] = {
      {"render_styled_screenshot",
       {{"source_path", source}, {"feature", "Meal log"}, {"preset", "Aurora"}, {"aspect_ratio", "9:16"}},
       "Meal Screen Meal log Aurora 9x16 " + kTimestamp + "\\.png", "Aurora"},
      {"render_styled_screenshot",
       {{"source_path", source}, {"screen_name", "Diary"}, {"feature", "ignored"}, {"series_id", "launch"},
        {"series_index", 2}},
       "Meal Screen launch 02 Diary Aether 1x1 " + kTimestamp + "\\.png", "Aether"},
      {"capture_styled_screenshot", Json::object(), "iPhone 17 Pro styled 1x1 " + kTimestamp + "\\.png",
       std::nullopt},
      {"capture_demo_screenshot", {{"workflow", "App Store launch"}},
       "iPhone 17 Pro Minimal \\(Grey\\) 1x1 " + kTimestamp + "\\.png", "Minimal (Grey)"},
      {"capture_demo_screenshot", {{"workflow", "onboarding"}, {"aspect_ratio", "9:16"}},
       "iPhone 17 Pro Sky 9x16 " + kTimestamp + "\\.png", "Sky"},
  };
  for (const auto& c : cases) {
    const Json envelope = call(c.tool, c.arguments);
    ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
    const fs::path path = envelope["data"]["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), out);
    // regex_match has to cover the whole file name, so an extra prefix or a counter at the end
    // would fail.
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(c.pattern))) << path;
    EXPECT_EQ(envelope["data"].contains("requestedPreset"), c.requestedPreset.has_value()) << c.tool;
    if (c.requestedPreset) {
      EXPECT_EQ(envelope["data"]["requestedPreset"], *c.requestedPreset);
    }
    // The artifact entry and the data must point to the same file, since a client may read either.
    EXPECT_EQ(envelope["artifacts"][0]["path"], path.string());
    EXPECT_TRUE(fs::exists(path));
  }
}

}  // namespace
}  // namespace tarnwick::testing
