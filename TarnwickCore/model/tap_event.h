#pragma once
// One touch on the app's screen in a recording: where and when the finger went down, when it lifted, and for a drag
// the path it followed. All times of an event and its samples lie on one timeline (raw-source seconds until the
// video engine re-times them). Positions are device-content-normalized: (0, 0) top-left, (1, 1) bottom-right of the
// screen content, never clamped. Plain immutable values.
#include "platform/geometry/geometry.h"
#include "platform/json/decoding.h"
#include "platform/util/uuid.h"

#include <optional>
#include <vector>

namespace tarnwick {

struct NormalizedPosition {
  double x = 0;
  double y = 0;

  bool operator==(const NormalizedPosition&) const = default;
  static NormalizedPosition fromJSON(const json::Json& value);
};
json::Json toJSON(const NormalizedPosition& position);

struct DragSample {
  double time = 0;  // absolute, on the owning event's clock
  NormalizedPosition position;

  bool operator==(const DragSample&) const = default;
  static DragSample fromJSON(const json::Json& value);
};
json::Json toJSON(const DragSample& sample);

class TapEvent {
 public:
  TapEvent(UUID id, double timestamp, CGPoint position, std::optional<double> endTimestamp = std::nullopt,
           std::optional<std::vector<DragSample>> dragPath = std::nullopt);

  const UUID& id() const { return id_; }
  double timestamp() const { return timestamp_; }
  const std::optional<double>& endTimestamp() const { return endTimestamp_; }
  const NormalizedPosition& position() const { return position_; }
  CGPoint cgPosition() const { return {position_.x, position_.y}; }
  const std::optional<std::vector<DragSample>>& dragPath() const { return dragPath_; }

  // endTimestamp when recorded, else timestamp; never compared with timestamp.
  double effectiveEndTime() const;
  // Where the finger is at time t: the last sample in list order whose time is at or before t (held, not
  // interpolated, also past the end of the press), else the press position.
  CGPoint position(double t) const;

  // Throws json::DecodingError for a missing required key, a mistyped value or a bad UUID.
  static TapEvent fromJSON(const json::Json& value);

 private:
  UUID id_;
  double timestamp_;
  std::optional<double> endTimestamp_;
  NormalizedPosition position_;
  std::optional<std::vector<DragSample>> dragPath_;
};
json::Json toJSON(const TapEvent& event);

// A JSON array of events (the taps file, a worker request's "tapEvents"); one bad event fails the whole list.
std::vector<TapEvent> tapEventsFromJSON(const json::Json& value);
json::Json toJSON(const std::vector<TapEvent>& events);

}  // namespace tarnwick
