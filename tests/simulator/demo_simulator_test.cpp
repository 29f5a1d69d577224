// Demo simulator preparation against the stand-in xcrun: the mode table, the default name, source selection, reuse
// and clean creation with seeding, each failure's code and message, and prepare_demo_simulator through the real
// executable.
#include "tarnwick_mcp/simulator/demo_simulator.h"

#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "platform/util/progress.h"
#include "simulator/simulator_fixtures.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

// This is also the bundle the tool uses when no bundle_id is passed, as the calls with an empty
// object show.
constexpr const char* kBundle = "com.mossglade.kesto";
// The default name ends in the last component of kBundle, so the two constants have to change
// together.
constexpr const char* kDemoName = "Tarnwick MCP Demo - kesto";
constexpr const char* kDeviceType = "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro";
// Expected as the first warning of a successful preparation, whether the simulator is created or
// reused.
const std::string kIsolates =
    "Dedicated simulator mode isolates demo app state from your main simulator, but it may still open a Simulator "
    "window.";
// Expected only when app data was really copied. It is absent after a reuse, with seeding turned
// off and after a failed copy.
const std::string kSeeded =
    "Seeded dedicated simulator app container from source Documents/Library/tmp. Keychain, app groups, and server "
    "account state are not included.";

// Runs the operation and compares the code, message and suggestions of the TarnwickMCPError it
// must throw, which must also be marked as not retryable. An exception of another type is not
// caught here, so it leaves the helper and GoogleTest reports it as a failure of the calling test.
template <class Operation>
void expectToolError(Operation&& operation, const std::string& code, const std::string& message,
                     const std::vector<std::string>& suggestions) {
  try {
    operation();
    // Reached only when the operation returned normally. Without it, a call that stopped failing
    // would pass unnoticed.
    ADD_FAILURE() << "expected " << code;
  } catch (const TarnwickMCPError& e) {
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.suggestions, suggestions);
    EXPECT_FALSE(e.retryable);
  }
}

TEST(DemoSimulatorMode, ReadsTheAliasesAfterNormalising) {
  // False means the current simulator and true a dedicated one. A missing, blank or non-string
  // value counts as current. Before the lookup the text is trimmed, letter case is ignored and
  // hyphens and underscores are dropped, so "ex-isting" reads as "existing" and "back_ground" as
  // "background".
  const std::vector<std::pair<Json, bool>> cases = {
      {Json::object(), false},
      {Json{{"demo_simulator_mode", "   "}}, false},
      {Json{{"demo_simulator_mode", 3}}, false},
      {Json{{"demo_simulator_mode", "Visible"}}, false},
      {Json{{"demo_simulator_mode", "MAIN"}}, false},
      {Json{{"demo_simulator_mode", "ex-isting"}}, false},
      {Json{{"demo_simulator_mode", " current\n"}}, false},
      {Json{{"demo_simulator_mode", "Isolated"}}, true},
      {Json{{"demo_simulator_mode", "dedicated"}}, true},
      {Json{{"demo_simulator_mode", "Clone"}}, true},
      {Json{{"demo_simulator_mode", "back_ground"}}, true},
  };
  for (const auto& [arguments, dedicated] : cases) {
    EXPECT_EQ(parseDemoSimulatorMode(arguments), dedicated) << arguments.dump();
  }
  // An unknown word is an error and does not fall back to current. The message quotes the value
  // without its surrounding spaces.
  expectToolError([] { parseDemoSimulatorMode(Json{{"demo_simulator_mode", "  sandbox "}}); },
                  "invalid_demo_simulator_mode", "Unknown demo_simulator_mode \"sandbox\".",
                  {"Use current or dedicated."});
}

TEST(DemoSimulatorName, TakesTheLastNonEmptyComponent) {
  // The trailing dot in "com.example.app." leaves an empty last component, which is skipped in
  // favour of "app". "..." has no component with text, so the whole identifier is used, and an
  // empty identifier leaves just the prefix with its trailing space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"com.mossglade.kesto", kDemoName},
      {"com.example.app.", "Tarnwick MCP Demo - app"},
      {"single", "Tarnwick MCP Demo - single"},
      {"...", "Tarnwick MCP Demo - ..."},
      {"", "Tarnwick MCP Demo - "},
  };
  for (const auto& [bundle, name] : cases) EXPECT_EQ(defaultDemoSimulatorName(bundle), name) << bundle;
}

class DemoSimulatorPreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both devices are booted but neither has the app. A test that installs it on one of them
    // leaves exactly one possible source, so no source_udid is needed.
    xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}, {kUDID2, "iPhone SE", "Booted"}});
  }

  void installApp(const char* udid) {
    client.installApp(udid, xcrun.makeAppBundle(kBundle, "Kesto", "KestoApp", "Kesto").string());
  }

  // Returns every match and not just the first, so that a test can notice a second simulator
  // created under the same name.
  std::vector<SimulatorDevice> devicesNamed(const std::string& name) {
    std::vector<SimulatorDevice> found;
    for (auto& device : client.listDevices(true)) {
      if (device.name == name) found.push_back(device);
    }
    return found;
  }

  // Looks for the subcommand in the second word of each logged call. The log grows until it is
  // cleared, so a negative answer covers everything since the start of the test or the last
  // clearLog.
  bool ran(const std::string& subcommand) {
    const auto runs = xcrun.invocations();
    return std::any_of(runs.begin(), runs.end(), [&](const Words& w) { return w.size() > 1 && w[1] == subcommand; });
  }

  // Must stay declared before the client, because members are initialised in declaration order and
  // the client takes the path of this executable.
  StandInXcrun xcrun;
  SimctlClient client{xcrun.executable()};
};

TEST_F(DemoSimulatorPreparation, NoArgumentsCreatesSeedsAndBootsTheDefaultSimulator) {
  installApp(kUDID1);
  const fs::path sourceDocuments = client.appDataContainer(kUDID1, kBundle) / "Documents";
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the preparation copies it.
  std::ofstream(sourceDocuments / "meals.json") << "[1,2,3]";

  const auto operation = prepareDemoSimulatorTool(client, Json::object());
  const PreparedDemoSimulatorData& data = operation.data;
  EXPECT_EQ(data.simulator, kDemoName);
  EXPECT_EQ(data.state, "Booted");
  EXPECT_EQ(data.runtime, "iOS 18.2");
  EXPECT_EQ(data.bundleIdentifier, kBundle);
  EXPECT_EQ(data.appDisplayName, "Kesto");
  EXPECT_EQ(data.sourceSimulator, "iPhone 16 Pro");
  EXPECT_EQ(data.sourceUDID, kUDID1);
  EXPECT_EQ(data.creationMethod, "created_clean_simulator_and_installed_app");
  EXPECT_TRUE(data.seededAppData);
  EXPECT_FALSE(data.clonedSimulator);
  EXPECT_FALSE(data.reusedExistingSimulator);
  EXPECT_TRUE(data.booted);
  EXPECT_TRUE(operation.artifacts.empty());
  // The order is part of the check: the general note, the seeding result, then the creation. The
  // last text contains the identifier of the new device, which is known only after the call, so it
  // is built from the returned data.
  EXPECT_EQ(operation.warnings,
            (std::vector<std::string>{kIsolates, kSeeded,
                                      "Created clean dedicated demo simulator " + std::string(kDemoName) + " (" +
                                          data.udid + ") from " + kDeviceType + " and installed " + kBundle +
                                          " from the source simulator app bundle."}));

  const auto created = devicesNamed(kDemoName);
  // Stops the test here if the count is wrong, since the next lines index the first element.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].udid, data.udid);
  EXPECT_EQ(created[0].runtimeIdentifier, kRuntime18);
  EXPECT_EQ(created[0].deviceTypeIdentifier, kDeviceType);
  EXPECT_EQ(xcrun.stateOf(data.udid), "Booted");
  // The container is looked up on the new device, so this reads the seeded copy and not the file
  // written above.
  EXPECT_EQ(fixtures::readFile(client.appDataContainer(data.udid, kBundle) / "Documents" / "meals.json"), "[1,2,3]");
  // The simulator must come from a clean creation with the source's device type and runtime, not
  // from a clone of the source device.
  EXPECT_FALSE(ran("clone"));

  // A second preparation reuses it: no source, no seeding, no creation.
  xcrun.clearLog();
  const auto again = prepareDemoSimulatorTool(client, Json::object());
  EXPECT_EQ(again.data.udid, data.udid);
  EXPECT_EQ(again.data.creationMethod, "reused_existing_simulator");
  EXPECT_TRUE(again.data.reusedExistingSimulator);
  EXPECT_FALSE(again.data.seededAppData);
  EXPECT_FALSE(again.data.clonedSimulator);
  // The source fields are optional and stay empty on reuse, since no source was chosen.
  EXPECT_FALSE(again.data.sourceSimulator);
  EXPECT_FALSE(again.data.sourceUDID);
  EXPECT_EQ(again.warnings, std::vector<std::string>{kIsolates});
  // Meaningful only because the log was cleared before the second call; the first call did run
  // create.
  EXPECT_FALSE(ran("create"));
  // An empty optional must leave its key out of the JSON altogether, not write it as null.
  EXPECT_EQ(toJSON(again.data).count("sourceSimulator"), 0u);
}

