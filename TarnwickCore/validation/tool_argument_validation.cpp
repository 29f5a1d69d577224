/*
 * Finds argument names that are not among the declared ones and pairs each with the declared name
 * it most resembles. unknownKeys narrows the input to distinct names missing from the valid set
 * and asks nearestKey about each. nearestKey first tries preferred keys that end in the same "_"
 * piece, then the whole valid set; both rounds go through closestKey, which ranks the distances
 * candidateDistances gets from editDistance. No state survives a call.
 */
#include "TarnwickCore/validation/tool_argument_validation.h"

#include "TarnwickCore/validation/unicode_text.h"

#include <algorithm>
#include <numeric>

namespace tarnwick::ToolArgumentValidation {
namespace {

// Overwrites the result with every non-empty piece it meets, so doubled or trailing underscores do
// not count: "File_Path__" gives "path", while "" and "__" give nullopt.
std::optional<std::string> lastComponent(std::string_view key) {
  const std::string lower = unicode::lowercased(key);
  std::optional<std::string> last;
  std::size_t start = 0;
  // With <=, a key ending in "_" gets one last round at start == size; the piece is empty there,
  // and start then moves past the size and ends the loop.
  while (start <= lower.size()) {
    const std::size_t end = std::min(lower.find('_', start), lower.size());
    if (end > start) last = lower.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

// Ordinary string order with a byte-order fallback, so that distinct texts never tie.
bool stringLess(const std::string& a, const std::string& b) {
  const int order = unicode::compare(a, b);
  return order != 0 ? order < 0 : a < b;
}

// Clusters compared by their composed form: canonically equivalent characters are equal.
std::vector<std::string> comparableCharacters(std::string_view text) {
  std::vector<std::string> characters = unicode::graphemeClusters(text);
  for (auto& character : characters) character = unicode::composed(character);
  return characters;
}

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::vector<std::string> left = comparableCharacters(a);
  const std::vector<std::string> right = comparableCharacters(b);
  if (left.empty()) return right.size();
  if (right.empty()) return left.size();
  const std::size_t n = right.size();
  // Two rows are enough: previous[j] holds the cost of turning the first i - 1 left characters
  // into the first j right ones. Row 0 is 0..n, since building j characters from nothing takes j
  // insertions.
  std::vector<std::size_t> previous(n + 1);
  std::vector<std::size_t> current(n + 1);
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= left.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= n; ++j) {
      const std::size_t cost = left[i - 1] == right[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j - 1] + cost, current[j - 1] + 1, previous[j] + 1});
    }
    std::swap(previous, current);
  }
  return previous[n];
}

bool sharesLastComponent(std::string_view a, std::string_view b) {
  return lastComponent(a) == lastComponent(b);
}

std::vector<std::pair<std::string, std::size_t>> candidateDistances(std::string_view key,
                                                                    const std::set<std::string>& candidates) {
  const std::string lowerKey = unicode::lowercased(key);
  std::vector<std::pair<std::string, std::size_t>> distances;
  distances.reserve(candidates.size());
  for (const auto& candidate : candidates)
    distances.emplace_back(candidate, editDistance(lowerKey, unicode::lowercased(candidate)));
  return distances;
}

std::optional<std::string> closestKey(std::string_view key, const std::set<std::string>& candidates) {
  std::optional<std::pair<std::string, std::size_t>> best;
  for (auto& entry : candidateDistances(key, candidates)) {
    if (!best || entry.second < best->second || (entry.second == best->second && stringLess(entry.first, best->first)))
      best = std::move(entry);
  }
  if (!best) return std::nullopt;
  return best->first;
}

std::optional<std::string> nearestKey(std::string_view key, const std::set<std::string>& validKeys,
                                      const std::set<std::string>& preferredKeys) {
  std::set<std::string> preferred;
  for (const auto& candidate : preferredKeys)
    if (sharesLastComponent(candidate, key)) preferred.insert(candidate);
  // A shared last piece beats distance: for "path" with "file_path" preferred, "file_path" wins at
  // distance 5 over a valid "paths" at 1. With nothing preferred, closestKey returns nullopt and
  // the search widens to all valid keys.
  if (auto choice = closestKey(key, preferred)) return choice;
  return closestKey(key, validKeys);
}

std::vector<UnknownKeyFinding> unknownKeys(const std::vector<std::string>& providedKeys,
                                           const std::set<std::string>& validKeys,
                                           const std::set<std::string>& requiredKeys) {
  const std::set<std::string> provided(providedKeys.begin(), providedKeys.end());
  std::set<std::string> unprovidedRequired;
  for (const auto& key : requiredKeys)
    if (!provided.contains(key)) unprovidedRequired.insert(key);

  std::vector<std::string> unknown;
  for (const auto& key : provided)
    if (!validKeys.contains(key)) unknown.push_back(key);
  // The set yields byte order, which can differ from the composed order the findings use.
  std::sort(unknown.begin(), unknown.end(), stringLess);

  std::vector<UnknownKeyFinding> findings;
  findings.reserve(unknown.size());
  for (auto& key : unknown) {
    // Must run before the move below, which takes the text out of key.
    auto suggestion = nearestKey(key, validKeys, unprovidedRequired);
    findings.push_back({std::move(key), std::move(suggestion)});
  }
  return findings;
}

}  // namespace tarnwick::ToolArgumentValidation
