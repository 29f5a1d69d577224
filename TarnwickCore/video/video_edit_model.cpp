/*
 * Converts the edit, zoom and result records to and from JSON, hashes the comparable ones, tells
 * whether a plan edits anything and lays resolved segments out on the output timeline. Nested
 * records are handled by the function of their own type, so a result passes through its edit
 * summary down to each segment, and the readers mirror the writers. Readers throw at the first
 * member they cannot use, so a caller gets a whole record or an exception.
 */
#include "TarnwickCore/video/video_edit_model.h"

#include "platform/geometry/geometry_json.h"
#include "platform/json/decoding.h"
#include "platform/util/file_url.h"

#include <cmath>
#include <functional>
#include <stdexcept>

namespace tarnwick {

using json::Json;
using VS = VideoStyler;

namespace {

using json::DecodingError;

// Accepts a float that holds a whole number, so 30.0 reads as 30 while 30.5 is a type mismatch.
std::int64_t requiredInt(const Json& object, const char* key) {
  const Json& value = json::requiredMember(object, key);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Whole numbers inside the signed 64-bit range only.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      // The upper bound above is exclusive because 2^63 is exact as a double yet one past the
      // largest signed value, and casting it would be undefined.
      return static_cast<std::int64_t>(d);
    }
  }
  throw DecodingError(DecodingError::Kind::typeMismatch, std::string("The value of \"") + key + "\" is not an integer.");
}

double requiredDouble(const Json& object, const char* key) { return json::requiredNumber(object, key); }

std::optional<double> optionalDouble(const Json& object, const char* key) {
  const Json* value = json::optionalMember(object, key);
  if (!value) return std::nullopt;
  return json::numberValue(*value, key);
}

// Reads the elements in order through `read`; one that throws abandons the whole array, and an
// empty array gives an empty vector.
template <class T, class Read>
std::vector<T> requiredArray(const Json& object, const char* key, Read read) {
  const Json& value = json::arrayValue(json::requiredMember(object, key), key);
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(read(element));
  return out;
}

template <class T>
Json arrayJSON(const std::vector<T>& values) {
  // Starting from an explicit array makes an empty vector come out as [] and not null, which
  // requiredArray needs when the record is read back.
  Json out = Json::array();
  for (const auto& value : values) out.push_back(toJSON(value));
  return out;
}

// Hash combining in the style of boost::hash_combine; -0 is folded onto 0 so equal values hash alike.
void combine(size_t& seed, double value) {
  if (value == 0) value = 0;
  seed ^= std::hash<double>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}
// Takes counts, flags and the finished hashes of nested records. The result depends on the order
// of the calls, so equal records must be fed in the same order.
void combine(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }

}  // namespace

// The function-local static is built on the first call, safely even when threads race for it, and
// the reference stays good until static objects are destroyed at exit.
const VS::EditPlan& VS::EditPlan::identity() {
  static const EditPlan plan{};
  return plan;
}

// Presence decides for the trims, not their value: a trimStart of 0 counts as an edit although it
// cuts nothing.
bool VS::hasEdits(const EditPlan& plan) {
  return plan.trimStart.has_value() || plan.trimEnd.has_value() || std::abs(plan.playbackSpeed - 1) > 0.001 ||
         !plan.deleteRanges.empty() || !plan.speedRanges.empty() || !plan.segments.empty();
}

// Places the segments end to end: source 0 to 4 at speed 2, then 10 to 13 at speed 1, get output
// times 0 to 2 and 2 to 5. `outputDuration` is stored as given and not taken from the last end,
// and `hasEdits` looks at the plan, not at the resolved segments.
VS::EditSummary VS::EditSummary::make(const EditPlan& plan, const std::vector<EditSegment>& resolvedSegments,
                                      double sourceDuration, double outputDuration) {
  EditSummary summary;
  summary.sourceDuration = sourceDuration;
  summary.outputDuration = outputDuration;
  summary.segmentCount = static_cast<std::int64_t>(resolvedSegments.size());
  summary.hasEdits = VideoStyler::hasEdits(plan);
  double cursor = 0;
  for (const auto& segment : resolvedSegments) {
    // The duration divides by the playback speed, so the resolved segments must carry a speed
    // above zero for the times to run forward.
    const double end = cursor + segment.duration();
    summary.segments.push_back(
        {segment.sourceStartTime, segment.sourceEndTime, segment.playbackSpeed, cursor, end});
    // The next start is the very same double as this end, so rounding opens no gap between
    // neighbours.
    cursor = end;
  }
  return summary;
}

