#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "helpers/stand_in_xcrun.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnwick {
namespace {

using json::Json;
using testing::McpProcess;
using testing::StandInXcrun;

// Starts a new server for each call, so nothing carries over between environments. The session is
// initialized before the tool call, and the envelope is returned by value, so it stays usable
// after the process object is gone.
Json healthCheck(const std::vector<std::string>& environment) {
  McpProcess server(environment);
  server.initialize();
  return McpProcess::envelopeOf(server.callTool(1, "health_check"));
}

TEST(HealthCheckTool, SevenChecksInOrder) {
  StandInXcrun xcrun;
  xcrun.setDevices({{"AAAAAAAA-0000-0000-0000-000000000001", "iPhone 16 Pro", "Booted"}});
  fixtures::ScratchFolder home("tarnwick-home-");
  // Nothing creates this folder beforehand; the is_directory check further down shows that the
  // tool makes it.
  const auto out = home / "exports";
  // HOME points into the scratch folder, so the result does not depend on the presets or exports
  // of whoever runs the test.
  Json envelope = healthCheck({"TARNWICK_XCRUN=" + xcrun.executable(), "HOME=" + home.path().string(),
                               "TARNWICK_MCP_OUTPUT_DIR=" + out.string(), "DISPLAY="});
  ASSERT_EQ(envelope["ok"], true) << envelope.dump();
  const Json& data = envelope["data"];
  EXPECT_EQ(data["defaultOutputDirectory"], out.string());
  std::vector<std::string> names;
  std::map<std::string, Json> checks;
  // The vector keeps the order in which checks were reported, which the map loses by sorting its
  // keys. The map serves the lookups by name.
  for (const auto& c : data["checks"]) {
    names.push_back(c["name"]);
    checks[c["name"]] = c;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"xcrun", "bundled_assets", "presets", "output_directory", "booted_simulators",
                                             "video_capture", "simulator_input_accessibility"}));
  EXPECT_EQ(checks["xcrun"]["ok"], true);
  EXPECT_EQ(checks["xcrun"]["detail"], "/usr/bin/xcrun is available");
  EXPECT_EQ(checks["bundled_assets"]["ok"], true) << checks["bundled_assets"]["detail"];
  EXPECT_EQ(checks["presets"]["ok"], true);
  EXPECT_NE(checks["presets"]["detail"].get<std::string>().find("10/10 recommended families resolved"), std::string::npos);
  EXPECT_EQ(checks["output_directory"], (Json{{"name", "output_directory"}, {"ok", true}, {"detail", out.string()}}));
  EXPECT_TRUE(std::filesystem::is_directory(out));
  // The tool leaves no probe file of this name behind in the user's output folder.
  EXPECT_FALSE(std::filesystem::exists(out / ".tarnwick-mcp-write-test"));
  EXPECT_EQ(checks["booted_simulators"]["detail"], "1 booted simulator(s)");
  EXPECT_EQ(checks["video_capture"]["detail"], "0 active raw video recording(s)");
  EXPECT_EQ(checks["simulator_input_accessibility"]["ok"], false);  // no display here
  EXPECT_EQ(checks["simulator_input_accessibility"]["detail"],
            "Grant Accessibility permission to the process launching tarnwick-mcp to use record_demo_video");
  // One failed check is enough for this status: accessibility fails here while xcrun, the assets,
  // the presets and the output folder pass.
  EXPECT_EQ(data["status"], "needs_attention");
}

TEST(HealthCheckTool, FailuresBecomeChecksNotErrors) {
  fixtures::ScratchFolder home("tarnwick-home-");
  // A regular file sits where a parent folder is needed, so "blocker/out" cannot be created,
  // whatever the user's permissions.
  fixtures::writeFile(home / "blocker", "a file where the output folder should go");
  Json envelope = healthCheck({"TARNWICK_XCRUN=" + (home / "no-such-xcrun").string(), "HOME=" + home.path().string(),
                               "TARNWICK_MCP_OUTPUT_DIR=" + (home / "blocker" / "out").string(), "DISPLAY="});
  // The envelope stays ok although four of the checks below fail, so callers must read the checks
  // or the status.
  ASSERT_EQ(envelope["ok"], true);
  std::map<std::string, Json> checks;
  for (const auto& c : envelope["data"]["checks"]) checks[c["name"]] = c;
  EXPECT_EQ(checks["xcrun"]["ok"], false);
  // The detail is the same as in the passing case; only the ok flag tells the two apart.
  EXPECT_EQ(checks["xcrun"]["detail"], "/usr/bin/xcrun is available");
  EXPECT_EQ(checks["video_capture"]["ok"], false);
  EXPECT_EQ(checks["booted_simulators"]["ok"], false);
  EXPECT_EQ(checks["output_directory"]["ok"], false);
  EXPECT_EQ(envelope["data"]["status"], "needs_attention");
}

}  // namespace
}  // namespace tarnwick
