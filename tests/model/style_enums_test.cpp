/*
 * Pins the raw strings, JSON forms, ratios and output sizes of the style enums. A shared template
 * walks a list of cases beside a list of expected strings and checks the conversions in both
 * directions. The other tests cover the input that conversion refuses, the exact double behind
 * each preset and the one preset that has a fixed output size. The strings are spelled out here,
 * so a changed spelling or case order fails.
 */
#include "TarnwickCore/model/style_enums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwick;

namespace {

// Every case of E reads back from its raw value, and JSON writes the raw value.
template <class E, std::size_t N>
void expectRoundTrip(const std::array<E, N>& cases, const std::vector<std::string>& raws) {
  // A length mismatch has to stop here: the loop runs to N and would index past the end of a
  // shorter raws.
  ASSERT_EQ(cases.size(), raws.size());
  for (std::size_t i = 0; i < N; ++i) {
    EXPECT_EQ(rawValue(cases[i]), raws[i]);
    EXPECT_EQ(fromRawValue<E>(raws[i]), cases[i]) << raws[i];
    EXPECT_EQ(toJSON(cases[i]), Json(raws[i]));
    EXPECT_EQ(enumFromJSON<E>(Json(raws[i]), "k"), cases[i]);
    // Json's constructor and get<E>() pick their conversion by type, without toJSON or
    // enumFromJSON being named, so that route is checked as well.
    EXPECT_EQ(Json(cases[i]).template get<E>(), cases[i]);
  }
}

}  // namespace

TEST(StyleEnums, RawValuesRoundTripInCaseOrder) {
  // Entry i is compared with case i, so reordering allAspectRatioPresets fails even when every
  // string is intact.
  expectRoundTrip(allAspectRatioPresets, {"16:9", "1:1", "4:3", "9:16", "App Store", "3:4", "4:5"});
  expectRoundTrip(allContentAlignments, {"topLeading", "top", "topTrailing", "leading", "center", "trailing",
                                         "bottomLeading", "bottom", "bottomTrailing"});
  expectRoundTrip(allBackgroundModes, {"Wallpaper", "Gradient", "Color", "None"});
  expectRoundTrip(allHalftoneColorModes, {"Black", "White"});
  // Listed by hand, so a case added to LibraryItemKind is covered only once it is added here too.
  expectRoundTrip(std::array{LibraryItemKind::video, LibraryItemKind::screenshot}, {"video", "screenshot"});
}

TEST(StyleEnums, RawValueMatchIsExact) {
  // Near misses in letter case, separator and surrounding space: the text is neither trimmed nor
  // case-folded before matching.
  for (const char* text : {"app store", "App_Store", "AppStore", " App Store", "App Store ", "APP STORE", "16/9", ""}) {
    EXPECT_FALSE(fromRawValue<AspectRatioPreset>(text)) << text;
  }
  for (const char* text : {"transparent", "none", "NONE", "wallpaper"}) {
    EXPECT_FALSE(fromRawValue<BackgroundMode>(text)) << text;
  }
  // The case transparent is written "None", so neither its own name nor the lower-case "none"
  // refused above reads back.
  EXPECT_EQ(fromRawValue<BackgroundMode>("None"), BackgroundMode::transparent);
  for (const char* text : {"top-leading", "TopLeading", "Center", "bottom_trailing"}) {
    EXPECT_FALSE(fromRawValue<ContentAlignment>(text)) << text;
  }
  for (const char* text : {"black", "WHITE", "Gray"}) EXPECT_FALSE(fromRawValue<HalftoneColorMode>(text)) << text;
  for (const char* text : {"Video", "Screenshot", "image"}) EXPECT_FALSE(fromRawValue<LibraryItemKind>(text)) << text;
}

TEST(StyleEnums, JSONDecodingFailures) {
  struct Case {
    Json value;
    DecodingError::Kind kind;
  };
  // A string that names no case is dataCorrupted; a value that is not a string is typeMismatch,
  // even an array whose one element is the valid "video".
  const Case cases[] = {
      {Json("Video"), DecodingError::Kind::dataCorrupted},
      {Json(1), DecodingError::Kind::typeMismatch},
      {Json(true), DecodingError::Kind::typeMismatch},
      {Json::array({"video"}), DecodingError::Kind::typeMismatch},
  };
  for (const auto& c : cases) {
    try {
      enumFromJSON<LibraryItemKind>(c.value, "mediaKind");
      ADD_FAILURE() << c.value.dump();
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.value.dump();
    }
  }
  EXPECT_THROW(Json(9).get<AspectRatioPreset>(), DecodingError);
}

TEST(StyleEnums, RatiosAreTheNearestFloats) {
  // Compared without tolerance: the literal is the double nearest to 16 / 9, so a ratio computed
  // in single precision would fail.
  EXPECT_EQ(ratio(AspectRatioPreset::sixteenNine), 1.7777777777777777);
  EXPECT_EQ(ratio(AspectRatioPreset::square), 1.0);
  EXPECT_EQ(ratio(AspectRatioPreset::fourThree), 1.3333333333333333);
  EXPECT_EQ(ratio(AspectRatioPreset::nineSixteen), 0.5625);
  // This is 886 / 1920, the video size tested below; the screenshot size, 1320 / 2868, would give
  // about 0.4603.
  EXPECT_EQ(ratio(AspectRatioPreset::appStoreIPhone), 0.46145833333333336);
  EXPECT_EQ(ratio(AspectRatioPreset::tall), 0.75);
  EXPECT_EQ(ratio(AspectRatioPreset::portrait), 0.8);
  EXPECT_LT(ratio(AspectRatioPreset::appStoreIPhone), ratio(AspectRatioPreset::nineSixteen));
}

TEST(StyleEnums, AppStoreOutputSizeOnlyForAppStore) {
  EXPECT_EQ(appStoreOutputSize(AspectRatioPreset::appStoreIPhone, LibraryItemKind::screenshot), (CGSize{1320, 2868}));
  EXPECT_EQ(appStoreOutputSize(AspectRatioPreset::appStoreIPhone, LibraryItemKind::video), (CGSize{886, 1920}));
  for (auto r : allAspectRatioPresets) {
    if (r == AspectRatioPreset::appStoreIPhone) continue;
    EXPECT_FALSE(appStoreOutputSize(r, LibraryItemKind::screenshot)) << rawValue(r);
    EXPECT_FALSE(appStoreOutputSize(r, LibraryItemKind::video)) << rawValue(r);
  }
}
