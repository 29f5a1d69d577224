/*
 * Checks the text and JSON helpers beneath the simctl client directly, without running a process.
 * They shorten runtime identifiers, find UDIDs and app values in printed text, decode device
 * listings, and refuse container paths that seeding must not overwrite. The later tests cover the
 * JSON form of devices and app records and the wording of errors. A recurring rule is that a value
 * which is absent or empty becomes nullopt, while a required field that is missing or of the wrong
 * type throws.
 */
#include "TarnwickCore/simulator/simctl_error.h"
#include "TarnwickCore/simulator/simctl_output.h"
#include "TarnwickCore/simulator/simulator_app_info.h"
#include "TarnwickCore/simulator/simulator_device.h"
#include "platform/json/decoding.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using json::Json;
using namespace simctl_output;

TEST(SimctlOutput, ShortRuntimeNames) {
  struct Case {
    const char* identifier;
    const char* shortName;
  };
  // The prefix is removed and the rest split at dashes; the first piece is followed by a space and
  // the others are joined with dots. So iOS-18-2 gives the pieces iOS, 18 and 2, hence "iOS 18.2".
  // With fewer than two non-empty pieces the remainder is returned as it stands, so "-18" keeps
  // its dash.
  const Case cases[] = {
      {"com.apple.CoreSimulator.SimRuntime.iOS-18-2", "iOS 18.2"},
      {"com.apple.CoreSimulator.SimRuntime.watchOS-11-0", "watchOS 11.0"},
      {"com.apple.CoreSimulator.SimRuntime.xrOS-2-1-1", "xrOS 2.1.1"},
      {"iOS-17-5", "iOS 17.5"},                          // no prefix: still the dash rule
      {"CustomRuntime", "CustomRuntime"},                // neither prefix nor dash
      {"com.apple.CoreSimulator.SimRuntime.iOS", "iOS"},  // remainder without a dash
      {"com.apple.CoreSimulator.SimRuntime.iOS--18-", "iOS 18"},  // empty pieces dropped
      {"-18", "-18"},                                    // one piece: the remainder unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(shortRuntimeName(c.identifier), c.shortName) << c.identifier;
}

TEST(SimctlOutput, UDIDExtraction) {
  // The result is upper-cased, whatever case the output used, so that it can be compared with
  // listed UDIDs.
  EXPECT_EQ(extractUDID("12345678-9abc-def0-1234-56789abcdef0\n"), "12345678-9ABC-DEF0-1234-56789ABCDEF0");
  // When the text holds two UDIDs, the first one wins.
  EXPECT_EQ(extractUDID("Created x: 0000AAAA-BBBB-CCCC-DDDD-EEEEFFFF0000 and 11111111-1111-1111-1111-111111111111"),
            "0000AAAA-BBBB-CCCC-DDDD-EEEEFFFF0000");
  // The first group has seven digits where eight are needed. In the next check G is not a hex
  // digit, which again leaves just seven.
  EXPECT_EQ(extractUDID("1234567-89ab-cdef-0123-456789abcdef"), std::nullopt);
  EXPECT_EQ(extractUDID("G2345678-9abc-def0-1234-56789abcdef0"), std::nullopt);
  EXPECT_EQ(extractUDID(""), std::nullopt);
}

TEST(SimctlOutput, AppInfoValues) {
  const std::string text =
      "{\n    ApplicationType = User;\n    CFBundleDisplayName = \"Tarnwick Demo\";\n"
      "    CFBundleName = Demo;\n    CFBundleExecutable = \"\";\n    CFBundleVersion =   42   ;\n"
      "    Path = \"/Users/me/Library/Developer/CoreSimulator/Devices/X/Demo.app\";\n}\n";
  EXPECT_EQ(appInfoValue(text, "CFBundleDisplayName"), "Tarnwick Demo");
  EXPECT_EQ(appInfoValue(text, "CFBundleName"), "Demo");
  EXPECT_EQ(appInfoValue(text, "CFBundleExecutable"), std::nullopt);  // empty quoted value
  // Spaces around a bare value are not part of it: "   42   " gives "42".
  EXPECT_EQ(appInfoValue(text, "CFBundleVersion"), "42");
  EXPECT_EQ(appInfoValue(text, "Path"), "/Users/me/Library/Developer/CoreSimulator/Devices/X/Demo.app");
  EXPECT_EQ(appInfoValue(text, "CFBundleIdentifier"), std::nullopt);
  // Unanchored: a longer key ending in the wanted one matches too.
  EXPECT_EQ(appInfoValue("    LSPath = /x;\n", "Path"), "/x");
  // Metacharacters in a key are literal.
  EXPECT_EQ(appInfoValue("a.b = 1;\naxb = 2;\n", "a.b"), "1");
  EXPECT_EQ(appInfoValue("axb = 2;\n", "a.b"), std::nullopt);
}

TEST(SimctlOutput, DeviceListDecoding) {
  // The newer runtime is written first to show that the result does not follow the text's runtime
  // order. The entries also carry an unknown key, a null device type and a missing isAvailable,
  // none of which is an error.
  const std::string text = R"({"devices": {
      "com.apple.CoreSimulator.SimRuntime.iOS-18-2": [
        {"udid": "B", "name": "iPhone 16", "state": "Booted", "isAvailable": true,
         "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16", "dataPath": "/x"},
        {"udid": "A", "name": "iPhone SE", "state": "Shutdown"}],
      "com.apple.CoreSimulator.SimRuntime.iOS-17-5": [
        {"udid": "C", "name": "Old", "state": "Shutdown", "isAvailable": false, "deviceTypeIdentifier": null}]}})";
  const auto devices = decodeDeviceList(text);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].udid, "C");  // runtimes in identifier order
  EXPECT_EQ(devices[0].isAvailable, false);
  EXPECT_EQ(devices[0].deviceTypeIdentifier, std::nullopt);
  EXPECT_EQ(devices[1].udid, "B");  // within a runtime, simctl's order
  EXPECT_EQ(devices[2].udid, "A");
  // A missing flag stays nullopt and is not turned into true or false; how to treat it is left to
  // the caller.
  EXPECT_EQ(devices[2].isAvailable, std::nullopt);
  // The runtime comes from the key the entry was listed under: the full identifier is kept and
  // "iOS 18.2" is derived from it. The availability flag is not carried over.
  EXPECT_EQ(devices[1].toSimulatorDevice(),
            (SimulatorDevice{"B", "iPhone 16", "Booted", "iOS 18.2", "com.apple.CoreSimulator.SimRuntime.iOS-18-2",
                             "com.apple.CoreSimulator.SimDeviceType.iPhone-16"}));
  EXPECT_TRUE(decodeDeviceList(R"({"devices": {}})").empty());
}

