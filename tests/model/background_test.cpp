/*
 * Checks the background model: gradients, the table of built-in pictures, and the selection that
 * holds one of five kinds of background. A picture read from JSON is looked up in the table by its
 * imageName, and its own name and path count only when the table has no such row. Gradients
 * compare equal whatever their ids, and pictures compare equal across the wallpaper and image
 * kinds, while stableID() keeps those two kinds apart.
 */
#include "TarnwickCore/model/background.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarnwick;
using json::DecodingError;

TEST(CustomGradient, DefaultIsMadeOnce) {
  const CustomGradient& g = CustomGradient::defaultGradient();
  // The same address both times shows that there is one shared object, so its id stays the same
  // between calls.
  EXPECT_EQ(&g, &CustomGradient::defaultGradient());
  EXPECT_EQ(g.start, (CodableColor{0.4, 126 / 255.0, 234 / 255.0, 1}));
  EXPECT_EQ(g.end, (CodableColor{118 / 255.0, 75 / 255.0, 162 / 255.0, 1}));
  EXPECT_EQ(g.angle, 135);
  EXPECT_NE(g.id, UUID());
}

TEST(CustomGradient, JSONKeepsIdButEqualityIgnoresIt) {
  CustomGradient a{UUID::random(), CodableColor::fromHex("112233"), CodableColor::fromHex("445566"), 90};
  const Json j = toJSON(a);
  EXPECT_EQ(j["id"], a.id.uuidString());
  // The JSON keys are startColor and endColor although the fields are start and end.
  EXPECT_TRUE(j.contains("startColor") && j.contains("endColor") && j.contains("angle"));
  CustomGradient back = CustomGradient::fromJSON(j);
  EXPECT_EQ(back.id, a.id);
  EXPECT_EQ(back, a);
  CustomGradient other = a;
  other.id = UUID::random();
  EXPECT_EQ(other, a);
  other.angle = 91;
  EXPECT_NE(other, a);

  Json lower = j;
  std::string id = a.id.uuidString();
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (auto& ch : id) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  lower["id"] = id;
  EXPECT_EQ(CustomGradient::fromJSON(lower).id, a.id);
  for (const char* key : {"id", "angle", "startColor", "endColor"}) {
    Json missing = j;
    missing.erase(key);
    EXPECT_THROW(CustomGradient::fromJSON(missing), DecodingError) << key;
  }
  Json badID = j;
  badID["id"] = "not-a-uuid";
  EXPECT_THROW(CustomGradient::fromJSON(badID), DecodingError);
}

TEST(WallpaperTable, RowsAndLookup) {
  const auto& table = ImageBackgroundPreset::presets();
  ASSERT_EQ(table.size(), 57u);
  EXPECT_EQ(table.front().id, "d2");
  EXPECT_EQ(table.front().name, "D2");
  // The positions pin the order of the table, so a row inserted ahead of them fails here even if
  // the count above is updated.
  EXPECT_EQ(table[15].id, "b3");
  EXPECT_EQ(table[47].id, "bluecloud1");
  EXPECT_EQ(table[51].id, "ocean1");
  EXPECT_EQ(table.back().name, "G-5");
  std::set<std::string> ids;
  for (const auto& p : table) {
    EXPECT_EQ(p.id, p.imageName);
    EXPECT_FALSE(p.isCustom());
    ids.insert(p.id);
  }
  EXPECT_EQ(ids.size(), table.size());
  EXPECT_EQ(ImageBackgroundPreset::preset("j4")->name, "J4 Mountain River with Rabbit");
  EXPECT_EQ(ImageBackgroundPreset::preset("iri10")->name, "IRI 10");
  // Lookup is by exact id: D2 is the display name of d2, and neither case nor spaces are forgiven.
  EXPECT_FALSE(ImageBackgroundPreset::preset("D2"));
  EXPECT_FALSE(ImageBackgroundPreset::preset(" d2"));
}

