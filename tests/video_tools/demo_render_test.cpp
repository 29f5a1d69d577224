// The demo's render step without a real render: the tap indicator, the automatic speed-up of the wait with its
// warnings, the zoom, what reaches the styled video body, the result record filled from it, and the shutdown of a
// dedicated simulator after the export.
#include "tarnwick_mcp/video_tools/demo_render.h"

#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/simulator/simctl_error.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace tarnwick::testing {
namespace {

using json::Json;
using Plan = VideoStyler::EditPlan;
using Range = VideoStyler::SpeedRange;

// The warnings are compared as whole strings, so a change of wording in the render step has to be
// made here too.
const std::string kSlicesSkipped =
    "Automatic Kesto wait speed-up was skipped because explicit video_slices were supplied.";
const std::string kRangesSkipped = "Automatic Kesto wait speed-up was skipped because speed_ranges were supplied.";
const std::string kTooShort = "Automatic Kesto wait speed-up was skipped because the waiting range was too short.";

// The range starts 0.25 s after typing ended and stops 0.25 s before the result. Without a
// detection the end is counted back from the end of the recording, past the hold: 14.0 - 2.2 -
// 0.25 = 11.55. At least 0.4 s of hold is kept, so a hold of 0.2 s in a recording of 10 s gives
// 10.0 - 0.4 - 0.25 = 9.35. The 0.25 s comes off before the cut to the recording's length: a
// detection at 20.0 gives 19.75, which is cut to 10.0 and not to 9.75.
TEST(DemoWaitingSpeedUp, TheWaitingRangeAndItsWarning) {
  struct Case {
    const char* name;
    double typedAt;
    std::optional<double> detectedAt;
    double duration;
    double hold;
    std::optional<std::pair<double, double>> range;  // none: plan unchanged
    std::string warning;
  };
  // The rows that are too short fail in different ways. A detection at 4.9 leaves 4.25 to 4.65,
  // only 0.4 s. Typing that ended at -1.0 in a recording of 3 s leaves an end of 3.0 - 2.2 - 0.25
  // = 0.55, close to the first frame. Typing that ended at 4.0 in the same recording puts that end
  // before the start.
  const std::vector<Case> cases = {
      {"detected", 4.0, 9.6, 14.0, 2.2, {{4.25, 9.35}}, "Automatically sped up Kesto waiting range 4.25-9.35s at 3.0x."},
      {"not detected: the hold is kept", 4.0, std::nullopt, 14.0, 2.2, {{4.25, 11.55}},
       "Automatically sped up Kesto waiting range 4.25-11.55s at 3.0x."},
      {"too short", 4.0, 4.9, 14.0, 2.2, std::nullopt, kTooShort},
      {"a short hold still keeps 0.4 s", 4.0, std::nullopt, 10.0, 0.2, {{4.25, 9.35}},
       "Automatically sped up Kesto waiting range 4.25-9.35s at 3.0x."},
      {"detection after the end is cut to the end", 4.0, 20.0, 10.0, 2.2, {{4.25, 10.0}},
       "Automatically sped up Kesto waiting range 4.25-10.00s at 3.0x."},
      {"typing ended before second 0", -1.0, std::nullopt, 3.0, 2.2, std::nullopt, kTooShort},
      {"a recording shorter than the typing", 4.0, std::nullopt, 3.0, 2.2, std::nullopt, kTooShort},
  };
  for (const Case& c : cases) {
    DemoRecordingOptions options;
    options.postResultHoldSeconds = c.hold;
    // Trim, deletions and a playback speed are set to show that they do not stop the automatic
    // speed-up. Only slices or speed ranges in the plan do that.
    options.editPlan.trimStart = 0.5;
    options.editPlan.deleteRanges = {{1.0, 1.5}};
    options.editPlan.playbackSpeed = 1.25;
    const DemoSpeedUp outcome = demoWaitingSpeedUp(options, c.typedAt, c.detectedAt, c.duration);
    EXPECT_EQ(outcome.warning, c.warning) << c.name;
    Plan expected = options.editPlan;
    if (c.range) {
      ASSERT_EQ(outcome.plan.speedRanges.size(), 1u) << c.name;
      EXPECT_DOUBLE_EQ(outcome.plan.speedRanges[0].startTime, c.range->first) << c.name;
      // The end comes from subtractions such as 14.0 - 2.2 - 0.25, which are not exact in binary,
      // hence the tolerance.
      EXPECT_NEAR(outcome.plan.speedRanges[0].endTime, c.range->second, 1e-9) << c.name;
      EXPECT_EQ(outcome.plan.speedRanges[0].speed, 3) << c.name;
      // The computed range was checked above with a tolerance, so it is copied here to let the
      // exact comparison below cover the rest of the plan.
      expected.speedRanges = outcome.plan.speedRanges;  // trim, deletions and speed stay as given
    }
    EXPECT_EQ(outcome.plan, expected) << c.name;
  }
}

// The switch is looked at first, then slices, then speed ranges. Switched off, nothing is said
// even when the plan holds both kinds of edit. With an empty switch the speed-up counts as wanted,
// so skipping it earns a warning, and with both kinds present only the slices are named.
TEST(DemoWaitingSpeedUp, ExplicitEditsAndTheSwitch) {
  struct Case {
    const char* name;
    bool slices;
    bool ranges;
    std::optional<bool> speedUp;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"slices and ranges: the slices are named", true, true, std::nullopt, kSlicesSkipped},
      {"slices", true, false, true, kSlicesSkipped},
      {"ranges", false, true, std::nullopt, kRangesSkipped},
      {"switched off: silent", true, true, false, std::nullopt},
      {"switched off without edits: silent", false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    DemoRecordingOptions options;
    options.speedUpWaiting = c.speedUp;
    if (c.slices) options.editPlan.segments = {{0, 2, 1}, {3, 6, 2}};
    if (c.ranges) options.editPlan.speedRanges = {{1, 2, 4}};
    // These are the times of the detected case above, which would give a range of 4.25 to 9.35. An
    // unchanged plan therefore comes from the edits or the switch and not from a range that is too
    // short.
    const DemoSpeedUp outcome = demoWaitingSpeedUp(options, 4.0, 9.6, 14.0);
    EXPECT_EQ(outcome.warning, c.warning) << c.name;
    EXPECT_EQ(outcome.plan, options.editPlan) << c.name;
  }
}

TEST(DemoWaitingSpeedUp, TheSpeedIsPrintedWithOneDecimal) {
  DemoRecordingOptions options;
  options.waitingSpeed = 16;
  EXPECT_EQ(demoWaitingSpeedUp(options, 1.0 / 3.0, std::nullopt, 10.0).warning,
            "Automatically sped up Kesto waiting range 0.58-7.55s at 16.0x.");
}

// The zoom begins 0.45 s before the detected result, or before the end of typing when nothing was
// detected: 9.6 gives 9.15, and 4.0 without a detection gives 3.55. A detection at 0.3 would give
// -0.15 and is held at 0.
TEST(DemoZoom, StartsBeforeTheResultAndNeverBelowZero) {
  struct Case {
    double typedAt;
    std::optional<double> detectedAt;
    double start;
  };
  const std::vector<Case> cases = {{4.0, 0.3, 0.0}, {4.0, std::nullopt, 3.55}, {0.2, std::nullopt, 0.0},
                                   {4.0, 9.6, 9.15}};
  for (const Case& c : cases) EXPECT_NEAR(demoZoomStart(c.typedAt, c.detectedAt), c.start, 1e-12) << c.typedAt;

  DemoRecordingOptions options;
  // With no focus given, the cue aims at 0.5 across and 0.3 down, and its scale is the default
  // zoom of 1.6.
  EXPECT_EQ(demoZoomCue(options, 2.0), (VideoStyler::ZoomCue{2.0, 1'000'000, 1.6, CGPoint{0.5, 0.3}, 1.15}));
  // Each focus coordinate falls back on its own; values outside the screen are for the engine's check to refuse.
  options.zoomFocusY = 1.4;
  options.zoomScale = 2.5;
  // Only the vertical focus was set, so the horizontal one stays at 0.5, and 1.4 is handed on
  // without a clamp.
  EXPECT_EQ(demoZoomCue(options, 0), (VideoStyler::ZoomCue{0, 1'000'000, 2.5, CGPoint{0.5, 1.4}, 1.15}));
}

TEST(DemoTapEvents, OneIndicatorWhereTheTapLanded) {
  struct Case {
    std::optional<double> x, y;
    std::optional<bool> show;
    std::optional<NormalizedPosition> position;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, NormalizedPosition{0.5, 0.24}},
      {0.3, 0.7, true, NormalizedPosition{0.3, 0.7}},
      {1.3, -0.2, std::nullopt, NormalizedPosition{1.0, 0.0}},
      {0.3, 0.7, false, std::nullopt},
  };
  for (const Case& c : cases) {
    DemoRecordingOptions options;
    options.inputX = c.x;
    options.inputY = c.y;
    options.showTapIndicator = c.show;
    options.leadInSeconds = 0.8;  // the tap's measured time counts, not the lead-in
    const std::vector<TapEvent> events = demoTapEvents(options, 1.5);
    if (!c.position) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].position(), *c.position);
    EXPECT_DOUBLE_EQ(events[0].timestamp(), 1.55);
    // The fallback of -1 makes a missing end time fail the comparison instead of reading an empty
    // optional.
    EXPECT_DOUBLE_EQ(events[0].endTimestamp().value_or(-1), 1.68);
    EXPECT_FALSE(events[0].dragPath());
  }
  DemoRecordingOptions options;
  // Each call gives its event a new id, so two lists built from the same input are not equal.
  // Tests compare position and times for that reason.
  EXPECT_NE(demoTapEvents(options, 1)[0].id(), demoTapEvents(options, 1)[0].id());
}

