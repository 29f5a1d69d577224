#pragma once
// Carries the arrows and highlights an agent placed on a screenshot (device-content space, 0...1, y down) through
// exactly the transforms the screenshot's pixels go through (fill into the screen window, zoom, edge breathing or
// framing), onto the finished canvas (canvas-normalized, y down). Nothing is dropped: every annotation comes back,
// mapped, and each problem (out of range, off the canvas, too short to draw) is one warning sentence. Pure.
#include <optional>
#include <string>
#include <vector>

#include "TarnwickCore/model/screenshot_annotations.h"
#include "TarnwickCore/model/zoom_effect.h"
#include "TarnwickCore/render/content_annotations.h"
#include "TarnwickCore/render/renderer_config.h"

namespace tarnwick::ScreenshotStyler {

// The annotations as the agent placed them on the screenshot.
using ContentAnnotations = tarnwick::ContentAnnotations;

// The same annotations on the canvas, in input order with their ids, and the warnings: arrows first, then
// highlights, each in list order.
struct CanvasAnnotations {
  std::vector<ScreenshotArrowAnnotation> arrows;
  std::vector<ScreenshotHighlightMask> highlights;
  std::vector<std::string> warnings;
};

// `config` is the finished renderer configuration (videoSize, placement, outputSize, edgeBreathingTransform) and
// `zoomState` the zoom the screenshot is composed with.
CanvasAnnotations mapAnnotationsToCanvas(const std::optional<ContentAnnotations>& annotations,
                                         const CIImageExportRendererConfig& config,
                                         const std::optional<ZoomState>& zoomState);

}  // namespace tarnwick::ScreenshotStyler
