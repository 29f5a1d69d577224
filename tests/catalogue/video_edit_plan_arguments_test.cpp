/*
 * Pins how parseVideoEditPlan turns JSON tool arguments into a VideoStyler::EditPlan and how
 * makeVideoEditSummary mirrors the engine's summary. A table of bad arguments checks the code,
 * message and suggestion of the thrown TarnwickMCPError, then one mixed argument object checks
 * which spellings and defaults end up in the plan. The last test serialises both summary forms and
 * compares the text. Nothing is shared between the tests, so their order doesn't matter.
 */
#include "tarnwick_mcp/catalogue/video_edit_plan_arguments.h"

#include "tarnwick_mcp/server/tool_error.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using json::Json;
using Plan = VideoStyler::EditPlan;

// The code's spelling depends on the kind of refusal. A range error squeezes the punctuation out
// of the field path, so 20 gives invalid_playbackspeed and speed_ranges[0].speed gives
// invalid_speedranges0speed. A top-level value that is no number keeps its underscores, so "fast"
// gives invalid_playback_speed.
TEST(VideoEditPlanArguments, RefusalsCarryTheirCodesAndTexts) {
  struct Case {
    const char* name;
    Json arguments;
    std::string code;
    std::string message;
    std::string suggestion;  // "" when not checked
  };
  const std::string speedHint = "Use 0.5 for slow motion, 2 or 3 for a sped-up wait, or 1 for normal playback.";
  // Errors name the canonical field even when an alias was sent: the slice row passes "start" but
  // is told about source_start. The last row has two faults, speed 17 and a delete_ranges that is
  // no array, and fixes which one is reported first.
  const std::vector<Case> cases = {
      {"speed 20", {{"playback_speed", 20}}, "invalid_playbackspeed", "playback_speed must be between 0.1 and 16.",
       speedHint},
      {"speed fast", {{"playback_speed", "fast"}}, "invalid_playback_speed", "playback_speed must be a number.", ""},
      {"speed 0.05 in a range", {{"speed_ranges", Json::array({Json{{"start", 1}, {"end", 2}, {"speed", 0.05}}})}},
       "invalid_speedranges0speed", "speed_ranges[0].speed must be between 0.1 and 16.", speedHint},
      {"range without speed", {{"speed_ranges", Json::array({Json{{"start", 1}, {"end", 2}}})}},
       "missing_speedranges0speed", "speed_ranges[0].speed is required.",
       "Provide times in seconds, e.g. speed_ranges[0].speed: 1.5."},
      {"deletion without end", {{"delete_ranges", Json::array({Json{{"start", 1}}})}}, "missing_deleteranges0end",
       "delete_ranges[0].end is required.", "Provide times in seconds, e.g. delete_ranges[0].end: 1.5."},
      {"deletion as one object", {{"delete_ranges", Json{{"start", 1}, {"end", 2}}}}, "invalid_delete_ranges",
       "delete_ranges must be an array of objects.",
       "Use delete_ranges: [{\"start\": 1.2, \"end\": 2.8}], or omit delete_ranges."},
      {"speed ranges not an array", {{"speed_ranges", "fast"}}, "invalid_speed_ranges",
       "speed_ranges must be an array of objects.",
       "Use speed_ranges: [{\"start\": 2, \"end\": 6, \"speed\": 3}], or omit speed_ranges."},
      {"slices not an array", {{"video_slices", 3}}, "invalid_video_slices", "video_slices must be an array of objects.",
       "Use video_slices: [{\"source_start\": 0, \"source_end\": 2.5, \"speed\": 1}], or omit video_slices."},
      {"deletion element not an object", {{"delete_ranges", Json::array({1})}}, "invalid_delete_ranges",
       "delete_ranges[0] must be an object.", "Use objects with start/end times in seconds."},
      {"speed element not an object", {{"speed_ranges", Json::array({Json::array()})}}, "invalid_speed_ranges",
       "speed_ranges[0] must be an object.", "Use objects with start, end, and speed."},
      {"slice element not an object", {{"video_slices", Json::array({Json{{"source_start", 0}, {"source_end", 1}}, "x"})}},
       "invalid_video_slices", "video_slices[1] must be an object.", "Use source_start/source_end/speed objects."},
      {"slice value not finite", {{"video_slices", Json::array({Json{{"start", "inf"}, {"source_end", 1}}})}},
       "invalid_videoslices0sourcestart", "video_slices[0].source_start must be a finite number.",
       "Use a numeric value in seconds."},
      {"trim not a number", {{"trim_end", true}}, "invalid_trim_end", "trim_end must be a number.", ""},
      {"speed read before lists", {{"playback_speed", 17}, {"delete_ranges", 1}}, "invalid_playbackspeed",
       "playback_speed must be between 0.1 and 16.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseVideoEditPlan(c.arguments);
      // Without this, a row the parser accepts would pass silently, since the expectations sit in
      // the catch block. It doesn't throw, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const TarnwickMCPError& error) {
      EXPECT_EQ(error.code, c.code);
      EXPECT_EQ(error.message, c.message);
      EXPECT_FALSE(error.retryable);
      if (!c.suggestion.empty()) {
        // Comparing the whole vector also requires that there is exactly one suggestion.
        EXPECT_EQ(error.suggestions, std::vector<std::string>{c.suggestion});
      }
    }
  }
}

