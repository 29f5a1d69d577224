#pragma once
// Where a screenshot sits in a set of screenshots, as the agent described it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class SeriesMode { cohesiveSeries, styleVariations };

// "cohesive_series", "style_variations": the form results report.
std::string_view seriesModeText(SeriesMode mode);

// Invariant: when both are present, index <= count; both are at least 1.
struct SeriesMetadata {
  std::optional<std::string> id;
  std::optional<std::int64_t> index;
  std::optional<std::int64_t> count;
  std::optional<SeriesMode> mode;

  bool operator==(const SeriesMetadata&) const = default;
};

}  // namespace tarnwick
