/*
 * Reads the "annotations" argument of a tool call into arrows and highlights. parseAnnotations()
 * walks the list and hands each field to a helper that checks its shape and either returns a value
 * or throws. Malformed input stops the parse at the first error, with a label such as
 * annotations[1].rect naming the place; numbers merely out of range are clamped and reported as
 * warnings. Opacity and corner radius belong to the whole set of highlights, so they are gathered
 * across the loop and applied after it.
 */
#include "tarnwick_mcp/catalogue/annotation_arguments.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

namespace Defaults = ScreenshotAnnotationDefaults;

TarnwickMCPError annotationsError(std::string message, std::vector<std::string> suggestions) {
  return TarnwickMCPError("invalid_annotations", std::move(message), std::move(suggestions), false);
}

std::string indexLabel(std::size_t index) { return "annotations[" + std::to_string(index) + "]"; }

// The pointer refers into the object and is valid only as long as that object is alive and
// unchanged. A null pointer means the key is absent; a key holding JSON null still gives a
// pointer.
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool isHexDigit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The text without the characters that are not letters, marks or digits at either end.
std::u32string trimmedToAlphanumerics(std::string_view text) {
  // Works on code points rather than bytes, so a multi-byte character at either end is judged as a
  // whole. "#8B5CF6;" becomes "8B5CF6", and text without a letter or digit becomes empty.
  // Characters in the middle stay and are left for the caller to reject.
  std::u32string scalars = unicode::scalars(text);
  std::size_t b = 0, e = scalars.size();
  while (b < e && !unicode::isAlphanumeric(scalars[b])) ++b;
  while (e > b && !unicode::isAlphanumeric(scalars[e - 1])) --e;
  return scalars.substr(b, e - b);
}

std::string clampWarning(const std::string& label, double value, double clamped, const char* range) {
  return label + " " + shortestNumberText(value) + " was clamped to " + shortestNumberText(clamped) +
         " (valid range " + range + ").";
}

// One shared highlight setting (opacity or corner radius) read from highlight `index`.
void readSharedHighlightValue(const Json& annotation, std::size_t index, const char* key, double maximum,
                              const char* range, std::optional<double>& shared, std::vector<std::string>& warnings,
                              const char* overrideName) {
  const Json* value = member(annotation, key);
  if (!value) return;
  const std::string label = indexLabel(index) + "." + key;
  const double v = finiteNumberValue(*value, label);
  // Values are compared after clamping: opacities of 0.95 and then 0.9 both become 0.9, which
  // gives one clamp warning and no override warning.
  const double c = std::clamp(v, 0.0, maximum);
  if (c != v) warnings.push_back(clampWarning(label, v, c, range));
  if (shared && *shared != c) {
    warnings.push_back(std::string("Highlight ") + overrideName + " is shared by all highlights; " + label +
                       " overrides the earlier value.");
  }
  // The last highlight that gives the setting decides it for all of them.
  shared = c;
}

}  // namespace

double finiteNumberValue(const Json& value, std::string_view label) {
  // Infinity and NaN are rejected here, so callers can clamp and compare the result without
  // handling them.
  if (const auto number = argumentNumberValue(value); number && std::isfinite(*number)) return *number;
  // The error code is derived from the label, so it differs from field to field, unlike the fixed
  // "invalid_annotations" used for wrong shapes.
  throw TarnwickMCPError("invalid_" + normalizedToken(label), std::string(label) + " must be a finite number.",
                         {"Use a numeric value in seconds."}, false);
}

// Returns exactly `count` finite numbers or throws, which is why callers can index the result
// without checking its size.
std::vector<double> annotationNumberArray(const Json& annotation, std::string_view key, std::size_t count,
                                          std::size_t index) {
  const std::string label = indexLabel(index) + "." + std::string(key);
  const Json* value = member(annotation, key);
  // The length is checked before any element is read, so too many numbers are refused just like
  // too few.
  if (!value || !value->is_array() || value->size() != count) {
    const char* example = key == "rect" ? "[0.1, 0.2, 0.8, 0.1]" : "[0.5, 0.65]";
    throw annotationsError(label + " must be an array of " + std::to_string(count) +
                               " numbers in device-content-normalized coordinates.",
                           {std::string("Example: ") + example +
                            ". (0,0) is the top-left pixel of the app's screen content, (1,1) the bottom-right."});
  }
  std::vector<double> numbers;
  // Each element gets its own label, such as annotations[0].from[1], so an error points at the
  // exact number.
  for (std::size_t j = 0; j < count; ++j)
    numbers.push_back(finiteNumberValue((*value)[j], label + "[" + std::to_string(j) + "]"));
  return numbers;
}