TEST(VideoEditPlanArguments, ReadsEveryFamily) {
  EXPECT_EQ(parseVideoEditPlan(Json::object()), Plan::identity());
  // Both limits are inclusive. The expected value is the same double that went into the JSON, so
  // exact equality holds as long as the parser does no arithmetic on it.
  for (double speed : {16.0, 0.1}) EXPECT_EQ(parseVideoEditPlan(Json{{"playback_speed", speed}}).playbackSpeed, speed);

  // Mixes the accepted spellings: start, start_time and source_start for one field, the matching
  // forms for the end, playback_speed for speed, and a number sent as the string "1.5".
  const Json arguments{
      {"playback_speed", "1.5"},
      {"trim_start", 0.5},
      {"delete_ranges", Json::array({Json{{"start_time", 3}, {"source_end", 4}}, Json{{"start", 9}, {"end", 8}}})},
      {"speed_ranges", Json::array({Json{{"source_start", 5}, {"end_time", 6}, {"playback_speed", 3}}})},
      {"video_slices", Json::array({Json{{"start", 2}, {"end", 1}}, Json{{"source_start", 0}, {"source_end", 1},
                                                                         {"playback_speed", 2}}})},
  };
  const Plan plan = parseVideoEditPlan(arguments);
  EXPECT_EQ(plan.playbackSpeed, 1.5);
  EXPECT_EQ(plan.trimStart, 0.5);
  // An absent trim stays empty; the parser doesn't fill in an end time.
  EXPECT_EQ(plan.trimEnd, std::nullopt);
  // Reversed and unordered entries are the engine's to judge.
  EXPECT_EQ(plan.deleteRanges, (std::vector<VideoStyler::SourceRange>{{3, 4}, {9, 8}}));
  EXPECT_EQ(plan.speedRanges, (std::vector<VideoStyler::SpeedRange>{{5, 6, 3}}));
  // The first slice gave no speed and gets 1. The slices keep the order they were sent in, so {2,
  // 1} stays ahead of {0, 1}.
  EXPECT_EQ(plan.segments, (std::vector<VideoStyler::EditSegment>{{2, 1, 1}, {0, 1, 2}}));
}

TEST(VideoEditPlanArguments, SummaryCopiesFieldForField) {
  VideoStyler::EditPlan plan;
  plan.trimEnd = 9;
  // The final 5 agrees with the segments' playing time: 3 seconds at speed 1 plus 4 seconds at
  // speed 2 is 3 + 2.
  const auto summary = VideoStyler::EditSummary::make(plan, {{0, 3, 1}, {5, 9, 2}}, 10, 5);
  const auto record = makeVideoEditSummary(summary);
  // The two summaries are compared through their JSON, so a field lost, renamed or altered in the
  // copy shows up as a text difference.
  EXPECT_EQ(json::compactText(toJSON(record)), json::compactText(toJSON(summary)));
}
