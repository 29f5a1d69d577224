/*
 * Checks how the style_overrides object of a tool call is applied to a PresetConfig. The parser
 * changes the config in place, so each test starts from a default or prepared config, applies some
 * keys and looks at what was stored. Numbers are clamped, booleans and texts of the wrong type are
 * skipped, and unknown words or malformed colours throw. The background keys act on the same two
 * fields, backgroundMode and backgroundSelection, so the order in which the parser handles them
 * decides the result.
 */
#include "tarnwick_mcp/catalogue/style_overrides.h"

#include "helpers/reader_errors.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using testing::expectReaderError;
using testing::readerError;

// Wraps the overrides in a full arguments object and works on a copy of the config, so the
// caller's preset stays unchanged and can be used again for the next row. Errors pass through to
// the caller.
PresetConfig applied(Json overrides, PresetConfig config = {}) {
  parseStyleOverrides(Json{{"style_overrides", std::move(overrides)}}, config);
  return config;
}

// The lambda moves the overrides out of the parameter, so it can be run only once.
std::optional<TarnwickMCPError> failure(Json overrides) {
  return readerError([&] { applied(std::move(overrides)); });
}

// Gives null when no selection is stored, so tests assert the pointer before they read through it.
// They also keep the config in a named variable for as long as they use the pointer.
const CustomGradient* gradientOf(const PresetConfig& config) {
  return config.backgroundSelection ? config.backgroundSelection->customGradient() : nullptr;
}

TEST(StyleOverrides, AbsentOrEmptyChangesNothing) {
  // The preset holds values that were set on purpose, so a parser that reset fields would be
  // noticed as well as one that set them.
  PresetConfig preset;
  preset.devicePadding = 0.2;
  preset.showBezel = false;
  for (const Json& arguments : {Json::object(), Json(nullptr), Json{{"other", 1}}, Json{{"style_overrides", Json::object()}}}) {
    PresetConfig config = preset;
    parseStyleOverrides(arguments, config);
    EXPECT_EQ(config, preset);
  }
  // A missing key is fine, but a key that is present must hold an object: even null is refused.
  for (const Json& bad : {Json(nullptr), Json("loud"), Json::array()}) {
    expectReaderError(failure(bad), "invalid_style_overrides", "style_overrides must be an object.",
                      {"Pass style_overrides with fields like background_color, device_padding, shadow_opacity, or "
                       "grain_intensity."});
  }
}

TEST(StyleOverrides, NumbersAreClampedSilently) {
  struct Case {
    const char* key;
    Json value;
    // A pointer to member lets one loop check a different field for each row.
    std::optional<double> PresetConfig::*field;
    double stored;
  };
  // The ranges differ by key. device_padding is held between 0 and 0.45, so 0.6 becomes 0.45, and
  // grain_size starts at 0.1. Blur and shadow radius stop at 0 below, yet a blur of 500 is kept.
  // Hue, saturation, brightness and angle pass unchanged, even when negative or above a full turn.
  // Numeric text such as "0.2" is accepted.
  const Case cases[] = {
      {"device_padding", Json(0.6), &PresetConfig::devicePadding, 0.45},
      {"device_padding", Json(-0.1), &PresetConfig::devicePadding, 0},
      {"device_padding", Json("0.2"), &PresetConfig::devicePadding, 0.2},
      {"grain_size", Json(0.05), &PresetConfig::grainSize, 0.1},
      {"halftone_dot_size", Json(0.5), &PresetConfig::halftoneDotSize, 1},
      {"background_blur", Json(500), &PresetConfig::backgroundBlur, 500},
      {"background_blur", Json(-3), &PresetConfig::backgroundBlur, 0},
      {"bezel_hue", Json(720), &PresetConfig::bezelHue, 720},
      {"bezel_saturation", Json(-2), &PresetConfig::bezelSaturation, -2},
      {"bezel_brightness", Json(3), &PresetConfig::bezelBrightness, 3},
      {"shadow_radius", Json(-1), &PresetConfig::deviceShadowRadius, 0},
      {"shadow_opacity", Json(1.5), &PresetConfig::shadowOpacity, 1},
      {"grain_intensity", Json(-0.5), &PresetConfig::grainIntensity, 0},
      {"halftone_intensity", Json(2), &PresetConfig::halftoneIntensity, 1},
      {"gradient_angle", Json(-90), &PresetConfig::customGradientAngle, -90},
  };
  for (const auto& c : cases) {
    const PresetConfig config = applied(Json{{c.key, c.value}});
    // The field is an optional, and an empty one is not equal to any number, so this also proves
    // that a value was stored.
    EXPECT_EQ(config.*(c.field), c.stored) << c.key << " " << c.value.dump();
  }
  // For numbers a wrong type is an error, unlike for booleans and texts: true is not taken as 1.
  // The error code is built from the dotted path with dots and underscores removed.
  expectReaderError(failure(Json{{"device_padding", true}}), "invalid_styleoverridesdevicepadding",
                    "style_overrides.device_padding must be a finite number.", {"Use a numeric value in seconds."});
  // Text that spells an infinity is refused, not clamped to the upper limit of 1.
  expectReaderError(failure(Json{{"shadow_opacity", "inf"}}), "invalid_styleoverridesshadowopacity",
                    "style_overrides.shadow_opacity must be a finite number.", {"Use a numeric value in seconds."});
}