CodableColor annotationArrowColor(const Json& annotation, std::size_t index) {
  const Json* value = member(annotation, "color");
  // A missing colour and one that is not a string both fall back to the default; a string that is
  // not a hex colour is an error.
  if (!value || !value->is_string()) return ScreenshotArrowAnnotation::defaultColor();
  const std::u32string digits = trimmedToAlphanumerics(value->get_ref<const std::string&>());
  // The length is that of the trimmed text, so "#fff" counts as 3 digits. "#" alone leaves 0
  // digits and is refused.
  const bool valid = (digits.size() == 3 || digits.size() == 6 || digits.size() == 8) &&
                     std::all_of(digits.begin(), digits.end(), isHexDigit);
  if (!valid) {
    throw annotationsError(indexLabel(index) + ".color must be a hex color like #8B5CF6.",
                           {"Use 3, 6, or 8 hex digits, with or without a leading #."});
  }
  // Narrowing code points to char loses nothing, because the check above lets only ASCII hex
  // digits through.
  return CodableColor::fromHex(std::string(digits.begin(), digits.end()));
}

ScreenshotArrowTipStyle annotationTipStyle(const Json& annotation, std::size_t index) {
  const Json* value = member(annotation, "tip");
  // As with the colour, a value that is not a string is treated as if it had been omitted.
  if (!value || !value->is_string()) return ScreenshotArrowTipStyle::filled;
  const std::string tip = normalizedToken(value->get_ref<const std::string&>());
  if (tip == "filled") return ScreenshotArrowTipStyle::filled;
  if (tip == "open") return ScreenshotArrowTipStyle::open;
  // Refused like other unknown tips, but with a message of its own that explains why and offers
  // alternatives.
  if (tip == "none") {
    throw annotationsError(indexLabel(index) +
                               ".tip \"none\" is not supported: a tipless arrow reads as a plain line and stops "
                               "pointing at anything (preference round 020).",
                           {"Use filled (the default) for most scenes.",
                            "Use open when the scene is busy or the target area is occluded."});
  }
  throw annotationsError(indexLabel(index) + ".tip must be filled or open.",
                         {"Omit tip for the default filled arrowhead."});
}

CGRect annotationHighlightRect(const Json& annotation, std::string_view key, std::size_t index) {
  const auto n = annotationNumberArray(annotation, key, 4, index);
  // Zero is refused along with negative sizes, so a rectangle passed on to the padding step has an
  // area.
  if (!(n[2] > 0) || !(n[3] > 0)) {
    throw annotationsError(indexLabel(index) + "." + std::string(key) + " width and height must be greater than 0.",
                           {"Use [x, y, width, height] in device-content-normalized coordinates."});
  }
  return CGRect(n[0], n[1], n[2], n[3]);
}