// A run as the flow hands it over, and a style body that records what it was given.
class DemoRender : public ::testing::Test {
 protected:
  // Sets up a run that succeeded, with typing over at 4.0 s and the result seen at 9.6 s in a
  // recording of 14 s. Most expected numbers below come from these three: the waiting range 4.25
  // to 9.35 and the zoom start at 9.15. Tests change single members before they call render().
  DemoRender() {
    run.device = {"UDID-AIR", "iPhone Air", "Booted", "iOS 26.0", std::nullopt, std::nullopt};
    run.appInfo.bundleIdentifier = "com.mossglade.kesto";
    run.appInfo.bundleName = "KestoApp";
    run.launchOutput = "com.mossglade.kesto: 4242";
    run.environment.mode = "current";
    run.environment.inputDriver = "host_window_accessibility";
    run.warnings = {"run warning 1", "run warning 2"};
    run.started.recordingId = "REC-1";
    run.inputHostPoint = {315.5, 282};
    run.typedAtSeconds = 4.0;
    run.detection.detected = true;
    run.detection.detectedAtSeconds = 9.6;
    run.detection.screenshotPath = "/tmp/tarnwick-mcp-demo-observe-X.png";
    // More texts than the result record keeps, so that the cut to 20 can be seen.
    for (int i = 0; i < 35; ++i) run.detection.recognizedText.push_back("text " + std::to_string(i));
    // Must not turn up in the result: the test of the whole record compares every key and has none
    // for it.
    run.detection.lastError = "ignored here";
    run.stopped.rawVideoPath = "/exports/raw demo.mp4";
    run.stopped.duration = 14.0;

    styled.rawVideoPath = "/exports/raw demo.mp4";
    styled.styledVideoPath = "/exports/styled.mp4";
    styled.width = 1600;
    styled.height = 1600;
    styled.duration = 9.1;
    styled.sourceDuration = 14.0;
    styled.frameRate = 30;
    styled.frameCount = 273;
    styled.sourceWidth = 1206;
    styled.sourceHeight = 2622;
    styled.sourceCodec = "h264";
    styled.device = {"iphone-air", "iPhone Air"};
    styled.preset = "Frost";
    styled.presetId = "11111111-2222-3333-4444-555555555555";
    styled.presetFamilyId = "frost";
    styled.presetVariantAspectRatio = "1:1";
    styled.requestedPreset = "Frost";
    styled.requestedAspectRatio = "1:1";
    styled.edit = {14.0, 9.1, 3, true, {{0, 4.25, 1, 0, 4.25}, {4.25, 9.35, 3, 4.25, 5.95}, {9.35, 14, 1, 5.95, 10.6}}};
    styled.createdAt = "2026-01-01T00:00:00.000Z";
    styled.libraryProject = EditableLibraryProjectResult{"/lib/a.mp4", "/lib/a.tarnwickproj", std::nullopt,
                                                         "tarnwick://open", "open tarnwick://open", std::nullopt,
                                                         std::nullopt};
    styled.openOutputResult = OpenExternalResult{true, true, "/usr/bin/open /exports/styled.mp4", 0, std::nullopt};

    // Stands in for the styled video body. It reads styled and bodyFailure when it is called, so a
    // test may change them up to the moment of render(). Inputs and log entry are stored before
    // the throw, which means a failing body still leaves its trace in the log.
    services.styleBody = [this](const StyleVideoInputs& in, const Json& arguments) {
      inputs = in;
      bodyArguments = arguments;
      log.push_back("body");
      if (bodyFailure) throw *bodyFailure;
      return ToolOperation<StyledVideoResult>{styled, {{"styled_video", "/exports/styled.mp4", "video/mp4"}},
                                              {"body warning"}};
    };
    // Logs the request before it fails, so a test can tell a shutdown that was tried and failed
    // from one that was never asked for.
    services.shutdownDevice = [this](const std::string& udid) {
      log.push_back("shutdown " + udid);
      if (shutdownFails) throw SimctlError::commandFailed("the device is busy");
    };
  }

