/*
 * Checks how style_video reads its arguments, picks its output path and reports a render, with no
 * server and no real encoding. JSON arguments go through parseStyleVideoInputs, and the parsed
 * inputs then feed styledVideoOutputURL or styleVideoBody. The latter is given the renderer as a
 * callable, so the tests hand it fakeResult, or a lambda around it that counts or records
 * requests. Its fixed figures let the report be compared exactly.
 */
#include "tarnwick_mcp/video_tools/style_video_tool.h"

#include "helpers/scratch_folder.h"
#include "tarnwick_mcp/video_tools/styled_video_outputs.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Gives the code of the error that parsing throws, or an empty string when the arguments are
// accepted. Another type of exception passes through and fails the test. Bad arguments must not be
// retryable, since sending them again cannot help.
std::string errorCode(const Json& arguments) {
  try {
    parseStyleVideoInputs(arguments);
  } catch (const TarnwickMCPError& error) {
    EXPECT_FALSE(error.retryable) << error.code;
    return error.code;
  }
  return "";
}

// Where a case has several faults, the expected code shows which check runs first: max_dimension
// -5 together with frame_rate 0 must report the dimension.
TEST(StyleVideoTool, ArgumentsAreCheckedInOrder) {
  const std::pair<Json, const char*> cases[] = {
      {Json::object(), "missing_source_path"},
      {{{"source_path", "  "}}, "missing_source_path"},
      {{{"source_path", 3}}, "missing_source_path"},
      // App Store comes before every later argument, even a bad one.
      {{{"source_path", "a.mp4"}, {"aspect_ratio", "app_store"}, {"max_dimension", -5}},
       "app_store_framing_screenshot_only"},
      {{{"source_path", "a.mp4"}, {"max_dimension", -5}, {"frame_rate", 0}}, "invalid_max_dimension"},
      {{{"source_path", "a.mp4"}, {"frame_rate", 0}}, "invalid_frame_rate"},
      {{{"source_path", "a.mp4"}, {"zoom_cues", Json::array({{{"start", 0}, {"end", 1}}})}, {"zoom_scale", 2}},
       "conflicting_zoom_parameters"},
      {{{"source_path", "a.mp4"}, {"device_model", "Pixel 9"}}, "invalid_device_model"},
      {{{"source_path", "a.mp4"}}, ""},
  };
  for (const auto& [arguments, code] : cases) EXPECT_EQ(errorCode(arguments), code) << arguments.dump();
}

// The test creates no such file: parsing settles the path and the defaults without needing the
// source to exist.
TEST(StyleVideoTool, DefaultsOfAPlainCall) {
  const auto inputs = parseStyleVideoInputs({{"source_path", "~/clips/demo.mov"}});
  EXPECT_EQ(inputs.presetName, "Frost");
  EXPECT_EQ(inputs.aspectRatio, AspectRatioPreset::square);
  EXPECT_EQ(inputs.maxDimension, 1600);
  EXPECT_EQ(inputs.frameRate, 30);
  EXPECT_TRUE(inputs.zoomCues.empty());
  EXPECT_TRUE(inputs.sourceURL.is_absolute());
  EXPECT_EQ(inputs.sourceURL.filename(), "demo.mov");
  // The tilde must be expanded, not merely placed behind a folder to make the path absolute.
  EXPECT_EQ(inputs.sourceURL.string().find('~'), std::string::npos);
}

