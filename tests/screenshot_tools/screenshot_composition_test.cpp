/*
 * Pins how a preset configuration, a composition and the call's JSON arguments become the final
 * padding, zoom, focus, background and warnings of a screenshot. Some tests call
 * applyScreenshotComposition alone for the composition's own rules; the others go through
 * applyCompositionAndOverrides, which adds manual zoom, edge breathing, transparency, crop and
 * grain. Many warnings are compared word for word and by position, so their text and order are
 * part of the contract. The tests share no state: each builds its own inputs and reads the
 * returned configuration and warning list.
 */
#include "tarnwick_mcp/screenshot_tools/screenshot_composition.h"

#include "tarnwick_mcp/server/tool_error.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using json::Json;
using Strings = std::vector<std::string>;

// Passing nullopt as composition switches the composition step off, which lets the background and
// grain tests see only their own warnings. compositionGiven and framingGiven are not parameters,
// so a test that needs them sets them on the returned value.
ScreenshotLayoutInputs layoutInputs(AspectRatioPreset ratio,
                                    std::optional<ScreenshotComposition> composition = ScreenshotComposition::fullDevice,
                                    bool presetResolved = false) {
  ScreenshotLayoutInputs inputs;
  inputs.composition = composition;
  inputs.aspectRatio = ratio;
  inputs.presetResolved = presetResolved;
  return inputs;
}

// Sets the padding and nothing else, so comparing a result with withPadding(0.3) also shows that
// no other field was written.
PresetConfig withPadding(double padding) {
  PresetConfig config;
  config.devicePadding = padding;
  return config;
}

// Searching backwards from position 0 can match only at index 0, so the rest of the text is never
// scanned. An empty prefix matches any text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A call without a preset still has to produce a configuration. Focus is held in percent, so 50
// and 50 is the centre, and zoom 1 means no magnification.
TEST(ScreenshotComposition, NoPresetFullDeviceTakesTheFloorAndCentres) {
  const auto layout = applyCompositionAndOverrides(layoutInputs(AspectRatioPreset::nineSixteen), Json::object(),
                                                   std::nullopt, {});
  ASSERT_TRUE(layout.config);
  // The optional itself is compared with the number, so a field left empty fails the check instead
  // of being dereferenced.
  EXPECT_EQ(layout.config->devicePadding, 0.155);
  EXPECT_EQ(layout.config->zoomLevel, 1);
  EXPECT_EQ(layout.config->focusX, 50);
  EXPECT_EQ(layout.config->focusY, 50);
  EXPECT_TRUE(layout.warnings.empty());
  EXPECT_EQ(layout.edgeBreathing, EdgeBreathingRequest::off());
}

// The allowed padding depends on both composition and aspect ratio, and it is held from both
// sides: 0.30 comes down to 0.18 on a square full_device, while 0.05 goes up to 0.13 for
// portrait_hero on 16:9. A value inside the range, such as 0.2 on 9:16, passes unchanged and
// without a note.
TEST(ScreenshotComposition, PaddingIsHeldBetweenFloorAndDefault) {
  struct Case {
    ScreenshotComposition composition;
    AspectRatioPreset ratio;
    // Empty stands for no preset configuration at all, not for a configuration without padding.
    // The composition then supplies the value silently, because no preset number was adjusted.
    std::optional<double> presetPadding;
    double expected;
    Strings warnings;
  };
  const Case cases[] = {
      {ScreenshotComposition::fullDevice, AspectRatioPreset::square, 0.30, 0.18,
       {"Adjusted preset padding from 0.30 to 0.18 so the background remains visible and the device frame stays "
        "intentional."}},
      {ScreenshotComposition::portraitHero, AspectRatioPreset::sixteenNine, 0.05, 0.13,
       {"Adjusted preset padding from 0.05 to 0.13 so the background remains visible and the device frame stays "
        "intentional."}},
      {ScreenshotComposition::styleVariations, AspectRatioPreset::sixteenNine, 0.2, 0.13,
       {"Adjusted preset padding from 0.20 to 0.13 so the background remains visible and the device frame stays "
        "intentional."}},
      {ScreenshotComposition::fullDevice, AspectRatioPreset::nineSixteen, 0.2, 0.2, {}},
      {ScreenshotComposition::portraitHero, AspectRatioPreset::appStoreIPhone, std::nullopt, 0.16, {}},
      {ScreenshotComposition::fullDevice, AspectRatioPreset::tall, 0.15, 0.15, {}},
  };
  for (const auto& c : cases) {
    // The two branches of the conditional need a common type, and PresetConfig and nullopt have
    // none, hence the explicit optional.
    const auto config = c.presetPadding ? std::optional<PresetConfig>(withPadding(*c.presetPadding)) : std::nullopt;
    const auto result = applyScreenshotComposition(c.composition, std::nullopt, c.ratio, config, false);
    // ASSERT leaves the test when the configuration is missing, which keeps the dereference below
    // from running on an empty optional.
    ASSERT_TRUE(result.config);
    EXPECT_DOUBLE_EQ(*result.config->devicePadding, c.expected) << compositionText(c.composition);
    EXPECT_EQ(result.warnings, c.warnings) << compositionText(c.composition);
  }
}

