/*
 * Turns a screenshot and an optional preset into a styled still. Control runs through render:
 * rendererConfig settles the canvas, one placement step changes the zoom or the configuration's
 * edgeBreathingTransform, annotations are mapped onto that result, and the renderer then composes
 * the picture. The order matters because annotation mapping reads both the zoom and the transform.
 * The configuration is a local value filled step by step and moved into the renderer at the end.
 * Requests that cannot take effect come back as warning sentences beside the picture, while an
 * unusable size or bitmap gives nullopt.
 */
#include "TarnwickCore/render/screenshot_styler.h"

#include "platform/util/number_format.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::ScreenshotStyler {
namespace {

std::string fixed2(double value) { return fixedNumberText(value, 2); }

// Joins in the order that ordered() gives, so two edges a and b read as a/b. An empty set gives an
// empty string, which a sentence built from it has to allow for.
std::string joinedEdges(const EdgeBreathingPolicy::EdgeSet& edges) {
  std::string out;
  for (auto e : edges.ordered()) out += (out.empty() ? "" : "/") + std::string(EdgeBreathingPolicy::rawValue(e));
  return out;
}

// The device on the canvas at zoom 1 (y up) and its corner radius.
std::pair<CGRect, double> naturalDevice(const CIImageExportRenderer::Config& config) {
  const auto placement = CIImageExportRenderer::contentPlacement(config);
  const DeviceMockup& d = config.device;
  // With the bezel shown the rectangle is the whole frame, so the screen's corner radius grows by
  // the bezel's left thickness: a radius of 60 with a screenRect starting at x 20 gives 80. This
  // takes the outer corner as concentric with the screen's. Without the bezel the screen itself is
  // the device.
  if (config.showBezel)
    return {CGRect(placement.contentOrigin, d.frameSize), d.screenCornerRadius + d.screenRect.minX()};
  return {placement.screenRectInCanvas, d.screenCornerRadius};
}

}  // namespace

BackgroundSelection presetBackground(const PresetConfig& p) {
  // A stored selection wins outright; the mode and the custom colour fields are then not looked
  // at.
  if (p.backgroundSelection) return *p.backgroundSelection;
  const CodableColor grey = CodableColor::fromHex("D8D8D8");
  switch (p.backgroundMode.value_or(BackgroundMode::wallpaper)) {
    case BackgroundMode::gradient:
      // Start, end and angle fall back one by one, so a preset with only a start colour keeps it
      // and gets the default end and 135 degrees. The id is new on each call, even for the same
      // preset.
      return BackgroundSelection::gradient(CustomGradient{UUID::random(),
                                                          p.customGradientStart.value_or(CodableColor::fromHex("667EEA")),
                                                          p.customGradientEnd.value_or(CodableColor::fromHex("764BA2")),
                                                          p.customGradientAngle.value_or(135)});
    case BackgroundMode::color: return BackgroundSelection::color(p.customFlatColor.value_or(grey));
    case BackgroundMode::transparent: return BackgroundSelection::transparent();
    // Leaves the switch for the grey return below, which also serves a missing mode because that
    // defaults to wallpaper.
    case BackgroundMode::wallpaper: break;
  }
  return BackgroundSelection::color(grey);
}

