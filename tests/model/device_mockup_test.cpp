/*
 * Checks the catalogue of phone mockups and the rules built on it: bezel colours, the overlay that
 * covers the sensor area, detection from free text, and JSON. An id from the catalogue decides
 * everything when a mockup is read back, while other ids are read field by field. The overlay
 * depends on the size of the source picture, which has to be one the mockup knows.
 */
#include "TarnwickCore/model/device_mockup.h"

#include "platform/geometry/geometry_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarnwick;
using json::Json;

namespace {

std::vector<std::string> ids(const std::vector<DeviceMockup>& mockups) {
  std::vector<std::string> out;
  for (const auto& m : mockups) out.push_back(m.id);
  return out;
}

// Starts from the clay mockup because that one has no variants, so the result holds exactly the
// given ids in the given order.
DeviceMockup withVariants(std::vector<std::string> variantIDs) {
  DeviceMockup mockup = DeviceMockup::iPhoneClayWhite();
  mockup.id = "custom";
  for (const auto& id : variantIDs) mockup.colorVariants.push_back({id, id, "frame_" + id, {}});
  return mockup;
}

}  // namespace

TEST(DeviceMockup, CatalogueAndPresetsOrder) {
  EXPECT_EQ(ids(DeviceMockup::presets()),
            (std::vector<std::string>{"iphone_17_pro", "iphone_17_pro_max", "iphone_17e", "iphone_16e", "iphone_air"}));
  const auto& pro = DeviceMockup::iPhone17Pro();
  EXPECT_EQ(pro.name, "iPhone 17 Pro");
  EXPECT_EQ(pro.frameImageName, "iphone_17_pro_silver");
  EXPECT_EQ(pro.screenRect, (CGRect{76, 64, 1608, 3496}));
  EXPECT_EQ(pro.colorVariants.size(), 5u);
  EXPECT_EQ(DeviceMockup::iPhone16e().colorVariants.size(), 2u);
  EXPECT_EQ(DeviceMockup::iPhoneAir().colorVariants[1].name, "Light Gold");
  EXPECT_TRUE(DeviceMockup::iPhoneClayWhite().colorVariants.empty());
  EXPECT_EQ(DeviceMockup::bezelHuePresets().size(), 2u);
  EXPECT_EQ(DeviceMockup::bezelHuePresets()[1].id, "titanium");
  EXPECT_EQ(DeviceMockup::bezelHuePresets()[1].name, "Titanium");
}

TEST(DeviceMockup, ProMaxIsTheProScaled) {
  // The lengths are the Pro's times 1760/1608, about 1.0945: the screen's left edge goes from 76
  // to 83.18 and its width from 1608 to 1760. The expected values carry full double precision, so
  // reordering the multiplication and division can shift a last digit and fail the test.
  const auto& max = DeviceMockup::iPhone17ProMax();
  EXPECT_EQ(max.dynamicIslandSize, (CGSize{547.2636815920398, 157.61194029850745}));
  EXPECT_EQ(max.dynamicIslandOffset, (CGPoint{606.3681592039801, 56.915422885572134}));
  EXPECT_EQ(max.frameSize, (CGSize{1926.36815920398, 3966.567164179104}));
  EXPECT_EQ(max.screenRect, (CGRect{83.18407960199005, 70.04975124378109, 1759.9999999999998, 3826.467661691542}));
  EXPECT_EQ(max.screenCornerRadius, 271.44278606965173);
  EXPECT_EQ(max.frameImageName, "iphone_17_pro_silver");
  EXPECT_EQ(max.dynamicIslandImageName, "dynamic_island");
  EXPECT_EQ(max.colorVariants, DeviceMockup::iPhone17Pro().colorVariants);
}

