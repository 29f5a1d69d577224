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
  // scripts/setup installs the client: its absence is a broken set-up, not a reason to pass over the test.
  ASSERT_TRUE(fs::exists(client / "node_modules" / "@modelcontextprotocol" / "sdk"))
      << "the SDK client is not installed (scripts/setup installs it)";
  fixtures::ScratchFolder scratch("tarnwick-sdk-progress-");
  const fs::path source = scratch / "screen.mp4";
  // The first progress comes only once the worker has started, read the source and built the renderer, which a
  // loaded machine (a sanitizer build beside other builds) stretches to seconds; a 20 s request timeout stays clear
  // of that and of every later gap (the worker reports a few times a second while it moves). So that the render
  // outlasts it without keeping cores busy, the source is read at a pace that takes 25 s for its bytes, as from a
  // slow network mount: a big file (detail in every frame) whose reads each wait a fraction of a second.
  fixtures::writeVideoFixture(source, {.width = 402, .height = 874, .frameTimes = fixtures::regularFrameTimes(100, 4),
                                       .moovFirst = true, .movingTexture = true});
  const auto pace = std::to_string(fs::file_size(source) / 25);
  subprocess::SpawnOptions options;
  options.executable = "node";
  options.arguments = {(client / "progress.mjs").string(), TARNWICK_MCP_EXECUTABLE, source.string(),
                       (scratch / "out").string(), "20000"};
  options.environment = {{"HOME", (scratch / "home").string()},
                         {"TMPDIR", scratch.path().string()},
                         {"LD_PRELOAD", TARNWICK_SLOW_READ_SHIM},
                         {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                         {"TARNWICK_TEST_SLOW_FILE", fs::canonical(source).string()},
                         {"TARNWICK_TEST_SLOW_BYTES_PER_SECOND", pace}};
  subprocess::RunResult run;
  try {
    run = subprocess::run(options, 600s);  // a hang guard only; the client's own guard comes first
  } catch (const subprocess::SpawnError& error) {
    FAIL() << "node did not start: " << error.what();
  }
  std::cout << run.standardOutput;
  ASSERT_FALSE(run.timedOut);
  EXPECT_TRUE(run.status.succeeded()) << run.standardOutput << run.standardError;
  EXPECT_NE(run.standardOutput.find("mcp sdk progress: ok"), std::string::npos) << run.standardError;
}

}  // namespace
}  // namespace tarnwick
