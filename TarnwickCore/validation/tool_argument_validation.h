#pragma once
// Matching of argument names against a tool's declared names: which given names are unknown, and which declared
// name each one most likely meant. Knows nothing of tools or JSON; pure.
//
// Distances are Levenshtein distances over user-perceived characters of the lower-cased names (canonically
// equivalent characters are equal). Ties go to the candidate that comes first in ordinary string order, so the
// answer never depends on the order in which a set is walked. There is no distance limit.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::ToolArgumentValidation {

struct UnknownKeyFinding {
  std::string key;                             // as the caller wrote it
  std::optional<std::string> nearestValidKey;  // as declared; absent only when there are no valid keys at all

  bool operator==(const UnknownKeyFinding&) const = default;
};

// One finding per distinct provided name that is not a valid key (exact, case-sensitive), in ascending order of
// the name. An unprovided required key that shares the name's last "_" component is preferred over any closer key.
std::vector<UnknownKeyFinding> unknownKeys(const std::vector<std::string>& providedKeys,
                                           const std::set<std::string>& validKeys,
                                           const std::set<std::string>& requiredKeys);

// The choice unknownKeys makes for one name, with the preferred keys given directly.
std::optional<std::string> nearestKey(std::string_view key, const std::set<std::string>& validKeys,
                                      const std::set<std::string>& preferredKeys);

std::optional<std::string> closestKey(std::string_view key, const std::set<std::string>& candidates);

// Each candidate, as written, with its distance to the key (both lower-cased).
std::vector<std::pair<std::string, std::size_t>> candidateDistances(std::string_view key,
                                                                    const std::set<std::string>& candidates);

std::size_t editDistance(std::string_view a, std::string_view b);

// True when the last non-empty "_" pieces of the lower-cased keys are equal, or neither key has one.
bool sharesLastComponent(std::string_view a, std::string_view b);

}  // namespace tarnwick::ToolArgumentValidation
