/*
 * Checks how presets, their per-ratio configs and points are converted to and from JSON. In a
 * config, an unset member is left out on writing, whereas a preset replaces most absent members
 * with defaults and insists only on an id and a name. Values are read, written and read again,
 * then compared with ==, so a member lost on the way shows up as inequality. The failure tests
 * separate the kinds of error by what is wrong with the input.
 */
#include "TarnwickCore/model/preset.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tarnwick;
using namespace std::chrono;
using json::DecodingError;

namespace {

// Held in upper case because that is how ids are written out, even when they were read in lower
// case.
const char* kID = "6BA890E8-A349-58DD-9707-0A038861DA1C";

// Sets all 32 members, each to a value that must appear in the JSON. A new config member needs a
// line here and a higher count in the round-trip test, or its coding goes untested.
PresetConfig fullConfig() {
  PresetConfig c;
  c.showBezel = true;
  // False is a set value, different from unset, so this key is written too.
  c.useClayBezel = false;
  c.bezelColorID = "black";
  c.useCustomBezelColor = true;
  c.bezelHue = 205;
  c.bezelSaturation = 0.4;
  c.bezelBrightness = -0.1;
  c.backgroundMode = BackgroundMode::gradient;
  c.backgroundSelection = BackgroundSelection::gradient(CustomGradient::defaultGradient());
  c.customGradientStart = CodableColor::fromHex("101820");
  c.customGradientEnd = CodableColor::fromHex("F2AA4C");
  c.customGradientAngle = 45;
  c.customFlatColor = CodableColor::fromHex("EEEEEE");
  c.backgroundBlur = 12;
  c.cropTransparentExportsToDevice = true;
  c.devicePadding = 0.12;
  c.deviceShadowRadius = 40;
  c.shadowOpacity = 0.3;
  c.shadowColor = CodableColor{0, 0, 0.1, 1};
  c.contentAlignment = ContentAlignment::bottomTrailing;
  c.grainIntensity = 0.2;
  c.grainSize = 1.5;
  c.halftoneIntensity = 0.5;
  c.halftoneDotSize = 6;
  c.halftoneColorMode = HalftoneColorMode::white;
  c.zoomLevel = 1.4;
  c.focusX = 50;
  c.focusY = 30;
  c.cornerRadius = 24;
  c.showTapIndicators = true;
  c.videoZoomScale = 1.2;
  c.videoZoomFocus = CodablePoint{0.5, 0.25};
  return c;
}

}  // namespace

TEST(PresetConfig, EmptyConfigIsAnEmptyObject) {
  EXPECT_EQ(toJSON(PresetConfig{}), Json::object());
  // Reading an empty object must leave the members unset rather than fill in defaults.
  EXPECT_EQ(PresetConfig::fromJSON(Json::object()), PresetConfig{});
}

TEST(PresetConfig, FullConfigRoundTripsAll32Keys) {
  const PresetConfig c = fullConfig();
  const Json j = toJSON(c);
  // A member that the writer forgets would make this 31, even if the reader forgot it as well.
  EXPECT_EQ(j.size(), 32u);
  // The written names differ in style: modes are capitalised while alignments begin in lower case.
  // They are part of the stored format and are read by exact case.
  EXPECT_EQ(j["backgroundMode"], "Gradient");
  EXPECT_EQ(j["contentAlignment"], "bottomTrailing");
  EXPECT_EQ(j["halftoneColorMode"], "White");
  EXPECT_EQ(j["videoZoomFocus"], Json::parse(R"({"x": 0.5, "y": 0.25})"));
  EXPECT_EQ(PresetConfig::fromJSON(j), c);
}

TEST(PresetConfig, UnsetMembersStayAbsent) {
  // The four keys cover a null, an ordinary value, a zero and an unknown key. Null reads as unset,
  // zero is kept as a value, and the unknown key is ignored and not written back.
  const Json j = Json::parse(R"({"showBezel": null, "devicePadding": 0.1, "grainIntensity": 0, "somethingElse": 3})");
  const PresetConfig c = PresetConfig::fromJSON(j);
  EXPECT_FALSE(c.showBezel);
  EXPECT_EQ(c.devicePadding, 0.1);
  EXPECT_EQ(toJSON(c), Json::parse(R"({"devicePadding": 0.1, "grainIntensity": 0})"));
  PresetConfig unsetGrain = c;
  unsetGrain.grainIntensity.reset();
  // Equality must tell an unset member from one set to 0.
  EXPECT_NE(unsetGrain, c);
}