// The last argument tells the function that the caller overrides the padding. The input is the
// same 0.30 on a square as in the table above: it is still lowered to 0.18, but the note about the
// preset value is dropped.
TEST(ScreenshotComposition, PaddingOverrideSilencesThePaddingNote) {
  const auto result = applyScreenshotComposition(ScreenshotComposition::fullDevice, std::nullopt,
                                                 AspectRatioPreset::square, withPadding(0.30), true);
  EXPECT_EQ(result.config->devicePadding, 0.18);
  EXPECT_TRUE(result.warnings.empty());
}

// Padding 0.3 on a square would become 0.18 under full_device, so getting it back unchanged shows
// that the clamp belongs to the composition. A missing configuration must stay missing and not be
// filled with defaults.
TEST(ScreenshotComposition, NoCompositionLeavesTheConfigurationAlone) {
  const auto result = applyScreenshotComposition(std::nullopt, std::nullopt, AspectRatioPreset::square,
                                                 withPadding(0.3), false);
  EXPECT_EQ(result.config, withPadding(0.3));
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_FALSE(applyScreenshotComposition(std::nullopt, std::nullopt, AspectRatioPreset::square, std::nullopt, false)
                   .config);
}

// The composition decides the zoom, so 1.4 from the preset is replaced by 1 and reported. The
// preset carries no padding, which leaves the zoom note as the only warning.
TEST(ScreenshotComposition, PresetZoomIsIgnoredWithANote) {
  PresetConfig zoomed;
  zoomed.zoomLevel = 1.4;
  auto result = applyScreenshotComposition(ScreenshotComposition::fullDevice, std::nullopt, AspectRatioPreset::square,
                                           zoomed, false);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0],
            "Ignored preset zoom 1.40 for MCP composition. Preset styling was preserved, but framing now follows "
            "safe still-screenshot rules.");
  EXPECT_EQ(result.config->zoomLevel, 1);
  // A zoom this close to 1 is treated as no zoom, so there is nothing to report.
  zoomed.zoomLevel = 1.01;
  EXPECT_TRUE(applyScreenshotComposition(ScreenshotComposition::fullDevice, std::nullopt, AspectRatioPreset::square,
                                         zoomed, false)
                  .warnings.empty());
}

// The region is matched loosely: "Lower half" works despite its capital and second word. It moves
// only the vertical focus, to 28, 72 or 50 percent, while the horizontal focus stays centred.
TEST(ScreenshotComposition, PortraitHeroFocusFollowsTheRegion) {
  const struct {
    const char* region;
    double focusY;
  } cases[] = {{"top", 28}, {"Lower half", 72}, {"middle", 50}};
  for (const auto& c : cases) {
    const auto result = applyScreenshotComposition(ScreenshotComposition::portraitHero, std::string(c.region),
                                                   AspectRatioPreset::nineSixteen, std::nullopt, false);
    EXPECT_EQ(result.config->focusY, c.focusY) << c.region;
    EXPECT_EQ(result.config->focusX, 50);
  }
}