Json toJSON(const VS::SourceRange& v) { return Json{{"startTime", v.startTime}, {"endTime", v.endTime}}; }

Json toJSON(const VS::SpeedRange& v) {
  return Json{{"startTime", v.startTime}, {"endTime", v.endTime}, {"speed", v.speed}};
}

Json toJSON(const VS::EditSegment& v) {
  return Json{{"sourceStartTime", v.sourceStartTime},
              {"sourceEndTime", v.sourceEndTime},
              {"playbackSpeed", v.playbackSpeed}};
}

Json toJSON(const VS::EditPlan& v) {
  Json out{{"playbackSpeed", v.playbackSpeed},
           {"deleteRanges", arrayJSON(v.deleteRanges)},
           {"speedRanges", arrayJSON(v.speedRanges)},
           {"segments", arrayJSON(v.segments)}};
  // An unset trim is left out of the object, so that reading it back gives an absent trim and not
  // 0, which hasEdits would count.
  if (v.trimStart) out["trimStart"] = *v.trimStart;
  if (v.trimEnd) out["trimEnd"] = *v.trimEnd;
  return out;
}

Json toJSON(const VS::EditSegmentSummary& v) {
  return Json{{"sourceStartTime", v.sourceStartTime}, {"sourceEndTime", v.sourceEndTime},
              {"playbackSpeed", v.playbackSpeed},     {"outputStartTime", v.outputStartTime},
              {"outputEndTime", v.outputEndTime}};
}

Json toJSON(const VS::EditSummary& v) {
  return Json{{"sourceDuration", v.sourceDuration},
              {"outputDuration", v.outputDuration},
              {"segmentCount", v.segmentCount},
              {"hasEdits", v.hasEdits},
              {"segments", arrayJSON(v.segments)}};
}

Json toJSON(const VS::ZoomCue& v) {
  return Json{{"startTime", v.startTime},
              {"endTime", v.endTime},
              {"scale", v.scale},
              {"focusPoint", toJSON(v.focusPoint)},
              {"rampDuration", v.rampDuration}};
}

Json toJSON(const VS::Result& v) {
  Json out{{"outputURL", fileURLText(v.outputURL)},
           {"width", v.width},
           {"height", v.height},
           {"duration", v.duration},
           {"frameRate", v.frameRate},
           {"frameCount", v.frameCount},
           {"sourceWidth", v.sourceWidth},
           {"sourceHeight", v.sourceHeight},
           {"sourceDuration", v.sourceDuration},
           {"editSummary", toJSON(v.editSummary)},
           {"warnings", v.warnings}};
  // Like the trims, an unknown codec leaves no key at all; resultFromJSON then keeps it unset.
  if (v.sourceCodec) out["sourceCodec"] = *v.sourceCodec;
  return out;
}

// The braces fill the fields by position, here and in the next readers. The members are all
// doubles, so reordering them in the struct would swap values without a compile error. Braces also
// evaluate left to right, so when both times are missing the error is about startTime.
VS::SourceRange sourceRangeFromJSON(const Json& value) {
  return {requiredDouble(value, "startTime"), requiredDouble(value, "endTime")};
}

VS::SpeedRange speedRangeFromJSON(const Json& value) {
  return {requiredDouble(value, "startTime"), requiredDouble(value, "endTime"), requiredDouble(value, "speed")};
}

VS::EditSegment editSegmentFromJSON(const Json& value) {
  return {requiredDouble(value, "sourceStartTime"), requiredDouble(value, "sourceEndTime"),
          requiredDouble(value, "playbackSpeed")};
}