TEST(DeviceMockup, BezelColours) {
  EXPECT_EQ(DeviceMockup::iPhone17Pro().withColor("blue").frameImageName, "iphone_17_pro_blue");
  // An id without a variant leaves the mockup as it was; withColor does not fall back as
  // resolvedBezelColorID does.
  EXPECT_EQ(DeviceMockup::iPhone17Pro().withColor("natural"), DeviceMockup::iPhone17Pro());
  EXPECT_EQ(DeviceMockup::iPhone17ProMax().withColor("orange").frameImageName, "iphone_17_pro_orange");

  struct Case {
    DeviceMockup mockup;
    std::optional<std::string> requested;
    std::optional<std::string> resolved;
  };
  // A requested id that matches a variant exactly wins. Otherwise the choice is white, then
  // silver, then the first variant, as the two custom mockups show: blue and silver give silver,
  // orange and blue give orange. Without variants the result is empty, even if white is requested.
  const Case cases[] = {
      {DeviceMockup::iPhone17Pro(), std::nullopt, "white"},
      {DeviceMockup::iPhone17Pro(), "gold", "white"},
      {DeviceMockup::iPhone17Pro(), "Blue", "white"},
      {DeviceMockup::iPhone17Pro(), "blue", "blue"},
      {DeviceMockup::iPhoneAir(), "gold", "gold"},
      {DeviceMockup::iPhone16e(), std::nullopt, "white"},
      {DeviceMockup::iPhoneClayWhite(), "white", std::nullopt},
      {DeviceMockup::iPhoneClayWhite(), std::nullopt, std::nullopt},
      {withVariants({"orange", "blue"}), std::nullopt, "orange"},
      {withVariants({"blue", "silver"}), "red", "silver"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mockup.resolvedBezelColorID(c.requested), c.resolved) << c.mockup.id << " " << c.requested.value_or("-");
  }
  EXPECT_FALSE(DeviceMockup::iPhoneClayWhite().preferredLightColorVariant());
}

TEST(DeviceMockup, HueBaseClayAndUnderlayRules) {
  struct Case {
    const DeviceMockup& mockup;
    std::optional<std::string> hueBase;
    double baseHue;
    bool clay;
    bool underlay;
  };
  const Case cases[] = {
      {DeviceMockup::iPhone17Pro(), "orange", 17, true, false},
      {DeviceMockup::iPhone17ProMax(), "orange", 17, true, false},
      {DeviceMockup::iPhone17e(), std::nullopt, 17, false, false},
      {DeviceMockup::iPhone16e(), std::nullopt, 17, false, false},
      {DeviceMockup::iPhoneAir(), "sky_blue", 205, false, true},
      {DeviceMockup::iPhoneClayWhite(), std::nullopt, 17, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mockup.customHueBaseColorID(), c.hueBase) << c.mockup.id;
    EXPECT_EQ(c.mockup.customHueBaseHue(), c.baseHue) << c.mockup.id;
    EXPECT_EQ(c.mockup.supportsClayBezel(), c.clay) << c.mockup.id;
    EXPECT_EQ(c.mockup.needsBlackScreenUnderlay(), c.underlay) << c.mockup.id;
  }
  DeviceMockup proWithoutOrange = DeviceMockup::iPhone17Pro();
  // Orange is the last of the Pro's variants. Once it is gone there is no base colour, so the
  // answer depends on the variants and not on the id alone.
  proWithoutOrange.colorVariants.pop_back();
  EXPECT_FALSE(proWithoutOrange.customHueBaseColorID());
}

