#include "TarnwickCore/model/codable_color.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(CodableColor, HexTexts) {
  struct Case {
    const char* text;
    CodableColor expected;
  };
  const CodableColor fallback{1 / 255.0, 1 / 255.0, 0, 1 / 255.0};
  const CodableColor violet{0.4, 126 / 255.0, 234 / 255.0, 1};
  const Case cases[] = {
      {"667EEA", violet},
      {"#667EEA", violet},
      {"667eea", violet},
      {"  #667eea\n", violet},
      {"#F80", {1, 136 / 255.0, 0, 1}},
      {"FF000080", {1, 0, 0, 128 / 255.0}},
      {"#FFFF", fallback},
      {"", fallback},
      {"#", fallback},
      {"GHIJKL", {0, 0, 0, 1}},        // six characters, no hex digit: opaque black
      {"0xFFFF", {0, 1, 1, 1}},        // "0x" is skipped but counts as two of the six characters
      {"12345Z", {1 / 255.0, 35 / 255.0, 69 / 255.0, 1}},  // digits read up to the first other character
      {"#ÄBC", {0, 0, 0, 1}},          // a letter of another script stays and counts
      {"FF\xC3\xA9\xCC\x81", {0, 1, 1, 1}},  // é plus a combining acute is one character: three in all
  };
  for (const auto& c : cases) EXPECT_EQ(CodableColor::fromHex(c.text), c.expected) << c.text;
}

TEST(CodableColor, JSONRoundTripKeepsValuesUnclamped) {
  Json j = Json::parse(R"({"red": 1.5, "green": 0, "blue": 0.25, "alpha": 1})");
  CodableColor c = CodableColor::fromJSON(j);
  EXPECT_EQ(c, (CodableColor{1.5, 0, 0.25, 1}));
  EXPECT_EQ(toJSON(c), j);
  EXPECT_EQ(Json(c).get<CodableColor>(), c);
}

TEST(CodableColor, JSONFailures) {
  const char* texts[] = {
      R"({"red": 1, "green": 0, "blue": 0})",
      R"({"red": 1, "green": 0, "blue": 0, "alpha": null})",
      R"({"red": "1", "green": 0, "blue": 0, "alpha": 1})",
      R"({"red": true, "green": 0, "blue": 0, "alpha": 1})",
      R"([1, 0, 0, 1])",
  };
  for (const char* text : texts) EXPECT_THROW(CodableColor::fromJSON(Json::parse(text)), json::DecodingError) << text;
}

