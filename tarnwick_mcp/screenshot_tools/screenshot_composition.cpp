/*
 * Turns a preset's configuration and a call's layout arguments into the configuration that frames
 * a still screenshot, plus sentences telling the agent what was changed or ignored.
 * applyCompositionAndOverrides drives the work: the composition sets padding, zoom and focus, then
 * style overrides, transparency, crop and manual zoom are laid over the result. Later steps
 * overwrite earlier ones, so the order of the rules decides which argument wins. Warnings collect
 * in the returned layout, and no state is kept between calls.
 */
#include "tarnwick_mcp/screenshot_tools/screenshot_composition.h"

#include "TarnwickCore/framing/manual_zoom_policy.h"
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/render/grain_policy.h"
#include "TarnwickCore/validation/unicode_text.h"
#include "platform/util/number_format.h"
#include "platform/util/text_join.h"
#include "tarnwick_mcp/catalogue/framing_texts.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/catalogue/spotlight_zoom.h"
#include "tarnwick_mcp/catalogue/style_overrides.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarnwick {
namespace {

constexpr double kZoomNoteAbove = 1.01;
// Preset padding may move by up to 0.01 unmentioned: 0.125 raised to 0.13 is silent, 0.05 raised
// to 0.13 is reported.
constexpr double kPaddingNoteAbove = 0.01;
// The error text and the clamp warning below spell this limit out as 0.4, so the three must change
// together.
constexpr double kMaximumEdgeBreathing = 0.4;

// The checks run in order of precedence: clay beats a custom colour, which beats a bezel colour
// ID. The spotlight solve calls this before style_overrides are parsed, so it sees the bezel of
// the configuration passed in.
const DeviceMockup spotlightDevice(const PresetConfig& config) {
  if (config.useClayBezel.value_or(false)) return DeviceMockup::iPhoneClayWhite();
  if (config.useCustomBezelColor.value_or(false)) return DeviceMockup::iPhone17Pro().withColor("orange");
  if (config.bezelColorID) return DeviceMockup::iPhone17Pro().withColor(*config.bezelColorID);
  return DeviceMockup::iPhone17Pro();
}

bool isTransparentBackground(const PresetConfig& config) {
  return config.backgroundMode == BackgroundMode::transparent ||
         (config.backgroundSelection && *config.backgroundSelection == BackgroundSelection::transparent());
}

// 100 x the fraction held within 0...1; 50 when not given.
double focusPercent(const std::optional<double>& fraction) {
  if (!fraction) return 50;
  if (*fraction <= 0) return 0;
  // 0.25 gives 25 and 1.7 gives 100. The argument order matters for NaN: std::min returns its
  // first argument when the comparison is false, so NaN ends at 100 instead of spreading into the
  // configuration.
  return 100 * std::min(1.0, *fraction);
}

// A text that reads in full as a floating-point number (trimmed and lower-cased first).
std::optional<double> numberFromText(const std::string& text) {
  const std::string trimmed = unicode::lowercased(unicode::trimmedWhitespaceAndNewlines(text));
  if (trimmed.empty()) return std::nullopt;
  return argumentNumberValue(Json(trimmed));
}

TarnwickMCPError invalidEdgeBreathing() {
  return TarnwickMCPError(
      "invalid_edge_breathing",
      "edge_breathing must be \"auto\" (or true) for equidistant margins, or a number 0...0.4 for explicit air.",
      {"Pass \"auto\" to derive the air so all uncropped edges get equal margins (the recommended default).",
       "Pass a number such as 0.12 to set the air explicitly."},
      false);
}

// Manual zoom: range clamp, safe-composition cap unless unclamped, focus from the two fractions.
void applyManualZoom(PresetConfig& config, double requested, const json::Json& arguments,
                     const std::optional<double>& focusX, const std::optional<double>& focusY,
                     const ScreenshotLayoutInputs& inputs, std::vector<std::string>& warnings) {
  const bool unclamped = boolArgument("zoom_unclamped", arguments).value_or(false);
  const double ranged = std::clamp(requested, ManualZoomPolicy::minimumScale, ManualZoomPolicy::maximumScale);
  const double cap = ManualZoomPolicy::safeCompositionCap(inputs.aspectRatio);
  // zoom_unclamped lifts the cap but not the range. With a cap of 2, for example, a request of 6
  // is first held to 4 and then to 2; with zoom_unclamped it stays at 4.
  const double applied = unclamped ? ranged : std::min(cap, ranged);
  if (ranged != requested)
    warnings.push_back("zoom_scale " + shortestNumberText(requested) + " was clamped to " +
                       shortestNumberText(ranged) + " (valid range 1...4).");
  // Comparing with ranged keeps this note for the cap alone, so a request cut only by the range
  // gets just the first warning. A request hit by both limits can get both.
  if (applied != ranged && ManualZoomPolicy::divergenceIsReportable(requested, applied))
    warnings.push_back("zoom_scale: requested " + fixedNumberText(requested, 2) + " but applied " +
                       fixedNumberText(applied, 2) + " — safe-composition framing caps manual zoom at " +
                       fixedNumberText(applied, 2) + " on the " + std::string(rawValue(inputs.aspectRatio)) +
                       " canvas so the device is not blown out of frame. Pass zoom_unclamped=true to honor the "
                       "requested scale exactly.");
  config.zoomLevel = applied;
  // An axis without a fraction goes to 50, so manual zoom also discards the focus a composition
  // had set. devicePadding is left alone, which is what the note below tells the agent.
  config.focusX = focusPercent(focusX);
  config.focusY = focusPercent(focusY);
  if (inputs.compositionGiven)
    warnings.push_back("Manual zoom_scale/zoom_focus overrode the composition zoom while keeping the composition's "
                       "padding.");
}

}  // namespace