// Results are moved into the return value only at the end. An exception on a later item therefore
// discards the earlier ones, along with the warnings collected so far.
AnnotationParse parseAnnotations(const Json& arguments) {
  AnnotationParse out;
  if (!arguments.is_object() || arguments.empty()) return out;
  // Tests for presence alone, so an explicit null or a 0 counts as given when deciding whether to
  // warn that it was ignored.
  const bool paddingGiven = arguments.contains("highlight_padding");
  const char* const ignoredPadding = "highlight_padding was ignored because no highlight annotations were provided.";

  const Json* list = member(arguments, "annotations");
  // Without a list the padding is not even read, so a malformed value leads to the warning and not
  // to an error.
  if (!list) {
    if (paddingGiven) out.warnings.emplace_back(ignoredPadding);
    return out;
  }
  if (!list->is_array()) {
    throw annotationsError(
        "annotations must be an array of objects.",
        {"Arrow: {\"type\": \"arrow\", \"from\": [0.5, 0.8], \"to\": [0.5, 0.6]}.",
         "Highlight: {\"type\": \"highlight\", \"rect\": [0.1, 0.2, 0.8, 0.1]}."});
  }

  double padding = Defaults::highlightPadding;
  // Read before the loop because one padding applies to all highlights. The default stays when the
  // argument yields no number, and -0.1 is raised to 0 with a warning.
  if (const auto given = numberArgument("highlight_padding", arguments)) {
    padding = std::clamp(*given, 0.0, Defaults::maxHighlightPadding);
    if (padding != *given) out.warnings.push_back(clampWarning("highlight_padding", *given, padding, "0...0.25"));
  }

  ContentAnnotations annotations;
  // Left empty until a highlight gives a value. That tells "not given" apart from a given value
  // equal to the default, so the first one never triggers the override warning.
  std::optional<double> opacity;
  std::optional<double> cornerRadius;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& element = (*list)[i];
    if (!element.is_object()) {
      throw annotationsError(indexLabel(i) + " must be an object.",
                             {"Use objects with a type of arrow or highlight."});
    }
    const Json* type = member(element, "type");
    // A missing type, or one that is not a string, becomes an empty token and ends in the error
    // branch below.
    const std::string kind = normalizedToken(type && type->is_string() ? type->get_ref<const std::string&>() : "");
    if (kind == "arrow") {
      // Both points are required; thickness, colour and tip have defaults. Fields are read in this
      // order, which decides the error reported when several are wrong.
      const auto from = annotationNumberArray(element, "from", 2, i);
      const auto to = annotationNumberArray(element, "to", 2, i);
      double thickness = Defaults::arrowThickness;
      if (const Json* value = member(element, "thickness")) {
        const std::string label = indexLabel(i) + ".thickness";
        const double v = finiteNumberValue(*value, label);
        // Keep these limits in step with the range quoted in the warning, which is plain text and
        // does not follow the constants.
        thickness = std::clamp(v, Defaults::minArrowThickness, Defaults::maxArrowThickness);
        if (thickness != v) out.warnings.push_back(clampWarning(label, v, thickness, "2...14"));
      }
      const CodableColor color = annotationArrowColor(element, i);
      const ScreenshotArrowTipStyle tip = annotationTipStyle(element, i);
      // Identifiers are random, so parsing the same arguments twice gives annotations with
      // different ids.
      annotations.arrows.emplace_back(UUID::random(), CGPoint{from[0], from[1]}, CGPoint{to[0], to[1]}, color,
                                      thickness, tip);
    } else if (kind == "highlight") {
      const CGRect rect = annotationHighlightRect(element, "rect", i);
      // The size was checked on the rectangle as given; what gets stored is the padded one. The
      // flag tells whether the screen edge cut the padding short, so the caller learns why a
      // highlight grew less than asked.
      const auto padded = Defaults::paddedHighlightRectClampingEdges(rect, padding);
      if (padded.edgeLimited) {
        out.warnings.push_back(indexLabel(i) + " highlight inflation stopped " +
                               shortestNumberText(Defaults::highlightEdgeMargin) +
                               " short of the screen edge so the bright window keeps a dim margin off the bezel. "
                               "Pass highlight_padding: 0 for exact rects.");
      }
      annotations.highlights.push_back(ScreenshotHighlightMask{UUID::random(), padded.rect});
      // The maximum is passed as a number and again inside the range text, so both must be changed
      // together. The same holds for the corner radius.
      readSharedHighlightValue(element, i, "opacity", 0.9, "0...0.9", opacity, out.warnings, "opacity");
      readSharedHighlightValue(element, i, "corner_radius", 0.08, "0...0.08", cornerRadius, out.warnings,
                               "corner_radius");
    } else {
      throw annotationsError(indexLabel(i) + ".type must be arrow or highlight.",
                             {"Text annotations are not supported."});
    }
  }

  // Covers a list that is empty or holds arrows alone. With an empty list and a padding of -0.1,
  // both the clamp warning and this one are returned.
  if (annotations.highlights.empty() && paddingGiven) out.warnings.emplace_back(ignoredPadding);
  // Defaults are filled in after the loop, once it is certain that no highlight gave a value.
  annotations.highlightOpacity = opacity.value_or(Defaults::highlightMaskOpacity);
  annotations.highlightCornerRadius = cornerRadius.value_or(Defaults::highlightCornerRadius);
  // An empty list is not an error: the annotations in the result are simply not assigned, and the
  // warnings are still returned.
  if (!annotations.isEmpty()) out.annotations = std::move(annotations);
  return out;
}

}  // namespace tarnwick
