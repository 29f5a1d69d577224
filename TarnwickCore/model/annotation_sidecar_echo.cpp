/*
 * Carries annotation inputs to and from JSON. make() builds an echo for new output and stamps it
 * with the fixed space and note, while fromJSON() rebuilds one from stored JSON and keeps the
 * strings it finds there; both end in the private constructor, which checks nothing. toJSON()
 * writes the keys that fromJSON() asks for, so a key renamed in one must be renamed in the other.
 */
#include "TarnwickCore/model/annotation_sidecar_echo.h"

#include <utility>

namespace tarnwick {

using json::Json;

// Made on the first call and shared from then on. The padding of 0 it asks for matters because the
// rects are already padded, and a second padding would grow them again.
const std::string& AnnotationSidecarEcho::spaceNote() {
  static const std::string note =
      "Reusable MCP annotation inputs. The editor state's arrowAnnotations/highlightMasks are canvas-space (styled "
      "output) and must NOT be passed back as the MCP annotations parameter \u2014 reuse these "
      "device-content-normalized values instead. Highlight rects here are the effective padded rects, so re-render "
      "them with highlight_padding: 0.";
  return note;
}

AnnotationSidecarEcho::AnnotationSidecarEcho(std::string coordinateSpace, std::string note,
                                             std::vector<ScreenshotArrowAnnotation> arrows,
                                             std::vector<ScreenshotHighlightMask> highlights, double highlightOpacity,
                                             double highlightCornerRadius)
    : coordinateSpace_(std::move(coordinateSpace)),
      note_(std::move(note)),
      arrows_(std::move(arrows)),
      highlights_(std::move(highlights)),
      highlightOpacity_(highlightOpacity),
      highlightCornerRadius_(highlightCornerRadius) {}

std::optional<AnnotationSidecarEcho> AnnotationSidecarEcho::make(std::vector<ScreenshotArrowAnnotation> arrows,
                                                                 std::vector<ScreenshotHighlightMask> highlights,
                                                                 double highlightOpacity,
                                                                 double highlightCornerRadius) {
  // One non-empty list is enough: a single highlight and no arrows still gives an echo. Opacity
  // and corner radius have no say here.
  if (arrows.empty() && highlights.empty()) return std::nullopt;
  return AnnotationSidecarEcho(std::string(deviceContentSpace), spaceNote(), std::move(arrows), std::move(highlights),
                               highlightOpacity, highlightCornerRadius);
}

// Unlike make(), this accepts two empty lists. The first bad member or list element throws, and
// the lists filled so far are discarded.
AnnotationSidecarEcho AnnotationSidecarEcho::fromJSON(const Json& value) {
  json::requireObject(value, "an annotation echo");
  std::string coordinateSpace = json::requiredString(value, "coordinateSpace");
  std::string note = json::requiredString(value, "note");
  std::vector<ScreenshotArrowAnnotation> arrows;
  for (const Json& arrow : json::arrayValue(json::requiredMember(value, "arrows"), "arrows")) {
    arrows.push_back(ScreenshotArrowAnnotation::fromJSON(arrow));
  }
  std::vector<ScreenshotHighlightMask> highlights;
  for (const Json& highlight : json::arrayValue(json::requiredMember(value, "highlights"), "highlights")) {
    highlights.push_back(ScreenshotHighlightMask::fromJSON(highlight));
  }
  const double opacity = json::requiredNumber(value, "highlightOpacity");
  const double cornerRadius = json::requiredNumber(value, "highlightCornerRadius");
  return AnnotationSidecarEcho(std::move(coordinateSpace), std::move(note), std::move(arrows), std::move(highlights),
                               opacity, cornerRadius);
}

Json toJSON(const AnnotationSidecarEcho& echo) {
  // Starting from an explicit array keeps an empty list as [] in the output; a default-made Json
  // would be null.
  Json arrows = Json::array();
  for (const auto& arrow : echo.arrows()) arrows.push_back(toJSON(arrow));
  Json highlights = Json::array();
  for (const auto& highlight : echo.highlights()) highlights.push_back(toJSON(highlight));
  return Json{{"coordinateSpace", echo.coordinateSpace()},
              {"note", echo.note()},
              {"arrows", std::move(arrows)},
              {"highlights", std::move(highlights)},
              {"highlightOpacity", echo.highlightOpacity()},
              {"highlightCornerRadius", echo.highlightCornerRadius()}};
}

}  // namespace tarnwick
