#pragma once
// Small file and text helpers the screenshot tools share with other tools: best-effort removal of work files, a
// split of text into its letter-and-number runs, and a hexadecimal-digit test. Never throw.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Removes the file or folder (with its contents) at `location`; a missing item or a failure is ignored.
void removeItemIgnoringErrors(const std::filesystem::path& location);
// The same for a path given as text; true when the removal failed (a missing item counts as a failure, as the
// file manager reports it).
bool removeItemIgnoringErrorsAtPath(std::string_view path);

// The text split at every character (grapheme cluster) whose first scalar is neither a letter nor a number, at
// most `maxSplits` times; with `omittingEmpty` empty pieces are dropped and do not count as splits.
std::vector<std::string> splitOnNonAlphanumerics(std::string_view text,
                                                 std::size_t maxSplits = std::numeric_limits<std::size_t>::max(),
                                                 bool omittingEmpty = true);

// Every character is 0-9, a-f or A-F (or their full-width forms); true for the empty text.
bool isHexDigits(std::string_view text);

}  // namespace tarnwick