// The exact zoom is left open and only its range of 1 to 1.65 is pinned, so the framing
// calculation can be tuned without touching this test. The note names the region in lower case
// even though "Top" was passed.
TEST(ScreenshotComposition, FeatureSpotlightZoomsTowardTheRegion) {
  const auto result = applyScreenshotComposition(ScreenshotComposition::featureSpotlight, std::string("Top"),
                                                 AspectRatioPreset::square, std::nullopt, false);
  ASSERT_TRUE(result.config);
  EXPECT_EQ(result.config->devicePadding, 0.105);
  EXPECT_GE(*result.config->zoomLevel, 1);
  EXPECT_LE(*result.config->zoomLevel, 1.65);
  // The note is required only when the zoom is visible; at 1.01 or less the test accepts a result
  // without one.
  if (*result.config->zoomLevel > 1.01) {
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_TRUE(startsWith(result.warnings.back(), "Feature spotlight zoomed "));
    EXPECT_NE(result.warnings.back().find("x toward focus_region=top with constrained side gutters"),
              std::string::npos);
  }
}

// Two limits act in turn. On 16:9 a request of 5 is first clamped to 4, the end of the valid
// range, and then capped at 2, yet the second message still quotes the requested 5.00. On a square
// 1.7 drops to 1.65 without a note. zoom_unclamped lifts only the cap, so 3 stays 3.
TEST(ScreenshotComposition, ManualZoomClampsAndCaps) {
  struct Case {
    AspectRatioPreset ratio;
    Json arguments;
    double zoom;
    // Holds the warnings without the closing migration note, which the loop checks separately.
    Strings warnings;
  };
  const Case cases[] = {
      {AspectRatioPreset::sixteenNine,
       {{"zoom_scale", 5}},
       2.0,
       {"zoom_scale 5.0 was clamped to 4.0 (valid range 1...4).",
        "zoom_scale: requested 5.00 but applied 2.00 — safe-composition framing caps manual zoom at 2.00 on the 16:9 "
        "canvas so the device is not blown out of frame. Pass zoom_unclamped=true to honor the requested scale "
        "exactly."}},
      {AspectRatioPreset::square, {{"zoom_scale", 1.7}}, 1.65, {}},
      {AspectRatioPreset::square, {{"zoom_scale", 3}, {"zoom_unclamped", true}}, 3, {}},
      {AspectRatioPreset::square,
       {{"zoom_scale", 0.5}},
       1,
       {"zoom_scale 0.5 was clamped to 1.0 (valid range 1...4)."}},
  };
  for (const auto& c : cases) {
    const auto layout = applyCompositionAndOverrides(layoutInputs(c.ratio), c.arguments, std::nullopt, {});
    ASSERT_TRUE(layout.config);
    EXPECT_DOUBLE_EQ(*layout.config->zoomLevel, c.zoom) << c.arguments.dump();
    // The migration note always follows a manual zoom.
    ASSERT_EQ(layout.warnings.size(), c.warnings.size() + 1) << c.arguments.dump();
    // Taking end() - 1 is valid because the size assertion above guarantees at least one element.
    EXPECT_EQ(Strings(layout.warnings.begin(), layout.warnings.end() - 1), c.warnings) << c.arguments.dump();
    EXPECT_TRUE(startsWith(layout.warnings.back(), "migration: zoom_scale")) << layout.warnings.back();
  }
}