TEST(StyleOverrides, BooleansAndTextsIgnoreOtherTypes) {
  // Values of the wrong type are skipped one by one while the valid ones beside them still apply.
  // The text "true" and the number 1 are not booleans. A blank bezel_color_id is a text, so it is
  // stored as an empty string and not skipped.
  const PresetConfig config = applied(Json{{"show_bezel", "true"}, {"use_clay_bezel", true}, {"bezel_color_id", "  "},
                                           {"use_custom_bezel_color", 1}, {"show_tap_indicators", false},
                                           {"background_color", 255}, {"content_alignment", 3},
                                           {"halftone_color_mode", nullptr}, {"background_mode", false}});
  EXPECT_FALSE(config.showBezel);
  EXPECT_EQ(config.useClayBezel, true);
  EXPECT_EQ(config.bezelColorID, "");
  EXPECT_FALSE(config.useCustomBezelColor);
  EXPECT_EQ(config.showTapIndicators, false);
  // These fields are optionals, so EXPECT_FALSE asks whether nothing was stored. A stored false is
  // a different thing and is checked with EXPECT_EQ, as for showTapIndicators.
  EXPECT_FALSE(config.backgroundMode);
  EXPECT_FALSE(config.customFlatColor);
  EXPECT_FALSE(config.contentAlignment);
  EXPECT_FALSE(config.halftoneColorMode);
  EXPECT_EQ(applied(Json{{"bezel_color_id", " silver\n"}}).bezelColorID, "silver");
}

TEST(StyleOverrides, HexColours) {
  // All five spellings mean the same opaque white. Short forms double each digit, surrounding
  // blanks and any leading # signs are dropped, and an alpha of FF equals no alpha.
  for (const char* text : {"#FFF", "fff", "##ffffff", " #FFFFFF \n", "FFFFFFFF"}) {
    const PresetConfig config = applied(Json{{"background_color", text}});
    EXPECT_EQ(config.customFlatColor, CodableColor::fromHex("FFFFFF")) << text;
    // Giving a colour is enough to switch the background to it; background_mode need not be sent
    // along.
    EXPECT_EQ(config.backgroundMode, BackgroundMode::color);
    EXPECT_EQ(config.backgroundSelection, BackgroundSelection::color(CodableColor::fromHex("FFFFFF")));
  }
  // Text that is not a colour throws, even when empty, whereas a number under the same key is
  // ignored. Four digits are not a valid length.
  for (const char* text : {"#GGGGGG", "#FFFF", "", "#"}) {
    expectReaderError(failure(Json{{"background_color", text}}), "invalid_background_color",
                      "style_overrides.background_color must be a hex color.",
                      {"Use #RRGGBB, RRGGBB, #RGB, or RRGGBBAA."});
  }
  expectReaderError(failure(Json{{"shadow_color", "red"}}), "invalid_shadow_color",
                    "style_overrides.shadow_color must be a hex color.", {"Use #RRGGBB, RRGGBB, #RGB, or RRGGBBAA."});
  EXPECT_EQ(applied(Json{{"shadow_color", "#000"}}).shadowColor, CodableColor::fromHex("000000"));
}

