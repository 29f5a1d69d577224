/*
 * Turns the style_overrides object into changes on a preset configuration. A small reader wraps
 * the JSON object and returns an optional per key, and set writes a field only when that optional
 * holds something, so absent keys keep the preset's value. The background is the one part where
 * keys interact: mode, flat colour and gradient keys write the same two fields in turn, and the
 * last one given decides. Enumerated words are matched after normalisation, and an unknown one
 * stops the whole parse with an exception.
 */
#include "tarnwick_mcp/catalogue/style_overrides.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "tarnwick_mcp/catalogue/annotation_arguments.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace tarnwick {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Colours a background falls back on when it is switched on without colours of its own.
constexpr const char* kGradientStartHex = "667EEA";
constexpr const char* kGradientEndHex = "764BA2";
constexpr double kGradientAngle = 135;
constexpr const char* kFlatColorHex = "D8D8D8";

// The false at the end is the retryable flag: the same arguments would fail again, so the agent
// has to change them first.
TarnwickMCPError overrideError(std::string code, std::string message, std::string suggestion) {
  return TarnwickMCPError(std::move(code), std::move(message), {std::move(suggestion)}, false);
}

class Overrides {
 public:
  // Keeps a reference, not a copy, so the JSON object must outlive the reader. In
  // parseStyleOverrides it belongs to the arguments, which last for the whole call.
  explicit Overrides(const Json& object) : object_(object) {}

  // The pointer leads into the caller's JSON; null means the key is absent. A key holding JSON
  // null yields a pointer, and the typed readers below then judge its type.
  const Json* value(std::string_view key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  std::optional<bool> boolean(std::string_view key) const {
    const Json* v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
  }

  // A text member trimmed; other types read as absent.
  std::optional<std::string> trimmedText(std::string_view key) const {
    const Json* v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return unicode::trimmedWhitespaceAndNewlines(v->get_ref<const std::string&>());
  }

  std::optional<double> number(std::string_view key) const {
    const Json* v = value(key);
    if (!v) return std::nullopt;
    // The full path goes in so that an error can name the nested key, for example
    // style_overrides.grain_size.
    return finiteNumberValue(*v, "style_overrides." + std::string(key));
  }

  // Clamped into lower...upper without a report.
  std::optional<double> clampedNumber(std::string_view key, double lower, double upper) const {
    const auto n = number(key);
    if (!n) return std::nullopt;
    return std::clamp(*n, lower, upper);
  }

  std::optional<CodableColor> hexColor(std::string_view key) const {
    const auto text = trimmedText(key);
    if (!text) return std::nullopt;
    // Leading and trailing # are dropped before counting, so "#D8D8D8" leaves 6 digits and passes,
    // while "#D8D8" leaves 4 and is refused.
    const auto first = text->find_first_not_of('#');
    const std::string digits = first == std::string::npos ? "" : text->substr(first, text->find_last_not_of('#') - first + 1);
    const bool valid = (digits.size() == 3 || digits.size() == 6 || digits.size() == 8) &&
                       std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c); });
    if (!valid) {
      throw overrideError("invalid_" + std::string(key), "style_overrides." + std::string(key) + " must be a hex color.",
                          "Use #RRGGBB, RRGGBB, #RGB, or RRGGBBAA.");
    }
    return CodableColor::fromHex(*text);
  }

 private:
  const Json& object_;
};

// Takes each part from the configuration and falls back per part: with only a start colour set,
// the end becomes 764BA2 and the angle 135. Callers must therefore store new gradient values in
// the configuration before calling this. Each call makes a new random id.
BackgroundSelection gradientSelection(const PresetConfig& config) {
  return BackgroundSelection::gradient(CustomGradient{
      UUID::random(), config.customGradientStart.value_or(CodableColor::fromHex(kGradientStartHex)),
      config.customGradientEnd.value_or(CodableColor::fromHex(kGradientEndHex)),
      config.customGradientAngle.value_or(kGradientAngle)});
}

// Runs before the colour keys are read, so a gradient or flat colour chosen here is built from the
// preset's own values or the fallbacks. parseStyleOverrides replaces it if colour keys follow.
void applyBackgroundMode(const Overrides& overrides, PresetConfig& config) {
  const auto text = overrides.trimmedText("background_mode");
  if (!text) return;
  const std::string word = normalizedToken(*text);
  if (word == "wallpaper") {
    config.backgroundMode = BackgroundMode::wallpaper;
  } else if (word == "gradient") {
    config.backgroundMode = BackgroundMode::gradient;
    config.backgroundSelection = gradientSelection(config);
  } else if (word == "color" || word == "solid" || word == "flat") {
    config.backgroundMode = BackgroundMode::color;
    config.backgroundSelection =
        BackgroundSelection::color(config.customFlatColor.value_or(CodableColor::fromHex(kFlatColorHex)));
  } else if (word == "none" || word == "transparent" || word == "clear") {
    config.backgroundMode = BackgroundMode::transparent;
    config.backgroundSelection = BackgroundSelection::transparent();
  } else {
    throw overrideError("invalid_background_mode",
                        "style_overrides.background_mode \"" + *text + "\" is not supported.",
                        "Use wallpaper, gradient, color, or transparent.");
  }
}