// Only the two trims may be missing. The speed and the three lists are required even though the
// struct has defaults for them, so a plan without edits must still spell out its empty lists.
// Values are not compared with each other here, such as a start with its end.
VS::EditPlan editPlanFromJSON(const Json& value) {
  VS::EditPlan plan;
  plan.trimStart = optionalDouble(value, "trimStart");
  plan.trimEnd = optionalDouble(value, "trimEnd");
  plan.playbackSpeed = requiredDouble(value, "playbackSpeed");
  plan.deleteRanges = requiredArray<VS::SourceRange>(value, "deleteRanges", sourceRangeFromJSON);
  plan.speedRanges = requiredArray<VS::SpeedRange>(value, "speedRanges", speedRangeFromJSON);
  plan.segments = requiredArray<VS::EditSegment>(value, "segments", editSegmentFromJSON);
  return plan;
}

// Five doubles filled by position: the order must match the struct's declaration, source times
// first, then speed, then output times.
VS::EditSegmentSummary editSegmentSummaryFromJSON(const Json& value) {
  return {requiredDouble(value, "sourceStartTime"), requiredDouble(value, "sourceEndTime"),
          requiredDouble(value, "playbackSpeed"), requiredDouble(value, "outputStartTime"),
          requiredDouble(value, "outputEndTime")};
}

VS::EditSummary editSummaryFromJSON(const Json& value) {
  VS::EditSummary summary;
  summary.sourceDuration = requiredDouble(value, "sourceDuration");
  summary.outputDuration = requiredDouble(value, "outputDuration");
  // Taken as written and not compared with the length of `segments`.
  summary.segmentCount = requiredInt(value, "segmentCount");
  summary.hasEdits = json::boolValue(json::requiredMember(value, "hasEdits"), "hasEdits");
  summary.segments = requiredArray<VS::EditSegmentSummary>(value, "segments", editSegmentSummaryFromJSON);
  return summary;
}

VS::ZoomCue zoomCueFromJSON(const Json& value) {
  VS::ZoomCue cue;
  cue.startTime = requiredDouble(value, "startTime");
  cue.endTime = requiredDouble(value, "endTime");
  cue.scale = requiredDouble(value, "scale");
  // The key is passed a second time as the label for the point reader, since the value alone does
  // not know its name.
  cue.focusPoint = pointFromJSON(json::requiredMember(value, "focusPoint"), "focusPoint");
  cue.rampDuration = requiredDouble(value, "rampDuration");
  return cue;
}

VS::Result resultFromJSON(const Json& value) {
  VS::Result result;
  // A malformed file URL is turned into a DecodingError, so callers have one error type to catch
  // for bad input. Only this field needs the translation.
  try {
    result.outputURL = pathFromFileURL(json::requiredString(value, "outputURL"));
  } catch (const FileURLError& error) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, error.what());
  }
  result.width = requiredInt(value, "width");
  result.height = requiredInt(value, "height");
  result.duration = requiredDouble(value, "duration");
  result.frameRate = requiredInt(value, "frameRate");
  result.frameCount = requiredInt(value, "frameCount");
  result.sourceWidth = requiredInt(value, "sourceWidth");
  result.sourceHeight = requiredInt(value, "sourceHeight");
  result.sourceDuration = requiredDouble(value, "sourceDuration");
  if (const Json* codec = json::optionalMember(value, "sourceCodec")) {
    result.sourceCodec = json::stringValue(*codec, "sourceCodec");
  }
  result.editSummary = editSummaryFromJSON(json::requiredMember(value, "editSummary"));
  // Elements of the list have no key of their own, so an element that is not a string is reported
  // under the list's key.
  result.warnings = requiredArray<std::string>(
      value, "warnings", [](const Json& element) { return json::stringValue(element, "warnings"); });
  return result;
}

}  // namespace tarnwick

using tarnwick::VideoStyler;
using tarnwick::combine;

