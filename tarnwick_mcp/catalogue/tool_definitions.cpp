/*
 * Builds the catalogue of tools that the server offers, each with a name, a description and a JSON
 * Schema for its input. Small helpers make single properties, item builders make the nested
 * objects, and one builder per tool joins them through objectSchema. The finished list is created
 * on first use and then shared by lookup and listing. Ranges, defaults and permitted words are
 * stated only in the descriptions: no schema here carries an enum, a minimum or a default, so the
 * code that reads the arguments has to apply them, and a change there needs the wording changed
 * too.
 */
#include "tarnwick_mcp/catalogue/tool_definitions.h"

#include "TarnwickCore/framing/manual_zoom_policy.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"

// Every text an agent reads to choose a tool and its arguments lives in this file, word for word.

namespace tarnwick {
namespace {

// The smallest schema used here: a type and the text the agent reads. Neither part says whether
// the parameter may be left out; that depends on the required list given to objectSchema.
Json plainProperty(const char* type, std::string_view description) {
  return Json{{"type", type}, {"description", description}};
}
Json stringProperty(std::string_view description) { return plainProperty("string", description); }
Json numberProperty(std::string_view description) { return plainProperty("number", description); }
Json booleanProperty(std::string_view description) { return plainProperty("boolean", description); }

// For values that are either a name or a list of numbers. JSON Schema applies items to arrays
// only, so a plain string satisfies this schema as well. The length is not constrained; that a
// rect has four parts x, y, w, h is said in the description alone.
Json rectComponentsProperty(std::string_view description) {
  return Json{{"type", Json::array({"string", "array"})},
              {"description", description},
              {"items", numberProperty("Rect component in 0...1.")}};
}

// Serves two-number points as well as four-number rects, so the schema cannot fix a length. Each
// caller has to name the components in its description, such as [x, y] or [x, y, width, height].
Json coordinatesProperty(std::string_view description) {
  return arraySchema(description, numberProperty("Coordinate 0...1."));
}

// The framing recipes' names, in their order; the catalogue tests pin the composed text.
constexpr std::string_view kRecipeNames =
    "twitter-feature-focus, social-full-device, app-store-set, wide-announcement, changelog-callout, "
    "tall-corner-hero, onboarding-series, detail-macro";

// Ends in a colon and a space because the recipe names follow directly; recipeArgumentDescription
// adds no separators of its own.
constexpr std::string_view kRecipeLead =
    "Optional intent recipe — the zero-typing starting point that compiles a use case onto Model A framing (ratio + "
    "framing show/margin/place), every value cited to a measured preference verdict: ";
// Starts with the full stop that closes the list of names. It refers to other parameters by name
// (zoom_focus_x, framing, edge_breathing and more), so renaming one of them in the schemas means
// changing this text too. The recipes listed as needing a focus have to be a subset of
// kRecipeNames.
constexpr std::string_view kRecipeTail =
    ". Feature-focused recipes (twitter-feature-focus, wide-announcement, changelog-callout, tall-corner-hero, "
    "detail-macro) require zoom_focus_x/zoom_focus_y locating the feature (device-content space, same as annotations); "
    "tall-corner-hero fires only when that focus lives in a corner region — corner compositions are "
    "feature-location-driven, never a format aesthetic. Any param you set explicitly always overrides the recipe's "
    "value (defaults, not laws): passing framing keeps yours; hand-setting legacy framing params "
    "(zoom_scale/zoom_unclamped/edge_breathing/composition/focus_region) flips the recipe to its legacy compilation so "
    "those values keep their meaning. The result echoes what was applied, what you overrode, and preset/annotation "
    "guidance under data.recipe.";

// Ends with an open parenthesis that kZoomScaleTail closes. manualZoomScaleDescription puts the
// caps per ratio in between, so neither half makes sense alone.
constexpr std::string_view kZoomScaleLead =
    "LEGACY — prefer the framing param (show/margin/place), which states the same thing as one visible-region "
    "statement; legacy calls still work and the result prints the equivalent framing call. Optional manual zoom into "
    "the device content, 1...4. Overrides composition zoom. Capped at the canvas's safe-composition maximum for the "
    "aspect ratio (";
// Points to zoom_unclamped, which has to stay a sibling of zoom_scale in each schema that uses
// this text.
constexpr std::string_view kZoomScaleTail =
    ") unless zoom_unclamped=true — the escape hatch that honors the requested scale exactly; a warning reports "
    "requested vs applied when the cap changes the scale.";

// Explains the coordinate space once for all annotation kinds. For example, an element starting at
// x = 80 points on a screen 400 points wide gets 80 / 400 = 0.2. The two JSON samples use member
// names declared in annotationsSchema; agents are likely to copy them as they stand, so they must
// remain valid input when a member is renamed or a range changes.
constexpr std::string_view kAnnotationsDescription =
    "Optional arrow/highlight annotations drawn on the styled output. Coordinates are device-content-normalized: (0,0) "
    "= top-left pixel of the app's screen content, (1,1) = bottom-right — divide snapshot_ui element frames by the "
    "device's point size to get them. Annotations follow the content through padding, aspect ratio, and composition "
    "zoom, so they keep pointing at the same app pixel. Never reuse a .tarnwickproj sidecar's "
    "arrowAnnotations/highlightMasks here — those are canvas-space; the sidecar's mcpAnnotations block keeps the "
    "original device-content inputs. Arrow: "
    "{\"type\":\"arrow\",\"from\":[0.2,0.8],\"to\":[0.5,0.62],\"color\":\"#FF3B30\","
    "\"thickness\":9,\"tip\":\"filled\"}. "
    "Highlight (dims everything except the rect): "
    "{\"type\":\"highlight\",\"rect\":[0.1,0.2,0.8,0.12],\"opacity\":0.75,\"corner_radius\":0.02}.";

// Covers three forms of value: "auto", true, and a number from 0 to 0.4 of the shorter canvas
// side. On a canvas 1000 pixels wide and 1600 high, 0.1 means 100 pixels of air.
// edgeBreathingSchema lists the matching JSON types, so a form added here needs its type there.
constexpr std::string_view kEdgeBreathingDescription =
    "LEGACY — prefer the framing param: framing's margin IS this air, with the equidistant rule "
    "structural instead of derived; legacy calls still work and the result prints the equivalent framing "
    "call. Directional edge breathing for zoom crops. Pass \"auto\" (or true) — the recommended default "
    "— to derive the air so every uncropped edge gets EQUAL background margins (the equidistant rule: "
    "the air matches whatever margin the device's uncropped sides ended up with after padding/zoom). Or "
    "pass a number 0...0.4 (fraction of the canvas's shorter side) to set the air explicitly — explicit "
    "values always win; equidistance is never enforced. Auto derives within the same 0...0.4 range: on "
    "extreme ratios where equal margins would shrink the device into a sliver (e.g. a tall device on "
    "16:9), the air caps at 0.4 with a note. When the zoom crops the device, the cropped edges stay cut "
    "cleanly (a corner focus keeps two adjacent edges bleeding — e.g. top-left focus airs only top and "
    "left) and every other side gets the guaranteed air, so the cropped device floats and the crop reads "
    "composed instead of accidental (rounds 017/024). Crop lines are automatically snapped out of the "
    "device's rounded-corner zone (zoom nudged in or out, with a warning). No effect when nothing is "
    "cropped — use device_padding for margin around a fully visible device.";

// Names the parameters that framing displaces. They stay declared beside it in the screenshot
// schemas because validateToolArguments refuses undeclared names: dropping them would turn a call
// that passes both into an error instead of the promised note.
constexpr std::string_view kFramingDescription =
    "Model A framing — the recommended framing surface: \"show THIS region of the device, with THIS much "
    "margin, placed HERE on the canvas\"; the engine solves the camera. When present it REPLACES the "
    "legacy "
    "composition/focus_region/zoom_scale/zoom_focus/edge_breathing/device_padding/content_alignment "
    "framing entirely (those params are ignored with a note). Which edges bleed follows from where show "
    "cuts into content; every visible device edge gets the same equidistant margin; crop lines are "
    "snapped out of the device's rounded-corner zone automatically.";

// The default of 0.018 is repeated in the rect description of annotationsSchema, and the two have
// to agree. By this text a rect [0.1, 0.2, 0.8, 0.12] grows on each side to [0.082, 0.182, 0.836,
// 0.156], which is still clear of the 0.02 edge zone.
constexpr std::string_view kHighlightPaddingDescription =
    "Breathing room added to every highlight rect: normalized 0...0.25 per side, default 0.018 "
    "(round-019 measured calibration). Pass raw AX element frames as highlight rects — the default "
    "padding keeps the target from being hugged exactly. Inflation stops 0.02 short of the screen edge "
    "(a bright window touching the glass reads as spilling onto the bezel); the raw rect is never "
    "shrunk. Pass 0 for exact rects.";
// The range 1...4 appears here and in kZoomScaleLead. Lifting the cap does not lift that range, so
// both texts need the same limits.
constexpr std::string_view kZoomUnclampedDescription =
    "Honor zoom_scale exactly instead of capping it at the canvas's safe-composition maximum (still "
    "limited to 1...4). Taste warning: on near-device-aspect canvases (9:16, app_store) zooms above the "
    "cap crop the device hard and can read as accidental; prefer the default cap or feature_spotlight "
    "unless you need exact framing.";
// Used by the screenshot schemas only; the video tools word their own version because they
// register a raw recording. The default depends on a second parameter: open_in_editor true implies
// true here as well.
constexpr std::string_view kAddToLibraryScreenshotDescription =
    "When true, copy the raw screenshot into the Tarnwick Library with a .tarnwickproj sidecar so the "
    "styled result (including annotations) is editable in the app. The sidecar stores editor annotations "
    "in canvas space; the original device-content annotations inputs are embedded under its "
    "mcpAnnotations key for reuse. Defaults to false unless open_in_editor is true.";
constexpr std::string_view kOpenInEditorScreenshotDescription =
    "When true, register the editable Tarnwick project and open it in the app editor via the "
    "tarnwick://open-editor deep link. Defaults to false.";
// Includes app_store, which the video schemas do not offer in their ratio lists. Check both groups
// when a ratio is added, since the lists are written separately.
constexpr std::string_view kStyledAspectRatioDescription =
    "Canvas aspect ratio: 16:9, 1:1, 4:3, 9:16, 3:4, 4:5, or app_store (fixed 1320x2868 App Store "
    "Connect iPhone size). Defaults to 1:1.";
// The four words are those that compositionText is documented to produce, so what an agent reads
// here matches what it sees in results and messages.
constexpr std::string_view kCompositionDescription =
    "Composition mode: full_device, feature_spotlight, portrait_hero, or style_variations. Defaults to "
    "full_device.";
// Has "full" as an extra word compared with the video focus texts, since a screenshot may be asked
// to show the whole device on purpose.
constexpr std::string_view kFocusRegionDescription =
    "Optional subject/focus region: full, top, center, bottom, top_half, bottom_half. Used inside the "
    "composition mode; never as an aggressive crop.";
constexpr std::string_view kTransparentDescription =
    "Render with a transparent background (alpha PNG), keeping bezel/effect styling. Replaces the preset "
    "background.";
// Has a meaning only together with transparent=true. Its default also differs by case: true for
// transparent output, so an agent that wants the whole canvas with alpha must pass false
// explicitly.
constexpr std::string_view kCropToDeviceDescription =
    "With transparent=true, crop the output to the device bounds instead of the full canvas. Defaults to "
    "true for transparent output.";
// Shares its coordinate space with the annotations, so the centre of a highlighted rect can serve
// as focus: for [0.1, 0.2, 0.8, 0.12] that is x = 0.5 and y = 0.26.
constexpr std::string_view kZoomFocusXDescription =
    "Manual zoom focus X in device-content-normalized 0...1 (same space as annotations). Defaults to 0.5.";
constexpr std::string_view kZoomFocusYDescription =
    "Manual zoom focus Y in device-content-normalized 0...1. Defaults to 0.5.";
// One parameter accepts a file or a folder. output_dir is only for the case where this one is left
// out, as kAutomaticOutputDirDescription says.
constexpr std::string_view kScreenshotOutputPathDescription =
    "Destination PNG file path. If a directory path is provided, Tarnwick creates an automatic filename "
    "inside it.";
constexpr std::string_view kAutomaticOutputDirDescription =
    "Destination folder for an automatic filename. Used when output_path is omitted.";
// Shared by the tools that work on a simulator already running. Tools with another rule for
// omitting the id, such as the one that stops a recording, carry their own wording.
constexpr std::string_view kBootedUdidDescription =
    "UDID of the booted simulator. Optional when exactly one simulator is booted.";
constexpr std::string_view kMaxDimensionDescription =
    "Optional cap on the longest output edge in pixels.";
constexpr std::string_view kScreenNameDescription =
    "Alias for feature when capturing an ordered multi-screen flow.";
constexpr std::string_view kSeriesIdDescription =
    "Optional stable identifier for a multi-image set, e.g. Kesto onboarding.";
// Counting starts at 1. The schema cannot express the relation to series_count, so an index of 3
// with a count of 2 passes the schema and is refused later by parseSeriesMetadata.
constexpr std::string_view kSeriesIndexDescription =
    "Optional 1-based index in a multi-image set.";
constexpr std::string_view kSeriesCountDescription =
    "Optional total image count in a multi-image set.";
// Shows the two main words. parseSeriesMode is documented to take synonyms such as set or compare
// too, which are left out to keep the choice simple for the agent.
constexpr std::string_view kSeriesModeDescription =
    "Optional series mode: cohesive_series or style_variations.";
constexpr std::string_view kDeviceModelDescription =
    "Optional exact device model, such as iPhone 17 Pro Max, iPhone 17e, iPhone 16e, or iPhone Air. "
    "Defaults to inference from the source filename.";
constexpr std::string_view kVideoPresetDescription =
    "Video preset name, alias, or ID. Defaults to Frost.";
// The default of 1600 belongs to the video tools. The screenshot text kMaxDimensionDescription
// states no default, which is why the two are separate.
constexpr std::string_view kVideoMaxDimensionDescription =
    "Optional cap on the longest output edge in pixels. Defaults to 1600.";
// The limits 0.1...16 are repeated in the range and clip schemas further down and should change
// together.
constexpr std::string_view kPlaybackSpeedDescription =
    "Optional global playback speed, 0.1...16. Defaults to 1.";
constexpr std::string_view kOpenOutputDescription =
    "When true, open the polished MP4 for quick review after export. Defaults to false.";
constexpr std::string_view kSeedAppDataDescription =
    "When true, copy source app Documents/Library/tmp into a newly created clean demo simulator. "
    "Defaults to true.";

// The style settings both style_overrides schemas share; the two descriptions that differ are passed in.
SchemaProperties styleOverrideProperties(std::string_view shadowOpacityDescription,
                                         std::string_view contentAlignmentDescription) {
  // The keys are the ones that parseStyleOverrides looks up, which additionally reads
  // show_tap_indicators. A setting added on one side only has no effect: either the agent never
  // learns of it or the parser never asks for it. The order here carries no meaning, because
  // objectSchema stores members by name.
  return {
      {"show_bezel", booleanProperty("Show or hide the iPhone bezel.")},
      {"use_clay_bezel", booleanProperty("Use the clay-style white device frame.")},
      {"bezel_color_id", stringProperty(
          "Built-in iPhone 17 Pro bezel color ID, e.g. white, black, orange, blue, natural.")},
      {"use_custom_bezel_color", booleanProperty("Use hue/saturation/brightness custom bezel coloring.")},
      {"bezel_hue", numberProperty("Custom bezel hue.")},
      {"bezel_saturation", numberProperty("Custom bezel saturation.")},
      {"bezel_brightness", numberProperty("Custom bezel brightness.")},
      {"background_mode", stringProperty("Background mode: wallpaper, gradient, color, or transparent.")},
      {"background_color", stringProperty("Flat background hex color, e.g. #F5F7FA.")},
      {"gradient_start_color", stringProperty("Gradient start hex color.")},
      {"gradient_end_color", stringProperty("Gradient end hex color.")},
      {"gradient_angle", numberProperty("Gradient angle in degrees.")},
      {"background_blur", numberProperty("Wallpaper/background blur radius.")},
      {"device_padding", numberProperty("Device padding as a fraction of device size, usually 0.04...0.30.")},
      {"shadow_radius", numberProperty("Device shadow blur radius.")},
      {"shadow_opacity", numberProperty(shadowOpacityDescription)},
      {"shadow_color", stringProperty("Device shadow hex color.")},
      {"content_alignment", stringProperty(contentAlignmentDescription)},
      {"grain_intensity", numberProperty("Film grain intensity, 0...1.")},
      {"grain_size", numberProperty("Film grain size.")},
      {"halftone_intensity", numberProperty("Halftone intensity, 0...1.")},
      {"halftone_dot_size", numberProperty("Halftone dot size.")},
      {"halftone_color_mode", stringProperty("Halftone color mode: black or white.")},
  };
}

// One range to cut, used for delete_ranges. Both ends are required, as an open range would leave
// unclear how much to remove. Times refer to the raw source, so several ranges can be given
// without allowing for the seconds earlier ones take away.
Json rangeItemSchema() {
  return objectSchema({
      {"start", numberProperty("Range start in raw-source seconds.")},
      {"end", numberProperty("Range end in raw-source seconds.")},
  }, {"start", "end"});
}

// Like rangeItemSchema but with a required speed, without which the range would ask for nothing. A
// range of 2...5 at speed 3 covers 3 source seconds and plays in 1.
Json speedRangeItemSchema() {
  return objectSchema({
      {"start", numberProperty("Range start in raw-source seconds.")},
      {"end", numberProperty("Range end in raw-source seconds.")},
      {"speed", numberProperty("Playback speed for this range, 0.1...16.")},
  }, {"start", "end", "speed"});
}

// A clip to keep, in contrast to the ranges above, which alter or remove part of the source. Speed
// is optional here because a clip at normal speed is already a full instruction. Clips 0...2 at
// speed 1 and 5...8 at speed 3 make 2 + 1 = 3 seconds of output.
Json sliceItemSchema() {
  return objectSchema({
      {"source_start", numberProperty("Clip source start time in raw-source seconds.")},
      {"source_end", numberProperty("Clip source end time in raw-source seconds.")},
      {"speed", numberProperty("Clip playback speed, 0.1...16. Defaults to 1.")},
  }, {"source_start", "source_end"});
}

// Only the times are required; the focus may come as coordinates or as a word, and the word counts
// when the coordinates are missing. The end marks the end of the hold, not of the movement: a cue
// of 2...5 with the default ramp of 0.65 has eased out at 5.65, which matters for the rule that
// cues must not overlap.
Json zoomCueItemSchema() {
  return objectSchema({
      {"start", numberProperty("Raw-source time when the zoom begins.")},
      {"end", numberProperty("Raw-source time when the zoom hold ends; the ease-out follows.")},
      {"scale", numberProperty("Zoom scale from 1.01...4. A tasteful UI default is 1.35...1.65.")},
      {"focus_x", numberProperty("Optional device-content-normalized X focus, 0...1.")},
      {"focus_y", numberProperty("Optional device-content-normalized Y focus, 0...1.")},
      {"focus_region", stringProperty(
          "Optional focus shortcut when focus_x/focus_y are omitted: top, top_half, center, bottom_half, or "
          "bottom.")},
      {"ramp_duration", numberProperty("Ease-in/ease-out duration in seconds, 0...3. Defaults to 0.65.")},
  }, {"start", "end"});
}

// Filters that narrow the list, none of them required, so a call without arguments is valid and
// asks for the unfiltered list.
Json listPresetsSchema() {
  return objectSchema({
      {"media_kind", stringProperty("Filter by media kind: screenshot or video.")},
      {"aspect_ratio", stringProperty("Optional aspect ratio filter: 16:9, 1:1, 4:3, 9:16, 3:4, or 4:5.")},
      {"recommended_only", booleanProperty("When true, return only Tarnwick's recommended preset families.")},
  });
}

// None of the members is required, since each just adds context to the ranking. The source_path
// text names members of the result (contentAnalysis, rankingBias, suggestedAnnotationColor), so it
// has to follow if those are renamed. It also tells the agent how far to rely on rankings for dark
// screens, which the schema has no other place for.
Json recommendPresetsSchema() {
  return objectSchema({
      {"workflow", stringProperty(
          "Optional workflow/use case, e.g. demo, app_store, twitter, social, onboarding, feature, calm.")},
      {"aspect_ratio", stringProperty("Target aspect ratio. Defaults to 1:1.")},
      {"feature", stringProperty("Optional feature name for recommendation context.")},
      {"selection_mode", stringProperty(
          "Optional selection mode: single_best, cohesive_series, or style_variations. Infer cohesive_series "
          "for multi-screen flows.")},
      {"count", numberProperty("Optional number of screenshots/assets the user asked for.")},
      {"style_family", stringProperty(
          "Optional preset family to pin for a cohesive series, e.g. Bloom, Aether, Frost, Minimal (Grey).")},
      {"media_kind", stringProperty("Filter by media kind. Defaults to screenshot.")},
      {"source_path", stringProperty(
          "Optional local screenshot path (PNG/JPEG) to analyze for content-aware ranking. Pure CoreGraphics "
          "analysis (luminance, busyness, accent hues) biases the ranking: busy or light content boosts calm "
          "light families and demotes active backgrounds; detected accents add color-echo notes. Dark screens "
          "are unmeasured territory (every taste verdict to date was light-content) — "
          "contentAnalysis.rankingBias says so explicitly there; treat dark-content rankings as provisional "
          "and test-render the top candidates. The analysis appears in the result's contentAnalysis, including "
          "a high-contrast annotation color suggestion (suggestedAnnotationColor) computed against the "
          "screen's measured accent hues.")},
  });
}

// Nothing is required: with one booted simulator the device is clear, and without a path the
// filename is automatic. No styling parameters are declared, so passing a preset to this tool
// fails the name check.
Json captureScreenshotSchema() {
  return objectSchema({
      {"udid", stringProperty(kBootedUdidDescription)},
      {"output_path", stringProperty(kScreenshotOutputPathDescription)},
      {"output_dir", stringProperty(kAutomaticOutputDirDescription)},
  });
}

// Declares the styling parameters that styledCaptureInputSchema(true) also has, but is written out
// separately. A new styling parameter therefore has to be added in both places, or one tool will
// refuse it as unknown. The differences are deliberate in effect: source_path is required in place
// of udid, and the status-bar parameters are absent because the picture already exists.
Json renderStyledScreenshotSchema() {
  return objectSchema({
      {"source_path", stringProperty("Required local screenshot path to style.")},
      {"recipe", stringProperty(recipeArgumentDescription())},
      {"preset", stringProperty("Preset name, alias, or ID. Defaults to Aether for 1:1 demo output.")},
      {"aspect_ratio", stringProperty(kStyledAspectRatioDescription)},
      {"composition", stringProperty(kCompositionDescription)},
      {"focus_region", stringProperty(kFocusRegionDescription)},
      {"max_dimension", numberProperty(kMaxDimensionDescription)},
      {"annotations", annotationsSchema()},
      {"highlight_padding", numberProperty(kHighlightPaddingDescription)},
      {"style_overrides", styleOverridesSchema()},
      {"transparent", booleanProperty(kTransparentDescription)},
      {"crop_to_device", booleanProperty(kCropToDeviceDescription)},
      {"zoom_scale", numberProperty(manualZoomScaleDescription())},
      {"zoom_focus_x", numberProperty(kZoomFocusXDescription)},
      {"zoom_focus_y", numberProperty(kZoomFocusYDescription)},
      {"zoom_unclamped", booleanProperty(kZoomUnclampedDescription)},
      {"edge_breathing", edgeBreathingSchema()},
      {"framing", framingSchema()},
      {"add_to_library", booleanProperty(kAddToLibraryScreenshotDescription)},
      {"open_in_editor", booleanProperty(kOpenInEditorScreenshotDescription)},
      {"output_path", stringProperty(kScreenshotOutputPathDescription)},
      {"output_dir", stringProperty(kAutomaticOutputDirDescription)},
      {"feature", stringProperty("Optional feature/screen name used in the automatic filename and metadata.")},
      {"screen_name", stringProperty(kScreenNameDescription)},
      {"series_id", stringProperty(kSeriesIdDescription)},
      {"series_index", numberProperty(kSeriesIndexDescription)},
      {"series_count", numberProperty(kSeriesCountDescription)},
      {"series_mode", stringProperty(kSeriesModeDescription)},
      {"workflow", stringProperty(
          "Optional workflow/use case used for preset recommendation when preset is omitted.")},
  }, {"source_path"});
}

// A single optional selector, needed when more than one phone is connected. The matching stop tool
// takes no parameters at all, as it acts on the one active recording.
Json startConnectedIPhoneRecordingSchema() {
  return objectSchema({
      {"device_id", stringProperty(
          "Exact connected iPhone device ID from connected_iphone_status. Optional when one device is "
          "connected.")},
  });
}

// The same destination rules as for screenshots, with the wording changed to MP4. There is no
// length parameter: the recording runs until stop_video_recording ends it.
Json startVideoRecordingSchema() {
  return objectSchema({
      {"udid", stringProperty(kBootedUdidDescription)},
      {"output_path", stringProperty(
          "Destination MP4 path. If a directory path is provided, Tarnwick creates an automatic filename "
          "inside it.")},
      {"output_dir", stringProperty(kAutomaticOutputDirDescription)},
      {"feature", stringProperty("Optional feature or flow name used in the automatic filename.")},
  });
}

// Two ways to select the same thing, by device or by recording, and neither is required while a
// single recording is active. The recording_id is the value that start_video_recording returned,
// so an agent running several at once has to keep it.
Json stopVideoRecordingSchema() {
  return objectSchema({
      {"udid", stringProperty("UDID of the recording to stop. Optional when exactly one recording is active.")},
      {"recording_id", stringProperty(
          "Recording ID returned by start_video_recording. Optional when exactly one recording is active.")},
  });
}

// Reuse is the normal case: a simulator that already has the given name is taken unless
// force_clone is true. The default bundle identifier is written here and again in
// recordDemoVideoSchema; both need the same value, or preparing and recording would target
// different apps.
Json prepareDemoSimulatorSchema() {
  return objectSchema({
      {"bundle_id", stringProperty("Target app bundle identifier. Defaults to com.mossglade.kesto.")},
      {"source_udid", stringProperty(
          "Simulator UDID to clone from. Optional when exactly one booted simulator has the app installed.")},
      {"demo_simulator_name", stringProperty(
          "Dedicated simulator name. Defaults to Tarnwick MCP Demo - <bundle id suffix>.")},
      {"force_clone", booleanProperty(
          "When true, clone a fresh simulator even if a simulator with demo_simulator_name already exists. "
          "Defaults to false.")},
      {"seed_app_data", booleanProperty(kSeedAppDataDescription)},
      {"boot", booleanProperty("When true, boot the prepared simulator. Defaults to true.")},
  });
}

// Requires only the file. A sample_count of 0 is valid and asks for metadata alone, so the reading
// code must not take 0 for "not given", which would mean 8.
Json inspectVideoSchema() {
  return objectSchema({
      {"source_path", stringProperty("Required local MP4/MOV path, including a raw connected-iPhone recording.")},
      {"device_model", stringProperty(kDeviceModelDescription)},
      {"sample_count", numberProperty(
          "Number of evenly spaced preview frames to extract, 0...20. Defaults to 8; use 0 for metadata only.")},
      {"sample_max_dimension", numberProperty(
          "Maximum width or height of each sampled PNG, 240...1600. Defaults to 900.")},
      {"output_dir", stringProperty("Optional parent folder for the generated inspection frame directory.")},
  }, {"source_path"});
}

// Offers simple and detailed forms side by side, with a stated winner for each pair: video_slices
// overrides trims, deletions and speed ranges, and zoom_cues replaces the single zoom fields.
// Times stay in raw-source seconds whatever else is edited. If 4.2...6.0 is deleted, a zoom wanted
// at source second 8 is still given as 8, though it appears at 6.2 in the output.
Json styleVideoSchema() {
  return objectSchema({
      {"source_path", stringProperty("Required local raw MP4/MOV path to style.")},
      {"device_model", stringProperty(kDeviceModelDescription)},
      {"preset", stringProperty(kVideoPresetDescription)},
      {"aspect_ratio", stringProperty("Canvas aspect ratio: 16:9, 1:1, 4:3, 9:16, 3:4, or 4:5. Defaults to 1:1.")},
      {"max_dimension", numberProperty(kVideoMaxDimensionDescription)},
      {"frame_rate", numberProperty(
          "Optional constant output frame rate, 1...60. Defaults to 30 for reliable, efficient simulator-demo "
          "exports.")},
      {"style_overrides", videoStyleOverridesSchema()},
      {"trim_start", numberProperty("Optional raw-source start time in seconds. Frames before this are omitted.")},
      {"trim_end", numberProperty("Optional raw-source end time in seconds. Frames after this are omitted.")},
      {"playback_speed", numberProperty(kPlaybackSpeedDescription)},
      {"delete_ranges", arraySchema(
          "Optional raw-source ranges to remove, e.g. [{\"start\":4.2,\"end\":6.0}].", rangeItemSchema())},
      {"speed_ranges", arraySchema(
          "Optional raw-source ranges with per-range speed, e.g. [{\"start\":2,\"end\":5,\"speed\":3}].",
          speedRangeItemSchema())},
      {"video_slices", arraySchema(
          "Optional explicit source-ordered clips, e.g. "
          "[{\"source_start\":0,\"source_end\":2,\"speed\":1},{\"source_start\":5,\"source_end\":8,\"speed\":3}]. "
          "Overrides trim/delete/speed ranges.", sliceItemSchema())},
      {"zoom_mode", stringProperty("Optional video zoom mode: none, feature_spotlight, or manual.")},
      {"focus_region", stringProperty(
          "Optional zoom focus shortcut: top, top_half, center, bottom_half, or bottom. Defaults to top_half "
          "for feature_spotlight.")},
      {"zoom_start", numberProperty(
          "Optional raw-source time in seconds when feature spotlight zoom begins. It is remapped after "
          "trims/speed changes.")},
      {"zoom_end", numberProperty(
          "Optional raw-source time in seconds when feature spotlight zoom ends. Omit to hold through the clip.")},
      {"zoom_scale", numberProperty("Optional spotlight zoom scale. Defaults to 1.45.")},
      {"zoom_focus_x", numberProperty("Optional manual normalized device focus X, 0...1.")},
      {"zoom_focus_y", numberProperty("Optional manual normalized device focus Y, 0...1.")},
      {"zoom_cues", arraySchema(
          "Optional ordered multi-zoom edit plan in raw-source seconds. Each cue zooms in, holds through end, "
          "then eases out over ramp_duration. Do not overlap cues. This replaces the single "
          "zoom_mode/zoom_start/zoom_end fields.", zoomCueItemSchema())},
      {"output_path", stringProperty(
          "Destination MP4 path. If a directory path is provided, Tarnwick creates a deterministic filename "
          "inside it.")},
      {"output_dir", stringProperty(
          "Destination folder for a deterministic filename. Used when output_path is omitted.")},
      {"feature", stringProperty("Optional feature or flow name used in the automatic filename.")},
      {"add_to_library", booleanProperty(
          "When true, copy/register the raw source as an editable Tarnwick Library project. Defaults to false "
          "unless open_in_editor is true.")},
      {"open_output", booleanProperty(kOpenOutputDescription)},
      {"open_in_editor", booleanProperty(
          "When true, copy/register the raw source and open the editable Tarnwick project in the app editor "
          "after export. Defaults to false.")},
  }, {"source_path"});
}

// The path is the only input and is required, since there is no sensible file to open by default.
// The description steers the agent to the library copy named in the results of the video tools
// instead of the raw source.
Json openTarnwickEditorSchema() {
  return objectSchema({
      {"media_path", stringProperty(
          "Required local media path to open in the Tarnwick editor. Prefer libraryProject.libraryMediaPath "
          "from style_video or record_demo_video.")},
  }, {"media_path"});
}

// Combines the inputs of preparing a simulator, driving the app, recording and styling, and
// requires none of them, so an empty call runs the default demo. The cut, speed and clip
// parameters reuse the item schemas of style_video and must keep the same meaning. Some defaults
// act together: 20 characters typed at 55...120 ms take 1.1 to 2.4 seconds, and a full wait of 14
// seconds at waiting_speed 3 plays in about 4.7.
Json recordDemoVideoSchema() {
  return objectSchema({
      {"udid", stringProperty(
          "UDID of the booted simulator. Optional when exactly one booted simulator has the requested app "
          "installed.")},
      {"demo_simulator_mode", stringProperty(
          "Simulator environment mode: current or dedicated. dedicated creates/reuses a cloned MCP demo "
          "simulator.")},
      {"source_udid", stringProperty(
          "Source simulator to clone when demo_simulator_mode=dedicated. Optional when exactly one booted "
          "simulator has the app installed.")},
      {"demo_simulator_name", stringProperty("Dedicated simulator name when demo_simulator_mode=dedicated.")},
      {"force_clone_demo_simulator", booleanProperty(
          "When true, create a fresh dedicated simulator clone instead of reusing demo_simulator_name.")},
      {"seed_app_data", booleanProperty(kSeedAppDataDescription)},
      {"shutdown_demo_simulator_after", booleanProperty(
          "When true, shut down the dedicated demo simulator after the recording/export completes. Defaults to "
          "false.")},
      {"bundle_id", stringProperty("App bundle identifier. Defaults to com.mossglade.kesto.")},
      {"demo_script", stringProperty("Named demo script. v1 supports kesto_meal_entry.")},
      {"meal_text", stringProperty(
          "Meal text to type for the Kesto demo. Defaults to a social-friendly salmon rice bowl.")},
      {"input_x", numberProperty(
          "Optional normalized device X coordinate for the meal input tap. Defaults to Kesto's top-half input "
          "area.")},
      {"input_y", numberProperty(
          "Optional normalized device Y coordinate for the meal input tap. Defaults to Kesto's top-half input "
          "area.")},
      {"close_overlays", booleanProperty(
          "When true, tap Kesto's close button before recording to return from result/stats screens. Defaults "
          "to true.")},
      {"complete_onboarding", booleanProperty(
          "When true, detect and tap through Kesto onboarding before recording. Defaults to true.")},
      {"submit_after_typing", booleanProperty("When true, press Return after typing. Defaults to true.")},
      {"show_tap_indicator", booleanProperty(
          "When true, render a subtle tap indicator on the input tap. Defaults to true.")},
      {"lead_in_seconds", numberProperty("Seconds to hold after recording starts before typing. Defaults to 0.8.")},
      {"result_wait_seconds", numberProperty("Seconds to wait/poll for Kesto's calorie result. Defaults to 14.")},
      {"post_result_hold_seconds", numberProperty(
          "Seconds to hold after the result before stopping. Defaults to 2.2.")},
      {"typing_min_delay_ms", numberProperty("Minimum per-character typing delay. Defaults to 55.")},
      {"typing_max_delay_ms", numberProperty("Maximum per-character typing delay. Defaults to 120.")},
      {"speed_up_waiting", booleanProperty(
          "When true, automatically speed up the wait between typing and Kesto's result. Defaults to true.")},
      {"waiting_speed", numberProperty("Playback speed for the automatic waiting range. Defaults to 3.")},
      {"trim_start", numberProperty("Optional raw-source start time in seconds for the final styled export.")},
      {"trim_end", numberProperty("Optional raw-source end time in seconds for the final styled export.")},
      {"playback_speed", numberProperty(kPlaybackSpeedDescription)},
      {"delete_ranges", arraySchema(
          "Optional raw-source ranges to remove from the final styled export.", rangeItemSchema())},
      {"speed_ranges", arraySchema(
          "Optional raw-source ranges with per-range speed for the final styled export.", speedRangeItemSchema())},
      {"video_slices", arraySchema(
          "Optional explicit source-ordered clips for the final styled export. Overrides trim/delete/speed "
          "ranges.", sliceItemSchema())},
      {"preset", stringProperty(kVideoPresetDescription)},
      {"aspect_ratio", stringProperty("Canvas aspect ratio. Defaults to 1:1.")},
      {"max_dimension", numberProperty(kVideoMaxDimensionDescription)},
      {"frame_rate", numberProperty("Optional constant output frame rate, 1...60. Defaults to 30.")},
      {"style_overrides", videoStyleOverridesSchema()},
      {"zoom_scale", numberProperty("Optional top-half spotlight zoom scale. Defaults to 1.6.")},
      {"zoom_focus_x", numberProperty("Optional manual normalized device focus X for the spotlight, 0...1.")},
      {"zoom_focus_y", numberProperty("Optional manual normalized device focus Y for the spotlight, 0...1.")},
      {"raw_output_path", stringProperty("Optional raw recording destination MP4 path.")},
      {"raw_output_dir", stringProperty("Optional raw recording destination directory.")},
      {"output_path", stringProperty("Optional styled MP4 destination path.")},
      {"output_dir", stringProperty("Optional styled MP4 destination directory.")},
      {"add_to_library", booleanProperty(
          "When true, copy/register the raw demo as an editable Tarnwick Library project. Defaults to false "
          "unless open_in_editor is true.")},
      {"open_output", booleanProperty(kOpenOutputDescription)},
      {"open_in_editor", booleanProperty(
          "When true, copy/register the raw demo and open the editable Tarnwick project in the app editor "
          "after export. Defaults to false.")},
  });
}

// Pairs each tool name with its text and schema. The order of the entries is the order in which
// toolDefinitions returns them. Names have to be unique, because findToolDefinition stops at the
// first match and a second entry of the same name could not be reached.
std::vector<ToolDefinition> buildCatalogue() {
  // Still a real schema: type object, an empty properties object and additionalProperties false.
  // It is copied into each tool that takes no input, so those entries do not depend on each other.
  const Json noParameters = objectSchema({});
  return {
      {"health_check",
          "Check Tarnwick MCP readiness: resources, recommended presets, output directory, and CoreSimulator "
          "access.", noParameters},
      {"get_demo_guidelines",
          "Return Tarnwick's taste canon for agent-directed marketing/demo production: universal framing, "
          "static screenshots, video, changelog copy+asset, and process rules, distilled from Verrin's blind "
          "taste rounds.", noParameters},
      {"list_booted_simulators",
          "List currently booted iOS Simulators with name, UDID, state, and runtime.", noParameters},
      {"list_presets",
          "List Tarnwick presets with stable IDs, recommended-family metadata, native aspect ratios, and "
          "renderable aspect ratios.", listPresetsSchema()},
      {"recommend_presets",
          "Recommend Tarnwick screenshot presets for a workflow such as demo, app_store, twitter, social, "
          "onboarding, feature, or calm.", recommendPresetsSchema()},
      {"capture_screenshot",
          "Capture a raw, unstyled PNG screenshot of a booted iOS Simulator and save it to disk.",
          captureScreenshotSchema()},
      {"capture_styled_screenshot",
          "Capture a booted iOS Simulator screenshot and render it with Tarnwick styling. Lower-level "
          "primitive; use capture_demo_screenshot for marketing/demo output.", styledCaptureInputSchema(false)},
      {"capture_demo_screenshot",
          "Capture a polished Tarnwick demo screenshot with opinionated defaults: 1:1, max dimension 1600, "
          "recommended preset selection, ratio fallback, and known output folder.", styledCaptureInputSchema(true)},
      {"render_styled_screenshot",
          "Render an existing local PNG/JPEG screenshot with Tarnwick styling, without talking to the "
          "Simulator.", renderStyledScreenshotSchema()},
      {"list_active_video_recordings",
          "List raw simulator video recordings currently running through this Tarnwick MCP server.", noParameters},
      {"connected_iphone_status",
          "Launch or contact Tarnwick and report connected iPhones, screen-awake state, Camera permission, "
          "countdown/recording state, and whether start/stop is currently safe. Use this before a real-device "
          "recording.", noParameters},
      {"start_connected_iphone_recording",
          "Start Tarnwick's guided recording from a USB-connected physical iPhone. The tool waits through "
          "readiness and the 3-2-1 countdown, returning only when the timer is active and it is safe to stop. "
          "The person still performs the app flow on the phone.", startConnectedIPhoneRecordingSchema()},
      {"stop_connected_iphone_recording",
          "Stop and validate the active USB-connected iPhone recording. Returns the exact raw MOV path after "
          "Tarnwick has safely finalized it; Tarnwick also opens the editable take in its editor.", noParameters},
      {"start_video_recording",
          "Start a raw iOS Simulator MP4 recording. Drive the simulator flow with another tool, then call "
          "stop_video_recording to finalize it.", startVideoRecordingSchema()},
      {"stop_video_recording",
          "Stop and finalize a raw simulator MP4 recording started by start_video_recording.",
          stopVideoRecordingSchema()},
      {"prepare_demo_simulator",
          "Create or reuse a dedicated simulator for MCP demo recording by cloning a source simulator that "
          "already has the target app installed, then boot it.", prepareDemoSimulatorSchema()},
      {"inspect_video",
          "Inspect a local MP4/MOV before editing. Returns duration, dimensions, frame rate, codec, audio "
          "presence, and evenly sampled PNG frames with exact raw-source timestamps so an agent can choose "
          "trims, cuts, speed changes, and zoom_cues from evidence.", inspectVideoSchema()},
      {"style_video",
          "Edit and polish any existing local MP4/MOV through Tarnwick's headless renderer, including "
          "connected-iPhone takes. Supports trims, cuts, speed changes, multiple zoom cues, editable Library "
          "handoff, and a final styled MP4. Inspect the source first when choosing timestamps.", styleVideoSchema()},
      {"open_tarnwick_editor",
          "Open a local video or screenshot path in the Tarnwick editor via the app deep link.",
          openTarnwickEditorSchema()},
      {"record_demo_video",
          "Launch and drive a known simulator app demo flow, record it, then export a polished Tarnwick MP4. "
          "v1 supports Kesto meal entry with Frost/default styling and a top-half spotlight zoom.",
          recordDemoVideoSchema()},
  };
}

}  // namespace

// Produces the shape in which MCP lists a tool. The member inputSchema is in camel case because
// the protocol spells it so, unlike the snake-case parameter names inside the schema.
Json toJSON(const ToolDefinition& definition) {
  return Json{
      {"name", definition.name}, {"description", definition.description}, {"inputSchema", definition.inputSchema}};
}

// The common frame of the object schemas. Given start and end with both listed as required, it
// yields an object type with those two properties, a required array of two names and
// additionalProperties false. A name in the required list is not checked against the properties,
// so a typo there would demand a parameter that nobody can pass.
Json objectSchema(const SchemaProperties& properties, const std::vector<std::string>& required) {
  // Starts as an object so that an empty property list gives {} and not null;
  // validateToolArguments skips a schema whose properties member is not an object.
  Json members = Json::object();
  // Assignment by name means that a repeated name keeps the last schema given for it.
  for (const auto& [name, schema] : properties) members[name] = schema;
  // Tells clients that undeclared names are not accepted, the same rule that validateToolArguments
  // applies to the top level on the server.
  Json schema{{"type", "object"}, {"properties", std::move(members)}, {"additionalProperties", false}};
  // Left out when empty, so its absence means that all parameters are optional. Readers have to
  // look it up before using it, as validateToolArguments does.
  if (!required.empty()) schema["required"] = required;
  return schema;
}

// Takes the item schema by value and moves it into place, so a builder's temporary result is not
// copied on the way in. No minimum or maximum length is set; an empty array fits the schema.
Json arraySchema(std::string_view description, Json items) {
  return Json{{"type", "array"}, {"description", description}, {"items", std::move(items)}};
}

// Composed in one place because both the capturing and the rendering schemas show it. The parts
// bring their own punctuation, so joining them is enough.
std::string recipeArgumentDescription() {
  return std::string(kRecipeLead) + std::string(kRecipeNames) + std::string(kRecipeTail);
}

// The caps are taken from ManualZoomPolicy when the text is built, the same class that
// solveSpotlightZoom asks for its limit. A change to the caps thus reaches the description without
// an edit here, while the range 1...4 in the lead is fixed text.
std::string manualZoomScaleDescription() {
  return std::string(kZoomScaleLead) + ManualZoomPolicy::capSummary(aspectRatioArgumentLabel) +
         std::string(kZoomScaleTail);
}

// Arrows and highlights share one flat item schema, so only type can be required: from and to
// belong to arrows, rect to highlights, and demanding either would shut out the other kind.
// Whether the members fit the type has to be checked when the annotations are read. Opacity and
// corner radius sit on each item although the text says that all highlights share them.
Json annotationsSchema() {
  return arraySchema(kAnnotationsDescription, objectSchema({
      {"type", stringProperty("Annotation type: arrow or highlight.")},
      {"from", coordinatesProperty(
          "Arrow tail [x, y] in device-content-normalized coordinates.")},
      {"to", coordinatesProperty(
          "Arrow tip [x, y] in device-content-normalized coordinates. The tip is what points at the target.")},
      {"color", stringProperty("Arrow hex color, e.g. #8B5CF6. Defaults to Tarnwick purple.")},
      {"thickness", numberProperty(
          "Arrow thickness 2...14. Defaults to 9 (learned preference: legibility over elegance).")},
      {"tip", stringProperty(
          "Arrow tip style: filled or open. Defaults to filled; use open when the scene is busy or the target "
          "area is occluded. \"none\" is rejected — a tipless arrow reads as a plain line (round 020).")},
      {"rect", coordinatesProperty(
          "Highlight [x, y, width, height] in device-content-normalized coordinates. The rect is inflated by "
          "the tool-level highlight_padding (default 0.018 per side), so pass the target element's exact frame.")},
      {"opacity", numberProperty(
          "Highlight dim opacity 0...0.9, shared by all highlights. Defaults to 0.75 (learned preference: "
          "strong contrast).")},
      {"corner_radius", numberProperty(
          "Highlight corner radius 0...0.08 relative to output size, shared by all highlights. Defaults to "
          "0.02.")},
  }, {"type"}));
}

// The screenshot version. Its shadow text carries a note about how the app editor shows
// screenshots, which does not apply to video and is the reason the description is passed in and
// not fixed in the shared list.
Json styleOverridesSchema() {
  return objectSchema(styleOverrideProperties(
      "Device shadow opacity, 0...1. Applies when shadow_radius > 0. Saved to editable library projects, "
      "but the app editor currently renders screenshot shadows at a fixed 0.25 opacity.",
      "Device placement on the canvas: center, top, bottom, leading, trailing, topLeading, topTrailing, "
      "bottomLeading, or bottomTrailing."));
}

// The shared settings plus one that makes sense only for moving pictures. The parser reads
// show_tap_indicators for either medium; the difference lies in what is offered to the agent.
Json videoStyleOverridesSchema() {
  // A local copy of the shared list, so adding to it does not change what styleOverridesSchema
  // returns.
  SchemaProperties properties = styleOverrideProperties("Device shadow opacity, 0...1.",
      "Device alignment: center, top, bottom, leading, trailing, topLeading, topTrailing, bottomLeading, "
      "or bottomTrailing.");
  properties.push_back({"show_tap_indicators", booleanProperty(
      "Render tap indicators when tap events are available.")});
  return objectSchema(properties);
}

// Allows three JSON types for the forms in the description: a number for explicit air, a string
// for "auto", a boolean for true. A wrong word such as "wide" still satisfies this schema and has
// to be caught when the value is read.
Json edgeBreathingSchema() {
  return Json{{"type", Json::array({"number", "string", "boolean"})}, {"description", kEdgeBreathingDescription}};
}

// Put together by hand because objectSchema has no place for a description, and this nested object
// needs one to explain how it replaces the older parameters.
Json framingSchema() {
  // None of the three is required. The samples in the texts can be checked by hand: for show [0,
  // 0, 0.62, 0.5] the right and bottom sides cut into content and bleed, while left and top lie on
  // the boundary and get air. Place [0.055, 0.23, 0.89, 0.77] leaves 0.055 on both sides and 0.23
  // above, and reaches the bottom since 0.23 + 0.77 = 1.
  Json properties{
      {"show", rectComponentsProperty(
          "What the viewer must see: \"full-device\" (default), a named region (top-half, bottom-half, "
          "left-half, right-half, top-third, bottom-third, center, top-left, top-right, bottom-left, "
          "bottom-right), or a device-content rect [x, y, w, h] in 0...1 — the SAME space as annotations/AX "
          "frames, so \"show this element\" is the rect you would highlight. Sides where the rect cuts INTO "
          "content bleed off the canvas; sides at the content boundary show the device edge with margin. A "
          "corner rect (e.g. [0, 0, 0.62, 0.5]) bleeds its two inner edges with equal air on the other two.")},
      {"margin", numberProperty(
          "ONE margin for every visible device edge, as a fraction of the canvas short side (0...0.45). The "
          "equidistant rule (round 024) is structural: aired edges land exactly at this margin whenever a "
          "bleed edge can absorb the slack. Defaults: 0.12 for full-device shows, 0.15 for cropped shows, 0 "
          "when place is an explicit rect.")},
      {"place", rectComponentsProperty(
          "Where the shown content lives on the canvas: a sugar name (center, left, right, top, bottom, "
          "bottom-bleed) or a canvas rect [x, y, w, h] in 0...1. Sugar keeps the default margin (applied "
          "inside the rect); an explicit rect is exact — margin defaults to 0 because the rect IS the margin "
          "statement. Reserved-space layouts are place rects: the App Store bottom-bleed set is show [0, 0, 1, "
          "0.93] + place [0.055, 0.23, 0.89, 0.77] (~23% caption band above, body bleeding through the canvas "
          "bottom). Defaults to center.")},
  };
  // Mirrors the frame of objectSchema, including additionalProperties false. A change to that
  // frame has to be repeated here.
  return Json{{"type", "object"},
              {"description", kFramingDescription},
              {"properties", std::move(properties)},
              {"additionalProperties", false}};
}

// One builder for two tools that differ only in the naming and series parameters. The flag is true
// for capture_demo_screenshot and false for capture_styled_screenshot, so the lower-level tool
// reports a series_id or workflow as unknown. Nothing is required in either form, because the
// simulator can be inferred when just one is booted.
Json styledCaptureInputSchema(bool includeSeriesFields) {
  SchemaProperties properties{
      {"udid", stringProperty(kBootedUdidDescription)},
      {"recipe", stringProperty(recipeArgumentDescription())},
      {"preset", stringProperty(
          "Preset name, alias, or ID. Recommended aliases include Aether, Frost, Bloom, Prism, Tahoe Glass, "
          "Aurora, Minimal (Grey), Slate, Frameless Flowers, and Sky.")},
      {"aspect_ratio", stringProperty(kStyledAspectRatioDescription)},
      {"composition", stringProperty(kCompositionDescription)},
      {"focus_region", stringProperty(kFocusRegionDescription)},
      {"max_dimension", numberProperty(kMaxDimensionDescription)},
      {"annotations", annotationsSchema()},
      {"highlight_padding", numberProperty(kHighlightPaddingDescription)},
      {"style_overrides", styleOverridesSchema()},
      {"transparent", booleanProperty(kTransparentDescription)},
      {"crop_to_device", booleanProperty(kCropToDeviceDescription)},
      {"zoom_scale", numberProperty(manualZoomScaleDescription())},
      {"zoom_focus_x", numberProperty(kZoomFocusXDescription)},
      {"zoom_focus_y", numberProperty(kZoomFocusYDescription)},
      {"zoom_unclamped", booleanProperty(kZoomUnclampedDescription)},
      {"edge_breathing", edgeBreathingSchema()},
      {"framing", framingSchema()},
      {"add_to_library", booleanProperty(kAddToLibraryScreenshotDescription)},
      {"open_in_editor", booleanProperty(kOpenInEditorScreenshotDescription)},
      {"stage_status_bar", booleanProperty(
          "Hard rule: always pass true before capturing a demo plate. Stages a demo-clean simulator status bar "
          "via `xcrun simctl status_bar override`: time 9:41, full charged battery, 4 cellular bars, 3 Wi-Fi "
          "bars, no operator name. The override persists after the capture so a series stays consistent — undo "
          "it with clear_status_bar=true on the final capture or `xcrun simctl status_bar <udid> clear`. "
          "Defaults to false (opt-in for legacy callers; new callers should always set this).")},
      {"stage_status_bar_no_cellular", booleanProperty(
          "Use for corner-focused crops (top-left/top-right composition, or a corner recipe) whose bleed edge "
          "cuts through the status bar: stages with `--cellularMode notSupported` instead of cellular bars, so "
          "a bleed cut lands in empty bar space rather than slicing the cellular icon. Implies "
          "stage_status_bar. Defaults to false.")},
      {"clear_status_bar", booleanProperty(
          "When true, clear any simulator status-bar override after this capture (`xcrun simctl status_bar "
          "clear`), restoring the real time/battery/signal. Defaults to false.")},
      {"output_path", stringProperty(kScreenshotOutputPathDescription)},
      {"output_dir", stringProperty(kAutomaticOutputDirDescription)},
  };
  // The additions must be made before objectSchema is called below, which copies the list into the
  // finished schema.
  if (includeSeriesFields) {
    // The names here must differ from those in the base list, since objectSchema would let the
    // later entry replace the earlier one without notice.
    const SchemaProperties series{
        {"feature", stringProperty("Optional feature/screen name, e.g. Friends or Kesto onboarding.")},
        {"screen_name", stringProperty(kScreenNameDescription)},
        {"series_id", stringProperty(kSeriesIdDescription)},
        {"series_index", numberProperty(kSeriesIndexDescription)},
        {"series_count", numberProperty(kSeriesCountDescription)},
        {"series_mode", stringProperty(kSeriesModeDescription)},
        {"workflow", stringProperty(
            "Optional workflow/use case: demo, app_store, twitter, social, onboarding, feature, calm.")},
    };
    properties.insert(properties.end(), series.begin(), series.end());
  }
  return objectSchema(properties);
}

namespace {
// The content never changes during a run, so it is built once and shared.
const std::vector<ToolDefinition>& sharedCatalogue() {
  // Built on the first call and not at program start, so it does not depend on the order in which
  // other files set up their globals. The language also guarantees that threads arriving together
  // wait for a single construction. The vector is const and lives until the program ends, which
  // lets findToolDefinition hand out pointers into it.
  static const std::vector<ToolDefinition> catalogue = buildCatalogue();
  return catalogue;
}
}  // namespace

// Returns a full copy, schemas included, which the caller may change or keep freely. For a single
// tool findToolDefinition avoids that copy.
std::vector<ToolDefinition> toolDefinitions() { return sharedCatalogue(); }

// Compares names exactly, including case, by walking the list from the front. The pointer belongs
// to the shared catalogue and must not be deleted; it stays valid for the rest of the run. Null
// means that no tool has this name, and callers have to test for it as validateToolArguments does.
const ToolDefinition* findToolDefinition(std::string_view name) {
  for (const auto& definition : sharedCatalogue())
    if (definition.name == name) return &definition;
  return nullptr;
}

}  // namespace tarnwick
