#pragma once
// The screenshot tools' one way into the still styler: a screenshot, the effective configuration and the layout
// requests in; the styled bitmap with the annotations in canvas space, the styler's warnings and the framing
// solution out. Nothing when the bitmap could not be made. Uses the process-wide artwork provider.
//
// Throws TarnwickMCPError "styled_render_unavailable" (retryable false) while this build has no still styler.
#include "TarnwickCore/framing/edge_breathing_policy.h"
#include "TarnwickCore/framing/framing_solver.h"
#include "TarnwickCore/model/preset.h"
#include "TarnwickCore/model/screenshot_annotations.h"
#include "TarnwickCore/render/content_annotations.h"
#include "platform/image/image.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct StyledStillOutput {
  Image image;
  std::vector<ScreenshotArrowAnnotation> canvasArrows;
  std::vector<ScreenshotHighlightMask> canvasHighlights;
  std::vector<std::string> annotationWarnings;
  std::vector<std::string> framingWarnings;
  std::optional<FramingSolver::Solution> framingSolution;  // only when a framing request was solved
};

std::optional<StyledStillOutput> renderStyledStill(const Image& screenshot, const std::optional<PresetConfig>& config,
                                                   AspectRatioPreset aspectRatio, std::optional<double> maxDimension,
                                                   std::optional<CGSize> exactOutputSize,
                                                   const std::optional<ContentAnnotations>& annotations,
                                                   EdgeBreathingRequest edgeBreathing,
                                                   const std::optional<FramingSolver::Request>& framing);

}  // namespace tarnwick