  ToolOperation<DemoVideoResult> render(const Json& arguments = Json::object()) {
    return renderDemoVideo(services, options, run, arguments);
  }

  DemoRecordingOptions options;
  DemoRunRecord run;
  StyledVideoResult styled;
  DemoRenderServices services;
  // Empty until the body has run, so ASSERT_TRUE(inputs) in the tests proves the call took place
  // before the values are read. A second render() overwrites it.
  std::optional<StyleVideoInputs> inputs;
  Json bodyArguments;
  std::optional<TarnwickMCPError> bodyFailure;
  bool shutdownFails = false;
  std::vector<std::string> log;
};

TEST_F(DemoRender, TheBodyGetsTheDemoDefaults) {
  // Carries a key that the demo options do not hold. The body has to receive the arguments whole,
  // or settings like this one would be lost on the way.
  const Json arguments = Json{{"style_overrides", {{"show_bezel", false}}}};
  render(arguments);
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->sourceURL, "/exports/raw demo.mp4");
  // The mockup is found by the name of the simulator that was recorded, here "iPhone Air".
  EXPECT_EQ(inputs->device.id, DeviceMockup::iPhoneAir().id);
  EXPECT_EQ(inputs->presetName, "Frost");
  EXPECT_EQ(inputs->aspectRatio, AspectRatioPreset::square);
  EXPECT_EQ(inputs->maxDimension, 1600);
  EXPECT_EQ(inputs->frameRate, 30);
  EXPECT_EQ(inputs->feature, "Kesto meal demo");
  EXPECT_FALSE(inputs->outputPath);
  EXPECT_FALSE(inputs->outputDir);
  // Written as 9.6 - 0.45 because the cues are compared exactly, and the literal 9.15 could differ
  // from the computed value in its last bit.
  EXPECT_EQ(inputs->zoomCues, (std::vector<VideoStyler::ZoomCue>{{9.6 - 0.45, 1'000'000, 1.6, CGPoint{0.5, 0.3}, 1.15}}));
  ASSERT_EQ(inputs->tapEvents.size(), 1u);
  EXPECT_EQ(inputs->tapEvents[0].position(), (NormalizedPosition{0.5, 0.24}));
  ASSERT_EQ(inputs->editPlan.speedRanges.size(), 1u);
  EXPECT_NEAR(inputs->editPlan.speedRanges[0].endTime, 9.35, 1e-9);
  EXPECT_EQ(bodyArguments, arguments);
}

