/*
 * Turns the "framing" member of a tool call into a solver request plus the texts that later echo
 * it. parseFraming first settles that the member is an object holding only known fields, then
 * hands it to one reader per field in the order show, margin, place. The first bad value throws,
 * so no partial result gets out. Names are resolved by the solver's own lookups, while rects go
 * through rectFromArgumentValue.
 */
#include "tarnwick_mcp/catalogue/framing_argument.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "platform/util/number_format.h"
#include "tarnwick_mcp/server/tool_error.h"

namespace tarnwick {
namespace {

using Show = FramingSolver::Show;
using Place = FramingSolver::Place;

// The trailing false marks the error as not retryable: the same arguments would fail again, so the
// suggestions say what to change.
TarnwickMCPError framingError(const char* code, std::string message, std::vector<std::string> suggestions) {
  return TarnwickMCPError(code, std::move(message), std::move(suggestions), false);
}

template <class Map>
std::string sortedKeys(const Map& map) {
  std::string out;
  for (const auto& [key, rect] : map) {
    if (!out.empty()) out += ", ";
    out += key;
  }
  return out;
}

Show readShow(const Json& framing, std::string& display) {
  const auto member = framing.find("show");
  // Only a missing member gives the default. An explicit JSON null is neither text nor rect and
  // falls through to the last throw.
  if (member == framing.end()) {
    display = "full-device";
    return Show::fullDevice();
  }
  if (member->is_string()) {
    const auto& text = member->get_ref<const std::string&>();
    auto show = Show::named(text);
    if (!show) {
      throw framingError("invalid_framing_show", "Unknown framing show region \"" + text + "\".",
                         {"Named regions: full-device, " + sortedKeys(Show::namedShowRegions()) + ".",
                          "Or pass a device-content rect [x, y, w, h] in 0...1 (same space as annotations)."});
    }
    // The echo is trimmed and lower-cased only after the lookup has accepted the text; the error
    // above quotes it exactly as passed.
    display = unicode::lowercased(unicode::trimmedWhitespaceAndNewlines(text));
    return *show;
  }
  if (auto rect = rectFromArgumentValue(*member)) {
    display = rectDisplayText(*rect);
    return Show::ofRect(*rect);
  }
  throw framingError("invalid_framing_show",
                     "framing.show must be a region name string or a [x, y, w, h] rect of four numbers in 0...1.",
                     {"Example: {\"show\": [0, 0, 1, 0.62]} crops the bottom 38% of the screen off."});
}

std::optional<double> readMargin(const Json& framing) {
  const auto member = framing.find("margin");
  if (member == framing.end()) return std::nullopt;
  // Text such as "0.12" is refused here, unlike in finiteNumberValue, which converts it. The range
  // in the message is not enforced.
  if (member->is_number()) return member->get<double>();
  throw framingError("invalid_framing_margin",
                     "framing.margin must be a number (fraction of the canvas short side, 0...0.45).",
                     {"Example: {\"margin\": 0.12}."});
}

std::optional<Place> readPlace(const Json& framing, std::optional<std::string>& display) {
  const auto member = framing.find("place");
  // An absent place leaves the display unset too, so the echo can tell "not asked" from a named
  // place.
  if (member == framing.end()) return std::nullopt;
  if (member->is_string()) {
    const auto& text = member->get_ref<const std::string&>();
    auto place = Place::named(text);
    if (!place) {
      throw framingError("invalid_framing_place", "Unknown framing place \"" + text + "\".",
                         {"Place sugar: " + sortedKeys(Place::namedPlaceRects()) + ".",
                          "Or pass a canvas rect [x, y, w, h] in 0...1 for exact reserved-space layouts."});
    }
    // Unlike show, the echo is the name held by the resolved place, not the caller's text.
    display = place->name;
    return place;
  }
  if (auto rect = rectFromArgumentValue(*member)) {
    display = rectDisplayText(*rect);
    return Place::fromRect(*rect);
  }
  throw framingError("invalid_framing_place",
                     "framing.place must be a sugar name string or a [x, y, w, h] canvas rect of four numbers in "
                     "0...1.",
                     {"Example: {\"place\": \"left\"} or {\"place\": [0.055, 0.23, 0.89, 0.77]}."});
}

}  // namespace

std::string rectDisplayText(const CGRect& rect) {
  return "[" + fixedNumberText(rect.origin.x, 3) + ", " + fixedNumberText(rect.origin.y, 3) + ", " +
         fixedNumberText(rect.size.width, 3) + ", " + fixedNumberText(rect.size.height, 3) + "]";
}

std::optional<CGRect> rectFromArgumentValue(const Json& value) {
  // The size is tested first because the loop indexes four elements. One element that is not a
  // number rejects the whole rect rather than counting as 0.
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  double v[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number()) return std::nullopt;
    v[i] = value[i].get<double>();
  }
  return CGRect(v[0], v[1], v[2], v[3]);
}

std::optional<FramingArgParse> parseFraming(const Json& arguments) {
  // Arguments that are not an object count as having no framing, whereas a framing member of the
  // wrong type is an error.
  if (!arguments.is_object()) return std::nullopt;
  const auto member = arguments.find("framing");
  if (member == arguments.end()) return std::nullopt;
  const Json& framing = *member;
  if (!framing.is_object()) {
    throw framingError(
        "invalid_framing",
        "framing must be an object: {\"show\": \"full-device\" | region name | [x,y,w,h], \"margin\": 0...0.45, "
        "\"place\": sugar name | [x,y,w,h]}.",
        {"Full device: {\"show\": \"full-device\"}.",
         "Feature crop: {\"show\": [0.05, 0.32, 0.9, 0.28]} — the rect you would highlight.",
         "App Store band: {\"show\": [0, 0, 1, 0.93], \"place\": [0.055, 0.23, 0.89, 0.77]}."});
  }
  // Unknown names are refused before any value is read, so a misspelt "margins" is reported
  // instead of silently dropped.
  for (const auto& [key, value] : framing.items()) {
    if (key != "show" && key != "margin" && key != "place") {
      throw framingError("invalid_framing",
                         "framing." + key + " is not a framing field. Framing takes show, margin, and place.",
                         {"Legacy params (zoom_scale, edge_breathing, ...) are top-level tool params, not framing "
                          "fields — and are ignored when framing is present."});
    }
  }
  FramingArgParse parse;
  parse.request.show = readShow(framing, parse.showDisplay);
  parse.request.margin = readMargin(framing);
  parse.marginDisplay = parse.request.margin;
  parse.request.place = readPlace(framing, parse.placeDisplay);
  return parse;
}

}  // namespace tarnwick