double compositionPaddingFloor(ScreenshotComposition composition, AspectRatioPreset ratio) {
  // Columns: 16:9, 1:1, 4:3, 9:16, App Store, 3:4, 4:5.
  static constexpr double fullDevice[] = {0.13, 0.13, 0.13, 0.155, 0.155, 0.145, 0.145};
  static constexpr double spotlight[] = {0.11, 0.105, 0.11, 0.155, 0.155, 0.14, 0.14};
  static constexpr double hero[] = {0.13, 0.13, 0.13, 0.16, 0.16, 0.15, 0.15};
  // The enum's numeric value is the column, so the order of AspectRatioPreset must match the
  // tables, and a new ratio needs a value in each of them. Portrait hero on 9:16 reads hero[3],
  // which is 0.16.
  const auto column = static_cast<std::size_t>(ratio);
  switch (composition) {
    case ScreenshotComposition::featureSpotlight: return spotlight[column];
    case ScreenshotComposition::portraitHero: return hero[column];
    case ScreenshotComposition::fullDevice:
    case ScreenshotComposition::styleVariations: break;
  }
  return fullDevice[column];
}

ScreenshotCompositionResult applyScreenshotComposition(const std::optional<ScreenshotComposition>& composition,
                                                       const std::optional<std::string>& focusRegion,
                                                       AspectRatioPreset ratio,
                                                       const std::optional<PresetConfig>& config,
                                                       bool devicePaddingOverridden) {
  // Without a composition the configuration goes back untouched, even when it is none; with one, a
  // missing configuration starts from the defaults.
  if (!composition) return {config, {}};
  PresetConfig cfg = config.value_or(PresetConfig{});
  // The preset's own zoom and padding are saved before they are overwritten, because the notes at
  // the end compare against them.
  const double presetZoom = cfg.zoomLevel.value_or(1);
  const std::optional<double> presetPadding = cfg.devicePadding;
  cfg.zoomLevel = 1;
  cfg.focusX = 50;
  cfg.focusY = 50;

  const double floor = compositionPaddingFloor(*composition, ratio);
  const double ceiling = defaultDevicePadding(*composition, ratio);
  // Style variations take the floor whatever the preset says. The others raise the preset's
  // padding to the floor and then hold it to the ceiling, so the ceiling would win if the two
  // crossed. Full device on 1:1 has a floor of 0.13, which a preset value of 0.05 or a missing one
  // starts from.
  const double padding = *composition == ScreenshotComposition::styleVariations
                             ? floor
                             : std::min(std::max(presetPadding.value_or(floor), floor), ceiling);
  cfg.devicePadding = padding;

  std::vector<std::string> warnings;
  switch (*composition) {
    case ScreenshotComposition::fullDevice:
    case ScreenshotComposition::styleVariations: break;
    case ScreenshotComposition::portraitHero: cfg.focusY = parseScreenshotFocusRegion(focusRegion); break;
    case ScreenshotComposition::featureSpotlight: {
      // The solve takes the padding as input, so it must come after the padding is settled. Its
      // warnings replace the still empty list and therefore come before the notes added below.
      auto solved = solveSpotlightZoom(focusRegion, ratio, spotlightDevice(cfg), padding);
      cfg.zoomLevel = solved.zoomScale;
      cfg.focusX = solved.focusX;
      cfg.focusY = solved.focusY;
      warnings = std::move(solved.warnings);
      break;
    }
  }
  const bool spotlight = *composition == ScreenshotComposition::featureSpotlight;
  if (!spotlight && presetZoom > kZoomNoteAbove)
    warnings.push_back("Ignored preset zoom " + fixedNumberText(presetZoom, 2) +
                       " for MCP composition. Preset styling was preserved, but framing now follows safe "
                       "still-screenshot rules.");
  // A device_padding override takes over later, so a note about this interim value would mislead.
  if (presetPadding && !devicePaddingOverridden && std::abs(*presetPadding - padding) > kPaddingNoteAbove)
    warnings.push_back("Adjusted preset padding from " + fixedNumberText(*presetPadding, 2) + " to " +
                       fixedNumberText(padding, 2) +
                       " so the background remains visible and the device frame stays intentional.");
  if (spotlight && *cfg.zoomLevel > kZoomNoteAbove)
    warnings.push_back("Feature spotlight zoomed " + fixedNumberText(*cfg.zoomLevel, 2) +
                       "x toward focus_region=" + (focusRegion ? normalizedToken(*focusRegion) : "center") +
                       " with constrained side gutters and top/bottom breathing room.");
  return {std::move(cfg), std::move(warnings)};
}

