#pragma once
// A server process per call for the screenshot tool tests: the stand-in xcrun with one booted "iPhone 17 Pro", a
// private output folder, temporary folder and home folder, and readers of what the stand-in was asked to do.
#include "TarnwickCore/simulator/simctl_client.h"
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "platform/image/image_io.h"
#include "simulator/simulator_fixtures.h"
#include "tools/sample_screen/app_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::testing {

using json::Json;

inline const std::string kTimestamp = R"(\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.\d{3})";

inline std::vector<std::string> strings(const Json& list) { return list.get<std::vector<std::string>>(); }

inline std::vector<std::string> simctl(std::vector<std::string> words) {
  words.insert(words.begin(), "simctl");
  return words;
}

inline bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class ScreenshotToolCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(home);
    xcrun.setDevices({{kUDID1, "iPhone 17 Pro", "Booted", kRuntime18}});
  }

  Json call(const std::string& tool, const Json& arguments) {
    McpProcess server({"TARNWICK_XCRUN=" + xcrun.executable(), "TARNWICK_MCP_OUTPUT_DIR=" + out.string(),
                       "TMPDIR=" + tmp.string(), "HOME=" + home.string()});
    server.initialize();
    const Json result = server.callTool(2, tool, arguments);
    isError = result.value("isError", false);
    return McpProcess::envelopeOf(result);
  }

  // The argv of every simctl run that acts: no listing, no boot wait.
  std::vector<std::vector<std::string>> simctlCommands() const {
    std::vector<std::vector<std::string>> commands;
    for (const auto& argv : xcrun.invocations())
      if (argv.size() > 1 && argv[1] != "list" && argv[1] != "bootstatus") commands.push_back(argv);
    return commands;
  }

  std::vector<std::filesystem::path> workFiles() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) files.push_back(entry.path());
    return files;
  }

  std::filesystem::path writeSource(const std::string& name) const {
    const std::filesystem::path path = scratch / name;
    writePNG(sample_screen::drawAppScreen(402, 874), path);
    return path;
  }

  StandInXcrun xcrun;
  fixtures::ScratchFolder scratch;
  std::filesystem::path out = scratch / "out";
  std::filesystem::path tmp = scratch / "tmp";
  std::filesystem::path home = scratch / "home";
  bool isError = false;
};


}  // namespace tarnwick::testing
