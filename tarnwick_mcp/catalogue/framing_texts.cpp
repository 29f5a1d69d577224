/*
 * Words framing for the tool's warnings and builds the record of a solved framing.
 * legacyFramingMigrationNote rebuilds a framing statement from the older settings: showPart always
 * contributes, while marginPart and placePart join in only when they have something to state.
 * makeFramingSidecarEcho instead pairs the caller's parsed argument with a finished solve, so it
 * has to run after the solver. The functions share no state.
 */
#include "tarnwick_mcp/catalogue/framing_texts.h"

#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "platform/util/number_format.h"
#include "platform/util/text_join.h"

#include <algorithm>

namespace tarnwick {
namespace {

bool contains(const std::vector<std::string>& list, const char* name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string showPart(const std::optional<PresetConfig>& config) {
  const std::string fullDevice = "\"show\": \"full-device\"";
  if (!config || !config->zoomLevel || *config->zoomLevel <= 1) return fullDevice;
  double z = *config->zoomLevel;
  // A zoom over 4 counts as 4, which shows a window of 0.25. The negated test sends zooms up to
  // 1.01 to the full device, and also NaN, which passes the check above.
  if (z > 4) {
    z = 4;
  } else if (!(z > 1.01)) {
    return fullDevice;
  }
  const double w = 1 / std::clamp(z, 1.0, 8.0);
  const double fx = config->focusX ? *config->focusX / 100 : 0.5;
  const double fy = config->focusY ? *config->focusY / 100 : 0.5;
  // Centres the window on the focus, then pushes it back inside 0...1. Zoom 2 gives w 0.5: a
  // focusX of 90 asks for x 0.65 and is held at 0.5, one of 10 asks for -0.15 and becomes 0.
  const double x = std::min(1 - w, std::max(0.0, fx - w / 2));
  const double y = std::min(1 - w, std::max(0.0, fy - w / 2));
  return "\"show\": " + rectDisplayText(CGRect(x, y, w, w));
}

std::optional<std::string> marginPart(const std::vector<std::string>& legacyParameters,
                                      const std::optional<PresetConfig>& config, std::optional<double> explicitMargin,
                                      AspectRatioPreset aspectRatio) {
  // A margin the caller already knows wins, and needs neither a configuration nor a listed
  // parameter.
  if (explicitMargin) return "\"margin\": " + fixedNumberText(*explicitMargin, 2);
  // Padding that merely sits in the effective configuration is not stated; it must also be among
  // the legacy parameters.
  if (!contains(legacyParameters, "style_overrides.device_padding") || !config || !config->devicePadding)
    return std::nullopt;
  // The padding is a fraction of the device's longer side; the margin one of the canvas's shorter side.
  const CGSize frame = DeviceMockup::iPhone17Pro().frameSize;
  // No device is passed in, so the iPhone 17 Pro frame is the basis whatever device is rendered.
  const double padding = *config->devicePadding * std::max(frame.width, frame.height);
  const CGSize canvas = CIImageExportRenderer::calculateCanvasSize(frame, padding, aspectRatio);
  const double shortSide = std::min(canvas.width, canvas.height);
  // Guards the division, against NaN as well. A padding of 90 on a short side of 1000 would read
  // "margin": 0.09.
  if (!(shortSide > 0)) return std::nullopt;
  return "\"margin\": " + fixedNumberText(padding / shortSide, 2);
}

std::optional<std::string> placePart(const std::vector<std::string>& legacyParameters,
                                     const std::optional<PresetConfig>& config) {
  if (!contains(legacyParameters, "style_overrides.content_alignment") || !config || !config->contentAlignment)
    return std::nullopt;
  const char* word = nullptr;
  // Centre adds no part. Corners keep only their horizontal side, so topLeading and leading both
  // read "left".
  switch (*config->contentAlignment) {
    case ContentAlignment::center: return std::nullopt;
    case ContentAlignment::top: word = "top"; break;
    case ContentAlignment::bottom: word = "bottom"; break;
    case ContentAlignment::topLeading:
    case ContentAlignment::leading:
    case ContentAlignment::bottomLeading: word = "left"; break;
    case ContentAlignment::topTrailing:
    case ContentAlignment::trailing:
    case ContentAlignment::bottomTrailing: word = "right"; break;
  }
  return std::string("\"place\": \"") + word + "\"";
}

std::vector<double> rectValues(const CGRect& r) { return {r.minX(), r.minY(), r.width(), r.height()}; }

}  // namespace

std::string legacyFramingMigrationNote(const std::vector<std::string>& legacyParameters,
                                       const std::optional<PresetConfig>& config,
                                       std::optional<double> explicitMargin, AspectRatioPreset aspectRatio) {
  std::vector<std::string> parts = {showPart(config)};
  if (auto margin = marginPart(legacyParameters, config, explicitMargin, aspectRatio)) parts.push_back(*margin);
  if (auto place = placePart(legacyParameters, config)) parts.push_back(*place);
  return "migration: " + joined(legacyParameters, ", ") + " " + (legacyParameters.size() == 1 ? "is" : "are") +
         " the legacy framing surface. The equivalent Model A call is framing: {" + joined(parts, ", ") +
         "} — one statement (show/margin/place) replaces zoom/padding/edge_breathing, with equidistant margins and "
         "the corner no-crop rule built in.";
}

std::vector<std::string> prefixFramingWarnings(std::vector<std::string> warnings,
                                               const std::optional<FramingArgParse>& framing) {
  if (framing)
    for (auto& warning : warnings) warning = "framing: " + warning;
  return warnings;
}

FramingSidecarEcho makeFramingSidecarEcho(const FramingArgParse& framing, const FramingSolver::Solution& solution) {
  FramingSidecarEcho echo;
  echo.show = framing.showDisplay;
  echo.margin = framing.marginDisplay;
  echo.place = framing.placeDisplay;
  if (solution.requestedShowRect) echo.resolvedShowRect = rectValues(*solution.requestedShowRect);
  if (solution.visibleContentRect) echo.visibleContentRect = rectValues(*solution.visibleContentRect);
  for (auto edge : solution.bleedEdges.ordered()) echo.bleedEdges.emplace_back(EdgeBreathingPolicy::rawValue(edge));
  // Sorting by name keeps the record's order independent of the order in which the edge set lists
  // them.
  std::sort(echo.bleedEdges.begin(), echo.bleedEdges.end());
  // Margins become fractions of the canvas's shorter side: 60 on a 1000 by 2000 canvas is 0.06. A
  // canvas without size gives 0 instead of a division by zero. The solution's own marginFraction
  // is copied unchanged.
  const double shortSide = std::min(solution.canvas.width, solution.canvas.height);
  for (const auto& [edge, margin] : solution.margins)
    echo.airMarginFractions[std::string(EdgeBreathingPolicy::rawValue(edge))] = shortSide > 0 ? margin / shortSide : 0;
  echo.marginFraction = solution.marginFraction;
  echo.deviceScale = solution.scale;
  echo.zoomEquivalentScale = solution.zoomEquivalent.scale;
  echo.zoomEquivalentFocusX = solution.zoomEquivalent.focusX;
  echo.zoomEquivalentFocusY = solution.zoomEquivalent.focusY;
  // The field is assigned only when there is at least one snap; each entry reads as the edge, a
  // colon and the resolution.
  if (!solution.snaps.empty()) {
    std::vector<std::string> snaps;
    for (const auto& snap : solution.snaps)
      snaps.push_back(std::string(EdgeBreathingPolicy::rawValue(snap.edge)) + ": " +
                      std::string(FramingSolver::CornerSnap::rawValue(snap.resolution)));
    echo.snaps = std::move(snaps);
  }
  return echo;
}

}  // namespace tarnwick
