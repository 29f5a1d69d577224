#pragma once
// Everything the composition renderer needs for one output (a styled screenshot, or every frame of a styled video).
// A plain value: the renderer keeps its own copy and only reads it.
//
// Units: canvas units, the unit of a mockup's frameSize and screenRect; one canvas unit is one pixel of the natural
// output. Canvas space has its origin at the bottom-left, y upwards, extent (0, 0, outputSize). Highlights and
// arrows are canvas-normalized and top-down.
#include <vector>

#include "TarnwickCore/model/background.h"
#include "TarnwickCore/model/codable_color.h"
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/model/screenshot_annotations.h"
#include "TarnwickCore/model/style_enums.h"
#include "TarnwickCore/model/tap_event.h"
#include "TarnwickCore/model/zoom_effect.h"
#include "platform/geometry/affine_transform.h"
#include "platform/geometry/geometry.h"

namespace tarnwick {

struct CIImageExportRendererConfig {
  bool showBezel = false;  // off: the content shows as a bare rounded screen
  DeviceMockup device;
  BackgroundSelection background = BackgroundSelection::transparent();
  bool cropTransparentOutputToDevice = false;  // transparent background only: the canvas is exactly the device
  double padding = 0;                          // canvas units, on the sides `alignment` names
  double shadowRadius = 0;                     // 0 or less: no shadow
  double shadowOpacity = 0;                    // above 1 acts as 1
  CodableColor shadowColor;                    // alpha unused
  AspectRatioPreset aspectRatio = AspectRatioPreset::square;  // carried for callers; not read
  ContentAlignment alignment = ContentAlignment::center;
  double grainIntensity = 0;  // 0...1
  double grainSize = 0;       // canvas units, before effectScale
  double halftoneIntensity = 0;
  double halftoneDotSize = 0;  // pixels of the halftone working image
  HalftoneColorMode halftoneColorMode = HalftoneColorMode::black;
  double effectScale = 1;
  double backgroundBlur = 0;  // in the background picture's own pixels
  std::vector<ZoomEffect> zoomEffects;  // carried for callers; not read
  std::vector<TapEvent> tapEvents;
  CGSize outputSize;  // canvas units
  CGSize videoSize;   // content pixels, upright
  double bezelHue = 17;  // degrees
  double bezelSaturation = 1;
  double bezelBrightness = 0;
  std::vector<ScreenshotHighlightMask> highlightMasks;
  double highlightMaskOpacity = 0.75;
  double highlightCornerRadius = 0.02;  // fraction of the shorter canvas side
  std::vector<ScreenshotArrowAnnotation> arrowAnnotations;
  CGAffineTransform edgeBreathingTransform;  // canvas space; identity: none
};

}  // namespace tarnwick
