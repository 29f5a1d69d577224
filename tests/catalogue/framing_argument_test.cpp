/*
 * Pins how the framing argument of a tool call becomes a solver request, texts for the echo and,
 * on bad input, a coded error. The tests feed JSON to parseFraming, which gives no value when the
 * framing key is absent, a parse result when it is well formed, and throws when a field has the
 * wrong form. The request keeps rect numbers as passed, while their display text is rounded to
 * three decimals. Limiting the margin is left to the solve, so a margin above 0.45 still parses.
 */
#include "tarnwick_mcp/catalogue/framing_argument.h"

#include "helpers/reader_errors.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using testing::expectReaderError;
using testing::readerError;
using Show = FramingSolver::Show;
using Place = FramingSolver::Place;

// Adjacent literals join into one text, so a space lost at a seam changes the message. The Errors
// test compares it whole and also checks its length in bytes.
const char* const kObjectMessage =
    "framing must be an object: {\"show\": \"full-device\" | region name | [x,y,w,h], \"margin\": 0...0.45, "
    "\"place\": sugar name | [x,y,w,h]}.";

// Wraps the value under the framing key and marks the test failed if parseFraming returns nothing.
// EXPECT_TRUE lets the test run on, so value_or hands back a default result instead of reading an
// empty optional.
FramingArgParse parse(Json framing) {
  auto result = parseFraming(Json{{"framing", std::move(framing)}});
  EXPECT_TRUE(result);
  return result.value_or(FramingArgParse{});
}

TEST(FramingArgument, AbsentAndEmpty) {
  // Without a framing key there is no framing at all, even beside a legacy field. An empty framing
  // object is different: it gives a result whose show falls back to the full device.
  EXPECT_FALSE(parseFraming(Json::object()));
  EXPECT_FALSE(parseFraming(Json(nullptr)));
  EXPECT_FALSE(parseFraming(Json{{"zoom_scale", 2}}));
  auto empty = parse(Json::object());
  EXPECT_EQ(empty.request.show, Show::fullDevice());
  EXPECT_EQ(empty.showDisplay, "full-device");
  EXPECT_FALSE(empty.request.margin);
  EXPECT_FALSE(empty.marginDisplay);
  EXPECT_FALSE(empty.request.place);
  EXPECT_FALSE(empty.placeDisplay);
}

TEST(FramingArgument, ShowForms) {
  struct Case {
    Json show;
    Show expected;
    std::string display;
  };
  // Names are matched after trimming, lowercasing and reading underscores as hyphens, but the
  // display keeps the caller's underscore: " Top_Half \n" finds top-half and shows as top_half. A
  // rect reaching past 1, such as [0, 0, 2, 5], is taken unchanged. In the last case 0.0005 shows
  // as 0.001 while the request still holds 0.0005.
  const Case cases[] = {
      {Json(" Top_Half \n"), *Show::named("top-half"), "top_half"},
      {Json("full"), Show::fullDevice(), "full"},
      {Json("FULL-DEVICE"), Show::fullDevice(), "full-device"},
      {Json{0, 0, 1, 0.62}, Show::ofRect({0, 0, 1, 0.62}), "[0.000, 0.000, 1.000, 0.620]"},
      {Json{0, 0, 2, 5}, Show::ofRect({0, 0, 2, 5}), "[0.000, 0.000, 2.000, 5.000]"},
      {Json{0.0005, 0.26315789, 0.5, 0.5}, Show::ofRect({0.0005, 0.26315789, 0.5, 0.5}),
       "[0.001, 0.263, 0.500, 0.500]"},
  };
  for (const auto& c : cases) {
    auto result = parse(Json{{"show", c.show}});
    EXPECT_EQ(result.request.show, c.expected) << c.show.dump();
    EXPECT_EQ(result.showDisplay, c.display);
  }
}

TEST(FramingArgument, MarginAndPlace) {
  auto result = parse(Json{{"show", "center"}, {"margin", 0.7}, {"place", "Left"}});
  EXPECT_EQ(result.request.margin, 0.7);  // the solve clamps it
  EXPECT_EQ(result.marginDisplay, 0.7);
  ASSERT_TRUE(result.request.place);
  EXPECT_EQ(*result.request.place, *Place::named("left"));
  EXPECT_EQ(result.placeDisplay, "left");

  // An integer 0 is a real margin, so the optional must hold 0.0 and not be empty.
  auto explicitPlace = parse(Json{{"margin", 0}, {"place", {0.055, 0.23, 0.89, 0.77}}});
  EXPECT_EQ(explicitPlace.request.margin, 0.0);
  ASSERT_TRUE(explicitPlace.request.place);
  EXPECT_EQ(*explicitPlace.request.place, Place::fromRect({0.055, 0.23, 0.89, 0.77}));
  EXPECT_EQ(explicitPlace.placeDisplay, "[0.055, 0.230, 0.890, 0.770]");
}