// The arguments are fractions of the screen, while the configuration holds percent. They are
// scaled by 100 and held within 0 to 100, so -0.2 gives 0 and 1.5 gives 100, with no error for
// either.
TEST(ScreenshotComposition, ManualFocusIsHeldInsideTheScreen) {
  const Json arguments = {{"zoom_scale", 1.5}, {"zoom_focus_x", -0.2}, {"zoom_focus_y", 1.5}};
  const auto layout = applyCompositionAndOverrides(layoutInputs(AspectRatioPreset::square), arguments, std::nullopt, {});
  EXPECT_EQ(layout.config->focusX, 0);
  EXPECT_EQ(layout.config->focusY, 100);
  // Only the horizontal focus is given here: 0.25 becomes 25, and the vertical focus falls back to
  // the centre.
  const Json quarter = {{"zoom_scale", 1.5}, {"zoom_focus_x", 0.25}};
  const auto second = applyCompositionAndOverrides(layoutInputs(AspectRatioPreset::square), quarter, std::nullopt, {});
  EXPECT_EQ(second.config->focusX, 25);
  EXPECT_EQ(second.config->focusY, 50);
}

// compositionGiven says that the caller named the composition, which brings in the "Applied
// composition" note. The manual zoom then replaces only the framing; the padding of 0.13 still
// comes from portrait_hero.
TEST(ScreenshotComposition, ManualZoomWithAGivenCompositionSaysItKeptThePadding) {
  auto inputs = layoutInputs(AspectRatioPreset::square, ScreenshotComposition::portraitHero);
  inputs.compositionGiven = true;
  const auto layout = applyCompositionAndOverrides(inputs, {{"zoom_scale", 1.2}}, std::nullopt, {});
  EXPECT_EQ(layout.config->devicePadding, 0.13);
  const Strings expected = {
      "Applied composition=portrait_hero. Preset styling was kept, but preset zoom/framing was overridden by MCP safe "
      "composition rules.",
      "Manual zoom_scale/zoom_focus overrode the composition zoom while keeping the composition's padding."};
  // The size has to be settled first, since the lines below take two elements from the front and
  // index the third.
  ASSERT_EQ(layout.warnings.size(), 3u);
  EXPECT_EQ(Strings(layout.warnings.begin(), layout.warnings.begin() + 2), expected);
  EXPECT_TRUE(startsWith(layout.warnings[2], "migration: composition, zoom_scale are the legacy framing surface."));
}

// Without zoom_scale these arguments have no effect, and each kind gets its own note. One note
// covers both focus arguments even though only the vertical one was passed. The exact comparison
// also shows that no migration note is added.
TEST(ScreenshotComposition, ZoomArgumentsWithoutAZoomAreReported) {
  const Json arguments = {{"zoom_focus_y", 0.3}, {"zoom_unclamped", true}};
  const auto layout = applyCompositionAndOverrides(layoutInputs(AspectRatioPreset::square), arguments, std::nullopt, {});
  EXPECT_EQ(layout.warnings, (Strings{"zoom_focus_x/zoom_focus_y were ignored because zoom_scale was not provided.",
                                      "zoom_unclamped was ignored because zoom_scale was not provided."}));
  EXPECT_EQ(layout.config->zoomLevel, 1);
}

