#pragma once
// The `annotations` and `highlight_padding` arguments of the styled-screenshot tools: arrows and highlight
// windows in device-content space, with their defaults and clamps. Every clamp or ignored value is reported as a
// warning sentence; a malformed value throws TarnwickMCPError (retryable false) naming it by its path label
// ("annotations[0].from[1]"). Also the reader of one number inside a list or object, shared by the other readers
// of nested arguments. Pure, apart from the fresh random ids of the annotations.
#include "TarnwickCore/model/codable_color.h"
#include "TarnwickCore/model/screenshot_annotations.h"
#include "TarnwickCore/render/content_annotations.h"
#include "platform/json/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

using json::Json;

// A JSON integer, float, or text converted whole as numberArgument does, and finite. Otherwise
// "invalid_" + normalizedToken(label): "<label> must be a finite number.".
double finiteNumberValue(const Json& value, std::string_view label);

// The member `key` of annotation `index` as exactly `count` numbers.
std::vector<double> annotationNumberArray(const Json& annotation, std::string_view key, std::size_t count,
                                          std::size_t index);
// "color" as 3, 6 or 8 hex digits (marks around them ignored); a missing or non-text colour is the default.
CodableColor annotationArrowColor(const Json& annotation, std::size_t index);
// "tip": filled (also when missing or not a text) or open; "none" and other words throw.
ScreenshotArrowTipStyle annotationTipStyle(const Json& annotation, std::size_t index);
// [x, y, width, height] with a positive width and height.
CGRect annotationHighlightRect(const Json& annotation, std::string_view key, std::size_t index);

struct AnnotationParse {
  std::optional<ContentAnnotations> annotations;  // absent when there is nothing to draw
  std::vector<std::string> warnings;
};

AnnotationParse parseAnnotations(const Json& arguments);

}  // namespace tarnwick