TEST_F(DemoRender, TheBodyGetsTheGivenValues) {
  options.presetName = "Bloom";
  options.aspectRatio = AspectRatioPreset::nineSixteen;
  options.maxDimension = 1080;
  options.frameRate = 60;
  options.showTapIndicator = false;
  options.speedUpWaiting = false;
  options.editPlan.trimEnd = 12;
  // No mockup carries this name, so the body is expected to get the iPhone 17 Pro instead of an
  // error.
  run.device.name = "Some Phone";
  render(Json{{"output_path", "  /out/demo.mp4 "}, {"output_dir", "/out"}});
  ASSERT_TRUE(inputs);
  EXPECT_EQ(inputs->device.id, DeviceMockup::iPhone17Pro().id);
  EXPECT_EQ(inputs->presetName, "Bloom");
  EXPECT_EQ(inputs->aspectRatio, AspectRatioPreset::nineSixteen);
  EXPECT_EQ(inputs->maxDimension, 1080);
  EXPECT_EQ(inputs->frameRate, 60);
  // The spaces around the given path are gone by the time the body sees it. Path and folder are
  // both handed on, so choosing between them is left to the body.
  EXPECT_EQ(inputs->outputPath, "/out/demo.mp4");
  EXPECT_EQ(inputs->outputDir, "/out");
  EXPECT_TRUE(inputs->tapEvents.empty());
  // With the speed-up switched off the plan arrives as given, including its trim, and without an
  // added speed range.
  EXPECT_EQ(inputs->editPlan, options.editPlan);
}

