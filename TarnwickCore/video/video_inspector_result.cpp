/*
 * Maps video inspector results to JSON objects and back, using the same key names in both
 * directions. Writing a result nests its samples through the sample overload, and reading hands
 * them to the sample parser. Reading is strict: a missing or mistyped required key ends it with an
 * exception, so a caller gets a complete result or none. A key renamed on one side must be renamed
 * on the other.
 */
#include "TarnwickCore/video/video_inspector_result.h"

#include <cmath>

#include "platform/json/decoding.h"

namespace tarnwick {
namespace {

using json::DecodingError;

std::int64_t requiredInteger(const json::Json& object, const char* key) {
  const json::Json& value = json::requiredMember(object, key);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::trunc(number) == number && std::abs(number) < 9.2e18) return static_cast<std::int64_t>(number);
  }
  throw DecodingError(DecodingError::Kind::typeMismatch, std::string("The value of \"") + key + "\" is not an integer.");
}

}  // namespace

json::Json toJSON(const VideoInspectorSample& s) {
  return json::Json{{"requestedTime", s.requestedTime},
                    {"actualTime", s.actualTime},
                    {"path", s.path},
                    {"width", s.width},
                    {"height", s.height}};
}

json::Json toJSON(const VideoInspectorResult& r) {
  json::Json samples = json::Json::array();
  for (const auto& s : r.samples) samples.push_back(toJSON(s));
  json::Json out{{"sourcePath", r.sourcePath}, {"duration", r.duration},
                 {"width", r.width},           {"height", r.height},
                 {"nominalFrameRate", r.nominalFrameRate}, {"hasAudio", r.hasAudio},
                 {"fileSizeBytes", r.fileSizeBytes},       {"samples", samples}};
  // An unknown codec leaves the key out instead of writing null; the reader does not require it.
  if (r.codec) out["codec"] = *r.codec;
  return out;
}

}  // namespace tarnwick

namespace tarnwick {

VideoInspectorSample videoInspectorSampleFromJSON(const json::Json& value) {
  json::requireObject(value, "a video inspector sample");
  // Braced initializers run left to right, so the keys are checked in this order.
  return {json::requiredNumber(value, "requestedTime"), json::requiredNumber(value, "actualTime"),
          json::requiredString(value, "path"), requiredInteger(value, "width"), requiredInteger(value, "height")};
}

VideoInspectorResult videoInspectorResultFromJSON(const json::Json& value) {
  json::requireObject(value, "a video inspector result");
  VideoInspectorResult result;
  result.sourcePath = json::requiredString(value, "sourcePath");
  result.duration = json::requiredNumber(value, "duration");
  result.width = requiredInteger(value, "width");
  result.height = requiredInteger(value, "height");
  result.nominalFrameRate = json::requiredNumber(value, "nominalFrameRate");
  result.codec = json::optionalString(value, "codec");
  result.hasAudio = json::boolValue(json::requiredMember(value, "hasAudio"), "hasAudio");
  result.fileSizeBytes = requiredInteger(value, "fileSizeBytes");
  for (const json::Json& sample : json::arrayValue(json::requiredMember(value, "samples"), "samples")) {
    result.samples.push_back(videoInspectorSampleFromJSON(sample));
  }
  return result;
}

}  // namespace tarnwick