// Must agree with the defaulted ==, as must the hashes below: records that compare equal have to
// hash alike. A field left out would only cost more collisions, but mixing in something == ignores
// would lose entries in hashed containers. Start and end go in one after the other, so swapping
// them normally changes the hash.
size_t std::hash<VideoStyler::SourceRange>::operator()(const VideoStyler::SourceRange& v) const noexcept {
  size_t seed = 0;
  combine(seed, v.startTime);
  combine(seed, v.endTime);
  return seed;
}

size_t std::hash<VideoStyler::SpeedRange>::operator()(const VideoStyler::SpeedRange& v) const noexcept {
  size_t seed = 0;
  combine(seed, v.startTime);
  combine(seed, v.endTime);
  combine(seed, v.speed);
  return seed;
}

size_t std::hash<VideoStyler::EditSegment>::operator()(const VideoStyler::EditSegment& v) const noexcept {
  size_t seed = 0;
  combine(seed, v.sourceStartTime);
  combine(seed, v.sourceEndTime);
  combine(seed, v.playbackSpeed);
  return seed;
}

size_t std::hash<VideoStyler::EditPlan>::operator()(const VideoStyler::EditPlan& v) const noexcept {
  size_t seed = 0;
  // The flag keeps an absent trim apart from a trim of 0. The explicit size_t is needed because a
  // bare bool converts equally well to double, which would make the overloaded call ambiguous.
  combine(seed, size_t{v.trimStart.has_value()});
  if (v.trimStart) combine(seed, *v.trimStart);
  combine(seed, size_t{v.trimEnd.has_value()});
  if (v.trimEnd) combine(seed, *v.trimEnd);
  combine(seed, v.playbackSpeed);
  for (const auto& r : v.deleteRanges) combine(seed, std::hash<VideoStyler::SourceRange>{}(r));
  // The count after each list marks where it ends. A speed range and a segment both holding 1, 2,
  // 1 have the same element hash h; with the counts, the first plan feeds h, 1, 0 and the second
  // feeds 0, h, 1, so the two differ.
  combine(seed, v.deleteRanges.size());
  for (const auto& r : v.speedRanges) combine(seed, std::hash<VideoStyler::SpeedRange>{}(r));
  combine(seed, v.speedRanges.size());
  for (const auto& s : v.segments) combine(seed, std::hash<VideoStyler::EditSegment>{}(s));
  combine(seed, v.segments.size());
  return seed;
}

size_t std::hash<VideoStyler::EditSegmentSummary>::operator()(
    const VideoStyler::EditSegmentSummary& v) const noexcept {
  size_t seed = 0;
  combine(seed, v.sourceStartTime);
  combine(seed, v.sourceEndTime);
  combine(seed, v.playbackSpeed);
  combine(seed, v.outputStartTime);
  combine(seed, v.outputEndTime);
  return seed;
}

size_t std::hash<VideoStyler::EditSummary>::operator()(const VideoStyler::EditSummary& v) const noexcept {
  size_t seed = 0;
  combine(seed, v.sourceDuration);
  combine(seed, v.outputDuration);
  // The stored count is hashed, not the length of the list, because == compares it as a field of
  // its own. The cast is well defined for a negative count too, which simply wraps.
  combine(seed, static_cast<size_t>(v.segmentCount));
  combine(seed, size_t{v.hasEdits});
  // Element hashes go in list order, so the same segments in another order normally hash
  // differently, in line with the vector's ==.
  for (const auto& s : v.segments) combine(seed, std::hash<VideoStyler::EditSegmentSummary>{}(s));
  return seed;
}

size_t std::hash<VideoStyler::ZoomCue>::operator()(const VideoStyler::ZoomCue& v) const noexcept {
  size_t seed = 0;
  combine(seed, v.startTime);
  combine(seed, v.endTime);
  combine(seed, v.scale);
  // The point goes in as its two coordinates, x before y, so that cues differing only in where
  // they zoom normally get different hashes.
  combine(seed, v.focusPoint.x);
  combine(seed, v.focusPoint.y);
  combine(seed, v.rampDuration);
  return seed;
}
