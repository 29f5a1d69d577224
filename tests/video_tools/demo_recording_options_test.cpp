/*
 * Checks how the arguments of a demo recording call become a DemoRecordingOptions record, and
 * where its raw recording is written. Most tests hand a small JSON object to
 * parseDemoRecordingOptions and read fields of the result, or go through parseError to look at the
 * error it throws. Together they pin down which bad values are refused, which are clamped or
 * ignored without an error, and in what order the checks run. The last test turns to
 * demoRawOutputURL, which works out a path from the arguments, the simulator name, a time stamp
 * and the environment.
 */
#include "tarnwick_mcp/video_tools/demo_recording_options.h"

#include "helpers/scratch_folder.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The error of parsing `arguments`, or none when they pass.
std::optional<TarnwickMCPError> parseError(const Json& arguments) {
  // The parsed options are dropped because callers of this helper care only about the refusal. An
  // exception of another type is not caught here, so it escapes and fails the test instead of
  // looking like a pass.
  try {
    parseDemoRecordingOptions(arguments);
  } catch (const TarnwickMCPError& error) {
    return error;
  }
  return std::nullopt;
}

// Several fields are optionals, and for those EXPECT_FALSE asks whether the value is missing, not
// whether it is false. submitAfterTyping, showTapIndicator and speedUpWaiting must therefore be
// empty here: a stored false would make the check fail, since an optional that holds false still
// converts to true. That keeps "not given" apart from "switched off" for the code that reads the
// options later.
TEST(DemoRecordingOptions, DefaultsOfAnEmptyCall) {
  const auto options = parseDemoRecordingOptions(Json::object());
  EXPECT_EQ(options.bundleIdentifier, "com.mossglade.kesto");
  EXPECT_EQ(options.mealText, "salmon rice bowl with avocado, cucumber, and spicy mayo");
  EXPECT_FALSE(options.aspectRatio);
  EXPECT_FALSE(options.maxDimension);
  EXPECT_FALSE(options.frameRate);
  EXPECT_FALSE(options.presetName);
  EXPECT_EQ(options.tapX(), 0.5);
  EXPECT_EQ(options.tapY(), 0.24);
  EXPECT_TRUE(options.closeOverlays);
  EXPECT_TRUE(options.completeOnboarding);
  EXPECT_FALSE(options.submitAfterTyping);
  EXPECT_FALSE(options.showTapIndicator);
  EXPECT_EQ(options.leadInSeconds, 0.8);
  EXPECT_EQ(options.resultWaitSeconds, 14);
  EXPECT_EQ(options.postResultHoldSeconds, 2.2);
  EXPECT_EQ(options.typingMinDelayMs, 55);
  EXPECT_EQ(options.typingMaxDelayMs, 120);
  EXPECT_EQ(options.zoomScale, 1.6);
  EXPECT_FALSE(options.zoomFocusX);
  EXPECT_FALSE(options.zoomFocusY);
  EXPECT_FALSE(options.speedUpWaiting);
  EXPECT_EQ(options.waitingSpeed, 3);
  EXPECT_EQ(options.editPlan, VideoStyler::EditPlan::identity());
  EXPECT_FALSE(options.dedicatedMode);
  EXPECT_FALSE(options.shutdownAfter);
  EXPECT_FALSE(options.udid);
  EXPECT_FALSE(options.sourceUDID);
  EXPECT_FALSE(options.dedicatedSimulatorName);
  EXPECT_FALSE(options.forceClone);
  EXPECT_TRUE(options.seedAppData);
}

