/*
 * Answers each call to renderStyledStill by throwing "styled_render_unavailable", marked as not
 * retryable. The parameters are unnamed because none is read, and a caller gets the exception
 * rather than an empty optional.
 */
#include "tarnwick_mcp/screenshot_tools/styled_still_rendering.h"

#include "tarnwick_mcp/server/tool_error.h"

namespace tarnwick {

std::optional<StyledStillOutput> renderStyledStill(const Image&, const std::optional<PresetConfig>&, AspectRatioPreset,
                                                   std::optional<double>, std::optional<CGSize>,
                                                   const std::optional<ContentAnnotations>&, EdgeBreathingRequest,
                                                   const std::optional<FramingSolver::Request>&) {
  throw TarnwickMCPError("styled_render_unavailable", "Styled rendering is not available in this build yet.",
                         {"Use capture_screenshot for an unstyled PNG until styled rendering is available."}, false);
}

}  // namespace tarnwick
