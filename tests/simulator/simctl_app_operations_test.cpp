#include "helpers/scratch_folder.h"
#include "simulator/simulator_fixtures.h"

#include <cstdlib>
#include <fstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Kind = SimctlError::Kind;

constexpr const char* kBundle = "com.example.demo";

class SimctlAppOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    xcrun.setDevices({{kUDID1, "iPhone", "Booted"}, {kUDID2, "Demo iPhone", "Booted"}});
  }

  // Goes through the client itself, so the install and container lookup commands land in the log.
  // A test that compares the whole log afterwards has to call clearLog first.
  fs::path install(const char* udid) {
    client.installApp(udid, xcrun.makeAppBundle(kBundle, "Tarnwick Demo", "Demo", "DemoApp").string());
    return client.appDataContainer(udid, kBundle);
  }

  // Must stay above client: members are initialised in declaration order, and client takes its
  // executable path from xcrun.
  StandInXcrun xcrun;
  SimctlClient client{xcrun.executable()};
};

TEST_F(SimctlAppOperations, InstallThenReadTheAppInfo) {
  const fs::path app = xcrun.makeAppBundle(kBundle, "Tarnwick Demo", "Demo", "DemoApp");
  client.installApp(kUDID1, app.string());
  // The boot wait comes before the install. The bundle path is passed as a single word, just as
  // the caller gave it.
  EXPECT_EQ(xcrun.invocations(), (std::vector<Words>{{"simctl", "bootstatus", kUDID1, "-b"},
                                                     {"simctl", "install", kUDID1, app.string()}}));

  xcrun.clearLog();
  const SimulatorAppInfo info = client.appInfo(kUDID1, kBundle);
  EXPECT_EQ(info.bundleIdentifier, kBundle);
  EXPECT_EQ(info.displayName, "Tarnwick Demo");
  EXPECT_EQ(info.bundleName, "Demo");
  EXPECT_EQ(info.executableName, "DemoApp");
  ASSERT_TRUE(info.path);
  EXPECT_TRUE(fs::exists(fs::path(*info.path) / "Info.plist"));
  EXPECT_EQ(xcrun.invocations(), (std::vector<Words>{{"simctl", "bootstatus", kUDID1, "-b"},
                                                     {"simctl", "appinfo", kUDID1, kBundle}}));
}

TEST_F(SimctlAppOperations, AppInfoReadsBareQuotedEmptyAndMissingValues) {
  // Covers the value forms in one reply: an empty quoted name becomes nullopt, the bare Demo and
  // the quoted "Demo App" are read without quotes, and the absent Path is nullopt. The reply holds
  // no bundle identifier, so the one in the result comes from the argument.
  xcrun.setFault("appinfo", {.exitStatus = 0,
                             .standardOutput = "{\n    CFBundleDisplayName = \"\";\n    CFBundleName = Demo;\n"
                                               "    CFBundleExecutable = \"Demo App\";\n}\n"});
  const SimulatorAppInfo info = client.appInfo(kUDID1, kBundle);
  EXPECT_EQ(info, (SimulatorAppInfo{kBundle, std::nullopt, "Demo", "Demo App", std::nullopt}));
}

TEST_F(SimctlAppOperations, AppInfoFailuresMeanNotInstalledButBootWaitFailuresKeepTheirOwn) {
  expectSimctlError([&] { client.appInfo(kUDID1, "com.example.missing"); }, Kind::appNotInstalled,
                    std::string("com.example.missing is not installed on simulator ") + kUDID1 + ".");
  // kBundle is not installed here either, so a client that ignored the failed boot wait would
  // report appNotInstalled. Getting commandFailed shows that the wait's own error is passed on and
  // not translated.
  xcrun.setFault("bootstatus", {.exitStatus = 1, .standardError = "Invalid device\n"});
  expectSimctlError([&] { client.appInfo(kUDID1, kBundle); }, Kind::commandFailed, "simctl failed: Invalid device");
}

