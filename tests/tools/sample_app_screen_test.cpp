// The sample_app_screen command as scripts/demo and a developer run it.
#include "helpers/scratch_folder.h"
#include "platform/image/image_io.h"
#include "platform/subprocess/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using fixtures::ScratchFolder;

// Plain names, without the folder path, of everything directly inside the folder. A directory
// iterator promises no order, so the sort is what lets a caller compare the result with a literal
// list.
std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SampleAppScreen, OptionsAndPositionalArguments) {
  const std::string usage = "usage: sample_app_screen [--] <output.png> [width height]\n";
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    bool usageOnStandardOutput;
    std::string standardErrorStart;      // empty: nothing on standard error
    std::optional<std::string> written;  // the one file then in the folder
    PixelSize size;
  };
  // Exit code 64 goes with misuse, 0 with a picture or a request for help. Help wins even after an
  // output name, so shot.png must not appear in that row. After -- the name -dash.png is a file,
  // not an unknown option. With no size given the picture is 1206 x 2622, three pixels per point
  // of a 402 x 874 screen.
  const Case cases[] = {
      {{"--help"}, 0, true, "", std::nullopt, {}},
      {{"-h"}, 0, true, "", std::nullopt, {}},
      {{"shot.png", "--help"}, 0, true, "", std::nullopt, {}},
      {{"--bogus", "shot.png"}, 64, false, "sample_app_screen: unknown option --bogus\n" + usage, std::nullopt, {}},
      {{"-x"}, 64, false, "sample_app_screen: unknown option -x\n" + usage, std::nullopt, {}},
      {{}, 64, false, usage, std::nullopt, {}},
      {{"shot.png", "40"}, 64, false, usage, std::nullopt, {}},
      {{"shot.png"}, 0, false, "", "shot.png", {1206, 2622}},
      {{"shot.png", "60", "130"}, 0, false, "", "shot.png", {60, 130}},
      {{"--", "-dash.png", "50", "90"}, 0, false, "", "-dash.png", {50, 90}},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's picture out of the next one's listing.
    ScratchFolder folder;
    // env -C runs the tool inside the scratch folder, where a file named after an option would appear.
    subprocess::SpawnOptions options{
        .executable = "/usr/bin/env",
        .arguments = {"-C", folder.path().string(), TARNWICK_TOOLS_DIR "/sample_app_screen"}};
    // env hands on whatever follows the tool's path, so --help or -x reaches sample_app_screen and
    // not env itself.
    options.arguments.insert(options.arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto result = subprocess::run(options, std::chrono::minutes(2));
    std::string described;
    for (const auto& a : c.arguments) described += " " + a;
    // A run that was cut off has no exit code or output worth comparing, so the test ends here.
    ASSERT_FALSE(result.timedOut) << described;
    EXPECT_FALSE(result.status.signalled) << described;
    EXPECT_EQ(result.status.code, c.exitCode) << described;
    if (c.usageOnStandardOutput) {
      // Only the start is compared, so the help text may go on after the usage line.
      EXPECT_TRUE(result.standardOutput.starts_with(usage)) << described << ": " << result.standardOutput;
    } else {
      EXPECT_EQ(result.standardOutput, "") << described;
    }
    if (c.standardErrorStart.empty()) {
      EXPECT_EQ(result.standardError, "") << described;
    } else {
      EXPECT_TRUE(result.standardError.starts_with(c.standardErrorStart)) << described << ": " << result.standardError;
    }
    if (c.written) {
      // Comparing the whole listing also catches a stray file left beside the picture.
      EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{*c.written}) << described;
      EXPECT_EQ(imageFilePixelSize(folder / *c.written), c.size) << described;
    } else {
      EXPECT_TRUE(folderEntries(folder.path()).empty()) << described;
    }
  }
}

}  // namespace
}  // namespace tarnwick