EdgeBreathingRequest parseEdgeBreathing(const json::Json& value, std::vector<std::string>& warnings) {
  if (value.is_boolean()) return value.get<bool>() ? EdgeBreathingRequest::equidistant() : EdgeBreathingRequest::off();
  std::optional<double> number;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // The number reading is tried first, so the text " 0.12 " acts like the number 0.12. "auto"
    // then matches in any letter case.
    number = numberFromText(text);
    if (!number && unicode::lowercased(unicode::trimmedWhitespaceAndNewlines(text)) == "auto")
      return EdgeBreathingRequest::equidistant();
  }
  if (!number) throw invalidEdgeBreathing();
  const double v = *number;
  // NaN is neither at most 0 nor below the limit, so it ends at the limit like any oversized value.
  const double clamped = v <= 0 ? 0 : (v < kMaximumEdgeBreathing ? v : kMaximumEdgeBreathing);
  // 0.7 becomes 0.4 and -0.1 becomes 0, both with a warning. NaN is unequal to everything, so it
  // is reported too.
  if (clamped != v)
    warnings.push_back("edge_breathing " + shortestNumberText(v) + " was clamped to " + shortestNumberText(clamped) +
                       " (valid range 0...0.4).");
  return clamped > 0 ? EdgeBreathingRequest::fraction(clamped) : EdgeBreathingRequest::off();
}

