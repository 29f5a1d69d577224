// list_booted_simulators through the real executable, with the stand-in xcrun behind it.
#include "helpers/mcp_process.h"
#include "simulator/simulator_fixtures.h"

namespace tarnwick::testing {
namespace {

using json::Json;

class ListBootedSimulatorsTool : public ::testing::Test {
 protected:
  // Each call starts its own server process, makes one tool call and returns the envelope. The
  // error flag sits outside the envelope, so it is left in a member for the test to read.
  Json call() {
    McpProcess server({"TARNWICK_XCRUN=" + xcrun.executable()});
    server.initialize();
    const Json result = server.callTool(2, "list_booted_simulators", Json::object());
    // The server still answers: no child read the protocol bytes that followed the call.
    EXPECT_EQ(server.request(3, "ping")["result"], Json::object());
    // A result without the flag counts as a success.
    isError = result.value("isError", false);
    return McpProcess::envelopeOf(result);
  }

  StandInXcrun xcrun;
  bool isError = false;
};

TEST_F(ListBootedSimulatorsTool, ListsTheBootedSimulators) {
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted", kRuntime18},
                    {kUDID2, "iPhone SE", "Shutdown", kRuntime18},
                    {kUDID3, "iPad", "Booted", kRuntime17, true, std::nullopt}});
  const Json envelope = call();
  EXPECT_FALSE(isError);
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["artifacts"], Json::array());
  EXPECT_EQ(envelope["warnings"], Json::array());
  // The shut-down iPhone SE is left out, and the iPad on iOS 17.5 comes before the iPhone on 18.2
  // although it was added last. The iPad was given no device type, so its entry lacks that key
  // altogether instead of holding null.
  EXPECT_EQ(envelope["data"],
            (Json{{"count", 2},
                  {"simulators",
                   {{{"udid", kUDID3}, {"name", "iPad"}, {"state", "Booted"}, {"runtime", "iOS 17.5"},
                     {"runtimeIdentifier", kRuntime17}},
                    {{"udid", kUDID1}, {"name", "iPhone 16 Pro"}, {"state", "Booted"}, {"runtime", "iOS 18.2"},
                     {"runtimeIdentifier", kRuntime18},
                     {"deviceTypeIdentifier", "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro"}}}}}));
  const auto entries = xcrun.logEntries();
  // One tool call may run xcrun only once.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["argv"], (Json{"simctl", "list", "devices", "booted", "-j"}));
  // A child that inherited the server's stdin could swallow protocol messages meant for the
  // server.
  EXPECT_TRUE(entries[0]["stdinIsDevNull"].get<bool>());
}

TEST_F(ListBootedSimulatorsTool, NoBootedSimulatorIsAnEmptyList) {
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Shutdown"}});
  const Json envelope = call();
  EXPECT_EQ(envelope["ok"], true);
  // Having nothing booted is a success with an empty array, not an error.
  EXPECT_EQ(envelope["data"], (Json{{"count", 0}, {"simulators", Json::array()}}));
}

TEST_F(ListBootedSimulatorsTool, AFailingListingIsTheCallsError) {
  xcrun.setFault("list", {.exitStatus = 1, .standardError = "CoreSimulatorService connection interrupted\n"});
  const Json envelope = call();
  EXPECT_TRUE(isError);
  EXPECT_EQ(envelope["ok"], false);
  EXPECT_FALSE(envelope.contains("data"));
  EXPECT_EQ(envelope["error"]["code"], "simctl_command_failed");
  // The message carries the command's standard error without its trailing newline.
  EXPECT_EQ(envelope["error"]["message"], "simctl failed: CoreSimulatorService connection interrupted");
}

}  // namespace
}  // namespace tarnwick::testing