CIImageExportRenderer::Config rendererConfig(const std::optional<PresetConfig>& preset, AspectRatioPreset aspectRatio,
                                             CGSize screenshotSize) {
  // No preset acts as a preset with no fields set, so both cases share the defaults below.
  const PresetConfig p = preset.value_or(PresetConfig{});
  auto flag = [](const std::optional<bool>& v) { return v.value_or(false); };
  const bool showBezel = flag(p.showBezel);
  const bool useClay = flag(p.useClayBezel);
  const bool useCustom = flag(p.useCustomBezelColor);

  CIImageExportRenderer::Config c;
  const DeviceMockup& pro = DeviceMockup::iPhone17Pro();
  // Clay takes precedence over a custom colour, and both take precedence over bezelColorID.
  if (useClay) {
    c.device = DeviceMockup::iPhoneClayWhite();
  } else if (useCustom) {
    c.device = pro.withColor("orange");
  } else {
    // value_or evaluates its argument even when bezelColorID is set, so the empty check is always
    // needed: front() on an empty vector is undefined.
    const std::string colorID = p.bezelColorID.value_or(pro.colorVariants.empty() ? "" : pro.colorVariants.front().id);
    c.device = pro.withColor(colorID);
  }
  // The preset's hue, saturation and brightness count only when the bezel is shown and the custom
  // colour is on. Otherwise the values equal the defaults of the configuration struct.
  if (showBezel && useCustom) {
    c.bezelHue = p.bezelHue.value_or(17);
    c.bezelSaturation = p.bezelSaturation.value_or(1);
    c.bezelBrightness = p.bezelBrightness.value_or(0);
  } else {
    c.bezelHue = 17, c.bezelSaturation = 1, c.bezelBrightness = 0;
  }

  c.background = presetBackground(p);

  c.showBezel = showBezel;
  c.cropTransparentOutputToDevice = flag(p.cropTransparentExportsToDevice);
  // The preset stores padding as a fraction of the longer frame side, so the device must be chosen
  // first. The default 0.1 on a 400 by 800 frame gives 80 canvas units.
  c.padding = p.devicePadding.value_or(0.1) * std::max(c.device.frameSize.width, c.device.frameSize.height);
  c.shadowRadius = p.deviceShadowRadius.value_or(0);
  // Without a positive radius the opacity is forced to 0, whatever the preset says; the 0.25
  // default applies only to a shadow that has a radius.
  c.shadowOpacity = c.shadowRadius > 0 ? p.shadowOpacity.value_or(0.25) : 0;
  c.shadowColor = p.shadowColor.value_or(CodableColor{0, 0, 0, 1});
  c.aspectRatio = aspectRatio;
  c.alignment = p.contentAlignment.value_or(ContentAlignment::center);
  c.grainIntensity = p.grainIntensity.value_or(0);
  c.grainSize = p.grainSize.value_or(1.5);
  c.halftoneIntensity = p.halftoneIntensity.value_or(0);
  c.halftoneDotSize = p.halftoneDotSize.value_or(6);
  c.halftoneColorMode = p.halftoneColorMode.value_or(HalftoneColorMode::black);
  c.effectScale = 1;
  c.backgroundBlur = p.backgroundBlur.value_or(0);
  c.videoSize = screenshotSize;
  // Has to come after the device, bezel, background, crop and padding assignments, since the
  // canvas size is worked out from them.
  c.outputSize = CIImageExportRenderer::calculateOutputCanvasSize(c.device, c.showBezel, c.background,
                                                                  c.cropTransparentOutputToDevice, c.padding, aspectRatio);
  // Starting values for the highlights; render replaces both when annotations are passed.
  c.highlightMaskOpacity = 0.75;
  c.highlightCornerRadius = 0.02;
  c.edgeBreathingTransform = CGAffineTransform::identity();
  return c;
}

// The solver is handed a function instead of a rectangle, so it can ask where the device lands at
// trial zooms. The answers come from the renderer's own zoom transform, which keeps the solved
// crop in step with the drawn one.
EdgeBreathingPolicy::Solution solveEdgeBreathing(const EdgeBreathingPolicy::Air& air,
                                                 const CIImageExportRenderer::Config& config, CGSize canvas,
                                                 double requestedZoom, double cornerRadiusAtZoom1, double tolerance,
                                                 const CGRect& deviceRectAtZoom1, CGPoint focus) {
  // Captures by reference, so it is valid only during this call and must not be stored.
  auto deviceRect = [&](double z) {
    const ZoomState state(z, focus, z, 1, 0);
    return CIImageExportRenderer::contentZoomTransform(config, state).apply(deviceRectAtZoom1);
  };
  return EdgeBreathingPolicy::solve(canvas, air, requestedZoom, cornerRadiusAtZoom1, deviceRect, tolerance);
}

