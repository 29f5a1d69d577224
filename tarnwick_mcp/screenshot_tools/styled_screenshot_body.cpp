/*
 * Turns one decoded screenshot and the tool's argument map into a styled PNG, an optional editable
 * project and a result record. styledScreenshotBody resolves the preset, merges it with the
 * composition and overrides into a layout, checks the source pixels, renders and writes the file,
 * and then lets addLibraryProject save the editable copy. One warnings list and one artifacts list
 * pass through these steps, so moving a step also moves its messages. Framing and composition
 * exclude each other: once a framing is parsed, the composition is left out of both the layout and
 * the result.
 */
#include "tarnwick_mcp/screenshot_tools/styled_screenshot_body.h"

#include "TarnwickCore/framing/arrow_occlusion_policy.h"
#include "TarnwickCore/framing/bleed_text_slice_policy.h"
#include "TarnwickCore/framing/sparse_content_policy.h"
#include "TarnwickCore/model/preset_library.h"
#include "TarnwickCore/render/screenshot_styler.h"
#include "platform/image/image_io.h"
#include "platform/util/iso8601.h"
#include "platform/util/cancellation.h"
#include "platform/util/number_format.h"
#include "tarnwick_mcp/assets/shared_assets.h"
#include "tarnwick_mcp/catalogue/framing_argument.h"
#include "tarnwick_mcp/catalogue/framing_texts.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/desktop_app/external_opener.h"
#include "tarnwick_mcp/desktop_app/library_project_writer.h"
#include "tarnwick_mcp/screenshot_tools/recommended_families.h"
#include "tarnwick_mcp/screenshot_tools/screenshot_composition.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tarnwick {
namespace {

// Content shares between 0 and 1. The spotlight and highlight limits warn about too little
// content, strictly below the value; the arrow limit warns about too much, from the value upwards.
constexpr double kSpotlightSparseLimit = 0.3;
constexpr double kArrowOcclusionLimit = 0.25;
constexpr double kHighlightSparseLimit = 0.15;
constexpr double kBleedCutSearchWindow = 0.05;
constexpr double kTextRowFactor = 1.8;
constexpr double kTextRowFloor = 0.04;

// Carries what addLibraryProject needs from a finished render. The screenshot is held by
// reference, so an object of this type must not outlive the Image passed to its constructor.
struct LibraryProjectInputs {
  explicit LibraryProjectInputs(const Image& screenshot) : screenshot(screenshot) {}
  const Image& screenshot;
  std::optional<PresetConfig> config;
  std::optional<std::string> presetID;
  AspectRatioPreset aspectRatio = AspectRatioPreset::square;
  // The arrows and highlights here come from the render output, while `annotations` below holds
  // them as parsed from the arguments. The project request receives both forms.
  std::vector<ScreenshotArrowAnnotation> canvasArrows;
  std::vector<ScreenshotHighlightMask> canvasHighlights;
  std::optional<ContentAnnotations> annotations;
  std::optional<FramingSidecarEcho> framingEcho;
  std::optional<std::string> feature;
  std::filesystem::path outputFile;
};

// The resolved preset as the result record names it, kept apart from the config because the config
// is moved into the layout step. Its presence also tells that step that a preset was resolved.
struct PresetIdentity {
  std::string name;
  std::string id;
  std::optional<std::string> familyID;
  std::optional<std::string> configAspectRatio;
};

// Returns the error for the caller to throw. The separator goes in front of each family name
// except the first, so the list ends without a comma.
TarnwickMCPError presetNotFound(const std::string& requested) {
  std::string families;
  for (const auto& family : recommendedFamilies()) {
    if (!families.empty()) families += ", ";
    families += family.displayName;
  }
  return TarnwickMCPError("preset_not_found",
                          "No screenshot preset or recommended alias matched \"" + requested + "\".",
                          {"Call recommend_presets for ranked recommended presets.", "Use one of: " + families + "."},
                          false);
}

// For a preset that was matched by name but came back from the resolver without a config, as
// opposed to no match at all.
TarnwickMCPError presetHasNoConfig(const std::string& name) {
  return TarnwickMCPError(
      "preset_has_no_config", "Preset \"" + name + "\" has no renderable config.",
      {"Call list_presets and choose a screenshot preset with at least one native aspect ratio."}, false);
}

// Marked retryable, unlike the two preset errors above, since the same preset may render at a
// smaller size.
TarnwickMCPError styledRenderFailed() {
  return TarnwickMCPError(
      "styled_render_failed", "Styled render failed.",
      {"Try max_dimension 1600 and a recommended preset such as Aether, Frost, Bloom, or Minimal (Grey)."}, true);
}

// The square the zoomed spotlight shows, in device-content units, pulled inside the screen.
CGRect spotlightRegion(const std::optional<PresetConfig>& config) {
  // These defaults describe the whole screen, which is the region returned when there is no
  // config.
  double zoom = 1, fx = 0.5, fy = 0.5;
  if (config) {
    // A zoom below 1 is raised to 1. Otherwise the side would exceed 1, half of it would exceed
    // 0.5, and the lower bound of the clamp below would pass the upper one.
    zoom = std::max(1.0, config->zoomLevel.value_or(1));
    // The config holds the focus point in percent, so 90 becomes 0.9.
    if (config->focusX) fx = *config->focusX / 100;
    if (config->focusY) fy = *config->focusY / 100;
  }
  const double side = 1 / zoom;
  const double half = side / 2;
  // Keeps the centre at least half a side away from each border. With zoom 2 the side is 0.5 and
  // half is 0.25, so a focus of 0.9 is pulled back to 0.75 and the region spans 0.5 to 1.
  const double cx = std::min(1 - half, std::max(fx, half));
  const double cy = std::min(1 - half, std::max(fy, half));
  return CGRect(cx - half, cy - half, side, side);
}

void checkSpotlightContent(const Image& screenshot, const std::optional<PresetConfig>& config,
                           std::vector<std::string>& warnings) {
  const auto assessment = SparseContentPolicy::assess(screenshot, spotlightRegion(config));
  // No assessment means no warning. The negated comparison also keeps quiet for a NaN occupancy,
  // which a plain `>=` test would let through to the warning.
  if (!assessment || !(assessment->occupancy < kSpotlightSparseLimit)) return;
  warnings.push_back("feature_spotlight sparse-content note: visible content fills only ~" +
                     percentText(assessment->occupancy) +
                     "% of the spotlighted screen region, so the frame will read mostly empty. Frame tighter — "
                     "zoom_scale 1.75-2.1 with zoom_focus_x/zoom_focus_y on the feature (zoom_unclamped is normal for "
                     "detail crops) — or capture a denser screen state.");
}

// Works on the source screenshot rather than the render, so it can run before rendering. Arrows
// and highlights are numbered from 1 in the messages, in the order they were parsed.
void checkAnnotations(const Image& screenshot, const ContentAnnotations& annotations,
                      std::vector<std::string>& warnings) {
  for (std::size_t i = 0; i < annotations.arrows.size(); ++i) {
    const auto& arrow = annotations.arrows[i];
    const auto assessment = ArrowOcclusionPolicy::assess(screenshot, arrow.start, arrow.end);
    // An occupancy of exactly 0.25 warns here, while a highlight at exactly its own limit of 0.15
    // does not.
    if (!assessment || !(assessment->occupancy >= kArrowOcclusionLimit)) continue;
    warnings.push_back("arrow " + std::to_string(i + 1) + " (tip at " + fixedNumberText(arrow.end.x, 2) + ", " +
                       fixedNumberText(arrow.end.y, 2) + ") lands on a content-dense region: ~" +
                       percentText(assessment->occupancy) +
                       "% of the pixels under the arrowhead read as content, so it likely covers its target or the "
                       "text naming it. Approach from empty space — route the shaft through background, aim at the "
                       "element's nearest clear edge, or use a highlight instead.");
  }
  for (std::size_t i = 0; i < annotations.highlights.size(); ++i) {
    const auto assessment = SparseContentPolicy::assess(screenshot, annotations.highlights[i].rect);
    if (!assessment || !(assessment->occupancy < kHighlightSparseLimit)) continue;
    warnings.push_back("highlight " + std::to_string(i + 1) + " isolates a mostly-empty region: only ~" +
                       percentText(assessment->occupancy) +
                       "% of the pixels inside the rect read as content. Dimming everything outside a near-blank "
                       "rect reads as \"this feature is disabled\" rather than \"look here.\" Tighten the rect "
                       "around the actual element, pick a denser screen state, or use an arrow instead.");
  }
}

// Whether a top or bottom bleed cut runs through a row of text.
void checkBleedCuts(const Image& screenshot, const FramingSolver::Solution& solution,
                    std::vector<std::string>& warnings) {
  // Without a requested show rect there is no cut position to test.
  if (!solution.requestedShowRect) return;
  using Edge = EdgeBreathingPolicy::Edge;
  // Left and right bleeds are not looked at, because the policy used here assesses horizontal
  // cuts.
  for (Edge edge : {Edge::top, Edge::bottom}) {
    if (!solution.bleedEdges.contains(edge)) continue;
    const bool top = edge == Edge::top;
    // y grows downwards, so minY is the top cut, and the fraction can be printed as a distance
    // down the screen.
    const double cut = top ? solution.requestedShowRect->minY() : solution.requestedShowRect->maxY();
    // A cleaner row is searched for on the inner side of the cut: below a top cut and above a
    // bottom one. Following the suggestion therefore trims the show rect instead of extending it.
    const auto assessment = BleedTextSlicePolicy::assessHorizontalCut(
        screenshot, cut, kBleedCutSearchWindow,
        top ? BleedTextSlicePolicy::SearchDirection::interiorBelow : BleedTextSlicePolicy::SearchDirection::interiorAbove);
    // The row must be denser than both the floor and 1.8 times the median. With a median of 0.10
    // the bar is 0.18; with a median of 0.01 the product is only 0.018, so the floor of 0.04
    // decides and faint marks on a near-blank screen do not count as text.
    if (!assessment || !(assessment->cutDensity > std::max(kTextRowFloor, kTextRowFactor * assessment->medianDensity)))
      continue;
    const std::string name = top ? "top" : "bottom";
    std::string sentence = "framing: the " + name + " bleed cut lands on a text-dense row (~" + percentText(cut) +
                           "% down the screen) — it likely slices through a line of text";
    if (assessment->suggestedFraction)
      sentence += ". A clean row sits nearby at ~" + percentText(*assessment->suggestedFraction) +
                  "% down; nudge the show rect's " + name + " bound to land there instead.";
    else
      sentence += ", and no clean row was found within the nearby search window. Widen the show rect or pick a "
                  "different screen state.";
    warnings.push_back(std::move(sentence));
  }
}

// The editable library project, when asked for: notes, the project (the unstyled screenshot plus a sidecar the
// editor re-applies the style from), its artifacts, and the editor when open_in_editor. Nothing here fails the call.
std::optional<EditableLibraryProjectResult> addLibraryProject(const LibraryProjectInputs& in, const json::Json& arguments,
                                                              std::vector<Artifact>& artifacts,
                                                              std::vector<std::string>& warnings) {
  const auto addToLibrary = boolArgument("add_to_library", arguments);
  const bool openEditor = boolArgument("open_in_editor", arguments).value_or(false);
  // When add_to_library is given it decides alone, and open_in_editor counts only in its absence.
  // So add_to_library false with open_in_editor true saves no project and opens no editor.
  if (!(addToLibrary ? *addToLibrary : openEditor)) return std::nullopt;

  // Warns only if a shadow is drawn at all, meaning a radius above 0, and its opacity is visibly
  // off 0.25: 0.2505 stays quiet and 0.3 warns.
  if (in.config && in.config->shadowOpacity && in.config->deviceShadowRadius.value_or(0) > 0 &&
      std::abs(*in.config->shadowOpacity - 0.25) > 0.001)
    warnings.push_back("shadow_opacity " + fixedNumberText(*in.config->shadowOpacity, 2) +
                       " is saved in the editable project, but the app editor currently renders screenshot shadows at "
                       "a fixed 0.25 opacity, so the reopened project may look slightly different from this export.");
  if (in.framingEcho)
    warnings.push_back("The app editor cannot reproduce Model A framing yet: the reopened project falls back to the "
                       "preset's legacy framing. The framing statement is preserved in the sidecar under mcpFraming.");

  ScreenshotProjectRequest request(in.screenshot);
  request.presetConfig = in.config;
  request.presetID = in.presetID;
  request.aspectRatio = in.aspectRatio;
  request.arrowAnnotations = in.canvasArrows;
  request.highlightMasks = in.canvasHighlights;
  // The opacity and corner radius go into the request twice, once inside the echo and once as
  // fields of its own. Without annotations both fields keep the request's defaults.
  if (in.annotations) {
    request.annotationEcho = AnnotationSidecarEcho::make(in.annotations->arrows, in.annotations->highlights,
                                                         in.annotations->highlightOpacity,
                                                         in.annotations->highlightCornerRadius);
    request.highlightMaskOpacity = in.annotations->highlightOpacity;
    request.highlightCornerRadius = in.annotations->highlightCornerRadius;
  }
  request.framingEcho = in.framingEcho;
  // Without a feature name the title is the output file's name minus its extension: "home.png"
  // gives "home".
  request.title = in.feature ? *in.feature : in.outputFile.stem().string();

  std::optional<EditableLibraryProjectResult> project;
  try {
    project = writeScreenshotProject(request);
  } catch (const CancellationError&) {
    // Rethrown ahead of the general handler, which could otherwise turn a cancelled call into a
    // mere warning and let it carry on.
    throw;
  } catch (const std::exception& error) {
    warnings.push_back(std::string("Could not register an editable Tarnwick Library project: ") + error.what());
    // The artifacts list has not been touched at this point, so after a failed write it names no
    // project files.
    return std::nullopt;
  }
  artifacts.push_back({"editable_screenshot", project->libraryMediaPath, "image/png"});
  artifacts.push_back({"tarnwick_project", project->projectPath, "application/json"});
  // A failed opening only adds a warning. The project is already saved, so it is still returned,
  // together with the failed open result.
  if (openEditor) {
    project->openEditorResult = openInEditor(project->openEditorURL);
    if (!project->openEditorResult->succeeded)
      warnings.push_back(openFailureWarning("Could not open the Tarnwick editor deep link", *project->openEditorResult));
  }
  return project;
}

}  // namespace

