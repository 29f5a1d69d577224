/*
 * Checks how the file path of a screenshot is chosen from the arguments, the environment and a
 * list of name parts. A non-blank output_path wins over output_dir, and with neither the folder
 * named by TARNWICK_MCP_OUTPUT_DIR is used. The generated name is needed only when the arguments
 * lead to a folder and not to a file.
 */
#include "tarnwick_mcp/screenshot_tools/screenshot_output_location.h"

#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Joined with spaces and given the ending .png, these parts make up kName.
const std::vector<std::optional<std::string>> kParts = {"iPhone 17 Pro", "Meal log Aurora", "9x16",
                                                         "2026-03-01 14.05.09.120"};
const std::string kName = "iPhone 17 Pro Meal log Aurora 9x16 2026-03-01 14.05.09.120.png";

TEST(ScreenshotOutputLocation, PathRules) {
  fixtures::ScratchFolder folder;
  // Without a trailing slash, only a folder already on disk is taken as one; "shots/a" is
  // therefore read as a file name and becomes a.png.
  fs::create_directories(folder / "existing");
  const std::string base = folder.path().string();
  struct Case {
    Json arguments;
    fs::path expected;
  };
  const Case cases[] = {
      {{{"output_path", base + "/shots/"}}, folder / "shots" / kName},
      {{{"output_path", base + "/existing"}}, folder / "existing" / kName},
      {{{"output_path", base + "/shots/a.jpg"}}, folder / "shots/a.png"},
      {{{"output_path", base + "/shots/a"}}, folder / "shots/a.png"},
      {{{"output_path", base + "/shots/a.PNG"}}, folder / "shots/a.PNG"},
      {{{"output_path", base + "/shots/a.png"}, {"output_dir", base + "/other"}}, folder / "shots/a.png"},
      {{{"output_path", "   "}, {"output_dir", base + "/other"}}, folder / "other" / kName},
      {{{"output_dir", base + "/not-yet"}}, folder / "not-yet" / kName},
  };
  for (const auto& c : cases) EXPECT_EQ(screenshotOutputFile(c.arguments, kParts), c.expected) << c.arguments.dump();
}

TEST(ScreenshotOutputLocation, DefaultFolderAndRelativePaths) {
  fixtures::ScratchFolder folder;
  ::setenv("TARNWICK_MCP_OUTPUT_DIR", folder.path().c_str(), 1);
  EXPECT_EQ(screenshotOutputFile(Json::object(), kParts), folder / kName);
  ::unsetenv("TARNWICK_MCP_OUTPUT_DIR");
  // A relative path is resolved against the working directory, so the result is absolute.
  const fs::path relative = screenshotOutputFile({{"output_path", "shots/a"}}, kParts);
  EXPECT_TRUE(relative.is_absolute());
  EXPECT_EQ(relative, fs::current_path() / "shots/a.png");
}

TEST(ScreenshotOutputLocation, TildeIsExpanded) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(screenshotOutputFile({{"output_path", "~/x/shot.jpeg"}}, kParts), fs::path(home) / "x/shot.png");
}

// A colon becomes "x"; a label without one is kept, space included.
TEST(ScreenshotOutputLocation, RatioPart) {
  EXPECT_EQ(aspectRatioFileNamePart("16:9"), "16x9");
  EXPECT_EQ(aspectRatioFileNamePart("App Store"), "App Store");
}

}  // namespace
}  // namespace tarnwick