TEST(SimctlOutput, InvalidListingsFailWhole) {
  // Each text breaks the expected shape at one level, from text that is not JSON down to a single
  // field's type. Bad entries are not skipped. A null state is rejected here, although a null
  // device type is accepted. The last text is not valid UTF-8.
  const char* texts[] = {
      "not json",
      R"([])",
      R"({"runtimes": {}})",
      R"({"devices": []})",
      R"({"devices": {"r": {}}})",
      R"({"devices": {"r": [{"name": "n", "state": "Booted"}]}})",
      R"({"devices": {"r": [{"udid": "u", "name": "n", "state": null}]}})",
      R"({"devices": {"r": [{"udid": "u", "name": "n", "state": "Booted", "isAvailable": "YES"}]}})",
      R"({"devices": {"r": [{"udid": 7, "name": "n", "state": "Booted"}]}})",
      "\xff\xfe",
  };
  for (const char* text : texts) EXPECT_THROW(decodeDeviceList(text), json::DecodingError) << text;
}

TEST(SimctlOutput, OutputTextAndPhrases) {
  // The trailing newline is kept, so trimming is up to the caller. In the next check one invalid
  // UTF-8 byte discards the whole text and not just that byte.
  EXPECT_EQ(outputText("hello\n"), "hello\n");
  EXPECT_EQ(outputText("bad \xff bytes"), "");
  // The text and the phrase differ in case in opposite places, so both sides have to be folded for
  // a match.
  EXPECT_TRUE(containsIgnoringCase("Unable to boot device in CURRENT STATE: booted", "current state: Booted"));
  EXPECT_FALSE(containsIgnoringCase("Unable to boot", "current state: Booted"));
}

TEST(SimctlOutput, SeedingRefusesUnsafeContainers) {
  struct Case {
    const char* source;
    const char* destination;
    const char* refusal;  // nullptr: allowed
  };
  // Paths are compared in normalised form: "/data/.." counts as the root, "/data/./src" as
  // "/data/src", and a trailing slash makes no difference. The message still quotes the path as it
  // was given. An empty path is not absolute, so it is refused by that check.
  const Case cases[] = {
      {"/data/src", "/data/dst", nullptr},
      {"/data/src", "/data/dst/", nullptr},
      {"relative/src", "/data/dst", "Refusing to seed app data from relative/src: the data container path is not absolute."},
      {"/data/src", "relative/dst", "Refusing to seed app data into relative/dst: the data container path is not absolute."},
      {"/data/src", "", "Refusing to seed app data into : the data container path is not absolute."},
      {"/data/src", "/", "Refusing to seed app data into /: it is the root folder."},
      {"/data/src", "/data/..", "Refusing to seed app data into /data/..: it is the root folder."},
      {"/data/src", "/home/me", "Refusing to seed app data into /home/me: it is the home folder."},
      {"/data/src", "/home/me/", "Refusing to seed app data into /home/me/: it is the home folder."},
      {"/data/src", "/data/src", "Refusing to seed app data into /data/src: it is the source app's data container."},
      {"/data/src/", "/data/./src", "Refusing to seed app data into /data/./src: it is the source app's data container."},
  };
  for (const auto& c : cases) {
    // The home folder is passed in, so the result does not depend on the environment of the test
    // run.
    const auto refusal = seedContainerRefusal(c.source, c.destination, std::filesystem::path("/home/me"));
    if (c.refusal) {
      EXPECT_EQ(refusal, std::string(c.refusal)) << c.destination;
    } else {
      EXPECT_EQ(refusal, std::nullopt) << c.destination;
    }
  }
  // Without a known home folder that check is skipped, so the path refused above is now allowed.
  EXPECT_EQ(seedContainerRefusal("/data/src", "/home/me", std::nullopt), std::nullopt);
}

