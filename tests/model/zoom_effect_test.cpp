/*
 * Checks the JSON form of a zoom effect, its equality and hash, and the defaults of a zoom state.
 * One sample effect is the valid baseline: tests write it and read it back, or change one part of
 * a copy and expect reading or comparison to notice. Equality follows floating-point rules, and
 * the hash has to agree with it.
 */
#include "TarnwickCore/model/zoom_effect.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick;
using json::Json;

namespace {

ZoomEffect sample() {
  // These numbers are exact in binary, so they print short and survive the round trip unchanged.
  return {*UUID::parse("0F2C3C4E-1A2B-4C5D-8E9F-0123456789AB"), 1.0, 3.5, 2.0, ZoomMode::manual, {0.5, 0.25}};
}

}  // namespace

TEST(ZoomMode, RawValuesMatchExactly) {
  EXPECT_EQ(zoomModeFromRawValue("Manual"), ZoomMode::manual);
  EXPECT_EQ(zoomModeFromRawValue("Auto"), ZoomMode::automatic);
  for (const char* text : {"manual", "AUTO", " Auto", "Manual ", ""}) EXPECT_FALSE(zoomModeFromRawValue(text)) << text;
  EXPECT_EQ(json::compactText(toJSON(ZoomMode::automatic)), "\"Auto\"");
}

TEST(ZoomEffect, RoundTripsThroughJSON) {
  const ZoomEffect effect = sample();
  const Json written = toJSON(effect);
  // The focus point is written as the array [x, y], unlike the keyed x and y of a tap event's
  // position.
  EXPECT_EQ(json::compactText(written),
            R"({"endTime":3.5,"focusPoint":[0.5,0.25],"id":"0F2C3C4E-1A2B-4C5D-8E9F-0123456789AB","mode":"Manual",)"
            R"("scale":2,"startTime":1})");
  EXPECT_EQ(ZoomEffect::fromJSON(written), effect);
}

TEST(ZoomEffect, ReadingFailsOnMissingKeysBadModesAndShortPoints) {
  const Json good = toJSON(sample());
  for (const char* key : {"id", "startTime", "endTime", "scale", "mode", "focusPoint"}) {
    // A fresh copy per key, so exactly one is missing each time; none of the six is optional.
    Json missing = good;
    missing.erase(key);
    EXPECT_THROW(ZoomEffect::fromJSON(missing), json::DecodingError) << key;
  }
  for (const char* mode : {"manual", "Spotlight", ""}) {
    Json bad = good;
    bad["mode"] = mode;
    try {
      ZoomEffect::fromJSON(bad);
      ADD_FAILURE() << mode;
    } catch (const json::DecodingError& error) {
      EXPECT_EQ(error.kind(), json::DecodingError::Kind::dataCorrupted);
    }
  }
  Json shortPoint = good;
  shortPoint["focusPoint"] = Json::array({0.5});
  EXPECT_THROW(ZoomEffect::fromJSON(shortPoint), json::DecodingError);
}

TEST(ZoomEffect, EqualityTakesEveryFieldNumerically) {
  const std::hash<ZoomEffect> hash;
  ZoomEffect other = sample();
  // Only the id differs, so effects with the same values but separate ids are unequal.
  other.id = UUID::random();
  EXPECT_NE(other, sample());
  EXPECT_EQ(sample(), sample());
  EXPECT_EQ(hash(sample()), hash(sample()));

  ZoomEffect zero = sample();
  zero.startTime = 0.0;
  ZoomEffect negativeZero = sample();
  // 0.0 and -0.0 compare equal but differ in their bits, so a hash over the raw bytes would give
  // equal effects different hashes.
  negativeZero.startTime = -0.0;
  EXPECT_EQ(zero, negativeZero);
  EXPECT_EQ(hash(zero), hash(negativeZero));

  ZoomEffect nan = sample();
  // NaN equals nothing, itself included; a bytewise comparison would wrongly call this effect
  // equal to itself.
  nan.scale = std::nan("");
  EXPECT_FALSE(nan == nan);

  ZoomEffect moved = sample();
  moved.focusPoint.y = 0.3;
  EXPECT_NE(moved, sample());
}

TEST(ZoomState, DefaultsMakeASettledZoom) {
  const ZoomState state(2, {0.5, 0.5});
  EXPECT_EQ(state.targetScale, 1.0);
  EXPECT_EQ(state.rampT, 1.0);
  EXPECT_EQ(state.blurAmount, 0.0);
}