ScreenshotLayout applyCompositionAndOverrides(const ScreenshotLayoutInputs& inputs, const json::Json& arguments,
                                              std::optional<PresetConfig> config,
                                              const std::vector<std::string>& presetWarnings) {
  ScreenshotLayout layout;
  auto& warnings = layout.warnings;

  // Rule 1, the composition; the preset's adaptation note follows its sentences.
  auto composed = applyScreenshotComposition(inputs.composition, inputs.focusRegion, inputs.aspectRatio, config,
                                             hasDevicePaddingOverride(arguments));
  config = std::move(composed.config);
  // This assignment replaces the whole list, so it has to come before anything is appended.
  warnings = std::move(composed.warnings);
  warnings.insert(warnings.end(), presetWarnings.begin(), presetWarnings.end());

  // Rule 2, composition and focus notes.
  if (!inputs.framingGiven) {
    if (inputs.compositionGiven && inputs.composition)
      warnings.push_back("Applied composition=" + std::string(compositionText(*inputs.composition)) +
                         ". Preset styling was kept, but preset zoom/framing was overridden by MCP safe composition "
                         "rules.");
    if (inputs.focusRegion && normalizedToken(*inputs.focusRegion) != "full")
      warnings.push_back("Applied focus_region=" + *inputs.focusRegion +
                         " as subject guidance. Static screenshot framing preserves background padding and avoids "
                         "aggressive crops.");
  }

  // Rule 3, the switches.
  const auto transparent = boolArgument("transparent", arguments);
  // The optional is kept because absent and false differ: transparent output is cropped when the
  // argument is absent and left uncropped when it is false.
  const auto cropToDevice = boolArgument("crop_to_device", arguments);
  const auto zoomScale = numberArgument("zoom_scale", arguments);
  const auto zoomFocusX = numberArgument("zoom_focus_x", arguments);
  const auto zoomFocusY = numberArgument("zoom_focus_y", arguments);
  const bool isTransparent = transparent.value_or(false);

  // Rule 4, overrides, transparency, crop and manual zoom.
  if (argumentValue("style_overrides", arguments) || isTransparent || cropToDevice || zoomScale) {
    PresetConfig cfg = config.value_or(PresetConfig{});
    // Overrides are parsed after the composition, so they can replace its values, and before the
    // transparency step, so transparent=true beats a background they ask for.
    parseStyleOverrides(arguments, cfg);
    if (isTransparent) {
      cfg.backgroundMode = BackgroundMode::transparent;
      cfg.backgroundSelection = BackgroundSelection::transparent();
      cfg.cropTransparentExportsToDevice = cropToDevice.value_or(true);
      if (inputs.presetResolved)
        warnings.push_back(std::string("transparent=true replaced the preset background; bezel/effect styling was "
                                       "kept. crop_to_device=") +
                           (*cfg.cropTransparentExportsToDevice ? "true" : "false") + ".");
    } else if (cropToDevice) {
      // cfg already holds the style overrides, so a background made transparent there, or by the
      // preset, accepts the crop switch.
      if (isTransparentBackground(cfg))
        cfg.cropTransparentExportsToDevice = *cropToDevice;
      else
        warnings.push_back("crop_to_device only applies to transparent output and was ignored. Pass "
                           "transparent=true or style_overrides.background_mode=transparent.");
    }
    // Manual zoom comes last so that it replaces the zoom and focus set above. With framing it is
    // skipped, and rule 7 names zoom_scale as ignored.
    if (!inputs.framingGiven && zoomScale)
      applyManualZoom(cfg, *zoomScale, arguments, zoomFocusX, zoomFocusY, inputs, warnings);
    config = std::move(cfg);
  }

  // Rule 5, zoom arguments without a zoom.
  if (!inputs.framingGiven && !zoomScale) {
    if (zoomFocusX || zoomFocusY)
      warnings.push_back("zoom_focus_x/zoom_focus_y were ignored because zoom_scale was not provided.");
    if (boolArgument("zoom_unclamped", arguments).value_or(false))
      warnings.push_back("zoom_unclamped was ignored because zoom_scale was not provided.");
  }

  // Rule 6, edge breathing.
  const Json* edgeBreathing = argumentValue("edge_breathing", arguments);
  // With framing the value is not even parsed, so a malformed one raises no error and the request
  // stays off.
  if (!inputs.framingGiven && edgeBreathing) layout.edgeBreathing = parseEdgeBreathing(*edgeBreathing, warnings);

  // Rule 7, legacy framing arguments.
  std::vector<std::string> legacy;
  if (inputs.compositionGiven) legacy.emplace_back("composition");
  if (stringArgument("focus_region", arguments)) legacy.emplace_back("focus_region");
  if (zoomScale) legacy.emplace_back("zoom_scale");
  if (inputs.framingGiven) {
    // These three are listed only under framing; without it they depend on zoom_scale, and rule 5
    // covers them when that is missing.
    if (zoomFocusX) legacy.emplace_back("zoom_focus_x");
    if (zoomFocusY) legacy.emplace_back("zoom_focus_y");
    if (argumentValue("zoom_unclamped", arguments)) legacy.emplace_back("zoom_unclamped");
  }
  if (edgeBreathing) legacy.emplace_back("edge_breathing");
  if (hasDevicePaddingOverride(arguments)) legacy.emplace_back("style_overrides.device_padding");
  if (const Json* overrides = argumentValue("style_overrides", arguments);
      overrides && overrides->is_object() && overrides->contains("content_alignment"))
    legacy.emplace_back("style_overrides.content_alignment");
  if (!legacy.empty()) {
    if (inputs.framingGiven) {
      warnings.push_back("framing was provided, so the legacy framing params " + joined(legacy, ", ") +
                         " were ignored — framing's show/margin/place fully determine the composition.");
      layout.edgeBreathing = EdgeBreathingRequest::off();
    } else {
      // Only an explicit number becomes a margin for the note: 0.12 passes 0.12, while "auto" and
      // off pass none.
      const auto margin = layout.edgeBreathing.kind == EdgeBreathingRequest::Kind::fraction
                              ? std::optional<double>(layout.edgeBreathing.value)
                              : std::nullopt;
      warnings.push_back(legacyFramingMigrationNote(legacy, config, margin, inputs.aspectRatio));
    }
  }

  // Rule 8, grain on a flat colour.
  if (GrainPolicy::shouldSuppressGrain(config)) {
    // The check comes last because rule 4 can change the background. The policy takes the optional
    // itself, so the write needs its own guard for a missing configuration.
    if (config) config->grainIntensity = 0;
    warnings.push_back("grain suppressed: flat-color background — grain reads as noise on flats");
  }

  layout.config = std::move(config);
  return layout;
}

}  // namespace tarnwick