TEST(SimulatorRecords, DeviceJSON) {
  const SimulatorDevice minimal{"U1", "iPhone", "Booted", "iOS 18.2", std::nullopt, std::nullopt};
  // Optional fields without a value are left out of the object, not written as null.
  EXPECT_EQ(toJSON(minimal), (Json{{"udid", "U1"}, {"name", "iPhone"}, {"state", "Booted"}, {"runtime", "iOS 18.2"}}));
  const SimulatorDevice full{"U1", "iPhone", "Booted", "iOS 18.2", "com.apple.CoreSimulator.SimRuntime.iOS-18-2",
                             "com.apple.CoreSimulator.SimDeviceType.iPhone-16"};
  EXPECT_EQ(toJSON(full).size(), 6u);
  EXPECT_EQ(simulatorDeviceFromJSON(toJSON(full)), full);
  // Reading is more lenient than writing: a null optional counts as missing and the unknown key is
  // ignored, so the result equals the minimal device.
  EXPECT_EQ(simulatorDeviceFromJSON(Json{{"udid", "U1"}, {"name", "iPhone"}, {"state", "Booted"},
                                         {"runtime", "iOS 18.2"}, {"runtimeIdentifier", nullptr}, {"extra", 1}}),
            minimal);
  // The runtime is required, unlike the runtime identifier, so leaving it out throws.
  EXPECT_THROW(simulatorDeviceFromJSON(Json{{"udid", "U1"}, {"name", "iPhone"}, {"state", "Booted"}}),
               json::DecodingError);
}

TEST(SimulatorRecords, AppInfoJSON) {
  const SimulatorAppInfo info{"com.example.demo", "Demo", std::nullopt, "DemoApp", "/apps/Demo.app"};
  // The bundle name has no value and its key is omitted, leaving four of the five fields.
  EXPECT_EQ(toJSON(info), (Json{{"bundleIdentifier", "com.example.demo"}, {"displayName", "Demo"},
                                {"executableName", "DemoApp"}, {"path", "/apps/Demo.app"}}));
  EXPECT_EQ(simulatorAppInfoFromJSON(toJSON(info)), info);
  // A display name alone is not enough: the bundle identifier must be present.
  EXPECT_THROW(simulatorAppInfoFromJSON(Json{{"displayName", "Demo"}}), json::DecodingError);
}

TEST(SimctlErrorDescriptions, EveryCase) {
  const SimulatorDevice a{"U1", "A", "Booted", "iOS 18.2", std::nullopt, std::nullopt};
  const SimulatorDevice b{"U2", "B", "Booted", "iOS 18.2", std::nullopt, std::nullopt};
  // what() returns a C string, so EXPECT_STREQ is needed to compare the characters; EXPECT_EQ
  // would compare pointers.
  EXPECT_STREQ(SimctlError::commandFailed("boom").what(), "simctl failed: boom");
  // An empty message leaves the prefix as it is, including the space after the colon.
  EXPECT_STREQ(SimctlError::commandFailed("").what(), "simctl failed: ");
  EXPECT_STREQ(SimctlError::multipleBootedDevices({a, b}).what(),
               "Multiple booted simulators \u2014 pass a udid. Booted: A (U1), B (U2)");
  EXPECT_STREQ(SimctlError::bootTimedOut("U1").what(), "Timed out waiting for simulator U1 to finish booting.");
  EXPECT_STREQ(SimctlError::appNotInstalled("com.example.demo", "U1").what(),
               "com.example.demo is not installed on simulator U1.");
  EXPECT_STREQ(SimctlError::noBootedDevices().what(),
               "No booted simulators. Boot one with `xcrun simctl boot <udid>` or from the Simulator app.");
}

}  // namespace
}  // namespace tarnwick