TEST_F(DemoSimulatorPreparation, ReportsItsStepsInOrderWhicheverPathItTakes) {
  // Keeps a copy of each report, so the steps can be compared after the preparation has returned.
  struct Recording : ProgressSink {
    void report(const ProgressReport& report) noexcept override { reports.push_back(report); }
    std::vector<ProgressReport> reports;
  };
  installApp(kUDID1);
  // Each call makes one full preparation with a fresh sink, so the two lists never mix.
  const auto progressOf = [&] {
    auto sink = std::make_shared<Recording>();
    // The sink is in force only while this object lives, so it has to be created before the tool
    // is called.
    const ScopedProgressSink scope(sink);
    prepareDemoSimulatorTool(client, Json::object());
    std::vector<std::pair<double, std::string>> steps;
    for (const auto& report : sink->reports) {
      // The total stays at 6 even when steps are skipped, so a step has the same position on both
      // paths.
      EXPECT_EQ(report.total, 6);
      steps.emplace_back(report.progress, report.message);
    }
    return steps;
  };
  using Steps = std::vector<std::pair<double, std::string>>;
  const std::string name = kDemoName;
  // This call creates the simulator that the second comparison depends on, so the two cannot be
  // swapped. On reuse the progress jumps from 0 straight to 3, because choosing a source and
  // creating are not needed; installing and seeding drop out as well.
  EXPECT_EQ(progressOf(), (Steps{{0, "Looking for the demo simulator " + name},
                                 {1, "Choosing the source simulator"},
                                 {2, "Creating the demo simulator " + name},
                                 {3, "Booting " + name},
                                 {4, "Installing " + std::string(kBundle)},
                                 {5, "Seeding app data from the source simulator"}}));
  // The second time the simulator exists: fewer steps, still in their places.
  EXPECT_EQ(progressOf(), (Steps{{0, "Looking for the demo simulator " + name}, {3, "Booting " + name}}));
}

TEST_F(DemoSimulatorPreparation, BootFalseWarnsAndBootsAllTheSame) {
  // Replaces the device list from SetUp with one that already holds a simulator named "Demo", shut
  // down.
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}, {kUDID3, "Demo", "Shutdown"}});
  installApp(kUDID1);
  // The reused simulator needs the app: boot it briefly to install, then shut it down again.
  client.bootDevice(kUDID3);
  installApp(kUDID3);
  client.shutdownDevice(kUDID3);
  // The spaces around the name must be trimmed. Otherwise "Demo" would not be found and the
  // identifier checked below would belong to a new device.
  const auto operation = prepareDemoSimulatorTool(client, Json{{"demo_simulator_name", " Demo "}, {"boot", false}});
  EXPECT_EQ(operation.warnings,
            (std::vector<std::string>{
                kIsolates, "boot=false is not supported for app verification yet; the prepared simulator will be booted."}));
  EXPECT_EQ(operation.data.udid, kUDID3);
  EXPECT_TRUE(operation.data.booted);
  EXPECT_EQ(xcrun.stateOf(kUDID3), "Booted");
}

TEST_F(DemoSimulatorPreparation, AnExistingDemoSimulatorWithoutTheAppFailsUnlessForced) {
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}, {kUDID3, kDemoName, "Shutdown"}});
  installApp(kUDID1);
  // A simulator that has the right name but lacks the app is reported, not repaired by installing
  // the app on it.
  expectToolError([&] { prepareDemoSimulatorTool(client, Json::object()); }, "dedicated_demo_simulator_missing_app",
                  std::string("Existing demo simulator ") + kDemoName + " (" + kUDID3 + ") does not have " + kBundle +
                      " installed.",
                  {"Pass force_clone=true to clone a fresh simulator from a source that has the app installed.",
                   "Or delete/rename the existing simulator and retry."});

  const auto forced = prepareDemoSimulatorTool(client, Json{{"force_clone", true}});
  // The name is put into the pattern unescaped, which works because it has no character with a
  // special meaning in a regular expression. The suffix is a date, a time written with dots
  // instead of colons, and three more digits.
  const std::regex stamped(std::string(kDemoName) + R"( \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.\d{3})");
  EXPECT_TRUE(std::regex_match(forced.data.simulator, stamped)) << forced.data.simulator;
  // The old simulator keeps its name and identifier, and the forced one is a separate device,
  // which is why it needs the stamp.
  EXPECT_NE(forced.data.udid, kUDID3);
  EXPECT_EQ(forced.data.creationMethod, "created_clean_simulator_and_installed_app");
  EXPECT_EQ(devicesNamed(forced.data.simulator).size(), 1u);
}