TEST(DeviceMockup, SensorOverlayRects) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const DeviceMockup& mockup;
    CGSize source;
    std::optional<CGRect> rect;
  };
  // 1206 x 2622 fills the Pro's 1608 x 3496 screen at a scale of 4/3. The island is 376 x 110
  // source pixels, 42 from the top, so it becomes 501.33 wide at x = (1206 - 376) / 2 * 4/3 =
  // 553.33 and y = 56. The screen's own offset of 76 and 64 is not added. NaN, infinity and 1e300
  // must give no rect, since converting them to an integer is undefined.
  const Case cases[] = {
      {DeviceMockup::iPhone17Pro(), {1206, 2622}, CGRect{553.3333333333333, 56.0, 501.3333333333333, 146.66666666666666}},
      {DeviceMockup::iPhone17Pro(), {2622, 1206}, std::nullopt},
      {DeviceMockup::iPhone17Pro(), {1206, 2621}, std::nullopt},
      {DeviceMockup::iPhone17Pro(), {1200, 2622}, std::nullopt},
      {DeviceMockup::iPhone17Pro(), {0, 0}, std::nullopt},
      {DeviceMockup::iPhone17Pro(), {NAN, 2622}, std::nullopt},
      {DeviceMockup::iPhone17Pro(), {1206, inf}, std::nullopt},
      {DeviceMockup::iPhone17Pro(), {1206, 1e300}, std::nullopt},
      {DeviceMockup::iPhone16e(), {1170, 2532}, CGRect{439, -52, 770, 196}},
      {DeviceMockup::iPhone17e(), {1170.9, 2532.5}, CGRect{439, -52, 770, 196}},
      {DeviceMockup::iPhone16e(), {1179, 2556}, std::nullopt},
      {DeviceMockup::iPhone16e(), {NAN, 2532}, std::nullopt},
      {DeviceMockup::iPhoneAir(), {1260, 2736}, DeviceMockup::islandOverlayRect({1260, 2736}, {82, 71, 1995, 4330})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mockup.sensorOverlayRect(c.source), c.rect) << c.mockup.id << " " << c.source.width << "x"
                                                            << c.source.height;
  }
  // A fractional size keys on its integral part.
  EXPECT_TRUE(DeviceMockup::iPhone17Pro().sensorOverlayRect({1206.7, 2622.2}));
  // A source wider in proportion than the screen fits by height and overflows sideways, centred.
  const auto island = DeviceMockup::islandOverlayRect({1320, 2868}, {0, 0, 1000, 1000});
  ASSERT_TRUE(island);
  // 1320 x 2868 is narrower in proportion than the square screen, so the width sets the scale,
  // about 0.7576. The scaled height of 2172.73 exceeds 1000 by 1172.73, half of it above the
  // screen, which puts the island's top at 31.82 - 586.36, about -554.55.
  const double s = 1000.0 / 1320;
  EXPECT_DOUBLE_EQ(island->origin.x, (1320 - 376) * 0.5 * s);
  EXPECT_DOUBLE_EQ(island->origin.y, 42 * s + (1000 - 2868 * s) * 0.5);
  EXPECT_DOUBLE_EQ(island->size.width, 376 * s);
}

TEST(DeviceMockup, DetectionFromNames) {
  struct Case {
    const char* text;
    std::optional<std::string> id;
  };
  // Case and separators do not matter, and hardware identifiers such as iPhone18,1 count too. The
  // Max has to win over the Pro although its name contains the Pro's, so the order of the checks
  // matters. A plain iPhone 17 matches nothing.
  const Case cases[] = {
      {"iPhone 17 Pro Max", "iphone_17_pro_max"},
      {"IPHONE_17_PRO_MAX", "iphone_17_pro_max"},
      {"shot-iphone17promax-home.png", "iphone_17_pro_max"},
      {"com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro-Max", "iphone_17_pro_max"},
      {"iPhone18,2", "iphone_17_pro_max"},
      {"iPhone 17 Pro", "iphone_17_pro"},
      {"iphone_17_pro_silver", "iphone_17_pro"},
      {"com.apple.CoreSimulator.SimDeviceType.iPhone-17-Pro", "iphone_17_pro"},
      {"iPhone18,1", "iphone_17_pro"},
      {"iphone16e", "iphone_16e"},
      {"My iPhone 16e clone", "iphone_16e"},
      {"com.apple.CoreSimulator.SimDeviceType.iPhone-16e", "iphone_16e"},
      {"iPhone 17e", "iphone_17e"},
      {"iphone-17e", "iphone_17e"},
      {"iPhone Air", "iphone_air"},
      {"com.apple.CoreSimulator.SimDeviceType.iPhone-Air", "iphone_air"},
      {"iPhone 17", std::nullopt},
      {"iPad Pro 13-inch", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = DeviceMockup::matching(c.text);
    EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, c.id) << c.text;
  }
  // matching() gives nothing for an unknown name, whereas detectDevice() falls back to the iPhone
  // 17 Pro.
  EXPECT_EQ(DeviceMockup::detectDevice("Pixel 9").id, "iphone_17_pro");
  EXPECT_EQ(DeviceMockup::detectDevice("iPhone Air").id, "iphone_air");
}