// Text is trimmed and compared without regard to case, and a number may arrive as a string. Zero
// means off, not a fraction of 0, and -1 ends there too: it is clamped to 0 with a warning and
// then read as off.
TEST(ScreenshotComposition, EdgeBreathingValues) {
  struct Case {
    Json value;
    EdgeBreathingRequest request;
    Strings warnings;
  };
  const Case cases[] = {
      {true, EdgeBreathingRequest::equidistant(), {}},
      {false, EdgeBreathingRequest::off(), {}},
      {"AUTO ", EdgeBreathingRequest::equidistant(), {}},
      {"0.12", EdgeBreathingRequest::fraction(0.12), {}},
      {0.2, EdgeBreathingRequest::fraction(0.2), {}},
      {0, EdgeBreathingRequest::off(), {}},
      {0.6, EdgeBreathingRequest::fraction(0.4), {"edge_breathing 0.6 was clamped to 0.4 (valid range 0...0.4)."}},
      {-1, EdgeBreathingRequest::off(), {"edge_breathing -1.0 was clamped to 0.0 (valid range 0...0.4)."}},
  };
  for (const auto& c : cases) {
    Strings warnings;
    EXPECT_EQ(parseEdgeBreathing(c.value, warnings), c.request) << c.value.dump();
    EXPECT_EQ(warnings, c.warnings) << c.value.dump();
  }
  // Unknown text, null, arrays and objects are refused with one common error. Null in particular
  // does not count as an omitted argument.
  for (const Json& bad : {Json("wide"), Json(nullptr), Json::array({0.1}), Json::object()}) {
    Strings warnings;
    try {
      parseEdgeBreathing(bad, warnings);
      // Reached only when nothing was thrown. It records the failure and lets the loop go on to
      // the remaining values.
      ADD_FAILURE() << bad.dump();
    } catch (const TarnwickMCPError& e) {
      EXPECT_EQ(e.code, "invalid_edge_breathing");
      EXPECT_EQ(e.message,
                "edge_breathing must be \"auto\" (or true) for equidistant margins, or a number 0...0.4 for explicit "
                "air.");
      EXPECT_EQ(e.suggestions.size(), 2u);
    }
  }
}

// "wide" would throw in parseEdgeBreathing, so an unthrown result proves that framing skips the
// parsing. The ignored names are collected into one note in a fixed order, which differs from the
// order in which they are passed here.
TEST(ScreenshotComposition, FramingIgnoresTheLegacyArgumentsWithoutParsingThem) {
  auto inputs = layoutInputs(AspectRatioPreset::square, std::nullopt);
  inputs.framingGiven = true;
  const Json arguments = {{"edge_breathing", "wide"}, {"zoom_scale", 2}, {"zoom_unclamped", "yes"}};
  const auto layout = applyCompositionAndOverrides(inputs, arguments, std::nullopt, {});
  EXPECT_EQ(layout.edgeBreathing, EdgeBreathingRequest::off());
  EXPECT_EQ(layout.warnings,
            Strings{"framing was provided, so the legacy framing params zoom_scale, zoom_unclamped, edge_breathing were "
                    "ignored — framing's show/margin/place fully determine the composition."});
  // The zoom value is still read, and the configuration keeps no manual zoom.
  ASSERT_TRUE(layout.config);
  EXPECT_FALSE(layout.config->zoomLevel);
}

// Framing does not excuse a malformed number: the zoom focus is still read as one, so "left"
// throws where the equally unusable edge_breathing text above was merely listed as ignored.
TEST(ScreenshotComposition, BadNumbersFailEvenUnderFraming) {
  auto inputs = layoutInputs(AspectRatioPreset::square, std::nullopt);
  inputs.framingGiven = true;
  try {
    applyCompositionAndOverrides(inputs, {{"zoom_focus_x", "left"}}, std::nullopt, {});
    ADD_FAILURE();
  } catch (const TarnwickMCPError& e) {
    EXPECT_EQ(e.code, "invalid_zoom_focus_x");
  }
}