// The text has no percent sign; the warnings that use it add their own.
std::string percentText(double fraction) { return std::to_string(std::llround(fraction * 100)); }

ToolOperation<StyledCaptureResult> styledScreenshotBody(const StyledScreenshotInputs& inputs,
                                                        const json::Json& arguments) {
  const auto presets = PresetLibrary::bundledFirst(builtInPresetsURL(), PresetLibrary::defaultUserLibraryURL());
  // Starts from a copy of the annotation parser's warnings, which therefore come first in the
  // result.
  std::vector<std::string> warnings = inputs.annotations.warnings;

  // Parsed before the preset is looked up, so a call with both a bad framing and an unknown preset
  // reports the framing.
  const auto framing = parseFraming(arguments);
  // Empty when a framing is given, even if the caller also named a composition. The layout step
  // still learns of that through compositionGiven.
  const std::optional<ScreenshotComposition> composition =
      framing ? std::nullopt : std::optional<ScreenshotComposition>(inputs.composition);

  std::optional<PresetConfig> config;
  std::optional<PresetIdentity> identity;
  std::vector<std::string> presetWarnings;
  if (inputs.presetName) {
    auto resolved = resolvePreset(*inputs.presetName, LibraryItemKind::screenshot, inputs.aspectRatio, presets);
    // Must precede the config check, whose error message reads the preset's name.
    if (!resolved.preset) throw presetNotFound(*inputs.presetName);
    if (!resolved.config) throw presetHasNoConfig(resolved.preset->name);
    config = std::move(resolved.config);
    identity = PresetIdentity{resolved.preset->name, resolved.preset->id.uuidString(),
                              resolved.family ? std::optional<std::string>(resolved.family->familyID) : std::nullopt,
                              resolved.configAspectRatio};
    // Not added to `warnings` here: the layout step receives them, and what it returns in its own
    // list is what gets appended.
    presetWarnings = std::move(resolved.warnings);
  }

  ScreenshotLayoutInputs layoutInputs;
  layoutInputs.composition = composition;
  layoutInputs.compositionGiven = inputs.compositionGiven;
  layoutInputs.focusRegion = inputs.focusRegion;
  layoutInputs.aspectRatio = inputs.aspectRatio;
  layoutInputs.presetResolved = identity.has_value();
  layoutInputs.framingGiven = framing.has_value();
  // The config is moved away by this call, so later steps must read layout.config, which also
  // carries the overrides.
  auto layout = applyCompositionAndOverrides(layoutInputs, arguments, std::move(config), presetWarnings);
  warnings.insert(warnings.end(), layout.warnings.begin(), layout.warnings.end());

  // An empty composition compares unequal to any value, so calls with a framing skip this check.
  // So do calls that set zoom_scale themselves.
  if (composition == ScreenshotComposition::featureSpotlight && !numberArgument("zoom_scale", arguments))
    checkSpotlightContent(inputs.screenshot, layout.config, warnings);
  if (inputs.annotations.annotations) checkAnnotations(inputs.screenshot, *inputs.annotations.annotations, warnings);

  std::optional<double> maxDimension = inputs.maxDimension;
  const auto exactSize = appStoreOutputSize(inputs.aspectRatio, LibraryItemKind::screenshot);
  if (exactSize) {
    // The exact App Store size replaces the limit, which is cleared so that the renderer gets only
    // one of the two. The warning depends on the argument itself, so a limit that came from the
    // demo default is dropped silently.
    maxDimension.reset();
    if (argumentValue("max_dimension", arguments))
      warnings.push_back("max_dimension was ignored: App Store framing always exports at " +
                         std::to_string(std::llround(exactSize->width)) + "x" +
                         std::to_string(std::llround(exactSize->height)) + ".");
  }

  auto output = ScreenshotStyler::render(
      inputs.screenshot, layout.config, inputs.aspectRatio, maxDimension, exactSize, inputs.annotations.annotations,
      layout.edgeBreathing, framing ? std::optional<FramingSolver::Request>(framing->request) : std::nullopt,
      sharedAssetProvider());
  if (!output) throw styledRenderFailed();
  warnings.insert(warnings.end(), output->annotationWarnings.begin(), output->annotationWarnings.end());
  for (auto& warning : prefixFramingWarnings(output->framingWarnings, framing)) warnings.push_back(std::move(warning));

  std::optional<FramingSidecarEcho> framingEcho;
  if (framing && output->framingSolution) {
    framingEcho = makeFramingSidecarEcho(*framing, *output->framingSolution);
    // Needs the solver's solution, so unlike the spotlight and annotation checks it can run only
    // after the render.
    checkBleedCuts(inputs.screenshot, *output->framingSolution, warnings);
  }

  writePNG(output->image, inputs.outputFile);
  std::vector<Artifact> artifacts = {{"styled_screenshot", inputs.outputFile.string(), "image/png"}};
  LibraryProjectInputs libraryInputs(inputs.screenshot);
  // Saves the config as it was rendered, overrides included, rather than the preset's own.
  libraryInputs.config = layout.config;
  if (identity) libraryInputs.presetID = identity->id;
  libraryInputs.aspectRatio = inputs.aspectRatio;
  libraryInputs.canvasArrows = output->canvasArrows;
  libraryInputs.canvasHighlights = output->canvasHighlights;
  libraryInputs.annotations = inputs.annotations.annotations;
  libraryInputs.framingEcho = framingEcho;
  libraryInputs.feature = inputs.feature;
  libraryInputs.outputFile = inputs.outputFile;
  // May append to both lists, so neither may be moved into the return value before this call.
  auto libraryProject = addLibraryProject(libraryInputs, arguments, artifacts, warnings);

  StyledCaptureResult result;
  result.path = inputs.outputFile.string();
  result.width = output->image.width();
  result.height = output->image.height();
  // Without a preset these fields stay empty. With one they name what was resolved, while
  // requestedPreset below keeps the caller's wording, which may be a family name or a UUID.
  if (identity) {
    result.preset = identity->name;
    result.presetId = identity->id;
    result.presetFamilyId = identity->familyID;
    result.presetVariantAspectRatio = identity->configAspectRatio;
  }
  result.requestedPreset = inputs.presetName;
  result.requestedAspectRatio = std::string(rawValue(inputs.aspectRatio));
  if (composition) result.composition = std::string(compositionText(*composition));
  if (!framing) result.focusRegion = inputs.focusRegion;
  result.workflow = inputs.workflow;
  result.feature = inputs.feature;
  if (inputs.series) {
    result.seriesId = inputs.series->id;
    result.seriesIndex = inputs.series->index;
    result.seriesCount = inputs.series->count;
    result.seriesMode = inputs.series->mode;
  }
  result.sourcePath = inputs.sourcePath;
  // A default that the simulator entry overwrites after this function returns.
  result.captureSource = "file";
  result.createdAt = iso8601::textWithFractionalSeconds(std::chrono::system_clock::now());
  result.libraryProject = std::move(libraryProject);
  // Moving is fine here because the library inputs took their own copy earlier.
  result.framing = std::move(framingEcho);
  return {std::move(result), std::move(artifacts), std::move(warnings)};
}

}  // namespace tarnwick