TEST(BackgroundSelection, ReadsPicturePresets) {
  struct Case {
    const char* text;
    const char* name;
    std::optional<std::string> filePath;
    bool isImage;
  };
  // In the first three cases d2 is in the table, so the stored name and path are dropped, even for
  // the image kind. beach is not in the table, so its own name and path count; a name that is not
  // text, such as 4, gives way to imageName, and a null path means none.
  const Case cases[] = {
      {R"({"type": "wallpaper", "preset": {"imageName": "d2"}})", "D2", std::nullopt, false},
      {R"({"type": "wallpaper", "preset": {"imageName": "d2", "name": "Mine", "filePath": "/x.png"}})", "D2",
       std::nullopt, false},
      {R"({"type": "image", "preset": {"imageName": "d2", "filePath": "/x.png"}})", "D2", std::nullopt, true},
      {R"({"type": "image", "preset": {"id": "zzz", "imageName": "beach", "name": "Beach", "filePath": "/b.jpg"}})",
       "Beach", "/b.jpg", true},
      {R"({"type": "image", "preset": {"imageName": "beach", "name": 4, "filePath": null}})", "beach", std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    const auto selection = BackgroundSelection::fromJSON(Json::parse(c.text));
    ASSERT_NE(selection.preset(), nullptr) << c.text;
    EXPECT_EQ(selection.preset()->name, c.name) << c.text;
    EXPECT_EQ(selection.preset()->filePath, c.filePath) << c.text;
    // The stored id zzz is not kept; the id follows imageName.
    EXPECT_EQ(selection.preset()->id, selection.preset()->imageName) << c.text;
    EXPECT_EQ(std::holds_alternative<BackgroundSelection::Image>(selection.value), c.isImage) << c.text;
    EXPECT_EQ(selection.backgroundMode(), BackgroundMode::wallpaper);
  }
}

TEST(BackgroundSelection, RoundTripsEveryCase) {
  // The four arrays run in parallel, so a new kind needs an entry in each, and the fixed indexes
  // 0, 3 and 4 below depend on this order.
  const BackgroundSelection cases[] = {
      BackgroundSelection::wallpaper(*ImageBackgroundPreset::preset("j4")),
      BackgroundSelection::gradient(CustomGradient::defaultGradient()),
      BackgroundSelection::color(CodableColor::fromHex("D8D8D8")),
      BackgroundSelection::transparent(),
      BackgroundSelection::image(ImageBackgroundPreset("Beach", "beach", "/tmp/beach.png")),
  };
  const char* types[] = {"wallpaper", "gradient", "color", "transparent", "image"};
  const char* stableIDs[] = {"wallpaper-j4", "gradient", "color", "transparent", "image-beach"};
  const BackgroundMode modes[] = {BackgroundMode::wallpaper, BackgroundMode::gradient, BackgroundMode::color,
                                  BackgroundMode::transparent, BackgroundMode::wallpaper};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Json j = toJSON(cases[i]);
    EXPECT_EQ(j["type"], types[i]);
    // Transparent, at index 3, has no payload and writes only its type.
    EXPECT_EQ(j.size(), i == 3 ? 1u : 2u);
    const auto back = BackgroundSelection::fromJSON(j);
    EXPECT_EQ(back, cases[i]) << types[i];
    EXPECT_EQ(toJSON(back), j) << types[i];
    EXPECT_EQ(cases[i].stableID(), stableIDs[i]);
    EXPECT_EQ(cases[i].backgroundMode(), modes[i]);
  }
  EXPECT_EQ(toJSON(cases[4])["preset"]["filePath"], "/tmp/beach.png");
  EXPECT_FALSE(toJSON(cases[0])["preset"].contains("filePath"));
}

TEST(BackgroundSelection, Equality) {
  const auto d2 = *ImageBackgroundPreset::preset("d2");
  const auto wallpaper = BackgroundSelection::wallpaper(d2);
  const auto image = BackgroundSelection::image(ImageBackgroundPreset("Other name", "d2", "/x.png"));
  EXPECT_EQ(wallpaper, image);
  // Since equality cannot tell these two apart, code that must do so has to compare stableID() or
  // look at the alternative held.
  EXPECT_NE(wallpaper.stableID(), image.stableID());
  EXPECT_NE(wallpaper, BackgroundSelection::wallpaper(*ImageBackgroundPreset::preset("d3")));
  EXPECT_EQ(BackgroundSelection::transparent(), BackgroundSelection::transparent());
  EXPECT_NE(BackgroundSelection::transparent(), BackgroundSelection::color(CodableColor{0, 0, 0, 0}));
  EXPECT_NE(BackgroundSelection::color(CodableColor{0, 0, 0, 1}), BackgroundSelection::color(CodableColor{0, 0, 0, 0.5}));
  CustomGradient g = CustomGradient::defaultGradient();
  g.id = UUID::random();
  EXPECT_EQ(BackgroundSelection::gradient(g), BackgroundSelection::gradient(CustomGradient::defaultGradient()));
}

TEST(BackgroundSelection, DecodingFailures) {
  // Kind names are case-sensitive, and a kind that carries a payload cannot be read without a
  // complete one. A picture needs imageName as text, unlike name, which may be mistyped.
  const char* failing[] = {
      R"({"type": "Wallpaper", "preset": {"imageName": "d2"}})",
      R"({"type": "pattern"})",
      R"({"preset": {"imageName": "d2"}})",
      R"({"type": "color"})",
      R"({"type": "color", "color": {"red": 1}})",
      R"({"type": "wallpaper", "preset": {"name": "D2"}})",
      R"({"type": "image", "preset": {"imageName": 2}})",
      R"({"type": "gradient"})",
      R"("transparent")",
  };
  for (const char* text : failing) EXPECT_THROW(BackgroundSelection::fromJSON(Json::parse(text)), DecodingError) << text;
  // Transparent ignores a payload, even a mistyped one.
  EXPECT_TRUE(BackgroundSelection::fromJSON(Json::parse(R"({"type": "transparent", "color": 5})")).isTransparent());
}
