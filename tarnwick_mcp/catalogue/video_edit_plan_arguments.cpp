/*
 * Reads the playback, trim and range arguments of a JSON object into one edit plan. Each list
 * argument goes through the same template, which checks the array and hands every element to its
 * own reader; that reader looks up keys by alias and builds an error label such as
 * speed_ranges[1].speed. Reading stops at the first failure, so a caller gets either a whole plan
 * or one error. A second, separate conversion copies the engine's summary into the result record
 * once a plan has been applied.
 */
#include "tarnwick_mcp/catalogue/video_edit_plan_arguments.h"

#include "tarnwick_mcp/catalogue/annotation_arguments.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

namespace tarnwick {
namespace {

// What one list argument says in its shape errors.
struct ListTexts {
  // Suggestion sent when the whole argument is not an array.
  const char* arraySuggestion;
  // Suggestion sent when one element of the array is not an object.
  const char* elementSuggestion;
};

constexpr ListTexts kDeleteTexts{"Use delete_ranges: [{\"start\": 1.2, \"end\": 2.8}], or omit delete_ranges.",
                                 "Use objects with start/end times in seconds."};
constexpr ListTexts kSpeedTexts{"Use speed_ranges: [{\"start\": 2, \"end\": 6, \"speed\": 3}], or omit speed_ranges.",
                                "Use objects with start, end, and speed."};
constexpr ListTexts kSliceTexts{
    "Use video_slices: [{\"source_start\": 0, \"source_end\": 2.5, \"speed\": 1}], or omit video_slices.",
    "Use source_start/source_end/speed objects."};

// Index 0 of delete_ranges with field start gives "delete_ranges[0].start"; indexes are
// zero-based, as in the caller's JSON.
std::string elementLabel(std::string_view key, std::size_t index, std::string_view field) {
  return std::string(key) + "[" + std::to_string(index) + "]." + std::string(field);
}

// The list's elements, or nullptr when the argument is not given; throws when it is not an array.
const Json* listArgument(std::string_view key, const Json& arguments, const ListTexts& texts) {
  const Json* value = argumentValue(key, arguments);
  if (!value) return nullptr;
  if (!value->is_array()) {
    throw TarnwickMCPError("invalid_" + std::string(key), std::string(key) + " must be an array of objects.",
                           {texts.arraySuggestion}, false);
  }
  return value;
}

void requireElementObject(const Json& value, std::size_t index, std::string_view key, const ListTexts& texts) {
  if (value.is_object()) return;
  throw TarnwickMCPError("invalid_" + std::string(key),
                         std::string(key) + "[" + std::to_string(index) + "] must be an object.",
                         {texts.elementSuggestion}, false);
}

// The aliases are tried in the order given and the first one present decides: a bad value there is
// an error, and later aliases are not consulted. The label carries the main field name even when
// an alias supplied the value.
std::optional<double> elementNumber(const Json& element, std::initializer_list<std::string_view> keys,
                                    const std::string& label) {
  for (auto alias : keys) {
    if (const Json* value = argumentValue(alias, element)) return finiteNumberValue(*value, label);
  }
  return std::nullopt;
}

// Absence becomes an error here, while a present but unusable value has already been refused by
// elementNumber.
double requiredElementNumber(const Json& element, std::initializer_list<std::string_view> keys,
                             const std::string& label) {
  if (auto number = elementNumber(element, keys, label)) return *number;
  throw TarnwickMCPError("missing_" + normalizedToken(label), label + " is required.",
                         {"Provide times in seconds, e.g. " + label + ": 1.5."}, false);
}

// An absent argument and an empty array both give an empty vector, so callers cannot tell them
// apart. The reader receives the index and key only to build its labels, and its first exception
// abandons the whole list.
template <class T, class ReadElement>
std::vector<T> parseList(std::string_view key, const Json& arguments, const ListTexts& texts, ReadElement read) {
  std::vector<T> out;
  const Json* list = listArgument(key, arguments, texts);
  if (!list) return out;
  out.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) out.push_back(read(i, (*list)[i], key));
  return out;
}

}  // namespace

void checkPlaybackSpeed(std::string_view label, double speed) {
  // Both bounds are inclusive: 0.1 and 16 pass, 0.05 and 16.5 throw.
  if (std::isfinite(speed) && speed >= 0.1 && speed <= 16) return;
  throw TarnwickMCPError("invalid_" + normalizedToken(label), std::string(label) + " must be between 0.1 and 16.",
                         {"Use 0.5 for slow motion, 2 or 3 for a sped-up wait, or 1 for normal playback."}, false);
}

