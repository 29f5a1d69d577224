#pragma once
// The screenshot styler's steps before composition: the renderer configuration of a preset configuration and the
// edge-breathing step (the zoomed device given air on its visible edges). Pure.
#include "TarnwickCore/framing/edge_breathing_policy.h"
#include "TarnwickCore/framing/framing_solver.h"
#include "TarnwickCore/model/asset_providing.h"
#include "TarnwickCore/model/preset.h"
#include "TarnwickCore/render/annotation_placement.h"
#include "platform/image/image.h"
#include "TarnwickCore/render/ci_image_export_renderer.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::ScreenshotStyler {

struct RenderOutput {
  Image image;
  std::vector<ScreenshotArrowAnnotation> canvasArrows;
  std::vector<ScreenshotHighlightMask> canvasHighlights;
  std::vector<std::string> annotationWarnings;
  std::vector<std::string> framingWarnings;
  std::optional<FramingSolver::Solution> framingSolution;
};

// The styled still, composed straight at the output's pixel size; exactly one placement path runs (the framing
// solve, else edge breathing, else the preset's zoom). Nothing when the bitmap cannot be made (an empty target, a
// canvas past the image limits).
std::optional<RenderOutput> render(const Image& screenshot, const std::optional<PresetConfig>& config,
                                   AspectRatioPreset aspectRatio, std::optional<double> maxDimension,
                                   std::optional<CGSize> exactOutputSize,
                                   const std::optional<ContentAnnotations>& annotations,
                                   const EdgeBreathingRequest& edgeBreathing,
                                   const std::optional<FramingSolver::Request>& framing, const AssetProviding& assets);

// The background a preset configuration asks for: its selection, else the one its background mode names (a
// gradient with the default colours, a flat colour, transparent; the flat light grey for wallpaper or no mode).
BackgroundSelection presetBackground(const PresetConfig& config);

// The renderer configuration of a preset configuration (everything but placement and annotations).
CIImageExportRenderer::Config rendererConfig(const std::optional<PresetConfig>& config, AspectRatioPreset aspectRatio,
                                             CGSize screenshotSize);

// The edge-breathing step: may replace the configuration's transform and the zoom; returns its sentences.
std::vector<std::string> applyEdgeBreathing(const EdgeBreathingRequest& request, CIImageExportRenderer::Config& config,
                                            std::optional<ZoomState>& zoomState, const DeviceMockup& device,
                                            bool showBezel, CGSize canvas, AspectRatioPreset aspectRatio);

// The edge-breathing solve with the device rectangle taken from the renderer's placement and zoom transform.
EdgeBreathingPolicy::Solution solveEdgeBreathing(const EdgeBreathingPolicy::Air& air,
                                                 const CIImageExportRenderer::Config& config, CGSize canvas,
                                                 double requestedZoom, double cornerRadiusAtZoom1, double tolerance,
                                                 const CGRect& deviceRectAtZoom1, CGPoint focus);

}  // namespace tarnwick::ScreenshotStyler
