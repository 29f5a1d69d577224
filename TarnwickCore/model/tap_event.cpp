/*
 * Reads and writes recorded touches as JSON and answers where the finger was at a given time.
 * Decoding goes down from the list to the event, then to its position and drag samples, and an
 * error at a lower level ends the whole decode by exception. Encoding follows the same nesting
 * upwards and leaves out optional members that are not set.
 */
#include "TarnwickCore/model/tap_event.h"

#include <utility>

namespace tarnwick {

using json::Json;

NormalizedPosition NormalizedPosition::fromJSON(const Json& value) {
  json::requireObject(value, "a normalized position");
  return {json::requiredNumber(value, "x"), json::requiredNumber(value, "y")};
}

Json toJSON(const NormalizedPosition& position) { return Json{{"x", position.x}, {"y", position.y}}; }

DragSample DragSample::fromJSON(const Json& value) {
  json::requireObject(value, "a drag sample");
  return {json::requiredNumber(value, "time"), NormalizedPosition::fromJSON(json::requiredMember(value, "position"))};
}

Json toJSON(const DragSample& sample) { return Json{{"time", sample.time}, {"position", toJSON(sample.position)}}; }

TapEvent::TapEvent(UUID id, double timestamp, CGPoint position, std::optional<double> endTimestamp,
                   std::optional<std::vector<DragSample>> dragPath)
    : id_(id),
      timestamp_(timestamp),
      endTimestamp_(endTimestamp),
      position_{position.x, position.y},
      dragPath_(std::move(dragPath)) {}

// A press at 2.0 with no recorded end gives 2.0; one with a recorded end of 1.5 gives 1.5, even
// though that is earlier.
double TapEvent::effectiveEndTime() const { return endTimestamp_.value_or(timestamp_); }

// With samples at 1.0, 1.5 and 2.0, t = 1.7 gives the position at 1.5. The samples are not sorted
// here: for times 1.0, 2.0, 1.5 and t = 2.5 the answer is the 1.5 sample, as it stands last in the
// list.
CGPoint TapEvent::position(double t) const {
  if (dragPath_) {
    // Walk from the end so that, of samples sharing a time, the later one in the list wins. NaN matches nothing.
    for (auto it = dragPath_->rbegin(); it != dragPath_->rend(); ++it) {
      if (it->time <= t) return {it->position.x, it->position.y};
    }
  }
  // Reached without a path, with an empty path, or when t is before the samples' times.
  return cgPosition();
}

TapEvent TapEvent::fromJSON(const Json& value) {
  json::requireObject(value, "a tap event");
  const UUID id = json::requiredUUID(value, "id");
  const double timestamp = json::requiredNumber(value, "timestamp");
  std::optional<double> endTimestamp;
  if (const Json* end = json::optionalMember(value, "endTimestamp")) {
    endTimestamp = json::numberValue(*end, "endTimestamp");
  }
  const NormalizedPosition position = NormalizedPosition::fromJSON(json::requiredMember(value, "position"));
  std::optional<std::vector<DragSample>> dragPath;
  if (const Json* path = json::optionalMember(value, "dragPath")) {
    // Set before the loop so that an empty array stays a present but empty path, distinct from a
    // missing key, and is written back as [].
    dragPath.emplace();
    for (const Json& sample : json::arrayValue(*path, "dragPath")) dragPath->push_back(DragSample::fromJSON(sample));
  }
  return TapEvent(id, timestamp, {position.x, position.y}, endTimestamp, std::move(dragPath));
}

Json toJSON(const TapEvent& event) {
  Json out{{"id", json::uuidJSON(event.id())}, {"timestamp", event.timestamp()}, {"position", toJSON(event.position())}};
  if (event.endTimestamp()) out["endTimestamp"] = *event.endTimestamp();
  if (event.dragPath()) {
    Json path = Json::array();
    for (const DragSample& sample : *event.dragPath()) path.push_back(toJSON(sample));
    out["dragPath"] = std::move(path);
  }
  return out;
}

std::vector<TapEvent> tapEventsFromJSON(const Json& value) {
  std::vector<TapEvent> events;
  for (const Json& event : json::arrayValue(value, "tapEvents")) events.push_back(TapEvent::fromJSON(event));
  return events;
}

Json toJSON(const std::vector<TapEvent>& events) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (const TapEvent& event : events) out.push_back(toJSON(event));
  return out;
}

}  // namespace tarnwick
