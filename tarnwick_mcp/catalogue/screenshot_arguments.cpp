/*
 * Interprets the arguments that shape a styled screenshot and supplies defaults for those left
 * out. Word-like arguments are read with stringArgument, reduced by normalizedToken and compared
 * with lists of aliases, so case, spaces and punctuation do not matter. Unknown series modes and
 * compositions throw, while an unknown focus word quietly means the middle. The default preset and
 * padding are computed from the workflow, composition and aspect ratio passed in, with no state
 * kept between calls.
 */
#include "tarnwick_mcp/catalogue/screenshot_arguments.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <algorithm>
#include <initializer_list>

namespace tarnwick {
namespace {

// The words must be written in normalized form, lower case with letters and digits only; an entry
// such as "top_half" could never match a token.
bool isOneOf(const std::string& token, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), token) != words.end();
}

enum class FocusWord { top, bottom, other };

// Shared by parseScreenshotFocusRegion and spotlightFocusBand so that both understand the same
// words: "Lower Half" becomes "lowerhalf" and gives 72 in one and the bottom band in the other.
FocusWord focusWord(const std::optional<std::string>& text) {
  if (!text) return FocusWord::other;
  const std::string token = normalizedToken(*text);
  if (isOneOf(token, {"top", "tophalf", "upper", "upperhalf"})) return FocusWord::top;
  if (isOneOf(token, {"bottom", "bottomhalf", "lower", "lowerhalf"})) return FocusWord::bottom;
  return FocusWord::other;
}

}  // namespace

// parseComposition accepts each of these texts and returns the same composition, so a new value
// needs an alias there as well.
std::string_view compositionText(ScreenshotComposition composition) {
  switch (composition) {
    case ScreenshotComposition::fullDevice: return "full_device";
    case ScreenshotComposition::featureSpotlight: return "feature_spotlight";
    case ScreenshotComposition::portraitHero: return "portrait_hero";
    case ScreenshotComposition::styleVariations: return "style_variations";
  }
  return "full_device";
}

std::string defaultScreenshotPresetName(const std::optional<std::string>& workflow, AspectRatioPreset ratio) {
  // A missing workflow becomes "demo", which matches none of the words below and ends at the last
  // line.
  const std::string w = workflow ? unicode::lowercased(*workflow) : "demo";
  const bool vertical = ratio == AspectRatioPreset::nineSixteen;
  const auto contains = [&](std::string_view word) { return w.find(word) != std::string::npos; };
  // Words are found anywhere in the text and the first match wins, so the order matters: "social
  // store" gives "Minimal (Grey)", and "social onboarding" in 9:16 gives "Aurora", not "Sky".
  if (contains("store")) return "Minimal (Grey)";
  if (contains("twitter") || contains("social")) return vertical ? "Aurora" : "Aether";
  if (contains("onboarding")) return vertical ? "Sky" : "Bloom";
  if (contains("calm")) return "Frost";
  return vertical ? "Aurora" : "Aether";
}

std::optional<SeriesMode> parseSeriesMode(const Json& arguments) {
  const auto text = stringArgument("series_mode", arguments);
  if (!text) return std::nullopt;
  const std::string token = normalizedToken(*text);
  if (isOneOf(token, {"cohesiveseries", "series", "set", "flow"})) return SeriesMode::cohesiveSeries;
  if (isOneOf(token, {"stylevariations", "variations", "compare", "styles"})) return SeriesMode::styleVariations;
  throw TarnwickMCPError("invalid_series_mode", "Unknown series_mode \"" + *text + "\".",
                         {"Use cohesive_series or style_variations."}, false);
}