TEST(StyleOverrides, BackgroundModes) {
  PresetConfig preset;
  // The stored flat colour and the colour in the selection differ on purpose, so each row shows
  // which of the two the parser used.
  preset.customFlatColor = CodableColor::fromHex("112233");
  preset.backgroundSelection = BackgroundSelection::color(CodableColor::fromHex("445566"));
  struct Case {
    const char* word;
    BackgroundMode mode;
    std::optional<BackgroundSelection> selection;
  };
  // Wallpaper leaves the selection as it was (445566). The colour words build a new one from the
  // stored flat colour (112233), and the transparent words replace it. Case, blanks and hyphens do
  // not matter, so "TRANS-PARENT" is accepted.
  const Case cases[] = {
      {"Wallpaper", BackgroundMode::wallpaper, BackgroundSelection::color(CodableColor::fromHex("445566"))},
      {"Solid", BackgroundMode::color, BackgroundSelection::color(CodableColor::fromHex("112233"))},
      {" flat ", BackgroundMode::color, BackgroundSelection::color(CodableColor::fromHex("112233"))},
      {"TRANS-PARENT", BackgroundMode::transparent, BackgroundSelection::transparent()},
      {"none", BackgroundMode::transparent, BackgroundSelection::transparent()},
      {"clear", BackgroundMode::transparent, BackgroundSelection::transparent()},
  };
  for (const auto& c : cases) {
    const PresetConfig config = applied(Json{{"background_mode", c.word}}, preset);
    EXPECT_EQ(config.backgroundMode, c.mode) << c.word;
    EXPECT_EQ(config.backgroundSelection, c.selection) << c.word;
  }
  // With no flat colour stored, the colour mode falls back to D8D8D8.
  EXPECT_EQ(applied(Json{{"background_mode", "color"}}).backgroundSelection,
            BackgroundSelection::color(CodableColor::fromHex("D8D8D8")));

  // With no gradient colours or angle stored, the selection is filled from defaults: 667EEA to
  // 764BA2 at 135 degrees.
  const PresetConfig gradient = applied(Json{{"background_mode", "gradient"}});
  EXPECT_EQ(gradient.backgroundMode, BackgroundMode::gradient);
  ASSERT_TRUE(gradientOf(gradient));
  EXPECT_EQ(*gradientOf(gradient), (CustomGradient{UUID(), CodableColor::fromHex("667EEA"),
                                                   CodableColor::fromHex("764BA2"), 135}));
  EXPECT_FALSE(gradient.customGradientStart);  // the defaults are not stored

  // The message quotes the word trimmed but with its own capitals.
  expectReaderError(failure(Json{{"background_mode", " Neon "}}), "invalid_background_mode",
                    "style_overrides.background_mode \"Neon\" is not supported.",
                    {"Use wallpaper, gradient, color, or transparent."});
}

