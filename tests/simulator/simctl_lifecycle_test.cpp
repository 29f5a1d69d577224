#include "simulator/simulator_fixtures.h"

namespace tarnwick::testing {
namespace {

using Kind = SimctlError::Kind;

const Words kListAll{"simctl", "list", "devices", "-j"};

// No devices are set up here, so a test that depends on existing simulators must list them before
// it calls the client.
class SimctlLifecycle : public ::testing::Test {
 protected:
  StandInXcrun xcrun;
  SimctlClient client{xcrun.executable()};
};

TEST_F(SimctlLifecycle, BootingABootedSimulatorRunsNoBoot) {
  xcrun.setDevices({{kUDID1, "iPhone", "Booted"}});
  EXPECT_EQ(client.bootDevice(kUDID1).state, "Booted");
  // The single listing answers the call: the returned state comes from it, and neither boot nor
  // the boot wait is sent.
  EXPECT_EQ(xcrun.invocations(), (std::vector<Words>{kListAll}));
}

TEST_F(SimctlLifecycle, BootingRunsBootThenTheBootWait) {
  xcrun.setDevices({{kUDID1, "iPhone", "Shutdown"}});
  // The first listing says Shutdown, so the Booted state in the result can only come from the
  // second listing, taken after the boot wait.
  const SimulatorDevice device = client.bootDevice(kUDID1);
  EXPECT_EQ(device.state, "Booted");
  EXPECT_EQ(device.runtime, "iOS 18.2");
  EXPECT_EQ(xcrun.invocations(), (std::vector<Words>{kListAll,
                                                     {"simctl", "boot", kUDID1},
                                                     {"simctl", "bootstatus", kUDID1, "-b"},
                                                     kListAll}));
  EXPECT_EQ(xcrun.stateOf(kUDID1), "Booted");
}

TEST_F(SimctlLifecycle, ABootRefusedAsAlreadyBootedCountsAsSuccess) {
  xcrun.setDevices({{kUDID1, "iPhone", "Shutdown"}});
  // The boot exits with a failure status but names the current state as booted. That phrase is
  // matched in any letter case, because the simulator may have been booted between the listing and
  // the command.
  xcrun.setFault("boot", {.exitStatus = 149,
                          .standardError = "An error was encountered processing the command "
                                           "(domain=com.apple.CoreSimulator.SimError, code=405):\n"
                                           "Unable to boot device in CURRENT STATE: BOOTED\n"});
  EXPECT_EQ(client.bootDevice(kUDID1).udid, kUDID1);
  EXPECT_EQ(xcrun.invocations().size(), 4u);  // the boot wait and the second lookup still ran
}

TEST_F(SimctlLifecycle, OtherBootFailuresAreThrownWithTheTrimmedError) {
  xcrun.setDevices({{kUDID1, "iPhone", "Shutdown"}});
  xcrun.setFault("boot", {.exitStatus = 1, .standardError = "  Boot failed: no runtime\n\n"});
  expectSimctlError([&] { client.bootDevice(kUDID1); }, Kind::commandFailed, "simctl failed: Boot failed: no runtime");
  // Just the listing and the boot ran: a real failure stops the sequence before the boot wait.
  EXPECT_EQ(xcrun.invocations().size(), 2u);
}

TEST_F(SimctlLifecycle, BootingAnUnavailableSimulatorFailsAfterTheBootWait) {
  // The last value marks the simulator as unavailable, and the lookups skip such devices. The
  // first lookup finding nothing does not prevent the boot; the second finding nothing raises the
  // error.
  xcrun.setDevices({{kUDID1, "iPhone", "Shutdown", kRuntime18, false}});
  expectSimctlError([&] { client.bootDevice(kUDID1); }, Kind::commandFailed,
                    std::string("simctl failed: Booted simulator ") + kUDID1 +
                        ", but it was not present in simctl list output.");
  EXPECT_EQ(xcrun.invocations().size(), 4u);
  // The boot is not undone when the call throws, so a caller that sees this error may be left with
  // a running simulator.
  EXPECT_EQ(xcrun.stateOf(kUDID1), "Booted");
}

TEST_F(SimctlLifecycle, ShutdownOnlyWhenBootedOrUnlisted) {
  xcrun.setDevices({{kUDID1, "iPhone", "Shutdown"}, {kUDID2, "iPad", "Booted"}});
  // Listed as shut down, so the call returns after the listing without sending a command.
  client.shutdownDevice(kUDID1);
  EXPECT_EQ(xcrun.invocations(), (std::vector<Words>{kListAll}));

  xcrun.clearLog();
  client.shutdownDevice(kUDID2);
  EXPECT_EQ(xcrun.invocations(), (std::vector<Words>{kListAll, {"simctl", "shutdown", kUDID2}}));
  EXPECT_EQ(xcrun.stateOf(kUDID2), "Shutdown");

  xcrun.clearLog();
  // An unlisted UDID is still sent to simctl, so the caller gets simctl's own error and not a
  // silent success.
  expectSimctlError([&] { client.shutdownDevice(kUDID3); }, Kind::commandFailed,
                    std::string("simctl failed: Invalid device: ") + kUDID3);
  EXPECT_EQ(xcrun.invocations(), (std::vector<Words>{kListAll, {"simctl", "shutdown", kUDID3}}));
}

TEST_F(SimctlLifecycle, AShutdownRefusedAsAlreadyShutDownCountsAsSuccess) {
  xcrun.setDevices({{kUDID1, "iPhone", "Booted"}});
  // Both faults exit with 149. "Current state: Shutdown" means the goal is already reached and is
  // tolerated, while "current state: Booting" is thrown.
  xcrun.setFault("shutdown", {.exitStatus = 149,
                              .standardError = "Unable to shutdown device in current state: Shutdown\n"});
  client.shutdownDevice(kUDID1);
  xcrun.setFault("shutdown", {.exitStatus = 149, .standardError = "Unable to shutdown device in current state: Booting\n"});
  expectSimctlError([&] { client.shutdownDevice(kUDID1); }, Kind::commandFailed,
                    "simctl failed: Unable to shutdown device in current state: Booting");
}

TEST_F(SimctlLifecycle, CloneReturnsTheDeviceNamedByItsOutput) {
  xcrun.setDevices({{kUDID1, "iPhone", "Booted"}});
  const SimulatorDevice clone = client.cloneDevice(kUDID1, "Tarnwick Demo");
  EXPECT_EQ(clone.name, "Tarnwick Demo");
  EXPECT_EQ(clone.state, "Shutdown");
  EXPECT_NE(clone.udid, kUDID1);
  // The listing before the clone records what already exists, so that a new simulator can be told
  // from an older one with the same name.
  EXPECT_EQ(xcrun.invocations(), (std::vector<Words>{{"simctl", "list", "devices", "-j"},
                                                     {"simctl", "clone", kUDID1, "Tarnwick Demo"},
                                                     {"simctl", "list", "devices", "-j"}}));
}

TEST_F(SimctlLifecycle, CloneFallbacks) {
  // No UDID in the output: the newly listed device with the name wins over an older one of that name.
  xcrun.setDevices({{kUDID1, "iPhone", "Booted"}, {kUDID2, "Demo", "Shutdown"}});
  // No exit status is given, so the clone still takes place and just its printed text is replaced.
  // That leaves two devices named Demo in the second listing.
  xcrun.setFault("clone", {.standardOutput = "Cloned.\n"});
  const SimulatorDevice fresh = client.cloneDevice(kUDID1, "Demo");
  EXPECT_NE(fresh.udid, kUDID2);
  EXPECT_EQ(fresh.name, "Demo");

  // Nothing new carries the name: the older one is returned.
  xcrun.setDevices({{kUDID1, "iPhone", "Booted"}, {kUDID2, "Demo", "Shutdown"}});
  // With an exit status the fault stands in for the whole command, so no device is added.
  xcrun.setFault("clone", {.exitStatus = 0, .standardOutput = ""});
  EXPECT_EQ(client.cloneDevice(kUDID1, "Demo").udid, kUDID2);

  // A lower-case UDID in the output finds the listed device by its upper-case form.
  std::string lower = kUDID2;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  xcrun.setFault("clone", {.exitStatus = 0, .standardOutput = "Created " + lower + "\n"});
  // No device is named Other, so the name fallback cannot help. Finding kUDID2 proves that the
  // UDID was read from the output and upper-cased.
  EXPECT_EQ(client.cloneDevice(kUDID1, "Other").udid, kUDID2);

  // Neither a UDID nor a device with that name is available, so the last fallback fails too.
  xcrun.setFault("clone", {.exitStatus = 0, .standardOutput = "\n"});
  expectSimctlError([&] { client.cloneDevice(kUDID1, "Nobody"); }, Kind::commandFailed,
                    std::string("simctl failed: Cloned ") + kUDID1 +
                        ", but could not resolve the new simulator named Nobody.");
}

TEST_F(SimctlLifecycle, CreateReturnsTheNewSimulator) {
  const SimulatorDevice created =
      client.createDevice("Tarnwick Demo", "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro", kRuntime18);
  EXPECT_EQ(created.name, "Tarnwick Demo");
  EXPECT_EQ(created.runtimeIdentifier, kRuntime18);
  EXPECT_EQ(created.deviceTypeIdentifier, "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro");
  // Unlike a clone, a create takes no listing beforehand. One listing afterwards is enough to look
  // up the UDID it printed.
  EXPECT_EQ(xcrun.invocations(),
            (std::vector<Words>{{"simctl", "create", "Tarnwick Demo",
                                 "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro", kRuntime18},
                                kListAll}));
}

TEST_F(SimctlLifecycle, CreateFallsBackToTheTrimmedOutputThenFails) {
  xcrun.setDevices({{"custom-simulator", "Odd", "Shutdown"}});
  // The text does not have the shape of a UDID, so extraction finds nothing. The trimmed output is
  // then tried as an identifier and matches the listed device.
  xcrun.setFault("create", {.exitStatus = 0, .standardOutput = "  custom-simulator\n"});
  EXPECT_EQ(client.createDevice("Odd", "type", kRuntime18).name, "Odd");

  xcrun.setFault("create", {.exitStatus = 0, .standardOutput = "Done, maybe.\n"});
  // The lookup uses trimmed output, but the message quotes it untrimmed, which is why the expected
  // text ends in a newline.
  expectSimctlError([&] { client.createDevice("Demo", "type", kRuntime18); }, Kind::commandFailed,
                    "simctl failed: Created simulator Demo, but could not resolve its UDID from simctl output: "
                    "Done, maybe.\n");
}

}  // namespace
}  // namespace tarnwick::testing
