// Path arguments that cannot name a file: NUL characters and names too long for the file system, in the helpers
// and through the real executable for the tools that read and write files.
#include "tarnwick_mcp/catalogue/path_arguments.h"

#include "helpers/video_fixtures.h"
#include "platform/json/json.h"
#include "screenshot_tools/screenshot_tool_calls.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <gtest/gtest.h>

#include <regex>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

// The NUL is built as a one-character string because adding the literal "\0" would add nothing: a
// C string ends at its first NUL.
std::string withNul(const std::string& before, const std::string& after) { return before + std::string(1, '\0') + after; }

// Every file and folder under `folder`, recursively; none when it does not exist.
std::vector<fs::path> everythingUnder(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  // Tests compare the result with an empty list before a tool has made the folder, and the
  // recursive iterator would throw on a missing one. The folder itself is not listed, so an empty
  // folder and a missing one look the same.
  if (!fs::exists(folder, error)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

TEST(PathArguments, ANulCharacterIsRefusedWithTheGivenCode) {
  // The bad source_path sits beside a good output_dir to show that each key is judged by itself.
  const Json arguments{{"source_path", withNul("/tmp/app.png", ".txt")}, {"output_dir", "  /tmp/out \n"}};
  try {
    pathArgument("source_path", arguments, "source_not_found", "Pass a file.");
    // FAIL returns from the test at once, so the output checks further down run only after the
    // refusal was caught.
    FAIL() << "a NUL character was accepted";
  } catch (const TarnwickMCPError& error) {
    EXPECT_EQ(error.code, "source_not_found");
    // The NUL appears in the message as a visible backslash and zero, so the text stays printable
    // and is not cut short.
    EXPECT_EQ(error.message,
              "source_path holds a NUL character, which no file path can contain: \"/tmp/app.png\\0.txt\".");
    EXPECT_EQ(error.suggestions, std::vector<std::string>{"Pass a file."});
    EXPECT_FALSE(error.retryable);
  }
  // White space around an output path is trimmed, and a key that is not present gives an empty
  // optional instead of an error.
  EXPECT_EQ(outputPathArgument("output_dir", arguments), "/tmp/out");
  EXPECT_EQ(outputPathArgument("output_path", arguments), std::nullopt);
}

TEST(PathArguments, OutputNamesMustFitWithTheirHiddenSiblings) {
  struct Case {
    std::size_t nameBytes, siblingBytes;
    bool fits;
  };
  // The cases come in pairs on both sides of the limit. With nothing beside the file 255 bytes fit
  // and 256 do not; the PNG sibling lowers that to 239, keeping 16 bytes free, and the render
  // sibling lowers it to 191, keeping 64 free.
  for (const Case c : {Case{239, kPngSiblingBytes, true}, Case{240, kPngSiblingBytes, false},
                       Case{191, kRenderSiblingBytes, true}, Case{192, kRenderSiblingBytes, false},
                       Case{255, 0, true}, Case{256, 0, false}}) {
    // The extension takes 4 bytes, so the whole file name is exactly nameBytes long.
    const fs::path file = fs::path("/tmp/out") / (std::string(c.nameBytes - 4, 'n') + ".png");
    SCOPED_TRACE(std::to_string(c.nameBytes) + " + " + std::to_string(c.siblingBytes));
    if (c.fits) {
      EXPECT_NO_THROW(requireOutputFileNameFits(file, c.siblingBytes));
      continue;
    }
    try {
      requireOutputFileNameFits(file, c.siblingBytes);
      // ADD_FAILURE records the problem without leaving the loop, so the remaining sizes are still
      // tried.
      ADD_FAILURE() << "a name too long was accepted";
    } catch (const TarnwickMCPError& error) {
      EXPECT_EQ(error.code, "output_directory_unavailable");
      EXPECT_NE(error.message.find(file.string()), std::string::npos) << error.message;
    }
  }
  // The file name is short here, but a folder of 256 bytes on the way to it is refused as well.
  const fs::path deepFolder = fs::path("/tmp") / std::string(256, 'f') / "a.png";
  EXPECT_THROW(requireOutputFileNameFits(deepFolder, 0), TarnwickMCPError);
}

TEST(PathArguments, AutomaticNamesShortenTheirLongestPartOnACharacterBoundary) {
  EXPECT_EQ(automaticFileName({"iPhone 17 Pro", std::nullopt, "raw", "2026-03-01 14.05.09.120"}, "png"),
            "iPhone 17 Pro raw 2026-03-01 14.05.09.120.png");

  std::string feature;
  for (int i = 0; i < 150; ++i) feature += "\xC3\xA9";  // 300 bytes of "é"
  // The feature is 300 bytes in two-byte characters, already over the limit alone. The checks
  // below show that it is the part that gives way: the device name before it and the preset, size,
  // time and extension after it survive whole. A cut between the two bytes of a character would
  // fail the UTF-8 check.
  const std::string name = automaticFileName({"iPhone 17 Pro", feature, "Aurora", "9x16", "2026-03-01 14.05.09.120"}, "png");
  EXPECT_LE(name.size() + kAutomaticNameSiblingBytes, kFileNameMaxBytes);
  EXPECT_TRUE(json::isValidUTF8(name)) << name;
  EXPECT_TRUE(name.starts_with("iPhone 17 Pro \xC3\xA9")) << name;
  EXPECT_TRUE(name.ends_with("\xC3\xA9 Aurora 9x16 2026-03-01 14.05.09.120.png")) << name;

  // A folder name with nothing written beside it may use all 255 bytes.
  const std::string folder = automaticFileName({std::string(300, 'd'), "2026-03-01 14.05.09.120", "9F86D081"}, "", 0);
  // The space, time, space and id take 1 + 23 + 1 + 8 = 33 bytes, which leaves 222 of the 300
  // letters. The empty extension adds no dot.
  EXPECT_EQ(folder.size(), kFileNameMaxBytes);
  EXPECT_TRUE(folder.ends_with(" 2026-03-01 14.05.09.120 9F86D081")) << folder;
}

// Through the real executable.
class PathArgumentsThroughServer : public ScreenshotToolCalls {
 protected:
  // Writes a short source video into scratch and not into out, because the tests check that out
  // holds nothing after a refused call.
  fs::path writeVideo() const {
    const fs::path path = scratch / "raw.mp4";
    fixtures::VideoFixtureRecipe spec;
    spec.frameTimes = fixtures::regularFrameTimes(10, 10);
    fixtures::writeVideoFixture(path, spec);
    return path;
  }
};

TEST_F(PathArgumentsThroughServer, NulCharactersAreRefusedBeforeAnythingIsReadOrCreated) {
  // Both sources are real files, so a tool that cut the path at the NUL would find one and
  // succeed. The refusals therefore show that the whole text is checked.
  const std::string shot = writeSource("app.png").string();
  const std::string video = writeVideo().string();
  struct Case {
    std::string tool;
    Json arguments;
    std::string code;
    std::string key;
  };
  // The code depends on the tool as well as the key: inspect_video answers video_inspection_failed
  // for its source and its output folder alike, while the render and style tools tell them apart.
  // The last row ends in a NUL with nothing after it, which must be refused and not trimmed away
  // like white space.
  const std::vector<Case> cases = {
      {"render_styled_screenshot", {{"source_path", withNul(shot, ".txt")}}, "source_not_found", "source_path"},
      {"render_styled_screenshot",
       {{"source_path", shot}, {"output_path", withNul((out / "shots").string(), "/a.png")}},
       "output_directory_unavailable", "output_path"},
      {"render_styled_screenshot", {{"source_path", shot}, {"output_dir", withNul((out / "dir").string(), "x")}},
       "output_directory_unavailable", "output_dir"},
      {"capture_screenshot", {{"output_path", withNul((out / "raw").string(), ".png")}},
       "output_directory_unavailable", "output_path"},
      {"style_video", {{"source_path", withNul(video, ".txt")}}, "source_video_not_found", "source_path"},
      {"style_video", {{"source_path", video}, {"output_dir", withNul((out / "videos").string(), "x")}},
       "output_directory_unavailable", "output_dir"},
      {"inspect_video", {{"source_path", withNul(video, ".txt")}}, "video_inspection_failed", "source_path"},
      {"inspect_video", {{"source_path", video}, {"output_dir", withNul((out / "frames").string(), "x")}},
       "video_inspection_failed", "output_dir"},
      {"open_tarnwick_editor", {{"media_path", withNul(video, "")}}, "media_not_found", "media_path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.key);
    const Json envelope = call(c.tool, c.arguments);
    // A call that wrongly succeeds ends the test here, since the error fields read next would have
    // no meaning.
    ASSERT_FALSE(envelope["ok"].get<bool>()) << envelope.dump(2);
    EXPECT_EQ(envelope["error"]["code"], c.code) << envelope.dump(2);
    const std::string message = envelope["error"]["message"];
    EXPECT_TRUE(message.starts_with(c.key + " holds a NUL character, which no file path can contain")) << message;
    // Checked after each call, so a stray file or folder is reported against the tool and key that
    // left it.
    EXPECT_EQ(everythingUnder(out), std::vector<fs::path>{});
  }
}

TEST_F(PathArgumentsThroughServer, NamesTooLongForTheFileSystemGetOneClearError) {
  const std::string shot = writeSource("app.png").string();
  const std::string video = writeVideo().string();
  // The folder exists beforehand, so a missing folder cannot be the reason for the same error
  // code.
  fs::create_directories(out);
  struct Case {
    std::string tool;
    Json arguments;
    fs::path named;
  };
  // These names are 246 + 4 = 250 and 226 + 4 = 230 bytes, so both would fit the 255-byte limit
  // alone. They are refused because the hidden files written beside the output need room too.
  const fs::path longPNG = out / (std::string(246, 's') + ".png");
  const fs::path longMP4 = out / (std::string(226, 'v') + ".mp4");
  const std::vector<Case> cases = {
      {"render_styled_screenshot", {{"source_path", shot}, {"output_path", longPNG.string()}}, longPNG},
      {"style_video", {{"source_path", video}, {"output_path", longMP4.string()}}, longMP4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const Json envelope = call(c.tool, c.arguments);
    ASSERT_FALSE(envelope["ok"].get<bool>()) << envelope.dump(2);
    EXPECT_EQ(envelope["error"]["code"], "output_directory_unavailable") << envelope.dump(2);
    const std::string message = envelope["error"]["message"];
    // The message must give the full path the caller asked for and blame the file name, not the
    // folder.
    EXPECT_TRUE(message.starts_with("Cannot write " + c.named.string() + ": its file name is ")) << message;
    EXPECT_EQ(everythingUnder(out), std::vector<fs::path>{});
  }
}

TEST_F(PathArgumentsThroughServer, ALongFeatureShortensTheAutomaticName) {
  const std::string shot = writeSource("app.png").string();
  const std::string video = writeVideo().string();
  // After cleaning, the feature is 200 + 1 + 80 = 281 bytes: the 40 symbols shrink to one hyphen
  // and the 40 accented letters take two bytes each. That is still over 255, so the automatic name
  // has to be shortened.
  std::string feature = std::string(200, 'f');
  for (int i = 0; i < 40; ++i) feature += "\xE2\x9C\x93";  // "✓" is a symbol: sanitised to one "-"
  for (int i = 0; i < 40; ++i) feature += "\xC3\xA9";
  struct Case {
    std::string tool;
    Json arguments;
    std::string key;
  };
  // The two tools report the written file under different keys. No output folder is passed, and
  // the files are expected in out.
  const std::vector<Case> cases = {
      {"render_styled_screenshot", {{"source_path", shot}, {"feature", feature}, {"preset", "Aurora"}}, "path"},
      {"style_video", {{"source_path", video}, {"feature", feature}}, "styledVideoPath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const Json envelope = call(c.tool, c.arguments);
    ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
    const fs::path written = envelope["data"][c.key].get<std::string>();
    EXPECT_EQ(written.parent_path(), out);
    EXPECT_TRUE(fs::is_regular_file(written)) << written;
    const std::string name = written.filename().string();
    // The name must leave room for hidden siblings, not merely fit by itself.
    EXPECT_LE(name.size() + kAutomaticNameSiblingBytes, kFileNameMaxBytes) << name;
    EXPECT_TRUE(json::isValidUTF8(name)) << name;
    // A run of 100 letters shows that the feature was shortened and not dropped.
    EXPECT_NE(name.find(std::string(100, 'f')), std::string::npos) << name;
  }
  // Beside the two outputs only the render's lock: no staging or temporary file was left.
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(!name.starts_with(".") || name.ends_with(".tarnwick-render.lock")) << name;
  }
}

}  // namespace
}  // namespace tarnwick::testing