TEST(StyleOverrides, OrderDecidesTheBackground) {
  // The mode is applied first, then the flat colour, then the gradient keys, and a later step
  // replaces the background of an earlier one. Here the colour overrides transparent.
  const PresetConfig colour = applied(Json{{"background_mode", "transparent"}, {"background_color", "#123456"}});
  EXPECT_EQ(colour.backgroundMode, BackgroundMode::color);
  EXPECT_EQ(colour.backgroundSelection, BackgroundSelection::color(CodableColor::fromHex("123456")));

  // The angle alone turns the background into a gradient with default colours. The flat colour
  // loses its place as the background but is still stored.
  const PresetConfig both = applied(Json{{"background_color", "#123456"}, {"gradient_angle", 90}});
  EXPECT_EQ(both.backgroundMode, BackgroundMode::gradient);
  EXPECT_EQ(both.customFlatColor, CodableColor::fromHex("123456"));
  ASSERT_TRUE(gradientOf(both));
  EXPECT_EQ(*gradientOf(both), (CustomGradient{UUID(), CodableColor::fromHex("667EEA"),
                                               CodableColor::fromHex("764BA2"), 90}));
  EXPECT_EQ(both.customGradientAngle, 90);

  PresetConfig preset;
  preset.customGradientStart = CodableColor::fromHex("FF0000");
  // Each gradient part is looked up separately: the start comes from the preset, the end from the
  // overrides.
  const PresetConfig end = applied(Json{{"background_mode", "gradient"}, {"gradient_end_color", "#000000"}}, preset);
  ASSERT_TRUE(gradientOf(end));
  EXPECT_EQ(gradientOf(end)->start, CodableColor::fromHex("FF0000"));
  EXPECT_EQ(gradientOf(end)->end, CodableColor::fromHex("000000"));

  // A gradient key wins even over a mode the caller named explicitly.
  const PresetConfig wallpaper = applied(Json{{"background_mode", "wallpaper"}, {"gradient_start_color", "abc"}});
  EXPECT_EQ(wallpaper.backgroundMode, BackgroundMode::gradient);

  // A colour of the wrong type neither counts nor switches.
  const PresetConfig ignored = applied(Json{{"gradient_start_color", 0xFF0000}});
  EXPECT_FALSE(ignored.backgroundMode);
  EXPECT_FALSE(ignored.backgroundSelection);
  EXPECT_FALSE(ignored.customGradientStart);
}

TEST(StyleOverrides, AlignmentAndHalftoneWords) {
  struct Case {
    const char* word;
    ContentAlignment alignment;
  };
  // Case, blanks and underscores are dropped before the comparison, so "Top Leading" and
  // "topleading" are the same word.
  const Case cases[] = {{"bottom_trailing", ContentAlignment::bottomTrailing},
                        {"Top Leading", ContentAlignment::topLeading},
                        {"topleading", ContentAlignment::topLeading},
                        {"CENTER", ContentAlignment::center}};
  for (const auto& c : cases) EXPECT_EQ(applied(Json{{"content_alignment", c.word}}).contentAlignment, c.alignment);
  // Sides are named leading and trailing; "right" is not a synonym. The message keeps the inner
  // blank and loses only the outer ones.
  expectReaderError(failure(Json{{"content_alignment", " bottom right "}}), "invalid_content_alignment",
                    "style_overrides.content_alignment \"bottom right\" is not supported.",
                    {"Use center, top, bottom, leading, trailing, topLeading, topTrailing, bottomLeading, or "
                     "bottomTrailing."});

  EXPECT_EQ(applied(Json{{"halftone_color_mode", "Dark"}}).halftoneColorMode, HalftoneColorMode::black);
  EXPECT_EQ(applied(Json{{"halftone_color_mode", "light"}}).halftoneColorMode, HalftoneColorMode::white);
  expectReaderError(failure(Json{{"halftone_color_mode", "grey"}}), "invalid_halftone_color_mode",
                    "style_overrides.halftone_color_mode \"grey\" is not supported.", {"Use black or white."});
}

TEST(StyleOverrides, UnknownKeysAreIgnoredAndOtherSettingsUntouched) {
  PresetConfig preset;
  preset.zoomLevel = 1.4;
  preset.cornerRadius = 12;
  // zoomLevel is a field of the config but not a key the parser knows, so 3 is ignored and 1.4
  // stays, while the known key beside it is applied.
  const PresetConfig config = applied(Json{{"zoom_level", 3}, {"device_padding", 0.1}}, preset);
  EXPECT_EQ(config.zoomLevel, 1.4);
  EXPECT_EQ(config.cornerRadius, 12);
  EXPECT_EQ(config.devicePadding, 0.1);
}

}  // namespace
}  // namespace tarnwick