TEST(PresetConfig, WrongFormsFail) {
  // Beside wrong types and wrong letter case, nested values fail when incomplete, such as a point
  // without y. One bad member fails the whole config.
  const char* failing[] = {
      R"({"showBezel": 1})",
      R"({"devicePadding": "0.1"})",
      R"({"bezelColorID": 3})",
      R"({"backgroundMode": "gradient"})",
      R"({"contentAlignment": "Center"})",
      R"({"halftoneColorMode": "black"})",
      R"({"shadowColor": {"red": 0}})",
      R"({"backgroundSelection": {"type": "Color"}})",
      R"({"videoZoomFocus": {"x": 0.5}})",
      R"([])",
  };
  for (const char* text : failing) EXPECT_THROW(PresetConfig::fromJSON(Json::parse(text)), DecodingError) << text;
}

TEST(Preset, MinimalObjectTakesDefaults) {
  // Absent dates are taken from the clock during reading, so the two clock readings around the
  // call must enclose them.
  const auto before = system_clock::now();
  const Preset p = Preset::fromJSON(Json{{"id", kID}, {"name", "Prism"}});
  const auto after = system_clock::now();
  EXPECT_EQ(p.id.uuidString(), kID);
  EXPECT_FALSE(p.isBuiltIn);
  EXPECT_TRUE(p.ratioConfigs.empty());
  EXPECT_FALSE(p.lockedAt);
  EXPECT_EQ(p.mediaKind, LibraryItemKind::video);
  EXPECT_LE(before, p.createdAt);
  // Allows both dates to be equal, but the creation date may not be the later one.
  EXPECT_LE(p.createdAt, p.updatedAt);
  EXPECT_LE(p.updatedAt, after);

  const Json j = toJSON(p);
  for (const char* key : {"id", "name", "isBuiltIn", "ratioConfigs", "createdAt", "updatedAt", "mediaKind"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  // An unset lock date is left out, while the members with defaults are written in any case.
  EXPECT_FALSE(j.contains("lockedAt"));
  EXPECT_EQ(j["ratioConfigs"], Json::object());
  EXPECT_EQ(j["mediaKind"], "video");
}

TEST(Preset, DatesReadAtDifferentTimesDiffer) {
  const Json j{{"id", kID}, {"name", "Prism"}};
  const Preset a = Preset::fromJSON(j);
  // The pause makes the two clock readings differ. It is far shorter than a second, so default
  // dates must keep their fractions for the presets to compare unequal.
  std::this_thread::sleep_for(2ms);
  EXPECT_NE(Preset::fromJSON(j), a);
}

TEST(Preset, RoundTripKeepsEverything) {
  const Json j = Json::parse(R"({
    "id": "6ba890e8-a349-58dd-9707-0a038861da1c",
    "name": "Prism",
    "isBuiltIn": true,
    "ratioConfigs": {
      "1:1": {"devicePadding": 0.1, "backgroundSelection": {"type": "wallpaper", "preset": {"imageName": "iri3"}}},
      "App Store": {},
      "not-a-ratio": {"zoomLevel": 2}
    },
    "createdAt": "2025-06-01T09:00:00Z",
    "updatedAt": "2025-06-02T10:30:00+02:00",
    "lockedAt": "2025-06-03T00:00:00Z",
    "mediaKind": "screenshot",
    "extra": [1, 2]
  })");
  const Preset p = Preset::fromJSON(j);
  // All three entries are kept, including the one whose key names no known ratio, so such data is
  // not lost when a library is saved again.
  EXPECT_EQ(p.ratioConfigs.size(), 3u);
  EXPECT_EQ(p.mediaKind, LibraryItemKind::screenshot);
  const Json out = toJSON(p);
  EXPECT_EQ(out["id"], kID);
  // Dates are written in UTC: 10:30 at an offset of +02:00 becomes 08:30Z.
  EXPECT_EQ(out["updatedAt"], "2025-06-02T08:30:00Z");
  EXPECT_EQ(out["lockedAt"], "2025-06-03T00:00:00Z");
  // An empty config stays as an empty object, so the preset still lists that ratio.
  EXPECT_EQ(out["ratioConfigs"]["App Store"], Json::object());
  EXPECT_EQ(out["ratioConfigs"]["not-a-ratio"], Json::parse(R"({"zoomLevel": 2})"));
  // The input gives only the image name, so the display name "IRI 3" is derived from "iri3" while
  // reading.
  EXPECT_EQ(out["ratioConfigs"]["1:1"]["backgroundSelection"]["preset"]["name"], "IRI 3");
  EXPECT_FALSE(out.contains("extra"));
  // The second reading is compared as a value, since the text itself has changed: the id case, the
  // offset and the dropped key all differ from the input.
  EXPECT_EQ(Preset::fromJSON(out), p);
}

TEST(Preset, NullMembersTakeDefaults) {
  const Preset p = Preset::fromJSON(Json::parse(
      R"({"id": "6BA890E8-A349-58DD-9707-0A038861DA1C", "name": "x", "isBuiltIn": null, "ratioConfigs": null,
          "lockedAt": null, "mediaKind": null})"));
  // For these members null means the same as absent. The id is stricter, as the failure cases
  // show.
  EXPECT_FALSE(p.isBuiltIn);
  EXPECT_TRUE(p.ratioConfigs.empty());
  EXPECT_FALSE(p.lockedAt);
  EXPECT_EQ(p.mediaKind, LibraryItemKind::video);
}

TEST(Preset, DecodingFailures) {
  struct Case {
    const char* text;
    DecodingError::Kind kind;
  };
  // An absent key and a null are told apart. A value of the right JSON type with unusable text,
  // such as an id without dashes or a date with fractions, is corrupted data. A value of the wrong
  // type is a mismatch, and that includes 1 for a bool and a number for a date.
  const Case cases[] = {
      {R"({"name": "x"})", DecodingError::Kind::keyNotFound},
      {R"({"id": null, "name": "x"})", DecodingError::Kind::valueNotFound},
      {R"({"id": "6BA890E8-A349-58DD-9707-0A038861DA1C"})", DecodingError::Kind::keyNotFound},
      {R"({"id": "6BA890E8A34958DD97070A038861DA1C", "name": "x"})", DecodingError::Kind::dataCorrupted},
      {R"({"id": "6BA890E8-A349-58DD-9707-0A038861DA1C", "name": "x", "mediaKind": "Video"})",
       DecodingError::Kind::dataCorrupted},
      {R"({"id": "6BA890E8-A349-58DD-9707-0A038861DA1C", "name": "x", "isBuiltIn": 1})",
       DecodingError::Kind::typeMismatch},
      {R"({"id": "6BA890E8-A349-58DD-9707-0A038861DA1C", "name": "x", "createdAt": "2025-06-01T09:00:00.123Z"})",
       DecodingError::Kind::dataCorrupted},
      {R"({"id": "6BA890E8-A349-58DD-9707-0A038861DA1C", "name": "x", "createdAt": 1700000000})",
       DecodingError::Kind::typeMismatch},
      {R"({"id": "6BA890E8-A349-58DD-9707-0A038861DA1C", "name": "x", "ratioConfigs": {"1:1": {"showBezel": "yes"}}})",
       DecodingError::Kind::typeMismatch},
      {R"({"id": "6BA890E8-A349-58DD-9707-0A038861DA1C", "name": "x", "ratioConfigs": []})",
       DecodingError::Kind::typeMismatch},
  };
  for (const auto& c : cases) {
    try {
      Preset::fromJSON(Json::parse(c.text));
      // Reached only when nothing was thrown, which would otherwise pass unnoticed. An exception
      // of another type is not caught here and fails the test by itself.
      ADD_FAILURE() << c.text;
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text << ": " << e.what();
    }
  }
}

TEST(CodablePoint, ConvertsAndCodes) {
  const CodablePoint p(CGPoint{0.25, 0.75});
  EXPECT_EQ(p.cg(), (CGPoint{0.25, 0.75}));
  EXPECT_EQ(CodablePoint::fromJSON(toJSON(p)), p);
  // Both coordinates are required, with no default of zero for x.
  EXPECT_THROW(CodablePoint::fromJSON(Json::parse(R"({"y": 1})")), DecodingError);
}
