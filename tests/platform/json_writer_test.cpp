/*
 * Checks the exact text a Json value becomes and the input that cannot be written. Numbers, layout
 * and string escapes are compared character by character. Text that is not UTF-8 gets two answers:
 * prettyText throws EncodingError, while stringLiteral returns an empty literal.
 */
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tarnwick::json::Json;
namespace json = tarnwick::json;

TEST(JsonWriter, NumbersUseShortestRoundTripForm) {
  struct Case {
    Json value;
    const char* text;
  };
  // A double with a whole value loses its point, so 1.0 and 1 read alike, and 1759.9999999999998
  // needs its 17 digits to come back unchanged. The largest 64-bit integer must not pass through a
  // double, which would make it end in 616.
  const Case cases[] = {
      {Json(1), "1"},          {Json(1.0), "1"},       {Json(0.1), "0.1"},
      {Json(0.00001), "1e-05"}, {Json(1759.9999999999998), "1759.9999999999998"},
      {Json(-2.5), "-2.5"},    {Json(std::uint64_t{18446744073709551615ull}), "18446744073709551615"},
      {Json(1e20), "1e+20"},   {Json(123456.0), "123456"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::compactText(c.value), c.text) << c.text;
}

TEST(JsonWriter, NonFiniteNumbersAreRefused) {
  EXPECT_THROW(json::prettyText(Json{{"x", std::nan("")}}), json::EncodingError);
  EXPECT_THROW(json::prettyText(Json::array({std::numeric_limits<double>::infinity()})), json::EncodingError);
}

TEST(JsonWriter, PrettyFormMatchesThePlatformEncoder) {
  // Keys go in as b, a, c, d and z, y but are expected sorted. Empty containers keep a blank line
  // between their brackets.
  Json value{{"b", Json::array()}, {"a", Json::object()}, {"c", {{"z", 1}, {"y", "p/q"}}}, {"d", Json::array({true, nullptr})}};
  EXPECT_EQ(json::prettyText(value),
            "{\n"
            "  \"a\" : {\n"
            "\n"
            "  },\n"
            "  \"b\" : [\n"
            "\n"
            "  ],\n"
            "  \"c\" : {\n"
            "    \"y\" : \"p\\/q\",\n"
            "    \"z\" : 1\n"
            "  },\n"
            "  \"d\" : [\n"
            "    true,\n"
            "    null\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, StringsEscapeControlsAndKeepNonASCII) {
  EXPECT_EQ(json::stringLiteral("a\"b\\c/d\n\x01"), "\"a\\\"b\\\\c\\/d\\n\\u0001\"");
  EXPECT_EQ(json::stringLiteral("Grüße — ✓"), "\"Grüße — ✓\"");
  EXPECT_EQ(json::stringLiteral(""), "\"\"");
  // The byte 0xff cannot occur in UTF-8, and the whole string is given up, not just that byte.
  EXPECT_EQ(json::stringLiteral("bad \xff byte"), "\"\"");
  EXPECT_THROW(json::prettyText(Json("\xc3\x28")), json::EncodingError);
}

TEST(JsonWriter, UTF8Validation) {
  EXPECT_TRUE(json::isValidUTF8("plain"));
  EXPECT_TRUE(json::isValidUTF8("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(json::isValidUTF8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(json::isValidUTF8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(json::isValidUTF8("\xe2\x82"));          // truncated
}
