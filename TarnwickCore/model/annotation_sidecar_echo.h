#pragma once
// The annotation inputs of a styled screenshot, echoed device-content-normalized into the project sidecar (key
// "mcpAnnotations") so an agent reading the sidecar can re-render with the same annotations. Highlights carry their
// effective padded rects. Fixed after construction.
#include "TarnwickCore/model/screenshot_annotations.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class AnnotationSidecarEcho {
 public:
  static constexpr std::string_view deviceContentSpace = "device-content-normalized";
  static const std::string& spaceNote();

  // Nothing when both lists are empty; otherwise the echo with the fixed space and note, values stored unchanged.
  static std::optional<AnnotationSidecarEcho> make(std::vector<ScreenshotArrowAnnotation> arrows,
                                                   std::vector<ScreenshotHighlightMask> highlights,
                                                   double highlightOpacity, double highlightCornerRadius);

  // All six keys required; the space and note are kept as read. Throws json::DecodingError.
  static AnnotationSidecarEcho fromJSON(const json::Json& value);

  const std::string& coordinateSpace() const { return coordinateSpace_; }
  const std::string& note() const { return note_; }
  const std::vector<ScreenshotArrowAnnotation>& arrows() const { return arrows_; }
  const std::vector<ScreenshotHighlightMask>& highlights() const { return highlights_; }
  double highlightOpacity() const { return highlightOpacity_; }
  double highlightCornerRadius() const { return highlightCornerRadius_; }

  bool operator==(const AnnotationSidecarEcho&) const = default;

 private:
  AnnotationSidecarEcho(std::string coordinateSpace, std::string note, std::vector<ScreenshotArrowAnnotation> arrows,
                        std::vector<ScreenshotHighlightMask> highlights, double highlightOpacity,
                        double highlightCornerRadius);

  std::string coordinateSpace_;
  std::string note_;
  std::vector<ScreenshotArrowAnnotation> arrows_;
  std::vector<ScreenshotHighlightMask> highlights_;
  double highlightOpacity_;
  double highlightCornerRadius_;  // fraction of the canvas's shorter side
};

json::Json toJSON(const AnnotationSidecarEcho& echo);

}  // namespace tarnwick