// Each row names an argument, its inclusive limits and the field it lands in. The member pointer
// lets one loop read a different field for each row. The limits are also spelled as text because
// the message prints them with one decimal, so a limit of 5 has to appear as "5.0".
TEST(DemoRecordingOptions, BoundedNumbers) {
  struct Bounds {
    const char* key;
    double lower, upper;
    const char* lowerText;
    const char* upperText;
    double DemoRecordingOptions::*field;
  };
  const Bounds rows[] = {
      {"lead_in_seconds", 0, 5, "0.0", "5.0", &DemoRecordingOptions::leadInSeconds},
      {"result_wait_seconds", 0.5, 30, "0.5", "30.0", &DemoRecordingOptions::resultWaitSeconds},
      {"post_result_hold_seconds", 0.2, 10, "0.2", "10.0", &DemoRecordingOptions::postResultHoldSeconds},
      {"typing_min_delay_ms", 10, 500, "10.0", "500.0", &DemoRecordingOptions::typingMinDelayMs},
      {"typing_max_delay_ms", 10, 800, "10.0", "800.0", &DemoRecordingOptions::typingMaxDelayMs},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    // A std::string is needed so that "invalid_" + key below joins text; two C strings cannot be
    // added.
    const std::string key = row.key;
    // Both limits themselves pass. Each argument is sent alone, so typing_min_delay_ms is accepted
    // at 500 although the default maximum is 120: the two delays are not checked against each
    // other.
    for (double accepted : {row.lower, row.upper})
      EXPECT_EQ(parseDemoRecordingOptions({{key, accepted}}).*row.field, accepted);
    // Values just outside the limits are refused, not clamped. For lead_in_seconds these are -0.1
    // and 5.01, and both give the same code and message.
    for (double refused : {row.lower - 0.1, row.upper + 0.01}) {
      const auto error = parseError({{key, refused}});
      ASSERT_TRUE(error) << refused;
      EXPECT_EQ(error->code, "invalid_" + key);
      EXPECT_EQ(error->message, key + " must be between " + row.lowerText + " and " + row.upperText + ".");
      EXPECT_EQ(error->suggestions,
                std::vector<std::string>{"Use a value in range or omit " + key + " for the default."});
      EXPECT_FALSE(error->retryable);
    }
  }
}

// A number may arrive as text: "5" is read as 5, which is also the upper limit and so still
// passes. Text that is no number gives the same code as a value out of range but a different
// message, so a caller that tells the two apart has to read the message.
TEST(DemoRecordingOptions, NumbersAsText) {
  EXPECT_EQ(parseDemoRecordingOptions({{"lead_in_seconds", "5"}}).leadInSeconds, 5);
  const auto error = parseError({{"lead_in_seconds", "soon"}});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "invalid_lead_in_seconds");
  EXPECT_EQ(error->message, "lead_in_seconds must be a number.");
  // Unbounded numbers refuse text the same way.
  for (const char* key : {"input_x", "input_y", "zoom_scale", "zoom_focus_x", "zoom_focus_y", "waiting_speed"}) {
    const auto refusal = parseError({{key, "soon"}});
    ASSERT_TRUE(refusal) << key;
    EXPECT_EQ(refusal->code, std::string("invalid_") + key);
  }
}

// Case, spaces, hyphens and underscores do not matter, and some short forms are accepted as well.
// The value has to match as a whole: "kesto meal entry plus" begins with an accepted name and is
// still refused, and "meal" alone is not enough. A blank string passes like an absent one.
TEST(DemoRecordingOptions, DemoScriptTokens) {
  for (const char* accepted : {"kesto_meal_entry", "Kesto Meal Entry", "kesto-meal", "KESTO", "demo_kesto", "  "})
    EXPECT_FALSE(parseError({{"demo_script", accepted}})) << accepted;
  // A non-string value counts as absent.
  EXPECT_FALSE(parseError({{"demo_script", 7}}));
  for (const char* refused : {"meal", "kesto meal entry plus", "onboarding"}) {
    const auto error = parseError({{"demo_script", refused}});
    ASSERT_TRUE(error) << refused;
    EXPECT_EQ(error->code, "demo_script_unsupported");
    EXPECT_EQ(error->message, "record_demo_video v1 supports kesto_meal_entry.");
    EXPECT_EQ(error->suggestions,
              std::vector<std::string>{"Use demo_script=kesto_meal_entry, or use start_video_recording plus "
                                       "style_video for a custom flow."});
    EXPECT_FALSE(error->retryable);
  }
}

