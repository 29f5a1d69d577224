/*
 * Value records for what a screenshot run reports, each paired with a toJSON overload that turns
 * it into a Json value. A plain member holds something in every record, at worst an empty string
 * or zero, while std::optional marks a value the run may lack. StyledCaptureResult is the widest
 * record and nests the recipe, library project and framing records as optionals.
 */
#pragma once
// Result records of the screenshot tools.
#include "tarnwick_mcp/desktop_app/desktop_records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The wire text differs from the enumerator name, so a new mode needs its text in both conversions
// below.
enum class SeriesMode { cohesiveSeries, styleVariations };
std::string rawValue(SeriesMode mode);
// Exactly "cohesive_series" or "style_variations"; nothing for any other text.
std::optional<SeriesMode> seriesModeFromRawValue(const std::string& text);

// Width and height can be unknown here, unlike in StyledCaptureResult, so test them before use.
struct RawCaptureResult {
  std::string path;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::string simulator;
  std::string udid;
  std::string createdAt;
};
Json toJSON(const RawCaptureResult& r);

struct RecipeApplicationSummary {
  std::string name;
  // A std::map iterates in ascending key order, whatever the insertion order.
  std::map<std::string, std::string> applied;
  std::optional<std::vector<std::string>> overriddenByExplicit;  // ascending; absent when empty
  std::vector<std::string> guidance;
};
Json toJSON(const RecipeApplicationSummary& r);

struct StyledCaptureResult {
  std::string path;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::string> preset;
  std::optional<std::string> presetId;
  std::optional<std::string> presetFamilyId;
  std::optional<std::string> presetVariantAspectRatio;
  std::optional<std::string> requestedPreset;
  std::string requestedAspectRatio;
  std::optional<std::string> composition;
  std::optional<std::string> focusRegion;
  std::optional<std::string> workflow;
  std::optional<std::string> feature;
  std::optional<std::string> seriesId;
  std::optional<std::int64_t> seriesIndex;
  std::optional<std::int64_t> seriesCount;
  std::optional<SeriesMode> seriesMode;
  std::optional<std::string> simulator;
  std::optional<std::string> udid;
  // Has three states: test has_value() first, because a stored false still makes the optional
  // itself true in an if.
  std::optional<bool> statusBarStaged;
  std::optional<bool> statusBarCleared;
  std::optional<std::string> statusBarClearCommand;
  std::optional<std::string> sourcePath;
  std::string captureSource;  // "simulator" or "file"
  std::string createdAt;
  std::optional<EditableLibraryProjectResult> libraryProject;
  std::optional<RecipeApplicationSummary> recipe;
  std::optional<FramingSidecarEcho> framing;
};
Json toJSON(const StyledCaptureResult& r);

}  // namespace tarnwick
