// The official MCP TypeScript SDK client (tests/mcp_client, installed by scripts/setup) calls style_video with a
// request timeout shorter than the render and resetTimeoutOnProgress: the progress notifications keep it alive.
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "platform/subprocess/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SdkClientProgress, ARenderOutlastsTheRequestTimeoutOnProgress) {
  const fs::path client = fs::path(TARNWICK_SOURCE_DIR) / "tests" / "mcp_client";
  if (!fs::exists(client / "node_modules" / "@modelcontextprotocol" / "sdk"))
    GTEST_SKIP() << "the SDK client is not installed (scripts/setup installs it)";
  fixtures::ScratchFolder scratch("tarnwick-sdk-progress-");
  const fs::path source = scratch / "screen.mp4";
  // 30 s of screen at the default 1600 px output: far longer than the 5 s request timeout.
  fixtures::writeVideoFixture(source, {.width = 402, .height = 874,
                                       .frameTimes = fixtures::regularFrameTimes(900, 30)});
  subprocess::SpawnOptions options;
  options.executable = "node";
  options.arguments = {(client / "progress.mjs").string(), TARNWICK_MCP_EXECUTABLE, source.string(),
                       (scratch / "out").string(), "5000"};
  options.environment = {{"HOME", (scratch / "home").string()}, {"TMPDIR", scratch.path().string()}};
  subprocess::RunResult run;
  try {
    run = subprocess::run(options, 240s);
  } catch (const subprocess::SpawnError& error) {
    GTEST_SKIP() << error.what();
  }
  std::cout << run.standardOutput;
  ASSERT_FALSE(run.timedOut);
  EXPECT_TRUE(run.status.succeeded()) << run.standardOutput << run.standardError;
  EXPECT_NE(run.standardOutput.find("mcp sdk progress: ok"), std::string::npos) << run.standardError;
}

}  // namespace
}  // namespace tarnwick
