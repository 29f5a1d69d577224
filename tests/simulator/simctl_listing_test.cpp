#include "platform/json/decoding.h"
#include "simulator/simulator_fixtures.h"

namespace tarnwick::testing {
namespace {

using Device = StandInXcrun::Device;

class SimctlListing : public ::testing::Test {
 protected:
  StandInXcrun xcrun;
  SimctlClient client{xcrun.executable()};
};

TEST_F(SimctlListing, BootedDevicesAcrossRuntimesInListingOrder) {
  // The iOS 17 device is set last but expected first, because runtimes are ordered by identifier.
  // The shut-down device drops out, leaving two.
  xcrun.setDevices({
      {kUDID1, "iPhone 16 Pro", "Booted", kRuntime18},
      {kUDID2, "iPhone SE", "Shutdown", kRuntime18},
      {kUDID3, "Old iPad", "Booted", kRuntime17, false, std::nullopt},  // unavailable, yet listed when booted
  });
  const auto devices = client.listBootedDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], (SimulatorDevice{kUDID3, "Old iPad", "Booted", "iOS 17.5", kRuntime17, std::nullopt}));
  EXPECT_EQ(devices[1], (SimulatorDevice{kUDID1, "iPhone 16 Pro", "Booted", "iOS 18.2", kRuntime18,
                                         "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro"}));
  EXPECT_EQ(xcrun.invocations(), (std::vector<Words>{{"simctl", "list", "devices", "booted", "-j"}}));
}

TEST_F(SimctlListing, NoBootedDevice) {
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Shutdown"}});
  EXPECT_TRUE(client.listBootedDevices().empty());
  expectSimctlError([&] { client.resolveBootedDevice(std::nullopt); }, SimctlError::Kind::noBootedDevices,
                    "No booted simulators. Boot one with `xcrun simctl boot <udid>` or from the Simulator app.");
  // An empty devices object is a valid listing with no simulators, not a decoding error.
  xcrun.setDeviceList(json::Json{{"devices", json::Json::object()}});
  EXPECT_TRUE(client.listBootedDevices().empty());
}

TEST_F(SimctlListing, ResolvingTheBootedDevice) {
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted", kRuntime18, false, std::nullopt},
                    {kUDID2, "iPhone SE", "Shutdown"}});
  EXPECT_EQ(client.resolveBootedDevice(std::nullopt).udid, kUDID1);  // even though unavailable
  EXPECT_EQ(client.resolveBootedDevice(std::string(kUDID1)).name, "iPhone 16 Pro");

  std::string lowerCase = kUDID1;
  for (char& c : lowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Three ways to miss: a UDID in the wrong letter case, one that is listed but shut down, and one
  // that is unknown. Matching is exact and among booted devices, and the message repeats the UDID
  // as given.
  for (const std::string& udid : {lowerCase, std::string(kUDID2), std::string("missing")}) {
    expectSimctlError([&] { client.resolveBootedDevice(udid); }, SimctlError::Kind::commandFailed,
                      "simctl failed: No booted simulator with udid " + udid);
  }
}

TEST_F(SimctlListing, MultipleBootedDevicesNeedAUDID) {
  xcrun.setDevices({{kUDID1, "A", "Booted"}, {kUDID2, "B", "Booted"}});
  // Caught by hand because the error's device list is checked as well as its kind and text. FAIL
  // ends the test if nothing is thrown.
  try {
    client.resolveBootedDevice(std::nullopt);
    FAIL() << "expected multipleBootedDevices";
  } catch (const SimctlError& e) {
    EXPECT_EQ(e.kind(), SimctlError::Kind::multipleBootedDevices);
    ASSERT_EQ(e.devices().size(), 2u);
    EXPECT_EQ(std::string(e.what()), std::string("Multiple booted simulators \u2014 pass a udid. Booted: A (") +
                                         kUDID1 + "), B (" + kUDID2 + ")");
  }
  // An explicit UDID settles the ambiguity with the same two devices still booted.
  EXPECT_EQ(client.resolveBootedDevice(std::string(kUDID2)).name, "B");
}

TEST_F(SimctlListing, AllDevicesAndLookups) {
  xcrun.setDevices({
      {kUDID1, "iPhone", "Booted", kRuntime18, std::nullopt},  // no isAvailable: available
      {kUDID2, "iPhone", "Shutdown", kRuntime18, false},
      {kUDID3, "iPad", "Shutdown", kRuntime18, true},
  });
  EXPECT_EQ(client.listDevices(false).size(), 2u);
  EXPECT_EQ(client.listDevices(true).size(), 3u);
  // Two devices share this name, but the second is unavailable and so is not a candidate. The next
  // check shows that names are compared with case.
  EXPECT_EQ(client.deviceNamed("iPhone")->udid, kUDID1);
  EXPECT_EQ(client.deviceNamed("iphone"), std::nullopt);
  EXPECT_EQ(client.deviceWithUDID(kUDID3)->name, "iPad");
  EXPECT_EQ(client.deviceWithUDID(kUDID2), std::nullopt);  // unavailable
  EXPECT_EQ(xcrun.invocations().front(), (Words{"simctl", "list", "devices", "-j"}));
}

TEST_F(SimctlListing, AnUnreadableListingFailsWithTheDecodingError) {
  // This is valid JSON, but the entry lacks its name and state. The listing fails as a whole, and
  // the error is the decoder's own, not a SimctlError.
  xcrun.setFault("list", {.exitStatus = 0, .standardOutput = "{\"devices\": {\"r\": [{\"udid\": \"U\"}]}}"});
  EXPECT_THROW(client.listBootedDevices(), json::DecodingError);
  xcrun.setFault("list", {.exitStatus = 0, .standardOutput = "No devices\n"});
  EXPECT_THROW(client.listDevices(false), json::DecodingError);
}

}  // namespace
}  // namespace tarnwick::testing