// Unlike the bounded numbers, zoom_scale and waiting_speed never fail for being too large or too
// small; they move to the nearest limit. A zoom of 10 becomes 3.0 and one of 0.5 becomes 1.01,
// while 2.5 lies inside and stays. A waiting speed of 0 becomes 0.1, so it cannot stay at zero.
// Text is converted first, so "8" gives 8.
TEST(DemoRecordingOptions, SilentClamps) {
  struct Case {
    const char* key;
    Json value;
    double expected;
    double DemoRecordingOptions::*field;
  };
  const Case cases[] = {
      {"zoom_scale", 10, 3.0, &DemoRecordingOptions::zoomScale},
      {"zoom_scale", 0.5, 1.01, &DemoRecordingOptions::zoomScale},
      {"zoom_scale", 2.5, 2.5, &DemoRecordingOptions::zoomScale},
      {"waiting_speed", 100, 16, &DemoRecordingOptions::waitingSpeed},
      {"waiting_speed", 0, 0.1, &DemoRecordingOptions::waitingSpeed},
      {"waiting_speed", "8", 8, &DemoRecordingOptions::waitingSpeed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseDemoRecordingOptions({{c.key, c.value}}).*c.field, c.expected) << c.key << " " << c.value.dump();
  // Focus points are not clamped here.
  const auto options = parseDemoRecordingOptions({{"zoom_focus_x", -2}, {"zoom_focus_y", 4}});
  EXPECT_EQ(options.zoomFocusX, -2);
  EXPECT_EQ(options.zoomFocusY, 4);
}

// Text, numbers and null are ignored without an error, so each option keeps its default. The
// string "false" therefore leaves close_overlays on.
TEST(DemoRecordingOptions, BooleansCountOnlyAsJSONBooleans) {
  struct Case {
    Json value;
    bool closeOverlays;
    // Expected value for the options that stay empty when not given. It is an optional so that the
    // row with a real false can be told from the rows where the value was ignored.
    std::optional<bool> submit;
  };
  const Case cases[] = {
      {false, false, false},
      {true, true, true},
      {"false", true, std::nullopt},
      {0, true, std::nullopt},
      {Json(), true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto options = parseDemoRecordingOptions({{"close_overlays", c.value},
                                                    {"complete_onboarding", c.value},
                                                    {"submit_after_typing", c.value},
                                                    {"show_tap_indicator", c.value},
                                                    {"speed_up_waiting", c.value},
                                                    {"shutdown_demo_simulator_after", c.value}});
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(options.closeOverlays, c.closeOverlays);
    EXPECT_EQ(options.completeOnboarding, c.closeOverlays);
    EXPECT_EQ(options.submitAfterTyping, c.submit);
    EXPECT_EQ(options.showTapIndicator, c.submit);
    EXPECT_EQ(options.speedUpWaiting, c.submit);
    // This option is a plain bool, so an ignored value shows up as false and not as empty.
    EXPECT_EQ(options.shutdownAfter, c.submit.value_or(false));
  }
}

// These values reach the options without being clamped or compared with each other; only the
// bundle identifier loses its surrounding spaces. playback_speed shows that the edit arguments are
// read from the same JSON object and end up in editPlan.
TEST(DemoRecordingOptions, ValuesPassThrough) {
  const auto options = parseDemoRecordingOptions({{"bundle_id", " com.example.app "},
                                                  {"meal_text", "rice and egg"},
                                                  {"aspect_ratio", "9:16"},
                                                  {"max_dimension", 1200},
                                                  {"frame_rate", 24},
                                                  {"preset", "Dusk"},
                                                  {"input_x", 1.5},
                                                  {"input_y", -0.2},
                                                  {"typing_min_delay_ms", 500},
                                                  {"typing_max_delay_ms", 100},
                                                  {"playback_speed", 2}});
  EXPECT_EQ(options.bundleIdentifier, "com.example.app");
  EXPECT_EQ(options.mealText, "rice and egg");
  EXPECT_EQ(options.aspectRatio, AspectRatioPreset::nineSixteen);
  EXPECT_EQ(options.maxDimension, 1200);
  EXPECT_EQ(options.frameRate, 24);
  EXPECT_EQ(options.presetName, "Dusk");
  // The tap clamps where it is made, not here.
  EXPECT_EQ(options.tapX(), 1.5);
  // The position stays outside the 0 to 1 range of the screen, so code that uses tapX or tapY has
  // to bring it into range itself.
  EXPECT_EQ(options.tapY(), -0.2);
  // Reversed typing delays are accepted as given.
  EXPECT_EQ(options.typingMinDelayMs, 500);
  // 500 and 100 each lie within their own limits, which is all that is checked, so a reader of
  // these fields cannot rely on the minimum being the smaller one.
  EXPECT_EQ(options.typingMaxDelayMs, 100);
  EXPECT_EQ(options.editPlan.playbackSpeed, 2);
  // Blank strings count as absent.
  const auto blank = parseDemoRecordingOptions({{"bundle_id", "  "}, {"meal_text", ""}, {"preset", " "}});
  EXPECT_EQ(blank.bundleIdentifier, "com.mossglade.kesto");
  EXPECT_EQ(blank.mealText, "salmon rice bowl with avocado, cucumber, and spicy mayo");
  EXPECT_FALSE(blank.presetName);
}

// Nearly every row holds two bad arguments, and the second is usually the one that the next row
// expects to be reported first. Linked this way, the rows fix the whole order of the checks:
// moving one check past its neighbour breaks a row. "App Store" and "app_store" are recognised as
// a known framing and get a code of their own instead of invalid_aspect_ratio.
TEST(DemoRecordingOptions, FirstFailureWins) {
  const std::pair<Json, const char*> cases[] = {
      {{{"demo_script", "meal"}, {"aspect_ratio", "5:4"}}, "demo_script_unsupported"},
      {{{"aspect_ratio", "5:4"}, {"max_dimension", -1}}, "invalid_aspect_ratio"},
      {{{"aspect_ratio", "App Store"}, {"max_dimension", -1}}, "app_store_framing_screenshot_only"},
      {{{"aspect_ratio", "app_store"}}, "app_store_framing_screenshot_only"},
      {{{"max_dimension", 9000}, {"frame_rate", 0}}, "invalid_max_dimension"},
      {{{"frame_rate", 61}, {"input_x", "left"}}, "invalid_frame_rate"},
      {{{"input_x", "left"}, {"input_y", "top"}}, "invalid_input_x"},
      {{{"input_y", "top"}, {"lead_in_seconds", 9}}, "invalid_input_y"},
      {{{"lead_in_seconds", 9}, {"result_wait_seconds", 0}}, "invalid_lead_in_seconds"},
      {{{"result_wait_seconds", 0}, {"post_result_hold_seconds", 0}}, "invalid_result_wait_seconds"},
      {{{"post_result_hold_seconds", 0}, {"typing_min_delay_ms", 1}}, "invalid_post_result_hold_seconds"},
      {{{"typing_min_delay_ms", 1}, {"typing_max_delay_ms", 1}}, "invalid_typing_min_delay_ms"},
      {{{"typing_max_delay_ms", 1}, {"zoom_scale", "big"}}, "invalid_typing_max_delay_ms"},
      {{{"zoom_scale", "big"}, {"zoom_focus_x", "x"}}, "invalid_zoom_scale"},
      {{{"zoom_focus_x", "x"}, {"zoom_focus_y", "y"}}, "invalid_zoom_focus_x"},
      {{{"zoom_focus_y", "y"}, {"waiting_speed", "w"}}, "invalid_zoom_focus_y"},
      {{{"waiting_speed", "w"}, {"demo_simulator_mode", "other"}}, "invalid_waiting_speed"},
      {{{"demo_simulator_mode", "other"}}, "invalid_demo_simulator_mode"},
  };
  for (const auto& [arguments, code] : cases) {
    const auto error = parseError(arguments);
    ASSERT_TRUE(error) << arguments.dump();
    EXPECT_EQ(error->code, code) << arguments.dump();
    EXPECT_FALSE(error->retryable);
  }
  // The edit plan comes after waiting_speed and before the mode.
  const auto plan = parseError({{"playback_speed", 100}, {"demo_simulator_mode", "other"}});
  ASSERT_TRUE(plan);
  // Only the order matters here, so the test does not fix the code the edit plan reports; any code
  // but the mode's shows that the plan was checked first.
  EXPECT_NE(plan->code, "invalid_demo_simulator_mode");
  const auto beforePlan = parseError({{"waiting_speed", "w"}, {"playback_speed", 100}});
  ASSERT_TRUE(beforePlan);
  EXPECT_EQ(beforePlan->code, "invalid_waiting_speed");
}

// The same arguments are parsed in both modes, since the mode decides which of them count.
// Arguments that belong to the other mode are dropped without an error.
TEST(DemoRecordingOptions, ModeArguments) {
  const Json base = {{"udid", "U-1"},
                     {"source_udid", "S-1"},
                     {"demo_simulator_name", "Demo Phone"},
                     {"force_clone_demo_simulator", true},
                     {"seed_app_data", false}};

  const auto current = parseDemoRecordingOptions(base);
  EXPECT_FALSE(current.dedicatedMode);
  EXPECT_EQ(current.udid, "U-1");
  EXPECT_FALSE(current.sourceUDID);
  EXPECT_FALSE(current.dedicatedSimulatorName);
  EXPECT_FALSE(current.forceClone);
  // seed_app_data was false in the call, but outside dedicated mode it is not read and the default
  // stays.
  EXPECT_TRUE(current.seedAppData);

  Json dedicatedArguments = base;
  dedicatedArguments["demo_simulator_mode"] = "dedicated";
  const auto dedicated = parseDemoRecordingOptions(dedicatedArguments);
  EXPECT_TRUE(dedicated.dedicatedMode);
  // In dedicated mode udid is left empty even though the call gave one, because it can only serve
  // as the source to start from.
  EXPECT_FALSE(dedicated.udid);
  EXPECT_EQ(dedicated.sourceUDID, "S-1");
  EXPECT_EQ(dedicated.dedicatedSimulatorName, "Demo Phone");
  EXPECT_TRUE(dedicated.forceClone);
  EXPECT_FALSE(dedicated.seedAppData);

  // udid stands in for an absent source_udid.
  const auto standIn = parseDemoRecordingOptions({{"demo_simulator_mode", "dedicated"}, {"udid", "U-2"}});
  EXPECT_EQ(standIn.sourceUDID, "U-2");
  EXPECT_FALSE(standIn.udid);
  EXPECT_TRUE(standIn.seedAppData);
  EXPECT_FALSE(standIn.forceClone);
}

// Covers how a path is chosen: raw_output_path first, then raw_output_dir, then the folder from
// the environment. A path naming a file keeps its name but ends in .mp4, so take.mov becomes
// take.mp4, while take.MP4 stays because the case of the ending is ignored. A path naming a folder
// gets the automatic file name.
TEST(DemoRecordingOptions, RawOutputFile) {
  fixtures::ScratchFolder folder;
  // Has to exist before the cases run: without a trailing slash, only a folder found on disk is
  // taken as a folder. The path "take" does not exist and so becomes the file take.mp4.
  fs::create_directories(folder / "existing");
  ASSERT_EQ(::setenv("TARNWICK_MCP_OUTPUT_DIR", (folder / "default").c_str(), 1), 0);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  // Built from the simulator name, a fixed phrase and the time stamp passed in, which is why the
  // calls below can expect an exact name.
  const std::string automatic = "iPhone 17 Pro Kesto meal demo raw video 2025-01-02 03.04.05.678.mp4";
  struct Case {
    Json arguments;
    fs::path expected;
  };
  const Case cases[] = {
      {Json::object(), folder / "default" / automatic},
      {{{"raw_output_path", "~/x/take.mov"}}, fs::path(home) / "x" / "take.mp4"},
      {{{"raw_output_path", (folder / "take.MP4").string()}}, folder / "take.MP4"},
      {{{"raw_output_path", (folder / "take").string()}}, folder / "take.mp4"},
      {{{"raw_output_path", (folder / "new").string() + "/"}}, folder / "new" / automatic},
      {{{"raw_output_path", (folder / "existing").string()}}, folder / "existing" / automatic},
      {{{"raw_output_dir", (folder / "raw").string()}}, folder / "raw" / automatic},
      // The path wins over the folder.
      {{{"raw_output_path", (folder / "a.mov").string()}, {"raw_output_dir", (folder / "raw").string()}},
       folder / "a.mp4"},
      // The styled video's arguments do not steer the raw file.
      {{{"output_path", (folder / "styled.mp4").string()}}, folder / "default" / automatic},
  };
  for (const auto& c : cases)
    EXPECT_EQ(demoRawOutputURL(c.arguments, "iPhone 17 Pro", "2025-01-02 03.04.05.678"), c.expected)
        << c.arguments.dump();
  // The name is made safe as a file name; nothing is created.
  EXPECT_EQ(demoRawOutputURL(Json::object(), "Tom's/iPhone", "t"),
            folder / "default" / "Tom-s-iPhone Kesto meal demo raw video t.mp4");
  // Working out a path must not touch the disk, so neither the default folder nor the one named
  // with a trailing slash may have appeared.
  EXPECT_FALSE(fs::exists(folder / "default"));
  EXPECT_FALSE(fs::exists(folder / "new"));
  ::unsetenv("TARNWICK_MCP_OUTPUT_DIR");
}

}  // namespace
}  // namespace tarnwick