TEST_F(SimctlAppOperations, ScreenshotCreatesTheMissingFolders) {
  fixtures::ScratchFolder folder;
  const fs::path destination = folder / "a" / "b" / "shot.png";
  client.captureScreenshot(kUDID1, destination);
  // Compares just the eight-byte PNG signature. The hex escape ends at P because P is not a hex
  // digit, and the literal holds no null byte, so the comparison covers the full signature.
  EXPECT_EQ(fixtures::readFile(destination).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(xcrun.invocations(),
            (std::vector<Words>{{"simctl", "bootstatus", kUDID1, "-b"},
                                {"simctl", "io", kUDID1, "screenshot", "--type=png", destination.string()}}));
}

TEST_F(SimctlAppOperations, LaunchAndTerminate) {
  install(kUDID1);
  xcrun.clearLog();
  const std::string launched = client.launchApp(kUDID1, kBundle, true);
  // rfind with start position 0 can match only at index 0, which makes this a prefix test. What
  // follows the colon is a process id that differs between runs, so it is not compared.
  EXPECT_EQ(launched.rfind(std::string(kBundle) + ": ", 0), 0u) << launched;
  client.launchApp(kUDID1, kBundle, false);
  client.terminateApp(kUDID1, kBundle);
  client.terminateApp(kUDID1, kBundle);  // nothing running any more: tolerated
  // The true flag is what adds --terminate-running-process. Both launches wait for the boot first,
  // while terminate is sent without a wait.
  EXPECT_EQ(xcrun.invocations(),
            (std::vector<Words>{{"simctl", "bootstatus", kUDID1, "-b"},
                                {"simctl", "launch", "--terminate-running-process", kUDID1, kBundle},
                                {"simctl", "bootstatus", kUDID1, "-b"},
                                {"simctl", "launch", kUDID1, kBundle},
                                {"simctl", "terminate", kUDID1, kBundle},
                                {"simctl", "terminate", kUDID1, kBundle}}));

  // Both faults exit with 3, so the status cannot decide the outcome. The error text does: "found
  // nothing to terminate" is accepted in any letter case, and another message is thrown.
  xcrun.setFault("terminate", {.exitStatus = 3, .standardError = "FOUND NOTHING TO TERMINATE\n"});
  client.terminateApp(kUDID1, kBundle);
  xcrun.setFault("terminate", {.exitStatus = 3, .standardError = "Permission denied\n"});
  expectSimctlError([&] { client.terminateApp(kUDID1, kBundle); }, Kind::commandFailed,
                    "simctl failed: Permission denied");
}

TEST_F(SimctlAppOperations, DataContainer) {
  const fs::path container = install(kUDID1);
  EXPECT_TRUE(container.is_absolute());
  EXPECT_TRUE(fs::is_directory(container / "Documents"));
  EXPECT_EQ(xcrun.invocations().back(), (Words{"simctl", "get_app_container", kUDID1, kBundle, "data"}));

  // The command succeeds but prints only whitespace, which trims to an empty path. That must be an
  // error, since an empty path would otherwise be handed on as the container.
  xcrun.setFault("get_app_container", {.exitStatus = 0, .standardOutput = " \n"});
  expectSimctlError([&] { client.appDataContainer(kUDID1, kBundle); }, Kind::commandFailed,
                    "simctl failed: simctl get_app_container returned an empty data path for com.example.demo.");
}

TEST_F(SimctlAppOperations, SeedingReplacesTheDestinationsFolders) {
  const fs::path source = install(kUDID1);
  const fs::path destination = install(kUDID2);
  fixtures::writeFile(source / "Documents" / "notes" / "a.txt", "source notes");
  fixtures::writeFile(source / "Library" / "Preferences" / "p.plist", "prefs");
  // With tmp gone from the source, the destination's tmp must be deleted and not just left alone.
  fs::remove_all(source / "tmp");
  fixtures::writeFile(destination / "Documents" / "old.txt", "old");
  fixtures::writeFile(destination / "tmp" / "cache", "cache");
  // Gives the destination a running app, so the terminate sent by seeding has something to stop.
  client.launchApp(kUDID2, kBundle, false);
  xcrun.clearLog();

  client.seedAppData(kUDID1, kUDID2, kBundle);
  EXPECT_EQ(fixtures::readFile(destination / "Documents" / "notes" / "a.txt"), "source notes");
  EXPECT_EQ(fixtures::readFile(destination / "Library" / "Preferences" / "p.plist"), "prefs");
  // A merge would leave old.txt beside the copied notes. Its absence shows that the Documents
  // folder is replaced as a whole.
  EXPECT_FALSE(fs::exists(destination / "Documents" / "old.txt"));
  EXPECT_FALSE(fs::exists(destination / "tmp"));  // the source has none
  EXPECT_EQ(fixtures::readFile(source / "Documents" / "notes" / "a.txt"), "source notes");
  // Both container paths are resolved before the destination app is terminated. The source app is
  // not terminated, and the copying itself runs no simctl command.
  EXPECT_EQ(xcrun.invocations(), (std::vector<Words>{{"simctl", "bootstatus", kUDID1, "-b"},
                                                     {"simctl", "get_app_container", kUDID1, kBundle, "data"},
                                                     {"simctl", "bootstatus", kUDID2, "-b"},
                                                     {"simctl", "get_app_container", kUDID2, kBundle, "data"},
                                                     {"simctl", "terminate", kUDID2, kBundle}}));
}

TEST_F(SimctlAppOperations, SeedingRefusesUnsafeContainersBeforeTouchingAnything) {
  fixtures::ScratchFolder home;
  const char* previousHome = std::getenv("HOME");
  // Copies the value before setenv runs, because changing the variable can invalidate the pointer
  // that getenv returned.
  const std::string savedHome = previousHome ? previousHome : "";
  // Makes the scratch folder count as the home folder, so the home check can be exercised without
  // going near the real one.
  setenv("HOME", home.path().c_str(), 1);
  fixtures::writeFile(home / "Documents" / "keep.txt", "keep");

  struct Case {
    std::string containerOutput;  // what get_app_container prints for both simulators
    std::string message;
  };
  // Source and destination get the same path in each case, so the order of checks picks the
  // message. A relative path is reported for the source first. The home path passes as a source
  // and is refused as home before the two containers are compared. Only the third case reaches
  // that last comparison.
  const Case cases[] = {
      {"Containers/Data\n", "simctl failed: Refusing to seed app data from Containers/Data: the data container "
                            "path is not absolute."},
      {home.path().string() + "/\n", "simctl failed: Refusing to seed app data into " + home.path().string() +
                                         "/: it is the home folder."},
      {(home / "same").string() + "\n", "simctl failed: Refusing to seed app data into " +
                                            (home / "same").string() + ": it is the source app's data container."},
  };
  for (const auto& c : cases) {
    xcrun.setFault("get_app_container", {.exitStatus = 0, .standardOutput = c.containerOutput});
    xcrun.clearLog();
    expectSimctlError([&] { client.seedAppData(kUDID1, kUDID2, kBundle); }, Kind::commandFailed, c.message);
    // A refusal has to come before the app is stopped. Index 1 exists because a logged call starts
    // with simctl and its subcommand.
    for (const auto& words : xcrun.invocations()) EXPECT_NE(words[1], "terminate");
  }
  EXPECT_EQ(fixtures::readFile(home / "Documents" / "keep.txt"), "keep");
  setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(SimctlAppOperations, StatusBarOverrideAndClear) {
  // The flag selects the cellular part: true gives --cellularMode notSupported, false gives
  // --cellularBars 4. The other words are the same. The empty operator name has to stay as a word
  // of its own, or --operatorName would lack its value.
  EXPECT_EQ(SimctlClient::statusBarOverrideArguments(kUDID1, true),
            (Words{"status_bar", kUDID1, "override", "--time", "9:41", "--batteryState", "charged", "--batteryLevel",
                   "100", "--cellularMode", "notSupported", "--wifiBars", "3", "--operatorName", ""}));
  EXPECT_EQ(SimctlClient::statusBarOverrideArguments(kUDID1, false),
            (Words{"status_bar", kUDID1, "override", "--time", "9:41", "--batteryState", "charged", "--batteryLevel",
                   "100", "--cellularBars", "4", "--wifiBars", "3", "--operatorName", ""}));
  EXPECT_EQ(SimctlClient::statusBarClearCommand(kUDID1), std::string("xcrun simctl status_bar ") + kUDID1 + " clear");

  client.overrideStatusBar(kUDID1, true);
  const auto invocations = xcrun.invocations();
  ASSERT_EQ(invocations.size(), 1u);  // no boot wait
  EXPECT_EQ(invocations[0].size(), 16u);  // "simctl" and the 15 arguments, the empty operator name included
  EXPECT_EQ(invocations[0].back(), "");
  // Of the 16 logged words, simctl, status_bar, the UDID and override are not settings. The
  // remaining 12 are six option and value pairs.
  EXPECT_EQ(xcrun.statusBarOverride(kUDID1)->size(), 12u);

  client.clearStatusBar(kUDID1);
  EXPECT_EQ(xcrun.invocations().back(), (Words{"simctl", "status_bar", kUDID1, "clear"}));
  EXPECT_EQ(xcrun.statusBarOverride(kUDID1), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::testing