// The two unnamed parameters are unused: device and bezel are read from config. On the early
// returns config and zoomState stay as they were.
std::vector<std::string> applyEdgeBreathing(const EdgeBreathingRequest& request, CIImageExportRenderer::Config& config,
                                            std::optional<ZoomState>& zoomState, const DeviceMockup&, bool,
                                            CGSize canvas, AspectRatioPreset aspectRatio) {
  if (!zoomState)
    return {"edge_breathing had no effect: no zoom is active, so nothing crops the device. Use device_padding for "
            "margin around a fully visible device."};
  if (request.kind == EdgeBreathingRequest::Kind::off) return {};
  const double shortSide = std::min(canvas.width, canvas.height);
  // Air is measured against the shorter canvas side: a fraction of 0.05 on a 1200 by 900 canvas
  // asks for 45 units. The equidistant kind passes a lower and an upper bound, and the solver
  // derives the amount.
  const EdgeBreathingPolicy::Air air =
      request.kind == EdgeBreathingRequest::Kind::fraction
          ? EdgeBreathingPolicy::Air::fixed(request.value * shortSide)
          : EdgeBreathingPolicy::Air::equidistant(EdgeBreathingPolicy::minimumEquidistantBreathingFraction * shortSide,
                                                  EdgeBreathingPolicy::maximumBreathingFraction * shortSide);
  const auto [rect, radius] = naturalDevice(config);
  const auto solution = solveEdgeBreathing(air, config, canvas, zoomState->scale, radius,
                                           EdgeBreathingPolicy::defaultTolerance, rect, zoomState->focusPoint);
  if (solution.outcome == EdgeBreathingPolicy::Outcome::nothingCropped) {
    return {"edge_breathing had no effect: the " + fixed2(zoomState->scale) + "x zoom leaves the device fully visible on the " +
            std::string(rawValue(aspectRatio)) +
            " canvas, so there is no cropped edge to breathe past. Use device_padding for margin around a fully visible device."};
  }
  // The zoom is replaced only when the solver really moved it: 2 solved as 1.85 is taken over,
  // while 2 solved as 2.00005 keeps the old state. The 1.01 limit matches the one in render, and
  // the focus point is kept.
  if (solution.zoomScale > 1.01 && std::abs(solution.zoomScale - zoomState->scale) > 0.0001)
    zoomState = ZoomState(solution.zoomScale, zoomState->focusPoint, solution.zoomScale, 1, 0);
  config.edgeBreathingTransform = solution.contentTransform;

  std::vector<std::string> messages;
  // Explains the derived air, so an explicit fraction gets no sentence here. The tests run from
  // cap to floor to equalized, and the first that holds decides the wording.
  if (request.kind == EdgeBreathingRequest::Kind::equidistant && solution.derivedBreathing) {
    // Turned back into the unit of the request: 45 units on a short side of 900 reads 0.05.
    const std::string frac = fixed2(*solution.derivedBreathing / shortSide);
    const std::string airNames = joinedEdges(solution.airEdges);
    if (solution.cappedAtMaximum) {
      messages.push_back("edge_breathing auto: the equal-margin point exceeds the " +
                         fixed2(EdgeBreathingPolicy::maximumBreathingFraction) +
                         " cap on this canvas (equalizing would shrink the device into a sliver), so the " + airNames +
                         " air was capped at " + frac +
                         " of the short side instead \u2014 margins are not fully equal. An explicit edge_breathing value or a less extreme aspect ratio avoids the cap.");
    } else if (solution.usedMinimumFloor) {
      messages.push_back("edge_breathing auto: equal margins would collapse below the " +
                         fixed2(EdgeBreathingPolicy::minimumEquidistantBreathingFraction) +
                         " floor (the uncropped sides sit nearly flush), so the " + airNames + " air was set to the floor (" +
                         frac + " of the canvas short side) instead of equalizing.");
    } else if (solution.marginsEqualized) {
      messages.push_back("edge_breathing auto (equidistant): derived " + frac + " of the canvas short side so the " +
                         airNames + " margins are equal; the " + joinedEdges(solution.bleedEdges) + " cut is preserved.");
    } else {
      messages.push_back("edge_breathing auto: the existing margins already exceed the equal-margin point (equalizing "
                         "would deepen the crop), so the content was left at full size \u2014 smallest uncropped-edge margin is " +
                         frac + " of the canvas short side.");
    }
  }
  // Snaps are reported for fractions as well as for the equidistant kind, one sentence per snap.
  for (const auto& snap : solution.snaps) {
    const std::string e(EdgeBreathingPolicy::rawValue(snap.edge));
    const std::string reason = snap.direction == EdgeBreathingPolicy::Snap::Direction::out
                                   ? "the full " + e + " device edge (rounded corners) is visible with air"
                                   : std::string("the cut lands on the straight body past the rounded corners");
    messages.push_back("corner no-crop zone: the crop line on the device " + e +
                       " edge fell inside the rounded-corner region, so the zoom was snapped from " + fixed2(snap.fromScale) +
                       " to " + fixed2(snap.toScale) + " so that " + reason + ".");
  }
  if (solution.residualCornerViolation) {
    // The fallback word keeps the sentence readable when there are no bleed edges to name.
    const std::string edges = solution.bleedEdges.empty() ? "cropped" : joinedEdges(solution.bleedEdges);
    messages.push_back("corner no-crop zone: the crop line on the device " + edges +
                       " edge falls inside the rounded-corner region and no nearby zoom scale resolves it \u2014 adjust "
                       "zoom_scale or zoom_focus so the cut clears the corners.");
  }
  return messages;
}

