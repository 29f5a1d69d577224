/*
 * Checks the values that describe a video edit and its result: their JSON form, equality, hashing
 * and derived figures. Values are turned into JSON and back and compared with the original, then
 * the JSON is damaged to see what decoding refuses, which it reports as std::runtime_error. An
 * unset trim or codec is left out of the JSON, while a plan's lists and speed have to be there.
 * Output paths travel as file URLs, whose escaping has a test of its own.
 */
#include "TarnwickCore/video/video_edit_model.h"
#include "TarnwickCore/video/video_render_options.h"

#include "platform/util/file_url.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace tarnwick;
using json::Json;
using VS = VideoStyler;

TEST(VideoEditModel, IdentityPlanJSONHasNoTrims) {
  const Json value = toJSON(VS::EditPlan::identity());
  EXPECT_EQ(json::compactText(value), R"({"deleteRanges":[],"playbackSpeed":1,"segments":[],"speedRanges":[]})");
  EXPECT_EQ(editPlanFromJSON(value), VS::EditPlan::identity());
  // Comparing addresses shows that identity() hands out a reference to one shared object, not a
  // new plan for each call.
  EXPECT_EQ(&VS::EditPlan::identity(), &VS::EditPlan::identity());
}

TEST(VideoEditModel, PlanReadsOptionalTrimsAndRequiresLists) {
  VS::EditPlan plan;
  // Only the end trim is set, so one plan covers both a trim that is written and one that is left
  // out.
  plan.trimEnd = 4.5;
  plan.playbackSpeed = 2;
  plan.deleteRanges = {{1, 2}};
  plan.speedRanges = {{2, 3, 0.5}};
  plan.segments = {{0, 1, 1}};
  const Json value = toJSON(plan);
  EXPECT_FALSE(value.contains("trimStart"));
  const auto back = editPlanFromJSON(value);
  EXPECT_EQ(back, plan);
  EXPECT_FALSE(back.trimStart.has_value());

  // An explicit null reads the same as a missing key.
  Json nullTrim = value;
  nullTrim["trimStart"] = nullptr;
  EXPECT_EQ(editPlanFromJSON(nullTrim), plan);
  Json extra = value;
  extra["unknown"] = "ignored";
  EXPECT_EQ(editPlanFromJSON(extra), plan);

  for (const char* key : {"deleteRanges", "speedRanges", "segments", "playbackSpeed"}) {
    Json missing = value;
    missing.erase(key);
    EXPECT_THROW(editPlanFromJSON(missing), std::runtime_error) << key;
  }
  Json wrongType = value;
  wrongType["playbackSpeed"] = "fast";
  EXPECT_THROW(editPlanFromJSON(wrongType), std::runtime_error);
  // The range has a start but no end; one bad element fails the whole plan instead of being
  // skipped.
  Json badElement = value;
  badElement["deleteRanges"] = Json::array({Json{{"startTime", 1}}});
  EXPECT_THROW(editPlanFromJSON(badElement), std::runtime_error);
}

TEST(VideoEditModel, ZoomCueFocusPointIsAnArray) {
  const VS::ZoomCue cue{1, 3, 1.45, {0.5, 0.25}, 0.65};
  const Json value = toJSON(cue);
  EXPECT_EQ(value["focusPoint"], Json::array({0.5, 0.25}));
  EXPECT_EQ(zoomCueFromJSON(value), cue);
  Json bad = value;
  // An object with x and y is refused; only the array form is read.
  bad["focusPoint"] = Json{{"x", 0.5}, {"y", 0.25}};
  EXPECT_THROW(zoomCueFromJSON(bad), std::runtime_error);
}

TEST(VideoEditModel, ResultWithoutCodecRoundTrips) {
  VS::Result result;
  // The space, the accented letter and the # all need escaping. The é becomes its two UTF-8 bytes,
  // %C3%A9, and a bare # would begin a URL fragment and cut the path short.
  result.outputURL = "/tmp/My Clips/démo #1.mp4";
  result.width = 1080;
  result.height = 1920;
  result.duration = 2.5;
  result.frameRate = 30;
  result.frameCount = 75;
  result.sourceWidth = 1179;
  result.sourceHeight = 2556;
  result.sourceDuration = 4;
  // The two last arguments are the source duration and the output duration, equal here because
  // nothing is cut or sped up.
  result.editSummary = VS::EditSummary::make(VS::EditPlan::identity(), {{0, 4, 1}}, 4, 4);
  result.warnings = {"Audio tracks are not preserved by styled video MCP v1."};
  const Json value = toJSON(result);
  EXPECT_FALSE(value.contains("sourceCodec"));
  EXPECT_EQ(value["outputURL"], "file:///tmp/My%20Clips/d%C3%A9mo%20%231.mp4");
  const auto back = resultFromJSON(value);
  EXPECT_EQ(back.outputURL, result.outputURL);
  EXPECT_FALSE(back.sourceCodec.has_value());
  EXPECT_EQ(back.editSummary, result.editSummary);
  EXPECT_EQ(back.warnings, result.warnings);
  EXPECT_EQ(back.frameCount, 75);

  result.sourceCodec = "avc1";
  EXPECT_EQ(resultFromJSON(toJSON(result)).sourceCodec, "avc1");
  Json noURL = value;
  noURL["outputURL"] = "not a url";
  EXPECT_THROW(resultFromJSON(noURL), std::runtime_error);
}