// Cropping to the device makes sense only for transparent output, whether the transparency comes
// from the preset or from the transparent argument. The cases below vary where it comes from and
// whether the crop is stated.
TEST(ScreenshotComposition, TransparencyAndCrop) {
  PresetConfig transparentPreset;
  transparentPreset.backgroundSelection = BackgroundSelection::transparent();
  PresetConfig colourPreset;
  colourPreset.backgroundSelection = BackgroundSelection::color(CodableColor{0.2, 0.3, 0.4, 1});

  auto plain = layoutInputs(AspectRatioPreset::square, std::nullopt);
  auto kept = applyCompositionAndOverrides(plain, {{"crop_to_device", false}}, transparentPreset, {});
  EXPECT_EQ(kept.config->cropTransparentExportsToDevice, false);
  EXPECT_TRUE(kept.warnings.empty());

  // The background is a colour, so the crop request is dropped with a note and not stored.
  auto ignored = applyCompositionAndOverrides(plain, {{"crop_to_device", true}}, colourPreset, {});
  EXPECT_FALSE(ignored.config->cropTransparentExportsToDevice);
  EXPECT_EQ(ignored.warnings,
            Strings{"crop_to_device only applies to transparent output and was ignored. Pass transparent=true or "
                    "style_overrides.background_mode=transparent."});

  // With no preset to replace, transparent=true creates the configuration silently. It sets both
  // the mode and the selection, and turns cropping on because the caller did not say otherwise.
  auto noPreset = applyCompositionAndOverrides(plain, {{"transparent", true}}, std::nullopt, {});
  EXPECT_EQ(noPreset.config->backgroundMode, BackgroundMode::transparent);
  EXPECT_TRUE(noPreset.config->backgroundSelection->isTransparent());
  EXPECT_EQ(noPreset.config->cropTransparentExportsToDevice, true);
  EXPECT_TRUE(noPreset.warnings.empty());

  // Marked as a resolved preset, so replacing its background is reported. The explicit
  // crop_to_device=false is repeated at the end of that note.
  auto withPreset = layoutInputs(AspectRatioPreset::square, std::nullopt, true);
  auto replaced = applyCompositionAndOverrides(withPreset, {{"transparent", true}, {"crop_to_device", false}},
                                               colourPreset, {});
  EXPECT_EQ(replaced.warnings, Strings{"transparent=true replaced the preset background; bezel/effect styling was "
                                       "kept. crop_to_device=false."});
  // The string "true" is no Boolean.
  auto text = applyCompositionAndOverrides(plain, {{"transparent", "true"}}, colourPreset, {});
  EXPECT_FALSE(text.config->backgroundMode);
}

// Grain goes from 0.4 to 0 even though no composition is set, so the rule depends on the flat
// background and not on the framing.
TEST(ScreenshotComposition, GrainOnAFlatColourIsSuppressed) {
  PresetConfig grainy;
  grainy.backgroundSelection = BackgroundSelection::color(CodableColor{0.9, 0.9, 0.9, 1});
  grainy.grainIntensity = 0.4;
  const auto layout = applyCompositionAndOverrides(layoutInputs(AspectRatioPreset::square, std::nullopt), Json::object(),
                                                   grainy, {});
  EXPECT_EQ(layout.config->grainIntensity, 0);
  EXPECT_EQ(layout.warnings, Strings{"grain suppressed: flat-color background — grain reads as noise on flats"});
}

// Fixes the order in which the steps append their notes: padding, the notes handed in by the
// caller, the composition, edge breathing, and the migration advice last. "ADAPTED" is a marker
// that shows where the caller's notes are inserted.
TEST(ScreenshotComposition, WarningsFollowTheRuleOrder) {
  PresetConfig preset = withPadding(0.3);
  auto inputs = layoutInputs(AspectRatioPreset::square, ScreenshotComposition::fullDevice, true);
  inputs.compositionGiven = true;
  const auto layout = applyCompositionAndOverrides(inputs, {{"edge_breathing", 0.5}}, preset, {"ADAPTED"});
  ASSERT_EQ(layout.warnings.size(), 5u);
  EXPECT_TRUE(startsWith(layout.warnings[0], "Adjusted preset padding from 0.30 to 0.18"));
  EXPECT_EQ(layout.warnings[1], "ADAPTED");
  EXPECT_TRUE(startsWith(layout.warnings[2], "Applied composition=full_device."));
  EXPECT_EQ(layout.warnings[3], "edge_breathing 0.5 was clamped to 0.4 (valid range 0...0.4).");
  EXPECT_TRUE(startsWith(layout.warnings[4], "migration: composition, edge_breathing are the legacy framing surface."));
  // The advice suggests the value actually applied, so it shows the clamped 0.40 and not the
  // requested 0.5.
  EXPECT_NE(layout.warnings[4].find("\"margin\": 0.40"), std::string::npos);
  EXPECT_EQ(layout.edgeBreathing, EdgeBreathingRequest::fraction(0.4));
}

}  // namespace
}  // namespace tarnwick