TEST_F(DemoSimulatorPreparation, ForceCloneKeepsTheNameWhenItIsFree) {
  installApp(kUDID1);
  // No device is called "Fresh" yet, so the name is used as given, without a stamp.
  const auto forced = prepareDemoSimulatorTool(client, Json{{"force_clone", true}, {"demo_simulator_name", "Fresh"}});
  EXPECT_EQ(forced.data.simulator, "Fresh");
}

TEST_F(DemoSimulatorPreparation, SourceSelectionFailures) {
  // Neither booted simulator has the app.
  expectToolError([&] { prepareDemoSimulatorTool(client, Json::object()); }, "app_not_installed",
                  std::string(kBundle) + " is not installed on any booted simulator.",
                  {"Boot the simulator that has the app installed.",
                   "Pass bundle_id if you want to demo a different app."});
  // A named source without the app.
  expectToolError([&] { prepareDemoSimulatorTool(client, Json{{"source_udid", kUDID2}}); }, "app_not_installed",
                  std::string(kBundle) + " is not installed on iPhone SE (" + kUDID2 + ").",
                  {"Install the app on that simulator or omit udid so Tarnwick can pick a booted simulator with the "
                   "app installed."});
  // Both have it.
  installApp(kUDID1);
  installApp(kUDID2);
  // With two candidates the tool does not pick one. It lists both with their identifiers, so the
  // caller can choose.
  expectToolError([&] { prepareDemoSimulatorTool(client, Json::object()); }, "multiple_matching_simulators",
                  std::string("Multiple booted simulators have ") + kBundle + " installed: iPhone 16 Pro (" + kUDID1 +
                      "), iPhone SE (" + kUDID2 + ").",
                  {"Pass udid for the simulator to demo."});
  // The log has not been cleared in this test, so this covers all three failures above.
  EXPECT_FALSE(ran("create"));
  const auto chosen = prepareDemoSimulatorTool(client, Json{{"source_udid", kUDID2}});
  EXPECT_EQ(chosen.data.sourceUDID, kUDID2);
  EXPECT_EQ(chosen.data.sourceSimulator, "iPhone SE");
}

TEST_F(DemoSimulatorPreparation, NoBootedSimulatorIsTheClientsError) {
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Shutdown"}});
  // The device exists but is shut down. The client's own error must come through unchanged, not
  // turned into a tool error such as app_not_installed.
  expectSimctlError([&] { prepareDemoSimulatorTool(client, Json::object()); }, SimctlError::Kind::noBootedDevices,
                    SimctlError::noBootedDevices().what());
}

TEST_F(DemoSimulatorPreparation, SeedingIsOnUnlessAFalseBoolean) {
  installApp(kUDID1);
  // The string "false" is not a JSON boolean, so seeding stays on.
  EXPECT_TRUE(prepareDemoSimulatorTool(client, Json{{"seed_app_data", "false"}, {"demo_simulator_name", "A"}})
                  .data.seededAppData);
  // The first prepared simulator is booted with the app now: name the source.
  const auto unseeded = prepareDemoSimulatorTool(
      client, Json{{"seed_app_data", false}, {"demo_simulator_name", "B"}, {"source_udid", kUDID1}});
  EXPECT_FALSE(unseeded.data.seededAppData);
  // The two left are the general note and the creation message; skipped seeding adds no warning of
  // its own.
  EXPECT_EQ(unseeded.warnings.size(), 2u);
}

TEST_F(DemoSimulatorPreparation, FailedSeedingIsAWarning) {
  installApp(kUDID1);
  // Set after the app is installed, so the source is still found and only the container lookup
  // fails.
  xcrun.setFault("get_app_container", {.exitStatus = 2, .standardError = "No such container\n"});
  const auto operation = prepareDemoSimulatorTool(client, Json::object());
  EXPECT_FALSE(operation.data.seededAppData);
  // The failure text takes the place of the seeding note at index 1, so the count stays at three.
  // The assertion also guards that index.
  ASSERT_EQ(operation.warnings.size(), 3u);
  EXPECT_EQ(operation.warnings[1], "Could not seed app data from source simulator: simctl failed: No such container");
  EXPECT_EQ(xcrun.stateOf(operation.data.udid), "Booted");
}

