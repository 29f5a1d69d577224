/*
 * Checks that points and rectangles written as bare nested arrays come back with equal doubles,
 * and that wrong shapes raise a decoding error carrying the caller's key. Rectangles with negative
 * extents must report their edges as if turned positive. The last test covers the object lookups
 * those decoders' callers need, where an absent key and a null one differ.
 */
#include "platform/geometry/geometry_json.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using json::Json;

TEST(GeometryJSON, WritesNestedArraysAndReadsThemBack) {
  const CGRect rect{83.18407960199005, 70.04975124378109, 1759.9999999999998, 3826.467661691542};
  const Json written = toJSON(rect);
  EXPECT_EQ(json::compactText(written), "[[83.18407960199005,70.04975124378109],[1759.9999999999998,3826.467661691542]]");
  EXPECT_EQ(rectFromJSON(written, "screenRect"), rect);
  // Elements past the second are ignored: the 9 is dropped, not refused.
  EXPECT_EQ(pointFromJSON(Json::parse("[1, -2.5, 9]"), "p"), (CGPoint{1, -2.5}));
  EXPECT_EQ(sizeFromJSON(Json::parse("[3, 4]"), "s"), (CGSize{3, 4}));
}

TEST(GeometryJSON, RefusesShortOrMistypedArraysNamingTheKey) {
  const char* bad[] = {"[1]", "{\"x\": 1, \"y\": 2}", "[1, \"2\"]", "[true, 1]", "5"};
  for (const char* text : bad) {
    try {
      pointFromJSON(Json::parse(text), "focusPoint");
      ADD_FAILURE() << text;
    } catch (const json::DecodingError& error) {
      EXPECT_NE(std::string(error.what()).find("\"focusPoint\""), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(rectFromJSON(Json::parse("[[0, 0]]"), "rect"), json::DecodingError);
  EXPECT_THROW(rectFromJSON(Json::parse("[[0, 0], [1]]"), "rect"), json::DecodingError);
}

TEST(Geometry, MinAndMaxSeeTheStandardizedExtent) {
  // Spans x from 0.5 - 0.25 = 0.25 to 0.5 and y from 0 to 0.5; each value is exact in binary, so
  // plain equality holds.
  const CGRect flipped{0.5, 0.5, -0.25, -0.5};
  EXPECT_EQ(flipped.minX(), 0.25);
  EXPECT_EQ(flipped.maxY(), 0.5);
  EXPECT_EQ(flipped.minY(), 0.0);
  EXPECT_TRUE(flipped.equalToRect(CGRect{0.25, 0, 0.25, 0.5}));
  // Plain equality compares the fields as stored, so the same area is unequal here.
  EXPECT_FALSE(flipped == (CGRect{0.25, 0, 0.25, 0.5}));
}

TEST(JSONMembers, AbsentAndNullRequiredMembersFailWithTheirKinds) {
  const Json object = Json::parse(R"({"a": null, "n": 1, "s": "x"})");
  struct Case {
    const char* key;
    json::DecodingError::Kind kind;
  };
  const Case cases[] = {{"a", json::DecodingError::Kind::valueNotFound}, {"b", json::DecodingError::Kind::keyNotFound}};
  for (const auto& c : cases) {
    try {
      json::requiredMember(object, c.key);
      ADD_FAILURE() << c.key;
    } catch (const json::DecodingError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.key;
    }
  }
  EXPECT_EQ(json::optionalMember(object, "a"), nullptr);
  EXPECT_EQ(json::requiredNumber(object, "n"), 1.0);
  EXPECT_THROW(json::requiredNumber(object, "s"), json::DecodingError);
  EXPECT_THROW(json::requiredUUID(object, "s"), json::DecodingError);
}