TEST(StyleVideoTool, OutputPaths) {
  fixtures::ScratchFolder folder;
  // An output_path naming a folder on disk receives the automatic file name, while `clip`, which
  // does not exist, is taken as a file and gains .mp4.
  fs::create_directories(folder / "existing");
  // Applies to the whole process, so it is unset after the loop. Cases without output_path or
  // output_dir land in this folder.
  ASSERT_EQ(::setenv("TARNWICK_MCP_OUTPUT_DIR", (folder / "default").c_str(), 1), 0);
  struct Case {
    Json extra;
    fs::path expected;
  };
  // Kept as a string so that a trailing slash can be added; that slash alone marks a folder that
  // does not exist yet.
  const std::string out = (folder / "out").string();
  // A .mov extension becomes .mp4, while .MP4 keeps its case. A slash in the feature becomes a
  // hyphen, so `a/b` cannot add a folder level.
  const Case cases[] = {
      {Json::object(), folder / "default" / "demo Frost styled video 1x1.mp4"},
      {{{"feature", "Login"}, {"aspect_ratio", "9:16"}}, folder / "default" / "demo Login Frost styled video 9x16.mp4"},
      {{{"output_path", out + "/clip.mov"}}, folder / "out" / "clip.mp4"},
      {{{"output_path", out + "/clip.MP4"}}, folder / "out" / "clip.MP4"},
      {{{"output_path", out + "/clip"}}, folder / "out" / "clip.mp4"},
      {{{"output_path", out + "/"}}, folder / "out" / "demo Frost styled video 1x1.mp4"},
      {{{"output_path", (folder / "existing").string()}}, folder / "existing" / "demo Frost styled video 1x1.mp4"},
      {{{"output_dir", out}, {"feature", "a/b"}}, folder / "out" / "demo a-b Frost styled video 1x1.mp4"},
  };
  for (const auto& c : cases) {
    Json arguments = c.extra;
    arguments["source_path"] = (folder / "demo.mov").string();
    EXPECT_EQ(styledVideoOutputURL(parseStyleVideoInputs(arguments), "Frost"), c.expected) << arguments.dump();
  }
  ::unsetenv("TARNWICK_MCP_OUTPUT_DIR");
}

VideoStyler::Result fakeResult(const VideoRenderWorkerRequest& request) {
  VideoStyler::Result result;
  // Echoes the requested path, so the path in the report can be traced back to the one the tool
  // chose.
  result.outputURL = request.outputURL;
  result.width = 1600;
  result.height = 1600;
  result.frameRate = 30;
  result.frameCount = 60;
  result.duration = 2;
  result.sourceDuration = 3;
  result.sourceWidth = 1206;
  result.sourceHeight = 2622;
  result.sourceCodec = "avc1";
  result.editSummary = {3, 2, 1, true, {{0, 3, 1.5, 0, 2}}};
  result.warnings = {"render note"};
  return result;
}

TEST(StyleVideoTool, PresetsResolveBeforeAnyRender) {
  fixtures::ScratchFolder folder;
  int renders = 0;
  // Counts its calls, so the test can tell an unknown preset refused up front from one refused
  // after rendering.
  const auto runner = [&](const VideoRenderWorkerRequest& request) {
    ++renders;
    return fakeResult(request);
  };
  Json arguments = {{"source_path", (folder / "demo.mp4").string()}, {"preset", "No Such Look"},
                    {"output_dir", folder.path().string()}};
  try {
    styleVideoBody(parseStyleVideoInputs(arguments), arguments, runner);
    // Reached only if nothing was thrown.
    ADD_FAILURE();
  } catch (const TarnwickMCPError& error) {
    EXPECT_EQ(error.code, "preset_not_found");
    EXPECT_EQ(error.message, "No video preset or recommended alias matched \"No Such Look\".");
  }
  EXPECT_EQ(renders, 0);

  arguments["preset"] = "frost";  // the family's name resolves to the preset
  // Filled by the runner through the reference capture, so the request can be examined after
  // styleVideoBody returns.
  VideoRenderWorkerRequest seen;
  const auto operation = styleVideoBody(parseStyleVideoInputs(arguments), arguments,
                                        [&](const VideoRenderWorkerRequest& request) {
                                          seen = request;
                                          return fakeResult(request);
                                        });
  // The report gives both the resolved name and the spelling the caller used.
  EXPECT_EQ(operation.data.preset, "Frost");
  EXPECT_EQ(operation.data.requestedPreset, "frost");
  EXPECT_EQ(seen.outputURL.filename(), "demo Frost styled video 1x1.mp4");
  EXPECT_TRUE(seen.presetConfig);
  EXPECT_EQ(seen.frameRate, 30);
  EXPECT_EQ(seen.maxDimension, 1600);
  // The request must carry an identifier of its own, not a default-constructed one.
  EXPECT_NE(seen.transactionIdentifier, UUID());
}