TEST_F(DemoSimulatorPreparation, MissingSourceMetadataOrAppPathStopsBeforeCreating) {
  // The runtime is given but the last field has no value, which is enough to make the source
  // unusable for creating a device.
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted", kRuntime18, true, std::nullopt}});
  installApp(kUDID1);
  expectToolError([&] { prepareDemoSimulatorTool(client, Json::object()); }, "source_simulator_metadata_unavailable",
                  "Could not determine the source simulator device type/runtime needed to create a dedicated demo "
                  "simulator.",
                  {"Pass a different source_udid or create a dedicated simulator manually and install the app."});
  EXPECT_FALSE(ran("create"));

  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}});
  // The faked command succeeds, but its output holds a name and no path. The error must therefore
  // come from the missing entry and not from the exit status.
  xcrun.setFault("appinfo", {.exitStatus = 0, .standardOutput = "{\n    CFBundleName = Kesto;\n}\n"});
  expectToolError([&] { prepareDemoSimulatorTool(client, Json::object()); }, "source_app_path_unavailable",
                  std::string("Could not determine the installed app bundle path for ") + kBundle +
                      " on iPhone 16 Pro.",
                  {"Build/install the app onto the dedicated simulator manually, or retry after launching the app on "
                   "the source simulator."});
  EXPECT_FALSE(ran("create"));
}

TEST_F(DemoSimulatorPreparation, ConcurrentPreparationsOfOneNameMakeOneSimulator) {
  installApp(kUDID1);
  // Sized in advance, so each thread writes to an element of its own and no lock is needed.
  std::vector<std::string> methods(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      // An exception that left the thread function would end the whole process. Its text is stored
      // instead and shows up in the comparison below.
      try {
        methods[i] = prepareDemoSimulatorTool(client, Json::object()).data.creationMethod;
      } catch (const std::exception& e) {
        methods[i] = e.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Either thread may win, so the results are sorted before the comparison: "created..." comes
  // before "reused...".
  std::sort(methods.begin(), methods.end());
  EXPECT_EQ(methods, (std::vector<std::string>{"created_clean_simulator_and_installed_app", "reused_existing_simulator"}));
  EXPECT_EQ(devicesNamed(kDemoName).size(), 1u);
}

TEST_F(DemoSimulatorPreparation, ThroughTheServer) {
  installApp(kUDID1);
  McpProcess server({"TARNWICK_XCRUN=" + xcrun.executable()});
  server.initialize();
  // "no" is a string and not a boolean, so it does not count as boot=false. The three warnings
  // checked below leave no room for the boot warning.
  const Json envelope = McpProcess::envelopeOf(server.callTool(2, "prepare_demo_simulator", Json{{"boot", "no"}}));
  ASSERT_EQ(envelope["ok"], true) << envelope.dump();
  const Json& data = envelope["data"];
  EXPECT_EQ(data["simulator"], kDemoName);
  EXPECT_EQ(data["creationMethod"], "created_clean_simulator_and_installed_app");
  EXPECT_EQ(data["sourceUDID"], kUDID1);
  EXPECT_EQ(data["booted"], true);
  EXPECT_EQ(data["clonedSimulator"], false);
  EXPECT_EQ(envelope["warnings"].size(), 3u);
  EXPECT_EQ(envelope["artifacts"], Json::array());

  // A tool failure comes back as an envelope with ok set to false, and the server goes on to
  // answer the next call.
  const Json failed = McpProcess::envelopeOf(
      server.callTool(3, "prepare_demo_simulator", Json{{"bundle_id", "com.example.other"}}));
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"]["code"], "app_not_installed");
  EXPECT_EQ(failed["error"]["message"], "com.example.other is not installed on any booted simulator.");

  // The parser accepts "current", but this tool prepares only dedicated simulators. The demo
  // simulator already exists with the app by now, so the mode is what makes this call fail.
  const Json unknown =
      McpProcess::envelopeOf(server.callTool(4, "prepare_demo_simulator", Json{{"demo_simulator_mode", "current"}}));
  EXPECT_EQ(unknown["ok"], false);
}

}  // namespace
}  // namespace tarnwick::testing