std::optional<SeriesMetadata> parseSeriesMetadata(const Json& arguments) {
  SeriesMetadata series;
  // The fields are read in a fixed order, so with several bad values the first one read decides
  // the error.
  series.id = stringArgument("series_id", arguments);
  series.index = positiveIntegerArgument("series_index", arguments);
  series.count = positiveIntegerArgument("series_count", arguments);
  series.mode = parseSeriesMode(arguments);
  // Compared just when both are given; an index or a count on its own is accepted. Equality is
  // allowed, since index 5 of 5 is the last item.
  if (series.index && series.count && *series.index > *series.count)
    throw TarnwickMCPError("invalid_series_index", "series_index must be less than or equal to series_count.",
                           {"Use matching metadata such as series_index=2 with series_count=5, or omit both fields."},
                           false);
  // Tells "no series arguments at all" apart from a series with some fields unset.
  if (!series.id && !series.index && !series.count && !series.mode) return std::nullopt;
  return series;
}

ScreenshotComposition parseComposition(const Json& arguments) {
  // An explicit composition settles the matter, by a match or an error, before focus_region is
  // looked at.
  if (const auto text = stringArgument("composition", arguments)) {
    const std::string token = normalizedToken(*text);
    if (isOneOf(token, {"fulldevice", "full", "safe", "default"})) return ScreenshotComposition::fullDevice;
    if (isOneOf(token, {"featurespotlight", "feature", "spotlight", "focus", "subject"}))
      return ScreenshotComposition::featureSpotlight;
    if (isOneOf(token, {"portraithero", "portrait", "hero", "appstore"})) return ScreenshotComposition::portraitHero;
    if (isOneOf(token, {"stylevariations", "variations", "style", "compare"}))
      return ScreenshotComposition::styleVariations;
    throw TarnwickMCPError("invalid_composition", "Unknown composition \"" + *text + "\".",
                           {"Use full_device, feature_spotlight, portrait_hero, or style_variations."}, false);
  }
  // A focus region alone asks for a spotlight.
  if (const auto region = stringArgument("focus_region", arguments)) {
    const std::string token = normalizedToken(*region);
    // "full" names no particular region, and a text of pure punctuation normalizes to nothing, so
    // both keep the full device. Other words, "top" or an unknown one alike, select the spotlight.
    if (!token.empty() && token != "full") return ScreenshotComposition::featureSpotlight;
  }
  return ScreenshotComposition::fullDevice;
}

bool hasDevicePaddingOverride(const Json& arguments) {
  const Json* overrides = argumentValue("style_overrides", arguments);
  // Tests presence alone: device_padding counts as overridden whatever its value, null included.
  return overrides && overrides->is_object() && overrides->contains("device_padding");
}

// Square output gets a smaller padding, 0.14 instead of 0.18 for a spotlight and 0.18 instead of
// 0.21 for the full device and variations. The portrait hero uses 0.22 at every ratio.
double defaultDevicePadding(ScreenshotComposition composition, AspectRatioPreset ratio) {
  const bool square = rawValue(ratio) == "1:1";
  switch (composition) {
    case ScreenshotComposition::featureSpotlight: return square ? 0.14 : 0.18;
    case ScreenshotComposition::portraitHero: return 0.22;
    case ScreenshotComposition::fullDevice:
    case ScreenshotComposition::styleVariations: return square ? 0.18 : 0.21;
  }
  return 0.18;
}

// The results lie evenly around the middle, 22 below and 22 above 50, and a missing or unknown
// word gives 50 itself.
double parseScreenshotFocusRegion(const std::optional<std::string>& text) {
  switch (focusWord(text)) {
    case FocusWord::top: return 28;
    case FocusWord::bottom: return 72;
    case FocusWord::other: return 50;
  }
  return 50;
}

SpotlightFocusBand spotlightFocusBand(const std::optional<std::string>& text) {
  switch (focusWord(text)) {
    case FocusWord::top: return SpotlightFocusBand::top;
    case FocusWord::bottom: return SpotlightFocusBand::bottom;
    case FocusWord::other: return SpotlightFocusBand::center;
  }
  return SpotlightFocusBand::center;
}

}  // namespace tarnwick