TEST(VideoEditModel, SegmentDurationAndSummary) {
  // Duration is measured in output time: 4 s of source at speed 2 last 2 s.
  EXPECT_EQ((VS::EditSegment{2, 6, 2}.duration()), 2);

  struct Case {
    VS::EditPlan plan;
    bool hasEdits;
  };
  // A speed very close to 1 counts as unedited. The tolerance lies between the 0.0005 used here
  // and the 0.002 of the next plan.
  VS::EditPlan nearlyOne;
  nearlyOne.playbackSpeed = 1.0005;
  VS::EditPlan faster;
  faster.playbackSpeed = 1.002;
  VS::EditPlan trimEndOnly;
  trimEndOnly.trimEnd = 10;
  VS::EditPlan sliceOnly;
  sliceOnly.segments = {{0, 1, 1}};
  const Case cases[] = {{VS::EditPlan::identity(), false}, {nearlyOne, false}, {faster, true},
                        {trimEndOnly, true}, {sliceOnly, true}};
  for (const auto& c : cases) EXPECT_EQ(VS::hasEdits(c.plan), c.hasEdits);

  // Segments are laid end to end in output time. The first takes 3 s at speed 1 and fills 0 to 3;
  // the second takes 4 s at speed 2, so 2 s, and fills 3 to 5. The source gap from 3 to 5 leaves
  // no gap in the output.
  const auto summary = VS::EditSummary::make(faster, {{0, 3, 1}, {5, 9, 2}}, 10, 5);
  EXPECT_EQ(summary.segmentCount, 2);
  EXPECT_TRUE(summary.hasEdits);
  ASSERT_EQ(summary.segments.size(), 2u);
  EXPECT_EQ(summary.segments[0], (VS::EditSegmentSummary{0, 3, 1, 0, 3}));
  EXPECT_EQ(summary.segments[1], (VS::EditSegmentSummary{5, 9, 2, 3, 5}));
  EXPECT_EQ(editSummaryFromJSON(toJSON(summary)), summary);
  EXPECT_EQ(json::compactText(toJSON(summary.segments[1])),
            R"({"outputEndTime":5,"outputStartTime":3,"playbackSpeed":2,"sourceEndTime":9,"sourceStartTime":5})");
}

TEST(VideoEditModel, EqualValuesHashAlike) {
  EXPECT_EQ((VS::SourceRange{0.0, 1}), (VS::SourceRange{-0.0, 1}));
  // 0.0 and -0.0 compare equal but differ in their bits, so a hash of the raw bits would break the
  // rule that equal values hash alike, and set lookups would miss.
  EXPECT_EQ(std::hash<VS::SourceRange>{}({0.0, 1}), std::hash<VS::SourceRange>{}({-0.0, 1}));
  std::unordered_set<VS::ZoomCue> cues{{1, 2, 1.5, {0.5, 0.5}, 0.65}, {1, 2, 1.5, {-0.0, 0.5}, 0.65}};
  // Looks up with 0.0 the cue stored with -0.0; the other cue differs in its focus point.
  EXPECT_EQ(cues.count({1, 2, 1.5, {0.0, 0.5}, 0.65}), 1u);
  VS::EditPlan a;
  a.trimStart = 0.0;
  VS::EditPlan b;
  b.trimStart = -0.0;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<VS::EditPlan>{}(a), std::hash<VS::EditPlan>{}(b));
  // A start trim of zero is still a trim that is set, so the plan differs from identity, which has
  // none.
  EXPECT_NE(a, VS::EditPlan::identity());
}

TEST(FileURL, RoundTripsAnyPath) {
  for (const char* path : {"/a b/c.mp4", "/tmp/ü/ñ?#%.mp4", "/plain/path_-.~!$&'()*+,;=:@x"}) {
    EXPECT_EQ(pathFromFileURL(fileURLText(path)).string(), path);
  }
  EXPECT_EQ(fileURLText("/plain/path_-.~"), "file:///plain/path_-.~");
  // The host localhost means the same as no host, and lowercase hex digits are read too.
  EXPECT_EQ(pathFromFileURL("file://localhost/x%2fy").string(), "/x/y");
  // In order: empty text, a bare path, another scheme, another host, an escape cut short, one that
  // is not hex, and an escaped NUL, which would end the path early in a C string.
  for (const char* bad : {"", "/tmp/x", "http://x/y", "file://host/x", "file:///x%2", "file:///x%zz", "file:///%00"}) {
    EXPECT_THROW(pathFromFileURL(bad), FileURLError) << bad;
  }
}

TEST(VideoEditModel, OptionsAlwaysHaveANinetySecondTimeout) {
  const VS::Options options(std::nullopt, DeviceMockup::iPhone17Pro(), AspectRatioPreset::nineSixteen, 1600.0, 30,
                            {}, {}, VS::EditPlan::identity(), UUID::random(), nullptr);
  // No 90 is passed above, so this timeout comes from the options themselves.
  EXPECT_EQ(options.renderTimeout, std::chrono::seconds(90));
  EXPECT_EQ(options.frameRate, 30);
  EXPECT_FALSE(options.presetConfig.has_value());
}
