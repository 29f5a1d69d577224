#pragma once
// Where the screen content lands in a styled video's frames, for tests that read it back.
#include <cmath>

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "TarnwickCore/video/video_style_state.h"
#include "TarnwickCore/video/video_styler_render.h"
#include "helpers/video_fixtures.h"

namespace tarnwick::fixtures {

// The screen window of a render with the iPhone 17 Pro at 9:16 and no taps, in output pixels (top-down), shrunk by
// a pixel so its rounded edge stays out.
inline PixelRegion styledScreenWindow(const VideoStyler::Result& result, double maxDimension) {
  const StyleState style = makeStyleState(DeviceMockup::iPhone17Pro(), std::nullopt);
  const VideoOutputGeometry geometry =
      videoOutputGeometry(style, AspectRatioPreset::nineSixteen, maxDimension,
                          CGSize{double(result.sourceWidth), double(result.sourceHeight)}, {});
  const CGRect window = CIImageExportRenderer::contentPlacement(geometry.config).screenRectInCanvas;
  const double height = static_cast<double>(result.height);
  return PixelRegion{static_cast<int>(std::ceil(window.origin.x)),
                     static_cast<int>(std::ceil(height - window.origin.y - window.size.height)),
                     static_cast<int>(std::floor(window.size.width)) - 1,
                     static_cast<int>(std::floor(window.size.height)) - 1};
}

}  // namespace tarnwick::fixtures
