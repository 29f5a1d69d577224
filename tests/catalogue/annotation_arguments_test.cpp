/*
 * Covers the reader that turns the JSON arguments annotations and highlight_padding into arrows,
 * highlights and warnings. Values out of range are clamped and reported as warnings, while
 * malformed input makes the whole call fail with an error made of code, message and suggestions.
 * Small builders make the JSON, parse wraps it into an arguments object, and readerError catches
 * what the reader throws. Messages are compared word for word, so a change of wording in the
 * reader has to be repeated here.
 */
#include "tarnwick_mcp/catalogue/annotation_arguments.h"

#include "helpers/reader_errors.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using testing::expectReaderError;
using testing::readerError;

const char* const kIgnoredPadding = "highlight_padding was ignored because no highlight annotations were provided.";

// A braced list of coordinates becomes a JSON array, so wrong lengths and non-numbers can be
// passed in the same way as valid points.
Json arrow(Json from, Json to) { return Json{{"type", "arrow"}, {"from", from}, {"to", to}}; }
Json highlight(Json rect) { return Json{{"type", "highlight"}, {"rect", rect}}; }

AnnotationParse parse(Json annotations, std::optional<Json> padding = std::nullopt) {
  // Without a padding the key is left out entirely, which the reader treats differently from a
  // value that is present.
  Json arguments = {{"annotations", annotations}};
  if (padding) arguments["highlight_padding"] = *padding;
  return parseAnnotations(arguments);
}

// Inflated edges come from adding and subtracting fractions, so they are compared with a tiny
// tolerance.
void expectRect(const CGRect& actual, const CGRect& expected) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-12);
  EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-12);
  EXPECT_NEAR(actual.size.width, expected.size.width, 1e-12);
  EXPECT_NEAR(actual.size.height, expected.size.height, 1e-12);
}

// Numbers and strings that are numeric from first to last character are accepted; a leading space,
// "nan", booleans, null and arrays are refused. The error code is "invalid_" plus the label
// without its punctuation, underscores included: zoom_cues[2].start gives invalid_zoomcues2start.
TEST(AnnotationArguments, FiniteNumberValue) {
  EXPECT_EQ(finiteNumberValue(Json(2), "x"), 2);
  EXPECT_EQ(finiteNumberValue(Json(0.25), "x"), 0.25);
  EXPECT_EQ(finiteNumberValue(Json("1e-3"), "x"), 0.001);
  struct Case {
    Json value;
    const char* label;
    const char* code;
  };
  const Case cases[] = {
      {Json("x"), "annotations[0].from[1]", "invalid_annotations0from1"},
      {Json(" 1"), "zoom_cues[2].start", "invalid_zoomcues2start"},
      {Json("nan"), "style_overrides.device_padding", "invalid_styleoverridesdevicepadding"},
      {Json(true), "a", "invalid_a"},
      {Json(nullptr), "a", "invalid_a"},
      {Json::array(), "a", "invalid_a"},
  };
  for (const auto& c : cases) {
    expectReaderError(readerError([&] { finiteNumberValue(c.value, c.label); }), c.code,
                      std::string(c.label) + " must be a finite number.", {"Use a numeric value in seconds."});
  }
}

// annotations stays unset when the key is missing, when the arguments are null and when the array
// is empty, so callers can test for it alone. A padding that then has no use produces a warning,
// not an error.
TEST(AnnotationArguments, NothingToDraw) {
  EXPECT_FALSE(parseAnnotations(Json::object()).annotations);
  EXPECT_TRUE(parseAnnotations(Json(nullptr)).warnings.empty());

  // highlight_padding without annotations is never read.
  auto ignored = parseAnnotations(Json{{"highlight_padding", "lots"}});
  EXPECT_FALSE(ignored.annotations);
  EXPECT_EQ(ignored.warnings, std::vector<std::string>{kIgnoredPadding});

  auto empty = parse(Json::array(), Json(0.1));
  EXPECT_FALSE(empty.annotations);
  EXPECT_EQ(empty.warnings, std::vector<std::string>{kIgnoredPadding});
  EXPECT_TRUE(parse(Json::array()).warnings.empty());
}

