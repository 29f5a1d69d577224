/*
 * Checks the spelling help for unknown tool parameters, from its parts up to the finished message.
 * Edit distance and shared last components feed the choice of a nearest key, that choice feeds the
 * list of findings, and validateToolArguments turns the findings into one unknown_parameter error.
 * The last test runs against the real tool definitions, so renaming or adding a parameter there
 * changes the expected texts here.
 */
#include "TarnwickCore/validation/tool_argument_validation.h"
#include "tarnwick_mcp/catalogue/tool_definitions.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

namespace validation = ToolArgumentValidation;

TEST(ToolArgumentValidation, EditDistanceCountsUserPerceivedCharacters) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  // Distances count insertions, deletions and replacements of whole visible characters. "kitten"
  // to "sitting" takes two replacements and one insertion; "path" to "source_path" inserts the
  // seven characters of "source_". An accent written as a separate code point belongs to its
  // letter, so "e" with an accent is one replacement away from "e".
  const Case cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"kitten", "", 6},
      {"kitten", "sitting", 3},
      {"ab", "ba", 2},                    // no transposition step
      {"path", "source_path", 7},
      {"caf\u00e9", "cafe\u0301", 0},     // canonically equivalent
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467x", "x", 1},  // a family emoji is one character
      {"e\u0301", "e", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validation::editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The distance must be the same in both directions.
    EXPECT_EQ(validation::editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(ToolArgumentValidation, LastComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool shares;
  };
  // Names are split at underscores and empty pieces are dropped, so "path_" and "_path" both end
  // in "path". Case is ignored. "___" and "" share because neither has a component at all, while
  // "x" and "___" do not.
  const Case cases[] = {
      {"source_path", "file_path", true}, {"zoom_focus_x", "x", true},   {"input_path", "output_PATH", true},
      {"path_", "_path", true},           {"a_b", "b_a", false},          {"___", "", true},
      {"x", "___", false},                {"zoom_end", "end", true},
  };
  for (const auto& c : cases) EXPECT_EQ(validation::sharesLastComponent(c.a, c.b), c.shares) << c.a << " / " << c.b;
}

TEST(ToolArgumentValidation, ClosestKeyBreaksTiesByName) {
  // All three keys are 5 edits away from "end", so the alphabetically first one wins, even though
  // two of them contain the word.
  EXPECT_EQ(validation::closestKey("end", {"trim_end", "zoom_end", "preset"}), "preset");
  // Case is ignored when measuring, so "udid" is at distance 0 and beats "uuid" at 1.
  EXPECT_EQ(validation::closestKey("UDID", {"udid", "uuid"}), "udid");
  EXPECT_EQ(validation::closestKey("anything", {}), std::nullopt);
  EXPECT_EQ(validation::closestKey("zzzzzzzzzzzz", {"a"}), "a");  // no distance limit
  const auto distances = validation::candidateDistances("Bx", {"a", "bx"});
  EXPECT_EQ(distances, (std::vector<std::pair<std::string, std::size_t>>{{"a", 2}, {"bx", 0}}));
}

TEST(ToolArgumentValidation, PreferredRequiredKeysBeatCloserKeys) {
  const std::set<std::string> valid{"source_path", "output_path", "preset"};
  // By distance alone output_path wins, 3 edits against 6. A preferred key goes first when it
  // shares the last component, here "path".
  EXPECT_EQ(validation::nearestKey("input_path", valid, {"source_path"}), "source_path");
  EXPECT_EQ(validation::nearestKey("input_path", valid, {}), "output_path");
  EXPECT_EQ(validation::nearestKey("input_path", valid, {"preset"}), "output_path");  // preset shares nothing

  // Findings come out sorted and without duplicates, and valid names are left out. "zeta" shares
  // no component with the preferred key, so distance decides: the two path names are at least 7
  // characters longer, and "preset" is nearer.
  const auto findings = validation::unknownKeys({"zeta", "input_path", "zeta", "preset"}, valid, {"source_path"});
  EXPECT_EQ(findings, (std::vector<validation::UnknownKeyFinding>{{"input_path", "source_path"}, {"zeta", "preset"}}));
  // With no valid names there is nothing to suggest, but the name is still reported.
  EXPECT_EQ(validation::unknownKeys({"x"}, {}, {}), (std::vector<validation::UnknownKeyFinding>{{"x", std::nullopt}}));
}

struct CheckCase {
  const char* tool;
  Json arguments;
  const char* message;     // empty: the check passes
  const char* suggestion;
};

TEST(ToolArgumentValidation, UnknownParameterMessages) {
  const char* styleVideoKeys =
      "Valid parameters for style_video: add_to_library, aspect_ratio, delete_ranges, device_model, feature, "
      "focus_region, frame_rate, max_dimension, open_in_editor, open_output, output_dir, output_path, playback_speed, "
      "preset, source_path, speed_ranges, style_overrides, trim_end, trim_start, video_slices, zoom_cues, zoom_end, "
      "zoom_focus_x, zoom_focus_y, zoom_mode, zoom_scale, zoom_start.";
  // The two input_path rows show that only a required key still missing is preferred: once
  // source_path is given, the suggestion becomes output_path. Names are listed in byte order, so
  // "Recording" with its capital comes before "aa". A tool without parameters gets neither a
  // suggestion nor a list of names.
  const CheckCase cases[] = {
      {"inspect_video", Json{{"path", "a"}, {"smaple_count", 1}},
       "Unknown parameter(s) for inspect_video: \"path\" (did you mean \"source_path\"?), \"smaple_count\" (did you "
       "mean \"sample_count\"?).",
       "Valid parameters for inspect_video: device_model, output_dir, sample_count, sample_max_dimension, source_path."},
      {"health_check", Json{{"x", 1}}, "Unknown parameter(s) for health_check: \"x\".",
       "Valid parameters for health_check: ."},
      {"capture_screenshot", Json{{"UDID", "A"}},
       "Unknown parameter(s) for capture_screenshot: \"UDID\" (did you mean \"udid\"?).",
       "Valid parameters for capture_screenshot: output_dir, output_path, udid."},
      {"style_video", Json{{"input_path", "a"}},
       "Unknown parameter(s) for style_video: \"input_path\" (did you mean \"source_path\"?).", styleVideoKeys},
      {"style_video", Json{{"input_path", "a"}, {"source_path", "b"}},
       "Unknown parameter(s) for style_video: \"input_path\" (did you mean \"output_path\"?).", styleVideoKeys},
      {"style_video", Json{{"end", 1}, {"source_path", "b"}},
       "Unknown parameter(s) for style_video: \"end\" (did you mean \"preset\"?).", styleVideoKeys},
      {"stop_video_recording", Json{{"zz", 1}, {"Recording", 2}, {"aa", 3}},
       "Unknown parameter(s) for stop_video_recording: \"Recording\" (did you mean \"recording_id\"?), \"aa\" (did "
       "you mean \"udid\"?), \"zz\" (did you mean \"udid\"?).",
       "Valid parameters for stop_video_recording: recording_id, udid."},
      // Values and nested names are not examined.
      {"capture_screenshot", Json{{"udid", 42}}, "", ""},
      {"style_video", Json{{"source_path", "a"}, {"style_overrides", {{"bogus", 1}}}, {"zoom_cues", {{{"bogus", 1}}}}},
       "", ""},
      {"no_such_tool", Json{{"anything", 1}}, "", ""},
      {"health_check", Json::object(), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + std::string(" ") + c.arguments.dump());
    // Rows without a message must pass. They include a tool name that is not in the catalogue,
    // which this check lets through.
    if (std::string(c.message).empty()) {
      EXPECT_NO_THROW(validateToolArguments(c.tool, c.arguments));
      continue;
    }
    try {
      validateToolArguments(c.tool, c.arguments);
      // Reached only when nothing was thrown; without it such a row would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const TarnwickMCPError& error) {
      EXPECT_EQ(error.code, "unknown_parameter");
      EXPECT_EQ(error.message, c.message);
      // The key list is the one and only suggestion; the guesses for single names belong to the
      // message.
      EXPECT_EQ(error.suggestions, std::vector<std::string>{c.suggestion});
      EXPECT_FALSE(error.retryable);
    }
  }
  // A call without any arguments is treated like one with an empty object.
  EXPECT_NO_THROW(validateToolArguments("health_check", std::nullopt));
}

}  // namespace
}  // namespace tarnwick