std::optional<RenderOutput> render(const Image& screenshot, const std::optional<PresetConfig>& preset,
                                   AspectRatioPreset aspectRatio, std::optional<double> maxDimension,
                                   std::optional<CGSize> exactOutputSize,
                                   const std::optional<ContentAnnotations>& annotations,
                                   const EdgeBreathingRequest& edgeBreathing,
                                   const std::optional<FramingSolver::Request>& framing, const AssetProviding& assets) {
  const PresetConfig p = preset.value_or(PresetConfig{});
  CIImageExportRenderer::Config config =
      rendererConfig(preset, aspectRatio, CGSize{double(screenshot.width()), double(screenshot.height())});
  // Placement is worked out in canvas units, not in target pixels, so the same preset frames alike
  // at different output sizes.
  const CGSize canvas = config.outputSize;

  // The target pixel size; stills are composed straight at it rather than composed large and shrunk.
  CGSize target = canvas;
  // An exact size wins over maxDimension and is taken as given, without fitting it to the canvas
  // proportions.
  if (exactOutputSize) {
    target = *exactOutputSize;
  } else if (maxDimension) {
    // Fits the canvas into a square, so the longer side meets the limit: 1600 by 1200 with 800
    // gives 800 by 600. Rounding to whole pixels can shift the proportions slightly, as when 166.5
    // becomes 167.
    const CGSize fitted = CIImageExportRenderer::scaleToFit(canvas, CGSize{*maxDimension, *maxDimension});
    target = CGSize{std::round(fitted.width), std::round(fitted.height)};
  }
  // The negated form also rejects NaN, for which each comparison is false. Infinity passes the
  // lower bound, so it needs the finite checks, and it must not reach the integer conversion
  // below.
  if (!(target.width >= 1 && target.height >= 1) || !std::isfinite(target.width) || !std::isfinite(target.height))
    return std::nullopt;

  std::optional<ZoomState> zoom;
  // A level of 6 becomes 4, and 1.005 counts as no zoom. An empty zoom is what applyEdgeBreathing
  // reports as having no effect.
  const double z = std::clamp(p.zoomLevel.value_or(1.0), 1.0, 4.0);
  // The preset's focus is in percent and the zoom state takes fractions, so the default 50 becomes
  // 0.5.
  if (z > 1.01) zoom = ZoomState(z, CGPoint{p.focusX.value_or(50) / 100, p.focusY.value_or(50) / 100}, z, 1, 0);

  RenderOutput out;
  const bool canvasIsDevice = config.cropTransparentOutputToDevice && config.background == BackgroundSelection::transparent();
  if (framing) {
    // A framing request drops the preset's zoom even when the canvas is the device and nothing
    // gets solved.
    zoom.reset();
    if (canvasIsDevice) {
      out.framingWarnings = {"framing has no effect with transparent crop-to-device output: the canvas IS the device, "
                             "so there is no composition to solve."};
    } else {
      const auto geometry = FramingSolver::DeviceGeometry::from(config.device, config.showBezel);
      FramingSolver::Solution solution = FramingSolver::solve(*framing, canvas, geometry);
      // The framing solve uses the same transform field as edge breathing, so the renderer and the
      // annotation mapping read placement from one place. The two steps are exclusive and cannot
      // overwrite each other.
      config.edgeBreathingTransform = solution.contentTransform(naturalDevice(config).first, canvas.height);
      // Copied before the solution is moved on the next line.
      out.framingWarnings = solution.warnings;
      out.framingSolution = std::move(solution);
    }
  } else if (edgeBreathing.kind != EdgeBreathingRequest::Kind::off) {
    out.framingWarnings =
        applyEdgeBreathing(edgeBreathing, config, zoom, config.device, config.showBezel, canvas, aspectRatio);
  }

  // Must follow the framing branch: mapped earlier, arrows and highlights would sit where the
  // device was before the zoom or transform changed.
  CanvasAnnotations mapped = mapAnnotationsToCanvas(annotations, config, zoom);
  config.arrowAnnotations = mapped.arrows;
  config.highlightMasks = mapped.highlights;
  if (annotations) {
    config.highlightMaskOpacity = annotations->highlightOpacity;
    config.highlightCornerRadius = annotations->highlightCornerRadius;
  }
  // The configuration got copies above, so the mapped lists can now be moved out. Moving them
  // before those copies would leave the renderer without annotations.
  out.canvasArrows = std::move(mapped.arrows);
  out.canvasHighlights = std::move(mapped.highlights);
  out.annotationWarnings = std::move(mapped.warnings);

  try {
    const PixelSize pixels{static_cast<int>(std::lround(target.width)), static_cast<int>(std::lround(target.height))};
    // config is moved from here on and must not be read again; zoom is a separate value and stays
    // usable.
    CIImageExportRenderer renderer(std::move(config), assets, pixels);
    out.image = renderer.renderScreenshot(screenshot, zoom);
  } catch (const CanvasSizeError&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  // Callers can therefore rely on a returned output holding a non-empty image.
  if (out.image.empty()) return std::nullopt;
  return out;
}

}  // namespace tarnwick::ScreenshotStyler