TEST(FramingArgument, Errors) {
  const std::vector<std::string> objectExamples = {
      "Full device: {\"show\": \"full-device\"}.",
      "Feature crop: {\"show\": [0.05, 0.32, 0.9, 0.28]} — the rect you would highlight.",
      "App Store band: {\"show\": [0, 0, 1, 0.93], \"place\": [0.055, 0.23, 0.89, 0.77]}."};
  const std::vector<std::string> showTypeExample = {
      "Example: {\"show\": [0, 0, 1, 0.62]} crops the bottom 38% of the screen off."};
  const std::vector<std::string> placeTypeExample = {
      "Example: {\"place\": \"left\"} or {\"place\": [0.055, 0.23, 0.89, 0.77]}."};
  struct Case {
    Json framing;
    const char* code;
    std::string message;
    std::vector<std::string> suggestions;
  };
  // Two rows carry two bad fields to fix the order of checks: show is reported before margin, and
  // margin before place. Unknown names are quoted as typed, spaces included. A numeric string or a
  // boolean does not count as a number, and an explicit null place is an error, not an absent
  // field.
  const Case cases[] = {
      {Json("full-device"), "invalid_framing", kObjectMessage, objectExamples},
      {Json::array(), "invalid_framing", kObjectMessage, objectExamples},
      {Json{{"show", "top-half"}, {"zoom_scale", 2}}, "invalid_framing",
       "framing.zoom_scale is not a framing field. Framing takes show, margin, and place.",
       {"Legacy params (zoom_scale, edge_breathing, ...) are top-level tool params, not framing fields — and are "
        "ignored when framing is present."}},
      {Json{{"show", " Upper Part "}}, "invalid_framing_show", "Unknown framing show region \" Upper Part \".",
       {"Named regions: full-device, bottom-half, bottom-left, bottom-left-corner, bottom-right, bottom-right-corner, "
        "bottom-third, center, left-half, right-half, top-half, top-left, top-left-corner, top-right, "
        "top-right-corner, top-third.",
        "Or pass a device-content rect [x, y, w, h] in 0...1 (same space as annotations)."}},
      {Json{{"show", {0, 0, 1}}}, "invalid_framing_show",
       "framing.show must be a region name string or a [x, y, w, h] rect of four numbers in 0...1.", showTypeExample},
      {Json{{"show", {0, 0, 1, "0.62"}}}, "invalid_framing_show",
       "framing.show must be a region name string or a [x, y, w, h] rect of four numbers in 0...1.", showTypeExample},
      {Json{{"show", 3}, {"margin", "x"}}, "invalid_framing_show",
       "framing.show must be a region name string or a [x, y, w, h] rect of four numbers in 0...1.", showTypeExample},
      {Json{{"margin", "0.1"}, {"place", "middle"}}, "invalid_framing_margin",
       "framing.margin must be a number (fraction of the canvas short side, 0...0.45).", {"Example: {\"margin\": 0.12}."}},
      {Json{{"margin", true}}, "invalid_framing_margin",
       "framing.margin must be a number (fraction of the canvas short side, 0...0.45).", {"Example: {\"margin\": 0.12}."}},
      {Json{{"place", "middle"}}, "invalid_framing_place", "Unknown framing place \"middle\".",
       {"Place sugar: bottom, bottom-bleed, center, left, right, top.",
        "Or pass a canvas rect [x, y, w, h] in 0...1 for exact reserved-space layouts."}},
      {Json{{"place", nullptr}}, "invalid_framing_place",
       "framing.place must be a sugar name string or a [x, y, w, h] canvas rect of four numbers in 0...1.",
       placeTypeExample},
  };
  for (const auto& c : cases) {
    expectReaderError(readerError([&] { parseFraming(Json{{"framing", c.framing}}); }), c.code, c.message,
                      c.suggestions);
  }
  EXPECT_EQ(std::string(kObjectMessage).size(), 130u);
}

TEST(FramingArgument, RectTexts) {
  EXPECT_EQ(rectDisplayText({0, 0.5, 1, 0.5}), "[0.000, 0.500, 1.000, 0.500]");
  // Rounding to three decimals keeps the sign, so -0.0004 becomes -0.000, and 0.9999 rounds up to
  // 1.000.
  EXPECT_EQ(rectDisplayText({-0.0004, 0.12345, 10, 0.9999}), "[-0.000, 0.123, 10.000, 1.000]");
  EXPECT_EQ(rectFromArgumentValue(Json{1, 2, 3, 4}), CGRect(1, 2, 3, 4));
  // Four elements are not enough: a boolean is refused although C++ would convert it to 1. Five
  // numbers or an object give no rect either.
  EXPECT_FALSE(rectFromArgumentValue(Json{1, 2, 3, true}));
  EXPECT_FALSE(rectFromArgumentValue(Json{1, 2, 3, 4, 5}));
  EXPECT_FALSE(rectFromArgumentValue(Json{{"x", 1}}));
}

}  // namespace
}  // namespace tarnwick
