#pragma once
// Where a screenshot sits in a set of screenshots, as the agent described it.
#include "tarnwick_mcp/results/screenshot_records.h"  // SeriesMode

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

// Invariant: when both are present, index <= count; both are at least 1.
struct SeriesMetadata {
  std::optional<std::string> id;
  std::optional<std::int64_t> index;
  std::optional<std::int64_t> count;
  std::optional<SeriesMode> mode;

  bool operator==(const SeriesMetadata&) const = default;
};

}  // namespace tarnwick
