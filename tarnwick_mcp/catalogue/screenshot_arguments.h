#pragma once
// Single arguments of the styled-screenshot tools: series metadata, composition, device padding defaults, focus
// words and the stand-in preset name. The conventions of scalar_arguments.h hold: a missing key is "not given",
// a rejected value throws TarnwickMCPError with one suggestion and retryable false. Pure.
#include "TarnwickCore/model/style_enums.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/catalogue/series_metadata.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

using json::Json;

enum class ScreenshotComposition { fullDevice, featureSpotlight, portraitHero, styleVariations };

// "full_device", "feature_spotlight", "portrait_hero", "style_variations": what results and messages show.
std::string_view compositionText(ScreenshotComposition composition);

enum class SpotlightFocusBand { top, center, bottom };

// The preset to use when the agent names none, by the (lower-cased) workflow text: store screens get
// "Minimal (Grey)", twitter/social "Aurora" on 9:16 else "Aether", onboarding "Sky" on 9:16 else "Bloom", calm
// "Frost", anything else (and no workflow) as twitter. Never throws.
std::string defaultScreenshotPresetName(const std::optional<std::string>& workflow, AspectRatioPreset ratio);

// series_mode by token: cohesive_series, series, set, flow; style_variations, variations, compare, styles.
// "invalid_series_mode" otherwise.
std::optional<SeriesMode> parseSeriesMode(const Json& arguments);

// series_id, series_index, series_count and series_mode, read in that order; none when all four are absent.
// "invalid_series_index" when index > count; the positive-integer and series_mode errors pass through.
std::optional<SeriesMetadata> parseSeriesMetadata(const Json& arguments);

// composition by token, or feature_spotlight when only a focus_region other than "full" is given; full_device
// when neither is. "invalid_composition" for an unknown composition.
ScreenshotComposition parseComposition(const Json& arguments);

// True when style_overrides is an object with a device_padding member, whatever its value.
bool hasDevicePaddingOverride(const Json& arguments);

// The device padding fraction a composition uses when the agent sets none.
double defaultDevicePadding(ScreenshotComposition composition, AspectRatioPreset ratio);

// The vertical focus in percent of the content height: 28 for top words, 72 for bottom words, else 50.
double parseScreenshotFocusRegion(const std::optional<std::string>& text);

// The same words as bands: top, bottom, else center.
SpotlightFocusBand spotlightFocusBand(const std::optional<std::string>& text);

}  // namespace tarnwick
