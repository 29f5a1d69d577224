/*
 * Checks how a tap event reports its end, which position it gives for a time, and how it is
 * written to and read from JSON. The drag path is tested as a step function: a sample's point
 * holds until a later one takes over, and the event's own point serves before the first. The JSON
 * tests show that a missing path and an empty one stay distinct in the output, and which input
 * makes reading throw.
 */
#include "TarnwickCore/model/tap_event.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick;
using json::Json;

namespace {

// Dereferenced without a check, so the literal has to stay one that parses.
const UUID kID = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// The event's own point is {0.1, 0.2}, so in the position cases that result means no sample was
// used.
TapEvent drag(std::vector<DragSample> samples) {
  return TapEvent(kID, 0.5, {0.1, 0.2}, 4.0, std::move(samples));
}

}  // namespace

TEST(TapEvent, EffectiveEndTimeIsTheRecordedEndOrTheStart) {
  EXPECT_EQ(TapEvent(kID, 2.0, {0.5, 0.5}).effectiveEndTime(), 2.0);
  // An end before the start, 2.5 against 3.0, comes back as recorded and is not clamped.
  EXPECT_EQ(TapEvent(kID, 3.0, {0.5, 0.5}, 2.5).effectiveEndTime(), 2.5);
}

TEST(TapEvent, PositionIsHeldFromTheLastSampleAtOrBeforeTheTime) {
  // At 2.5 the sample from 2.0 is held, with no interpolation towards {0.3, 0.3}; at 10 the last
  // sample still holds, although the event ends at 4.0.
  const TapEvent ascending = drag({{1.0, {0.1, 0.1}}, {2.0, {0.2, 0.2}}, {3.0, {0.3, 0.3}}});
  const TapEvent sameTime = drag({{1.0, {0.6, 0.6}}, {1.0, {0.7, 0.7}}});
  // List order decides, not the greatest time: at 2.5 both samples qualify and the last listed,
  // from 1.0, wins.
  const TapEvent outOfOrder = drag({{2.0, {0.8, 0.8}}, {1.0, {0.9, 0.9}}});
  const TapEvent plain(kID, 0.5, {0.1, 0.2});
  const TapEvent emptyPath = drag({});
  struct Case {
    const TapEvent* event;
    double t;
    CGPoint expected;
  };
  // NAN compares false with every sample time, so no sample counts as reached and the event's own
  // point is expected.
  const Case cases[] = {
      {&ascending, 0.5, {0.1, 0.2}},  {&ascending, 1.0, {0.1, 0.1}},  {&ascending, 2.5, {0.2, 0.2}},
      {&ascending, 10, {0.3, 0.3}},   {&ascending, NAN, {0.1, 0.2}},  {&sameTime, 1.0, {0.7, 0.7}},
      {&outOfOrder, 2.5, {0.9, 0.9}}, {&outOfOrder, 1.5, {0.9, 0.9}}, {&plain, 7, {0.1, 0.2}},
      {&emptyPath, 7, {0.1, 0.2}},    {&emptyPath, -1, {0.1, 0.2}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event->position(c.t), c.expected) << "t = " << c.t;
}

TEST(TapEvent, WritesOnlyThePresentKeys) {
  // Coordinates outside 0 to 1 are written unclamped, and the whole number 2.0 prints as 2.
  const Json plain = toJSON(TapEvent(kID, 2.0, {1.2, -0.1}));
  EXPECT_EQ(json::compactText(plain),
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","position":{"x":1.2,"y":-0.1},"timestamp":2})");
  const Json full = toJSON(drag({}));
  EXPECT_EQ(full["endTimestamp"], 4.0);
  EXPECT_EQ(full["dragPath"], Json::array());
}

TEST(TapEvent, RoundTripsAndTreatsNullAsAbsent) {
  const TapEvent original = drag({{1.0, {0.25, 0.75}}});
  const TapEvent read = TapEvent::fromJSON(toJSON(original));
  EXPECT_EQ(read.id(), original.id());
  EXPECT_EQ(read.endTimestamp(), original.endTimestamp());
  EXPECT_EQ(read.dragPath(), original.dragPath());

  // The lower-case id still parses, and the unknown key "extra" is ignored.
  const TapEvent nulls = TapEvent::fromJSON(Json::parse(
      R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","timestamp":1,"position":{"x":1.2,"y":-0.1},
          "endTimestamp":null,"dragPath":null,"extra":true})"));
  EXPECT_FALSE(nulls.endTimestamp());
  EXPECT_FALSE(nulls.dragPath());
  EXPECT_EQ(nulls.position(), (NormalizedPosition{1.2, -0.1}));
}

TEST(TapEvent, ReadingFailsOnMissingOrMistypedValues) {
  const char* bad[] = {
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":1})",
      R"({"id":"not-a-uuid","timestamp":1,"position":{"x":0,"y":0}})",
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":"1","position":{"x":0,"y":0}})",
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":1,"position":{"x":0}})",
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":1,"position":{"x":0,"y":0},"dragPath":{}})",
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","timestamp":1,"position":{"x":0,"y":0},
          "dragPath":[{"time":1}]})",
  };
  for (const char* text : bad) EXPECT_THROW(TapEvent::fromJSON(Json::parse(text)), json::DecodingError) << text;
  // One bad element fails the whole list; it is not skipped.
  EXPECT_THROW(tapEventsFromJSON(Json::parse(std::string("[") + bad[0] + "]")), json::DecodingError);
}
