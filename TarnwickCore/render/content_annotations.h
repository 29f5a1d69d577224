#pragma once
// The arrows and highlights the agent placed on a screenshot, in device-content space ((0, 0) the top-left pixel
// of the app's screen content, (1, 1) its bottom-right), with the one opacity and corner radius all highlights
// share. The annotation reader fills it; the screenshot styler maps it onto the canvas.
#include "TarnwickCore/model/screenshot_annotations.h"

#include <vector>

namespace tarnwick {

struct ContentAnnotations {
  std::vector<ScreenshotArrowAnnotation> arrows;
  std::vector<ScreenshotHighlightMask> highlights;
  double highlightOpacity = ScreenshotAnnotationDefaults::highlightMaskOpacity;
  double highlightCornerRadius = ScreenshotAnnotationDefaults::highlightCornerRadius;

  bool isEmpty() const { return arrows.empty() && highlights.empty(); }
  bool operator==(const ContentAnnotations&) const = default;
};

}  // namespace tarnwick