std::optional<ContentAlignment> contentAlignment(const Overrides& overrides) {
  const auto text = overrides.trimmedText("content_alignment");
  if (!text) return std::nullopt;
  const std::string word = normalizedToken(*text);
  // Both sides are normalised, so spellings that normalizedToken makes equal match, and a new
  // alignment is accepted as soon as it joins allContentAlignments. The suggestion below is fixed
  // text and has to be extended by hand.
  for (ContentAlignment alignment : allContentAlignments)
    if (normalizedToken(rawValue(alignment)) == word) return alignment;
  throw overrideError("invalid_content_alignment",
                      "style_overrides.content_alignment \"" + *text + "\" is not supported.",
                      "Use center, top, bottom, leading, trailing, topLeading, topTrailing, bottomLeading, or "
                      "bottomTrailing.");
}

std::optional<HalftoneColorMode> halftoneColorMode(const Overrides& overrides) {
  const auto text = overrides.trimmedText("halftone_color_mode");
  if (!text) return std::nullopt;
  const std::string word = normalizedToken(*text);
  if (word == "black" || word == "dark") return HalftoneColorMode::black;
  if (word == "white" || word == "light") return HalftoneColorMode::white;
  throw overrideError("invalid_halftone_color_mode",
                      "style_overrides.halftone_color_mode \"" + *text + "\" is not supported.",
                      "Use black or white.");
}

template <class T>
void set(std::optional<T>& field, const std::optional<T>& value) {
  if (value) field = value;
}

}  // namespace

void parseStyleOverrides(const Json& arguments, PresetConfig& config) {
  if (!arguments.is_object()) return;
  const auto member = arguments.find("style_overrides");
  if (member == arguments.end()) return;
  if (!member->is_object()) {
    throw overrideError("invalid_style_overrides", "style_overrides must be an object.",
                        "Pass style_overrides with fields like background_color, device_padding, shadow_opacity, or "
                        "grain_intensity.");
  }
  // From here the order of the statements decides the outcome where keys share a field.
  const Overrides o(*member);

  set(config.showBezel, o.boolean("show_bezel"));
  set(config.useClayBezel, o.boolean("use_clay_bezel"));
  set(config.bezelColorID, o.trimmedText("bezel_color_id"));
  set(config.useCustomBezelColor, o.boolean("use_custom_bezel_color"));
  set(config.bezelHue, o.number("bezel_hue"));
  set(config.bezelSaturation, o.number("bezel_saturation"));
  set(config.bezelBrightness, o.number("bezel_brightness"));
  // The mode must come first. With background_mode "transparent" and a background_color, the
  // colour wins; add gradient_angle and the gradient wins over both.
  applyBackgroundMode(o, config);
  if (const auto color = o.hexColor("background_color")) {
    config.backgroundMode = BackgroundMode::color;
    config.backgroundSelection = BackgroundSelection::color(*color);
    // Stored as well as selected, so the configuration's flat colour agrees with the background
    // now shown.
    config.customFlatColor = color;
  }
  const auto gradientStart = o.hexColor("gradient_start_color");
  set(config.customGradientStart, gradientStart);
  const auto gradientEnd = o.hexColor("gradient_end_color");
  set(config.customGradientEnd, gradientEnd);
  const auto gradientAngle = o.number("gradient_angle");
  set(config.customGradientAngle, gradientAngle);
  // One gradient key is enough to switch the mode. The selection is rebuilt only after all three
  // are stored: giving just gradient_angle 90 keeps the preset's colours and turns them to 90
  // degrees.
  if (gradientStart || gradientEnd || gradientAngle) {
    config.backgroundMode = BackgroundMode::gradient;
    config.backgroundSelection = gradientSelection(config);
  }
  set(config.backgroundBlur, o.clampedNumber("background_blur", 0, kInfinity));
  set(config.devicePadding, o.clampedNumber("device_padding", 0, 0.45));
  set(config.deviceShadowRadius, o.clampedNumber("shadow_radius", 0, kInfinity));
  set(config.shadowOpacity, o.clampedNumber("shadow_opacity", 0, 1));
  set(config.shadowColor, o.hexColor("shadow_color"));
  set(config.contentAlignment, contentAlignment(o));
  set(config.grainIntensity, o.clampedNumber("grain_intensity", 0, 1));
  set(config.grainSize, o.clampedNumber("grain_size", 0.1, kInfinity));
  set(config.halftoneIntensity, o.clampedNumber("halftone_intensity", 0, 1));
  set(config.halftoneDotSize, o.clampedNumber("halftone_dot_size", 1, kInfinity));
  set(config.halftoneColorMode, halftoneColorMode(o));
  set(config.showTapIndicators, o.boolean("show_tap_indicators"));
}

}  // namespace tarnwick
