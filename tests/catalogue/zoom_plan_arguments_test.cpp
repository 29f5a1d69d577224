/*
 * Checks how parseZoomPlan reads zoom arguments in their two exclusive forms: a zoom_cues list, or
 * one zoom described by zoom_mode and its companion fields. Both forms come out as a vector of
 * ZoomCue, empty when no zoom is wanted. The forms differ in strictness, and the tables fix that
 * difference: a cue with a bad value is refused, while a single zoom is often clamped into range.
 * Focus words are tested on their own through videoFocusPoint, and refusals are compared as plain
 * Refusal values.
 */
#include "tarnwick_mcp/catalogue/zoom_plan_arguments.h"

#include "tarnwick_mcp/server/tool_error.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using json::Json;
using Cue = VideoStyler::ZoomCue;

namespace {

struct Refusal {
  std::string code;
  std::string message;
  std::vector<std::string> suggestions;
  // False is also what an accepted call yields, so a check on this field means something only
  // together with a check on the code.
  bool retryable = false;
};

Refusal refusalOf(const Json& arguments) {
  try {
    parseZoomPlan(arguments);
  } catch (const TarnwickMCPError& error) {
    return {error.code, error.message, error.suggestions, error.retryable};
  }
  // An accepted plan comes back as an empty Refusal, which then fails the comparison with the
  // row's code.
  return {};
}

}  // namespace