// An arrow needs only its two points, and numeric strings are allowed as coordinates. Thickness
// defaults to 9 and is limited to 2...14. The highlight opacity and corner radius carry their
// defaults even when there is no highlight.
TEST(AnnotationArguments, ArrowDefaultsAndClamps) {
  auto plain = parse(Json::array({arrow({0.5, 0.8}, {0.5, "0.6"})}));
  ASSERT_TRUE(plain.annotations);
  EXPECT_TRUE(plain.warnings.empty());
  ASSERT_EQ(plain.annotations->arrows.size(), 1u);
  const auto& a = plain.annotations->arrows[0];
  EXPECT_EQ(a.start, (CGPoint{0.5, 0.8}));
  EXPECT_EQ(a.end, (CGPoint{0.5, 0.6}));
  EXPECT_EQ(a.thickness, 9);
  EXPECT_EQ(a.color, CodableColor::fromHex("8B5CF6"));
  EXPECT_EQ(a.tipStyle, ScreenshotArrowTipStyle::filled);
  EXPECT_TRUE(plain.annotations->highlights.empty());
  EXPECT_EQ(plain.annotations->highlightOpacity, 0.75);
  EXPECT_EQ(plain.annotations->highlightCornerRadius, 0.02);

  struct Case {
    Json thickness;
    double stored;
    const char* warning;
  };
  // Warnings quote the value as a floating-point number: 20 appears as 20.0 and 0.00001 as 1e-05.
  // The string "6.5" lies in range and is stored without a warning.
  const Case cases[] = {
      {Json(20), 14, "annotations[0].thickness 20.0 was clamped to 14.0 (valid range 2...14)."},
      {Json(1), 2, "annotations[0].thickness 1.0 was clamped to 2.0 (valid range 2...14)."},
      {Json(0.00001), 2, "annotations[0].thickness 1e-05 was clamped to 2.0 (valid range 2...14)."},
      {Json("6.5"), 6.5, nullptr},
  };
  for (const auto& c : cases) {
    Json element = arrow({0.1, 0.1}, {0.2, 0.2});
    element["thickness"] = c.thickness;
    auto result = parse(Json::array({element}));
    ASSERT_TRUE(result.annotations);
    EXPECT_EQ(result.annotations->arrows[0].thickness, c.stored);
    EXPECT_EQ(result.warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }

  // Types are normalised; opacity on an arrow is not read; arrows alone still warn about an unused padding.
  Json shouty = arrow({0, 0}, {1, 1});
  shouty["type"] = "ARROW";
  // Text here would be an error on a highlight, so a successful parse proves that the field is
  // skipped for arrows.
  shouty["opacity"] = "not read";
  auto arrowsOnly = parse(Json::array({shouty}), Json(0.1));
  ASSERT_TRUE(arrowsOnly.annotations);
  EXPECT_EQ(arrowsOnly.warnings, std::vector<std::string>{kIgnoredPadding});
}

// Strings are trimmed, may start with # and need 3, 6 or 8 hex digits. A value that is not a
// string falls back to the default colour, whereas a string that cannot be read fails the call. "#
// " fails because no digit is left after trimming.
TEST(AnnotationArguments, ArrowColoursAndTips) {
  struct Case {
    Json color;
    std::optional<CodableColor> expected;  // none: the call fails
  };
  const Case cases[] = {
      {Json("#8b5cf6"), CodableColor::fromHex("8B5CF6")}, {Json("8B5CF6"), CodableColor::fromHex("8B5CF6")},
      {Json("  #ABC "), CodableColor::fromHex("ABC")},     {Json("80FF0000"), CodableColor::fromHex("80FF0000")},
      {Json(123), CodableColor::fromHex("8B5CF6")},        {Json(nullptr), CodableColor::fromHex("8B5CF6")},
      {Json("ABCD"), std::nullopt},                        {Json("#GGGGGG"), std::nullopt},
      {Json("# "), std::nullopt},
  };
  for (const auto& c : cases) {
    Json element = arrow({0.1, 0.1}, {0.2, 0.2});
    element["color"] = c.color;
    if (c.expected) {
      EXPECT_EQ(parse(Json::array({element})).annotations->arrows[0].color, *c.expected) << c.color.dump();
    } else {
      expectReaderError(readerError([&] { parse(Json::array({element})); }), "invalid_annotations",
                        "annotations[0].color must be a hex color like #8B5CF6.",
                        {"Use 3, 6, or 8 hex digits, with or without a leading #."});
    }
  }

  Json open = arrow({0.1, 0.1}, {0.2, 0.2});
  open["tip"] = "OPEN";
  EXPECT_EQ(parse(Json::array({open})).annotations->arrows[0].tipStyle, ScreenshotArrowTipStyle::open);
  Json none = open;
  // "none" is refused with its own explanation instead of the general message for unknown tips.
  // The tip is lower-cased first, so "None" is quoted as "none".
  none["tip"] = "None";
  expectReaderError(readerError([&] { parse(Json::array({none})); }), "invalid_annotations",
                    "annotations[0].tip \"none\" is not supported: a tipless arrow reads as a plain line and stops "
                    "pointing at anything (preference round 020).",
                    {"Use filled (the default) for most scenes.",
                     "Use open when the scene is busy or the target area is occluded."});
  Json odd = open;
  odd["tip"] = "barbed";
  expectReaderError(readerError([&] { parse(Json::array({odd})); }), "invalid_annotations",
                    "annotations[0].tip must be filled or open.", {"Omit tip for the default filled arrowhead."});
}

// Structural mistakes share the code invalid_annotations, while a value that is not a number gets
// a code built from its label by finiteNumberValue, together with that function's general hint.
// The index in a message is the position in the array, and one bad element fails the call even if
// those before it are valid.
TEST(AnnotationArguments, ShapeErrors) {
  const std::string pointExample =
      "Example: [0.5, 0.65]. (0,0) is the top-left pixel of the app's screen content, (1,1) the bottom-right.";
  const std::string rectExample =
      "Example: [0.1, 0.2, 0.8, 0.1]. (0,0) is the top-left pixel of the app's screen content, (1,1) the "
      "bottom-right.";
  struct Case {
    Json annotations;
    const char* code;
    std::string message;
    std::vector<std::string> suggestions;
  };
  const Case cases[] = {
      {Json("arrow"), "invalid_annotations", "annotations must be an array of objects.",
       {"Arrow: {\"type\": \"arrow\", \"from\": [0.5, 0.8], \"to\": [0.5, 0.6]}.",
        "Highlight: {\"type\": \"highlight\", \"rect\": [0.1, 0.2, 0.8, 0.1]}."}},
      {Json::array({arrow({0.1, 0.1}, {0.2, 0.2}), 7}), "invalid_annotations", "annotations[1] must be an object.",
       {"Use objects with a type of arrow or highlight."}},
      {Json::array({Json{{"from", {0, 0}}}}), "invalid_annotations", "annotations[0].type must be arrow or highlight.",
       {"Text annotations are not supported."}},
      {Json::array({Json{{"type", "text"}}}), "invalid_annotations", "annotations[0].type must be arrow or highlight.",
       {"Text annotations are not supported."}},
      {Json::array({arrow({0.5}, {0.5, 0.5})}), "invalid_annotations",
       "annotations[0].from must be an array of 2 numbers in device-content-normalized coordinates.", {pointExample}},
      {Json::array({Json{{"type", "arrow"}, {"from", {0.5, 0.5}}}}), "invalid_annotations",
       "annotations[0].to must be an array of 2 numbers in device-content-normalized coordinates.", {pointExample}},
      {Json::array({arrow({0.5, "x"}, {0.5, 0.5})}), "invalid_annotations0from1",
       "annotations[0].from[1] must be a finite number.", {"Use a numeric value in seconds."}},
      {Json::array({highlight({0.1, 0.2, 0.8})}), "invalid_annotations",
       "annotations[0].rect must be an array of 4 numbers in device-content-normalized coordinates.", {rectExample}},
      {Json::array({highlight({0.1, 0.2, 0.8, 0})}), "invalid_annotations",
       "annotations[0].rect width and height must be greater than 0.",
       {"Use [x, y, width, height] in device-content-normalized coordinates."}},
      {Json::array({Json{{"type", "highlight"}, {"rect", {0.1, 0.2, 0.3, 0.3}}, {"opacity", "dim"}}}),
       "invalid_annotations0opacity", "annotations[0].opacity must be a finite number.",
       {"Use a numeric value in seconds."}},
  };
  for (const auto& c : cases)
    expectReaderError(readerError([&] { parse(c.annotations); }), c.code, c.message, c.suggestions);

  // An empty array still has its padding validated, unlike a missing annotations key, where "lots"
  // went unread in the earlier test.
  expectReaderError(readerError([] { parse(Json::array(), Json("wide")); }), "invalid_highlight_padding",
                    "highlight_padding must be a number.", {"Use a numeric value or omit highlight_padding."});
}

TEST(AnnotationArguments, HighlightPaddingAndSharedValues) {
  auto padded = parse(Json::array({highlight({0.03, 0.3, 0.5, 0.2})}));
  ASSERT_TRUE(padded.annotations);
  // The default padding is 0.018. The top moves from 0.3 to 0.282 and the right edge from 0.53 to
  // 0.548, but the left edge would reach 0.012 and is held at 0.02, which leaves a width of 0.528.
  expectRect(padded.annotations->highlights[0].rect, {0.02, 0.282, 0.528, 0.236});
  EXPECT_EQ(padded.warnings,
            std::vector<std::string>{"annotations[0] highlight inflation stopped 0.02 short of the screen edge so the "
                                     "bright window keeps a dim margin off the bezel. Pass highlight_padding: 0 for "
                                     "exact rects."});

  // A side already on the content edge stays there without a warning.
  auto onEdge = parse(Json::array({highlight({0, 0.3, 0.5, 0.2})}));
  // The left edge stays at 0 and the right one moves from 0.5 to 0.518.
  expectRect(onEdge.annotations->highlights[0].rect, {0, 0.282, 0.518, 0.236});
  EXPECT_TRUE(onEdge.warnings.empty());

  auto exact = parse(Json::array({highlight({0.03, 0.3, 0.5, 0.2})}), Json(0));
  expectRect(exact.annotations->highlights[0].rect, {0.03, 0.3, 0.5, 0.2});
  EXPECT_TRUE(exact.warnings.empty());

  auto wide = parse(Json::array({highlight({0.4, 0.4, 0.2, 0.2})}), Json(0.4));
  EXPECT_EQ(wide.warnings.front(), "highlight_padding 0.4 was clamped to 0.25 (valid range 0...0.25).");
  // A negative padding is raised to 0, so the rectangle stays as given and is not shrunk.
  auto negative = parse(Json::array({highlight({0.4, 0.4, 0.2, 0.2})}), Json(-1));
  EXPECT_EQ(negative.warnings, std::vector<std::string>{"highlight_padding -1.0 was clamped to 0.0 (valid range "
                                                        "0...0.25)."});
  expectRect(negative.annotations->highlights[0].rect, {0.4, 0.4, 0.2, 0.2});

  // Opacity and corner radius exist once for all highlights, and the last one given wins. 0.6
  // replaces 0.5 with a warning that names index 2, because the arrow in between counts too. The
  // radius 0.2 is clamped to 0.08, which equals the second one, so there is no override to report.
  Json first = highlight({0.3, 0.3, 0.2, 0.2});
  first["opacity"] = 0.5;
  first["corner_radius"] = 0.2;
  Json second = highlight({0.3, 0.6, 0.2, 0.2});
  second["opacity"] = 0.6;
  second["corner_radius"] = 0.08;
  auto shared = parse(Json::array({first, arrow({0.1, 0.1}, {0.2, 0.2}), second}));
  ASSERT_TRUE(shared.annotations);
  EXPECT_EQ(shared.annotations->highlightOpacity, 0.6);
  EXPECT_EQ(shared.annotations->highlightCornerRadius, 0.08);
  EXPECT_EQ(shared.annotations->highlights.size(), 2u);
  EXPECT_EQ(shared.annotations->arrows.size(), 1u);
  EXPECT_EQ(shared.warnings,
            (std::vector<std::string>{
                "annotations[0].corner_radius 0.2 was clamped to 0.08 (valid range 0...0.08).",
                "Highlight opacity is shared by all highlights; annotations[2].opacity overrides the earlier value.",
            }));

  // The comparison uses clamped values: 1 becomes 0.9 and matches the second highlight, so only
  // the clamping is reported.
  Json loud = highlight({0.3, 0.3, 0.2, 0.2});
  loud["opacity"] = 1;
  Json same = highlight({0.3, 0.6, 0.2, 0.2});
  same["opacity"] = 0.9;
  auto clamped = parse(Json::array({loud, same}));
  EXPECT_EQ(clamped.annotations->highlightOpacity, 0.9);
  EXPECT_EQ(clamped.warnings,
            std::vector<std::string>{"annotations[0].opacity 1.0 was clamped to 0.9 (valid range 0...0.9)."});
}

}  // namespace
}  // namespace tarnwick