// The order of the reads decides which error is reported when several arguments are wrong: overall
// speed first, then trims, then the three lists. How the lists combine with each other is not
// examined here.
VideoStyler::EditPlan parseVideoEditPlan(const Json& arguments) {
  VideoStyler::EditPlan plan;
  plan.playbackSpeed = numberArgument("playback_speed", arguments).value_or(1);
  checkPlaybackSpeed("playback_speed", plan.playbackSpeed);
  // The trims stay empty when not given, so the engine can tell no trim from a trim at 0.
  plan.trimStart = numberArgument("trim_start", arguments);
  plan.trimEnd = numberArgument("trim_end", arguments);
  plan.deleteRanges = parseDeleteRanges("delete_ranges", arguments);
  plan.speedRanges = parseSpeedRanges("speed_ranges", arguments);
  plan.segments = parseVideoSlices("video_slices", arguments);
  return plan;
}

std::vector<VideoStyler::SourceRange> parseDeleteRanges(std::string_view key, const Json& arguments) {
  return parseList<VideoStyler::SourceRange>(key, arguments, kDeleteTexts, parseDeleteRange);
}

std::vector<VideoStyler::SpeedRange> parseSpeedRanges(std::string_view key, const Json& arguments) {
  return parseList<VideoStyler::SpeedRange>(key, arguments, kSpeedTexts, parseSpeedRange);
}

std::vector<VideoStyler::EditSegment> parseVideoSlices(std::string_view key, const Json& arguments) {
  return parseList<VideoStyler::EditSegment>(key, arguments, kSliceTexts, parseVideoSlice);
}

// The two times are returned as given, so {"start": 5, "end": 2} passes as {5, 2} and is left for
// the engine to judge.
VideoStyler::SourceRange parseDeleteRange(std::size_t index, const Json& value, std::string_view key) {
  requireElementObject(value, index, key, kDeleteTexts);
  const double start = requiredElementNumber(value, {"start", "start_time", "source_start"}, elementLabel(key, index, "start"));
  const double end = requiredElementNumber(value, {"end", "end_time", "source_end"}, elementLabel(key, index, "end"));
  return {start, end};
}

// Unlike a slice, a speed range must state its speed; without one it is refused as missing.
VideoStyler::SpeedRange parseSpeedRange(std::size_t index, const Json& value, std::string_view key) {
  requireElementObject(value, index, key, kSpeedTexts);
  const double start = requiredElementNumber(value, {"start", "start_time", "source_start"}, elementLabel(key, index, "start"));
  const double end = requiredElementNumber(value, {"end", "end_time", "source_end"}, elementLabel(key, index, "end"));
  const std::string speedLabel = elementLabel(key, index, "speed");
  const double speed = requiredElementNumber(value, {"speed", "playback_speed"}, speedLabel);
  // The element's own label is used, so a speed of 20 in the second entry is reported as
  // speed_ranges[1].speed and not as playback_speed.
  checkPlaybackSpeed(speedLabel, speed);
  return {start, end, speed};
}

// Here source_start and source_end are the main names and win over start and end when both are
// present, the reverse of the order used for delete and speed ranges.
VideoStyler::EditSegment parseVideoSlice(std::size_t index, const Json& value, std::string_view key) {
  requireElementObject(value, index, key, kSliceTexts);
  const double start =
      requiredElementNumber(value, {"source_start", "start", "start_time"}, elementLabel(key, index, "source_start"));
  const double end =
      requiredElementNumber(value, {"source_end", "end", "end_time"}, elementLabel(key, index, "source_end"));
  const std::string speedLabel = elementLabel(key, index, "speed");
  // A slice without a speed plays at normal rate: {"source_start": 0, "source_end": 2.5} becomes
  // {0, 2.5, 1}.
  const double speed = elementNumber(value, {"speed", "playback_speed"}, speedLabel).value_or(1);
  checkPlaybackSpeed(speedLabel, speed);
  return {start, end, speed};
}

VideoEditSummary makeVideoEditSummary(const VideoStyler::EditSummary& summary) {
  VideoEditSummary record;
  record.sourceDuration = summary.sourceDuration;
  record.outputDuration = summary.outputDuration;
  record.segmentCount = summary.segmentCount;
  record.hasEdits = summary.hasEdits;
  for (const auto& segment : summary.segments) {
    // The values are matched by position, so this order must follow the field order of the
    // record's segment: source start and end, speed, output start and end.
    record.segments.push_back({segment.sourceStartTime, segment.sourceEndTime, segment.playbackSpeed,
                               segment.outputStartTime, segment.outputEndTime});
  }
  return record;
}

}  // namespace tarnwick
