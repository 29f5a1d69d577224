/*
 * Works out where output goes: it expands and normalises given paths, adjusts extensions and makes
 * automatic file names. automaticFilePath relies on automaticFileName, which joins the parts,
 * sanitises the result and shortens the longest part, repeating until the name fits. Nothing is
 * created or written here; the environment, user database, clock and file system are only read. A
 * home folder or absolute path that can't be found leaves the given text in use.
 */
#include "tarnwick_mcp/catalogue/output_paths.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "tarnwick_mcp/server/slug.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tarnwick {
namespace {

std::optional<std::string> homeOf(std::string_view user) {
  // The strings in entry point into this buffer, so the home folder is copied out before the
  // function returns.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (user.empty()) {
    // A non-empty HOME wins for the current user; otherwise the user database is asked by user id.
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  } else {
    const std::string name(user);
    getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  }
  if (!found || !found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

bool isDirectoryPath(std::string_view pathText, const std::filesystem::path& path) {
  if (!pathText.empty() && pathText.back() == '/') return true;
  // With an error_code, a missing path or a failed query gives false instead of throwing.
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

std::string automaticFilenameTimestamp() { return automaticFilenameTimestamp(std::chrono::system_clock::now()); }

std::string automaticFilenameTimestamp(std::chrono::system_clock::time_point moment) {
  // Floor keeps the milliseconds in 0...999 for moments before 1970 too: -0.25 s splits into
  // second -1 and 750 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(moment - seconds).count();
  const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d.%02d.%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(milliseconds));
  return text;
}

std::string sanitizedFilenameComponent(std::string_view text) {
  // Trimmed first as well, so that a trailing line break is dropped rather than turned into "-".
  const std::string mapped = slugScalar(unicode::trimmedWhitespaceAndNewlines(text), [](char32_t scalar) {
    return unicode::isAlphanumeric(scalar) || scalar == U' ' || scalar == U'_' || scalar == U'-' || scalar == U'(' ||
           scalar == U')' || scalar == U'.';
  });
  std::string collapsed;
  collapsed.reserve(mapped.size());
  for (char c : mapped)
    if (c != '-' || collapsed.empty() || collapsed.back() != '-') collapsed += c;
  return unicode::trimmedWhitespaceAndNewlines(collapsed);
}

std::string automaticFilenameStem(const std::optional<std::string>& subject, std::string_view kind,
                                  const std::optional<SeriesMetadata>& series) {
  const bool hasSubject = subject && !subject->empty();
  std::vector<std::string> parts;
  if (series) {
    if (series->id) parts.push_back(*series->id);
    if (series->index) {
      char index[32];
      // At least two digits: 7 gives "07", 123 stays "123". Id "Tour", index 7, subject "Home" and
      // kind "shot" yield "Tour 07 Home shot".
      std::snprintf(index, sizeof index, "%02lld", static_cast<long long>(*series->index));
      parts.push_back(hasSubject ? std::string(index) + " " + *subject : std::string(index));
    } else if (hasSubject) {
      parts.push_back(*subject);
    }
  } else if (hasSubject) {
    parts.push_back(*subject);
  }
  parts.emplace_back(kind);
  std::string stem;
  for (const auto& part : parts) {
    if (!stem.empty()) stem += ' ';
    stem += part;
  }
  return stem;
}

std::string expandingTildeInPath(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::string(path);
  const std::size_t slash = path.find('/');
  // In "~bob/x" the slash is at 4, so 3 characters give "bob". In "~/x" the name is empty, which
  // homeOf takes as the current user.
  const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  const auto home = homeOf(user);
  if (!home) return std::string(path);
  std::string expanded = *home;
  // The home's trailing slashes go first because the rest starts with one: home "/" and "~/x" give
  // "/x", not "//x".
  if (slash != std::string_view::npos) {
    while (!expanded.empty() && expanded.back() == '/') expanded.pop_back();
    expanded += path.substr(slash);
  }
  return expanded;
}

std::string fileURLPathText(std::string_view path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  std::string text = error ? std::string(path) : absolute.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::filesystem::path pathWithExpectedExtension(const std::filesystem::path& path, std::string_view extension) {
  const std::string current = path.extension().string();  // ".MP4", or empty
  // extension() keeps its dot, so substr(1) relies on the non-empty test. Whatever follows the
  // last dot counts: "shot.v2" with "png" becomes "shot.png".
  if (!current.empty() && unicode::lowercased(current.substr(1)) == unicode::lowercased(extension)) return path;
  std::filesystem::path replaced = path;
  replaced.replace_extension(std::string(extension));
  return replaced;
}

namespace {

std::string joinedPresentParts(const std::vector<std::optional<std::string>>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!part) continue;
    if (!joined.empty()) joined += ' ';
    joined += *part;
  }
  return joined;
}

// Drops at least one whole UTF-8 character, and about `bytes` bytes, from the end of `text`.
void dropTrailingCharacters(std::string& text, std::size_t bytes) {
  // The text must not be empty, which the caller ensures. A cut inside a character moves back to
  // its first byte: dropping 1 byte from "abé" removes both bytes of "é".
  std::size_t end = text.size() > bytes ? text.size() - bytes : 0;
  if (end == text.size()) --end;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.erase(end);
}

}  // namespace

std::string automaticFileName(std::vector<std::optional<std::string>> parts, std::string_view extension,
                              std::size_t siblingBytes) {
  const std::string suffix = extension.empty() ? std::string() : "." + std::string(extension);
  // The default 64 sibling bytes leave a budget of 191. The test keeps the unsigned subtraction
  // from wrapping.
  const std::size_t budget = kFileNameMaxBytes > siblingBytes ? kFileNameMaxBytes - siblingBytes : 0;
  for (;;) {
    // Rebuilt on each pass, because sanitising can change the length and a cut part need not
    // shorten the name by the same amount.
    std::string name = sanitizedFilenameComponent(joinedPresentParts(parts)) + suffix;
    auto longest = parts.end();
    for (auto part = parts.begin(); part != parts.end(); ++part) {
      if (*part && (longest == parts.end() || (*part)->size() > (*longest)->size())) longest = part;
    }
    // Also stops when no part has text left to cut; the name may then still exceed the budget, as
    // the suffix is not shortened.
    if (name.size() <= budget || longest == parts.end() || (*longest)->empty()) return name;
    dropTrailingCharacters(**longest, name.size() - budget);
    // An emptied part becomes absent, so it leaves no extra space between its neighbours. Each
    // pass removes at least one byte, so the loop ends.
    if ((*longest)->empty()) longest->reset();
  }
}

std::filesystem::path automaticFilePath(const std::filesystem::path& folder,
                                        const std::vector<std::optional<std::string>>& parts,
                                        std::string_view extension) {
  return folder / automaticFileName(parts, extension);
}

}  // namespace tarnwick