TEST(StyleVideoTool, OutputsReportTheRender) {
  fixtures::ScratchFolder folder;
  struct Case {
    const char* source;
    Json arguments;
    // The raw artifact's type follows the source's extension whatever its case: .MOV is QuickTime,
    // .m4v and .mp4 are MP4.
    const char* rawType;
  };
  const Case cases[] = {
      {"clip.MOV", Json::object(), "video/quicktime"},
      {"clip.m4v", {{"add_to_library", "true"}}, "video/mp4"},
      {"clip.mp4", Json(), "video/mp4"},
  };
  for (const auto& c : cases) {
    // A null Json marks the case in which styleVideoBody gets no raw arguments at all. Parsing
    // still needs an object, so an empty one takes its place here.
    Json arguments = c.arguments.is_null() ? Json::object() : c.arguments;
    arguments["source_path"] = (folder / c.source).string();
    arguments["output_dir"] = folder.path().string();
    arguments["zoom_cues"] = Json::array({{{"start", 0.5}, {"end", 1.5}, {"scale", 1.8}, {"focus_x", 0.3},
                                           {"focus_y", 0.7}, {"ramp_duration", 0.2}}});
    // The second argument is the case's own JSON, without the source, folder and zoom cues added
    // above; those reach the body only through the parsed inputs.
    const auto operation = styleVideoBody(parseStyleVideoInputs(arguments),
                                          c.arguments.is_null() ? std::nullopt : std::optional<Json>(c.arguments),
                                          fakeResult);
    ASSERT_EQ(operation.artifacts.size(), 2u) << c.source;
    EXPECT_EQ(operation.artifacts[0].kind, "raw_video");
    EXPECT_EQ(operation.artifacts[0].mimeType, c.rawType);
    EXPECT_EQ(operation.artifacts[1].kind, "styled_video");
    EXPECT_EQ(operation.artifacts[1].mimeType, "video/mp4");
    const StyledVideoResult& data = operation.data;
    // Holds for the m4v case too: add_to_library given as the string "true" yields no library
    // project.
    EXPECT_FALSE(data.libraryProject);
    EXPECT_FALSE(data.openOutputResult);
    EXPECT_EQ(data.rawVideoPath, (folder / c.source).string());
    EXPECT_EQ(data.styledVideoPath, operation.artifacts[1].path);
    EXPECT_EQ(data.frameCount, 60);
    EXPECT_EQ(data.sourceCodec, "avc1");
    EXPECT_EQ(data.requestedAspectRatio, "1:1");
    EXPECT_EQ(data.edit.segmentCount, 1);
    ASSERT_EQ(data.edit.segments.size(), 1u);
    EXPECT_EQ(data.edit.segments[0].playbackSpeed, 1.5);
    // The cue's scale, focus and ramp must come through to the report unchanged, though the fake
    // renderer never looks at them.
    ASSERT_EQ(data.zooms.size(), 1u);
    EXPECT_EQ(data.zooms[0].scale, 1.8);
    EXPECT_EQ(data.zooms[0].focusX, 0.3);
    EXPECT_EQ(data.zooms[0].focusY, 0.7);
    EXPECT_EQ(data.zooms[0].rampDuration, 0.2);
    // The length of a UUID as text: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(data.presetId.size(), 36u);
    // 10 characters of date, the T, 8 of time, 4 for the point and milliseconds, and the Z make
    // 24.
    EXPECT_EQ(data.createdAt.size(), 24u) << data.createdAt;  // 2026-07-11T08:30:00.123Z
    EXPECT_EQ(data.createdAt.back(), 'Z');
    // The renderer's warnings come last, after whatever the tool itself adds.
    EXPECT_EQ(operation.warnings.back(), "render note");
  }
}

}  // namespace
}  // namespace tarnwick