TEST(DeviceMockup, PresetIdsReadBackAsTheCatalogue) {
  EXPECT_EQ(DeviceMockup::fromJSON(Json{{"id", "iphone_16e"}}), DeviceMockup::iPhone16e());
  Json stored = toJSON(DeviceMockup::iPhone17ProMax().withColor("black"));
  EXPECT_EQ(stored["frameImageName"], "iphone_17_pro_black");
  // The stored id names a catalogue entry, so the black frame is lost on reading; a caller who
  // needs the colour must keep it separately.
  const DeviceMockup read = DeviceMockup::fromJSON(stored);
  EXPECT_EQ(read.frameImageName, "iphone_17_pro_silver");
  EXPECT_EQ(read, DeviceMockup::iPhone17ProMax());
}

TEST(DeviceMockup, OtherMockupsReadFromTheirFields) {
  Json stored = toJSON(DeviceMockup::iPhoneClayWhite());
  EXPECT_FALSE(stored.contains("colorVariants"));
  EXPECT_FALSE(stored.contains("dynamicIslandImageName"));
  EXPECT_EQ(stored.size(), 9u);
  EXPECT_EQ(json::compactText(stored["screenRect"]), "[[76,64],[1608,3496]]");
  EXPECT_EQ(DeviceMockup::fromJSON(stored), DeviceMockup::iPhoneClayWhite());

  DeviceMockup custom = DeviceMockup::iPhone17Pro();
  custom.id = "tablet";
  Json customJSON = toJSON(custom);
  // Ten keys are the clay mockup's nine plus dynamicIslandImageName. The five variants are not
  // written, so the list is empty after reading.
  EXPECT_EQ(customJSON.size(), 10u);
  // Island size and offset become zero whether the key is missing or null, and an unknown key is
  // ignored.
  customJSON.erase("dynamicIslandSize");
  customJSON["dynamicIslandOffset"] = nullptr;
  customJSON["extra"] = 1;
  const DeviceMockup read = DeviceMockup::fromJSON(customJSON);
  EXPECT_EQ(read.dynamicIslandSize, (CGSize{0, 0}));
  EXPECT_EQ(read.dynamicIslandOffset, (CGPoint{0, 0}));
  EXPECT_TRUE(read.colorVariants.empty());
  EXPECT_EQ(read.dynamicIslandImageName, "dynamic_island");
  EXPECT_EQ(DeviceMockup::fromJSON(toJSON(read)), read);

  for (const char* key : {"id", "name", "category", "frameImageName", "frameSize", "screenRect", "screenCornerRadius"}) {
    Json missing = toJSON(custom);
    missing.erase(key);
    // EXPECT_THROW cannot look at the message, so the error is caught by hand to see that it names
    // the missing key; ADD_FAILURE covers the case where nothing is thrown.
    try {
      DeviceMockup::fromJSON(missing);
      ADD_FAILURE() << key;
    } catch (const json::DecodingError& error) {
      EXPECT_NE(std::string(error.what()).find(key), std::string::npos) << error.what();
    }
  }
  Json mistyped = toJSON(custom);
  mistyped["screenCornerRadius"] = "248";
  EXPECT_THROW(DeviceMockup::fromJSON(mistyped), json::DecodingError);
}

TEST(DeviceMockup, ScreenAspectRatio) {
  EXPECT_DOUBLE_EQ(DeviceMockup::iPhone17Pro().screenAspectRatio(), 1608.0 / 3496.0);
}
