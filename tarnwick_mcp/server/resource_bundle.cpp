#include "tarnwick_mcp/server/resource_bundle.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>

// Where the bundle lies relative to the executable once installed (bin/ → share/tarnwick-mcp/); set by the build.
#ifndef TARNWICK_INSTALLED_RESOURCE_FOLDER
#define TARNWICK_INSTALLED_RESOURCE_FOLDER "../share/tarnwick-mcp"
#endif

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

fs::path passwordEntryHome(const char* user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  const int rc = user ? getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found)
                      : getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

fs::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  return passwordEntryHome(nullptr);
}

bool isWhiteSpaceOrLineBreak(UChar32 c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view trimWhiteSpaceAndLineBreaks(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !isWhiteSpaceOrLineBreak(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, start, previous, c);
    if (c < 0 || !isWhiteSpaceOrLineBreak(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// "~" and "~/x" use the given home folder, "~name/x" that user's home; an unknown user stays as written.
std::string expandTilde(std::string path, const fs::path& home) {
  if (path.empty() || path[0] != '~') return path;
  const auto slash = path.find('/');
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
  fs::path base = user.empty() ? home : passwordEntryHome(user.c_str());
  if (base.empty()) return path;
  std::string expanded = base.string();
  while (expanded.size() > 1 && expanded.back() == '/') expanded.pop_back();
  return expanded + rest;
}

// The file that holds this code: the executable itself when linked statically, or a shared library.
fs::path codeFilePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&codeFilePath), &info) == 0 || !info.dli_fname || !*info.dli_fname)
    return {};
  std::error_code ec;
  fs::path path = fs::weakly_canonical(info.dli_fname, ec);
  return ec ? fs::path(info.dli_fname) : path;
}

[[noreturn]] void stopForMissingBundle() {
  std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(kMissingBundleMessage.size()),
               kMissingBundleMessage.data());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

std::optional<fs::path> ResourceBundle::urlForResource(std::string_view name, std::string_view extension) const {
  std::string file(name);
  if (!extension.empty()) {
    file += '.';
    file += extension;
  }
  fs::path candidate = resourcePath() / file;
  std::error_code ec;
  if (!fs::exists(candidate, ec)) return std::nullopt;
  return candidate;
}

fs::path currentExecutablePath() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

std::vector<fs::path> resourceBundleCandidateFolders(const fs::path& executable, const fs::path& codeFile) {
  std::vector<fs::path> folders;
  auto add = [&folders](const fs::path& folder) {
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(folder, ec)) folders.push_back(folder.lexically_normal());
  };
  if (!executable.empty()) add(executable.parent_path() / TARNWICK_INSTALLED_RESOURCE_FOLDER);
  if (!codeFile.empty()) add(codeFile.parent_path() / TARNWICK_INSTALLED_RESOURCE_FOLDER);
  if (!executable.empty()) add(executable.parent_path());
  return folders;
}

std::optional<ResourceBundle> findResourceBundle(const std::vector<fs::path>& candidateFolders) {
  for (const auto& folder : candidateFolders) {
    const fs::path bundle = folder / kResourceBundleName;
    std::error_code ec;
    if (fs::is_directory(bundle, ec)) return ResourceBundle{bundle};
  }
  return std::nullopt;
}

const ResourceBundle& moduleResourceBundle() {
  static const ResourceBundle bundle = [] {
    auto found = findResourceBundle(resourceBundleCandidateFolders(currentExecutablePath(), codeFilePath()));
    if (!found) stopForMissingBundle();
    return *found;
  }();
  return bundle;
}

fs::path outputDirectoryFor(const std::optional<std::string>& variable, const fs::path& home,
                            const fs::path& currentFolder) {
  if (variable) {
    const std::string_view trimmed = trimWhiteSpaceAndLineBreaks(*variable);
    if (!trimmed.empty()) {
      const fs::path path = expandTilde(std::string(trimmed), home);
      return path.is_absolute() ? path : currentFolder / path;
    }
  }
  return home / "Desktop" / "Tarnwick MCP Exports";
}

fs::path defaultOutputDirectory() {
  std::optional<std::string> variable;
  if (const char* value = std::getenv(std::string(kOutputDirectoryVariable).c_str())) variable = value;
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  return outputDirectoryFor(variable, homeFolder(), ec ? fs::path("/") : current);
}

std::string slugScalar(std::string_view text, const std::function<bool(char32_t)>& isAllowed) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && isAllowed(static_cast<char32_t>(c)))
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    else
      out += '-';
  }
  return out;
}

}  // namespace tarnwick