TEST(ZoomPlanArguments, RefusalsCarryTheirCodesAndTexts) {
  struct Case {
    const char* name;
    Json arguments;
    std::string code;
    std::string message;
    std::string suggestion;
  };
  // A valid cue, reused to put the faulty element at index 1 and so check that the error names the
  // right index.
  const Json cue{{"start", 1}, {"end", 3}};
  // Presence alone decides a conflict: an empty zoom_cues and zoom_mode "none" both trigger it.
  // The fields are listed in a fixed order, zoom_scale before focus_region, whatever order they
  // were sent in. In the overlap row the first cue ends at 3 and the default ramp is 0.65, so the
  // next may not start before 3.65 and 3.5 is refused. The mode " off " is quoted without its
  // blanks.
  const std::vector<Case> cases = {
      {"cues with zoom_mode none", {{"zoom_cues", Json::array({cue})}, {"zoom_mode", "none"}},
       "conflicting_zoom_parameters", "zoom_cues cannot be combined with the single-zoom fields: zoom_mode.",
       "Put every zoom inside zoom_cues, or remove zoom_cues and use zoom_mode for one zoom."},
      {"cues with zoom_scale", {{"zoom_cues", Json::array()}, {"focus_region", "top"}, {"zoom_scale", 2}},
       "conflicting_zoom_parameters",
       "zoom_cues cannot be combined with the single-zoom fields: zoom_scale, focus_region.",
       "Put every zoom inside zoom_cues, or remove zoom_cues and use zoom_mode for one zoom."},
      {"cues not an array", {{"zoom_cues", cue}}, "invalid_zoom_cues", "zoom_cues must be an array of zoom objects.",
       "Example: [{\"start\": 2, \"end\": 5, \"scale\": 1.5, \"focus_region\": \"top_half\"}]."},
      {"cue not an object", {{"zoom_cues", Json::array({cue, 7})}}, "invalid_zoom_cues",
       "zoom_cues[1] must be an object.", "Use start/end times in raw-source seconds."},
      {"missing end", {{"zoom_cues", Json::array({cue, Json{{"start", 5}}})}}, "missing_zoomcues1end",
       "zoom_cues[1].end is required.", "Provide times in seconds, e.g. zoom_cues[1].end: 1.5."},
      {"missing start", {{"zoom_cues", Json::array({Json{{"end", 5}}})}}, "missing_zoomcues0start",
       "zoom_cues[0].start is required.", "Provide times in seconds, e.g. zoom_cues[0].start: 1.5."},
      {"scale not a number", {{"zoom_cues", Json::array({Json{{"start", 1}, {"end", 2}, {"scale", "big"}}})}},
       "invalid_zoomcues0scale", "zoom_cues[0].scale must be a finite number.", "Use a numeric value in seconds."},
      {"one focus coordinate", {{"zoom_cues", Json::array({Json{{"start", 1}, {"end", 2}, {"focus_x", 0.2}}})}},
       "invalid_zoom_cue_focus", "zoom_cues[0] must provide both focus_x and focus_y.",
       "Provide both normalized coordinates, or use focus_region."},
      {"unknown cue region", {{"zoom_cues", Json::array({Json{{"start", 1}, {"end", 2}, {"focus_region", "left"}}})}},
       "invalid_focus_region", "Unknown zoom_cues[0].focus_region \"left\".",
       "Use top, top_half, center, bottom_half, or bottom."},
      {"overlap with default ramps",
       {{"zoom_cues", Json::array({Json{{"start", 1}, {"end", 3}}, Json{{"start", 3.5}, {"end", 5}}})}},
       "invalid_video_edit_plan",
       "Video edit plan is invalid. zoom_cues overlap: each next zoom must start after the prior zoom's end plus "
       "ramp_duration.",
       ""},
      {"cue scale 5", {{"zoom_cues", Json::array({Json{{"start", 1}, {"end", 3}, {"scale", 5}}})}},
       "invalid_video_edit_plan", "Video edit plan is invalid. zoom_cues[0].scale must be between 1.01 and 4.", ""},
      {"unknown mode", {{"zoom_mode", " off "}}, "invalid_zoom_mode", "Unknown zoom_mode \"off\".",
       "Use none, feature_spotlight, or manual."},
      {"unknown single region", {{"zoom_mode", "manual"}, {"focus_region", "left"}}, "invalid_focus_region",
       "Unknown focus_region \"left\".", "Use top, top_half, center, bottom_half, or bottom."},
      {"bad single number", {{"zoom_mode", "manual"}, {"zoom_start", "soon"}}, "invalid_zoom_start",
       "zoom_start must be a number.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = refusalOf(c.arguments);
    EXPECT_EQ(refusal.code, c.code);
    EXPECT_EQ(refusal.message, c.message);
    EXPECT_FALSE(refusal.retryable);
    if (!c.suggestion.empty()) {
      EXPECT_EQ(refusal.suggestions, std::vector<std::string>{c.suggestion});
    }
  }
}

// Cues arrive with starts 6, 1 and 10 and are expected back as 1, 6 and 10, so callers can rely on
// ascending start times.
TEST(ZoomPlanArguments, CuesGetDefaultsAndComeBackSorted) {
  const Json arguments{{"zoom_cues", Json::array({Json{{"start_time", 6}, {"end_time", 8}, {"focus_region", "top_half"}},
                                                   Json{{"start", 1}, {"end", 3}},
                                                   Json{{"start", 10}, {"end", 12}, {"focus_x", 0.2}, {"focus_y", 0.9},
                                                        {"ramp", 0.3}, {"scale", "2"}}})}};
  const auto cues = parseZoomPlan(arguments);
  ASSERT_EQ(cues.size(), 3u);
  // This cue gave only its times, so it shows the list defaults: scale 1.45, focus in the centre
  // and a ramp of 0.65.
  EXPECT_EQ(cues[0], (Cue{1, 3, 1.45, {0.5, 0.5}, 0.65}));
  EXPECT_EQ(cues[1], (Cue{6, 8, 1.45, {0.5, 0.3}, 0.65}));
  // The ramp came in under the short name "ramp" and the scale as the string "2"; both are
  // accepted.
  EXPECT_EQ(cues[2], (Cue{10, 12, 2, {0.2, 0.9}, 0.3}));
  // An empty list on its own is a valid way to ask for no zoom.
  EXPECT_TRUE(parseZoomPlan(Json{{"zoom_cues", Json::array()}}).empty());
}

// The single zoom has its own defaults: it runs from 0 to 1000000 with a ramp of 1.15 and its
// focus at height 0.3, where a cue in a list would get 0.65 and the centre.
TEST(ZoomPlanArguments, SingleZoom) {
  struct Case {
    const char* name;
    Json arguments;
    std::optional<Cue> cue;
  };
  // Values out of range are pulled in instead of refused. An end of 4 with a start of 5 becomes
  // 5.1, a start of -2 becomes 0, scale 5 becomes 3 and scale 1.0 becomes 1.01. Mode "none" skips
  // the other fields, so even the unknown region "left" passes. A lone zoom_focus_x is dropped in
  // favour of the region, whereas a cue with only focus_x is an error.
  const std::vector<Case> cases = {
      {"no arguments", Json::object(), std::nullopt},
      {"mode none ignores the fields", {{"zoom_mode", "none"}, {"focus_region", "left"}}, std::nullopt},
      {"mode as a number counts as none", {{"zoom_mode", 3}}, std::nullopt},
      {"feature spotlight", {{"zoom_mode", "feature_spotlight"}}, Cue{0, 1000000, 1.45, {0.5, 0.3}, 1.15}},
      {"spelled with a blank", {{"zoom_mode", "Feature Spotlight"}}, Cue{0, 1000000, 1.45, {0.5, 0.3}, 1.15}},
      {"end before start", {{"zoom_mode", "manual"}, {"zoom_start", 5}, {"zoom_end", 4}},
       Cue{5, 5.1, 1.45, {0.5, 0.3}, 1.15}},
      {"negative start", {{"zoom_mode", "manual"}, {"zoom_start", -2}, {"zoom_end", 4}},
       Cue{0, 4, 1.45, {0.5, 0.3}, 1.15}},
      {"scale clamped high", {{"zoom_mode", "manual"}, {"zoom_scale", 5}}, Cue{0, 1000000, 3, {0.5, 0.3}, 1.15}},
      {"scale clamped low", {{"zoom_mode", "manual"}, {"zoom_scale", 1.0}}, Cue{0, 1000000, 1.01, {0.5, 0.3}, 1.15}},
      {"focus clamped", {{"zoom_mode", "manual"}, {"zoom_focus_x", 1.4}, {"zoom_focus_y", -0.2}},
       Cue{0, 1000000, 1.45, {1, 0}, 1.15}},
      {"one coordinate uses the region", {{"zoom_mode", "top"}, {"zoom_focus_x", 0.2}, {"focus_region", "bottom"}},
       Cue{0, 1000000, 1.45, {0.5, 0.82}, 1.15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cues = parseZoomPlan(c.arguments);
    // Must be an ASSERT, because cues[0] is read next. It leaves the whole test, so later rows
    // don't run after a wrong count.
    ASSERT_EQ(cues.size(), c.cue ? 1u : 0u);
    if (c.cue) {
      EXPECT_EQ(cues[0], *c.cue);
    }
  }
}

// Words match regardless of case, and a hyphen works like an underscore. "Feature" and "result"
// share the point of top_half, and "middle" and "full" mean the centre.
TEST(ZoomPlanArguments, FocusRegions) {
  struct Case {
    const char* word;
    CGPoint point;
  };
  const Case cases[] = {{"top", {0.5, 0.18}},    {"top_half", {0.5, 0.3}}, {"Feature", {0.5, 0.3}},
                        {"result", {0.5, 0.3}},  {"centre", {0, 0}},       {"middle", {0.5, 0.5}},
                        {"full", {0.5, 0.5}},    {"bottom-half", {0.5, 0.7}}, {"BOTTOM", {0.5, 0.82}}};
  for (const auto& c : cases) {
    // A point with x equal to 0 marks a word that must be refused. This works because the accepted
    // words here all have x at 0.5; a region on the left edge would need another marker.
    if (c.point.x == 0) {
      EXPECT_THROW(videoFocusPoint(c.word, "focus_region"), TarnwickMCPError) << c.word;
    } else {
      EXPECT_EQ(videoFocusPoint(c.word, "focus_region"), c.point) << c.word;
    }
  }
}
