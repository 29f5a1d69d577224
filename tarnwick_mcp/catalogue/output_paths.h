#pragma once
// Output files of the tools that write media: whether an output path names a folder, and the automatic file name
// made inside a folder (name parts joined with one space, sanitised, plus the extension). Never throws.
#include "tarnwick_mcp/catalogue/series_metadata.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// True when pathText ends with "/" (whether or not anything is there), or a folder exists at path.
bool isDirectoryPath(std::string_view pathText, const std::filesystem::path& path);

// Local time as "yyyy-MM-dd HH.mm.ss.SSS" (24-hour clock, Western digits, milliseconds truncated).
std::string automaticFilenameTimestamp();
std::string automaticFilenameTimestamp(std::chrono::system_clock::time_point moment);

// Keeps letters, marks, numbers, space, "_", "-", "(", ")" and "."; every other scalar becomes "-"; runs of "-"
// collapse to one; white space and line breaks at either end are dropped (a "-" at either end stays).
std::string sanitizedFilenameComponent(std::string_view text);

// [series id] [index as %02d, then " " + subject when there is one | subject] kind, joined with one space. An empty
// subject counts as absent; the series count and mode take no part.
std::string automaticFilenameStem(const std::optional<std::string>& subject, std::string_view kind,
                                  const std::optional<SeriesMetadata>& series);

// The agent's path with a leading "~" or "~user" expanded to that home folder; anything else unchanged.
std::string expandingTildeInPath(std::string_view path);

// The path text of the file URL made from `path`: absolute against the current directory and, as a URL's path
// reads, without a trailing slash ("/a/shot.png/" -> "/a/shot.png"; the root stays "/").
std::string fileURLPathText(std::string_view path);

// The path itself when its extension, lower-cased, is `extension` (letter case kept as written); otherwise the
// path with its extension replaced by, or given, `extension` ("a.mov" -> "a.mp4", "a" -> "a.mp4").
std::filesystem::path pathWithExpectedExtension(const std::filesystem::path& path, std::string_view extension);

// The file system's limit on one name, in bytes.
inline constexpr std::size_t kFileNameMaxBytes = 255;
// Bytes an automatic name leaves free for the hidden files written beside it; the longest is a styled render's
// ".<stem>.tarnwick-render-<UUID>.<ext>.committed".
inline constexpr std::size_t kAutomaticNameSiblingBytes = 64;

// sanitizedFilenameComponent(the present parts joined with one space) + "." + extension (nothing added for an
// empty extension). When that name plus `siblingBytes` is longer than kFileNameMaxBytes, the longest part is
// shortened at a character boundary until it fits, as file-saving programs shorten a title.
std::string automaticFileName(std::vector<std::optional<std::string>> parts, std::string_view extension,
                              std::size_t siblingBytes = kAutomaticNameSiblingBytes);

// folder / automaticFileName(parts, extension).
std::filesystem::path automaticFilePath(const std::filesystem::path& folder,
                                        const std::vector<std::optional<std::string>>& parts,
                                        std::string_view extension);

}  // namespace tarnwick