// Compares the whole JSON, so a key that is missing and a key too many both fail. The styled
// result holds values with no place in this record, such as requestedPreset and
// presetVariantAspectRatio, and the comparison would notice if they appeared.
TEST_F(DemoRender, TheRecordIsFilledFromTheRunTheOptionsAndTheBody) {
  // The record reports the tap as it was asked for, 1.3 and -0.2, while the tap indicator would
  // use the clamped position.
  options.inputX = 1.3;
  options.inputY = -0.2;
  options.showTapIndicator = false;
  const auto operation = render();
  Json json = toJSON(operation.data);
  ASSERT_TRUE(json["createdAt"].is_string());
  EXPECT_TRUE(std::regex_match(json["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << json["createdAt"];
  // Only the form of the time is checked. The key is then removed so that the exact comparison
  // below does not depend on its value.
  json.erase("createdAt");

  Json texts = Json::array();
  // The first 20 of the 35 recognized texts are kept, in their order.
  for (int i = 0; i < 20; ++i) texts.push_back("text " + std::to_string(i));
  Json expected = {
      {"rawVideoPath", "/exports/raw demo.mp4"},
      {"styledVideoPath", "/exports/styled.mp4"},
      {"width", 1600},
      {"height", 1600},
      {"duration", 9.1},
      {"sourceDuration", 14.0},
      {"frameRate", 30},
      {"frameCount", 273},
      {"sourceWidth", 1206},
      {"sourceHeight", 2622},
      {"sourceCodec", "h264"},
      {"edit", toJSON(styled.edit)},
      {"preset", "Frost"},
      {"presetId", "11111111-2222-3333-4444-555555555555"},
      {"presetFamilyId", "frost"},
      {"requestedAspectRatio", "1:1"},
      {"simulator", "iPhone Air"},
      {"udid", "UDID-AIR"},
      {"bundleIdentifier", "com.mossglade.kesto"},
      {"appDisplayName", "KestoApp"},
      {"demoScript", "kesto_meal_entry"},
      {"mealText", "salmon rice bowl with avocado, cucumber, and spicy mayo"},
      {"recordingId", "REC-1"},
      {"launchOutput", "com.mossglade.kesto: 4242"},
      {"inputTap",
       {{"normalizedX", 1.3}, {"normalizedY", -0.2}, {"hostX", 315.5}, {"hostY", 282.0},
        {"tapIndicatorRendered", false}}},
      {"zoom",
       {{"mode", "feature_spotlight"}, {"focusRegion", "top_half"}, {"startTime", 9.6 - 0.45}, {"scale", 1.6},
        {"focusX", 0.5}, {"focusY", 0.3}}},
      {"resultDetected", true},
      {"resultDetectedAt", 9.6},
      {"resultObservationScreenshotPath", "/tmp/tarnwick-mcp-demo-observe-X.png"},
      {"resultObservationText", texts},
      {"timings",
       {{"leadInSeconds", 0.8}, {"typedAtSeconds", 4.0}, {"resultWaitSeconds", 14.0},
        {"postResultHoldSeconds", 2.2}}},
      {"environment", toJSON(run.environment)},
      {"libraryProject", toJSON(*styled.libraryProject)},
      {"openOutputResult", toJSON(*styled.openOutputResult)},
  };
  EXPECT_EQ(json, expected) << json.dump(2);
  EXPECT_EQ(operation.artifacts, (std::vector<Artifact>{{"styled_video", "/exports/styled.mp4", "video/mp4"}}));
}

// The run's times count from the request to record; the recorder started 0.9 s later, so the tap, typing, result,
// waiting range and zoom all move 0.9 s earlier. Without a readable raw video the result counts from when the
// detecting screenshot was taken, not from when it was judged.
TEST_F(DemoRender, TimesMoveOntoTheRawVideosClock) {
  // Taken off each time that came from the run: the tap moves from 2.0 to 1.1 and the end of
  // typing from 4.0 to 3.1.
  run.rawClockOffset = 0.9;
  run.inputTappedAtSeconds = 2.0;
  run.detection.notShownAtSeconds = 8.0;
  // This time decides the result: 9.2 - 0.9 = 8.3. Had detectedAtSeconds been used, the result
  // would be at 9.6 - 0.9 = 8.7 and both the zoom and the end of the waiting range would come 0.4
  // s too late.
  run.detection.shownBySeconds = 9.2;
  const auto operation = render();
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->tapEvents.size(), 1u);
  // The tap at 1.1 on the video's clock plus the usual 0.05 s; the end at 1.28 is the same tap
  // plus 0.18 s.
  EXPECT_NEAR(inputs->tapEvents[0].timestamp(), 1.15, 1e-9);
  EXPECT_NEAR(inputs->tapEvents[0].endTimestamp().value_or(-1), 1.28, 1e-9);
  ASSERT_EQ(inputs->zoomCues.size(), 1u);
  EXPECT_NEAR(inputs->zoomCues[0].startTime, 8.3 - 0.45, 1e-9);
  ASSERT_EQ(inputs->editPlan.speedRanges.size(), 1u);
  EXPECT_NEAR(inputs->editPlan.speedRanges[0].startTime, 3.1 + 0.25, 1e-9);
  EXPECT_NEAR(inputs->editPlan.speedRanges[0].endTime, 8.3 - 0.25, 1e-9);
  const DemoVideoResult& result = operation.data;
  // The record has to give its times on the same clock as the video, or they would not match what
  // a viewer sees in it.
  EXPECT_NEAR(result.zoom.startTime, 8.3 - 0.45, 1e-9);
  EXPECT_NEAR(result.resultDetectedAt.value_or(-1), 8.3, 1e-9);
  EXPECT_NEAR(result.timings.typedAtSeconds.value_or(-1), 3.1, 1e-9);

  // An offset longer than the lead-in cannot push a time before the first frame.
  run.rawClockOffset = 2.5;
  render();
  ASSERT_EQ(inputs->tapEvents.size(), 1u);
  EXPECT_NEAR(inputs->tapEvents[0].timestamp(), 0.05, 1e-9);
}

// Optional values that are missing leave their key out of the JSON altogether instead of writing
// null. resultDetected is still there as false, and the texts read from the screen are reported
// even though no result was found.
TEST_F(DemoRender, AnUndetectedResultAndTheDisplayName) {
  run.detection = {};
  run.detection.recognizedText = {"Calculating..."};
  run.typedAtSeconds = 0.3;
  // The display name takes precedence over the bundle name, "KestoApp", which is used when there
  // is no display name.
  run.appInfo.displayName = "Kesto";
  styled.sourceCodec.reset();
  styled.presetFamilyId.reset();
  styled.libraryProject.reset();
  styled.openOutputResult.reset();
  const Json json = toJSON(render().data);
  for (const char* key : {"resultDetectedAt", "resultObservationScreenshotPath", "sourceCodec", "presetFamilyId",
                          "libraryProject", "openOutputResult"}) {
    EXPECT_FALSE(json.contains(key)) << key;
  }
  EXPECT_EQ(json["resultDetected"], false);
  EXPECT_EQ(json["resultObservationText"], Json::array({"Calculating..."}));
  // With no detection the zoom counts from the end of typing, and 0.3 - 0.45 is below zero, so it
  // starts with the first frame.
  EXPECT_EQ(json["zoom"]["startTime"], 0.0);
  EXPECT_EQ(json["timings"]["typedAtSeconds"], 0.3);
  EXPECT_EQ(json["appDisplayName"], "Kesto");
}

// A shutdown needs both dedicated mode and the option, and it comes after the body. When it fails,
// the finished video is still returned and the failure becomes a warning.
TEST_F(DemoRender, ShutdownOnlyOfADedicatedSimulatorAndWarningsInOrder) {
  const std::string speedUp = "Automatically sped up Kesto waiting range 4.25-9.35s at 3.0x.";
  struct Case {
    const char* name;
    bool dedicated;
    bool shutdownAfter;
    bool fails;
    std::vector<std::string> log;
    std::optional<std::string> note;
  };
  const std::vector<Case> cases = {
      {"current mode never shuts down", false, true, false, {"body"}, std::nullopt},
      {"dedicated, not asked", true, false, false, {"body"}, std::nullopt},
      {"dedicated, shut down", true, true, false, {"body", "shutdown UDID-AIR"},
       "Dedicated demo simulator was shut down after export."},
      {"dedicated, shutdown fails", true, true, true, {"body", "shutdown UDID-AIR"},
       "Could not shut down dedicated demo simulator after export: " +
           std::string(SimctlError::commandFailed("the device is busy").what())},
  };
  for (const Case& c : cases) {
    // All rows share one fixture, so entries of the previous row have to go before the order of
    // calls is compared.
    log.clear();
    options.dedicatedMode = c.dedicated;
    options.shutdownAfter = c.shutdownAfter;
    shutdownFails = c.fails;
    const auto operation = render();
    EXPECT_EQ(log, c.log) << c.name;
    // The order is fixed: warnings of the run, the speed-up, the shutdown note, then those of the
    // body. The note stands before the body's warnings even though the shutdown happens after the
    // body has run.
    std::vector<std::string> warnings = {"run warning 1", "run warning 2", speedUp};
    if (c.note) warnings.push_back(*c.note);
    warnings.push_back("body warning");
    EXPECT_EQ(operation.warnings, warnings) << c.name;
    EXPECT_EQ(operation.data.simulator, "iPhone Air") << c.name;
  }
}

// The error of the body reaches the caller with its code unchanged. The log holds only "body",
// although dedicated mode and the option both ask for a shutdown, so after a failed export the
// simulator is not shut down by this step.
TEST_F(DemoRender, ABodyFailurePassesThroughWithoutShutdown) {
  options.dedicatedMode = true;
  options.shutdownAfter = true;
  bodyFailure = TarnwickMCPError("preset_not_found", "No video preset or recommended alias matched \"Nope\".");
  try {
    render();
    // Reached only when render() returns normally. Without it, a missing error would let the code
    // check be skipped unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const TarnwickMCPError& e) {
    EXPECT_EQ(e.code, "preset_not_found");
  }
  EXPECT_EQ(log, (std::vector<std::string>{"body"}));
}

}  // namespace
}  // namespace tarnwick::testing
