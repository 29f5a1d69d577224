/*
 * Finds the folder with the server's resources and works out where media goes by default. For the
 * bundle, the paths of the executable and of this code give candidate folders, the first one
 * holding the bundle is used, and moduleResourceBundle keeps it for the rest of the process. The
 * output folder is worked out afresh from the environment, the home folder and the current folder.
 * Most file system checks take an error code, so a failed check counts as "not there" instead of
 * throwing.
 */
#include "tarnwick_mcp/server/resource_bundle.h"

#include "TarnwickCore/validation/unicode_text.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Where the bundle lies relative to the executable once installed (bin/ → share/tarnwick-mcp/); set by the build.
#ifndef TARNWICK_INSTALLED_RESOURCE_FOLDER
#define TARNWICK_INSTALLED_RESOURCE_FOLDER "../share/tarnwick-mcp"
#endif

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

// A null user means the user running the process. Gives an empty path when the lookup fails or
// finds no entry.
fs::path passwordEntryHome(const char* user) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // The system may give no size limit and return -1, in which case 16384 bytes are used. The
  // entry's strings lie inside this buffer, so the folder has to be copied into a path before the
  // function returns.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  const int rc = user ? getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found)
                      : getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

fs::path homeFolder() {
  // A HOME that is empty or relative is passed over in favour of the password entry.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  return passwordEntryHome(nullptr);
}

// "~" and "~/x" use the given home folder, "~name/x" that user's home; an unknown user stays as written.
std::string expandTilde(std::string path, const fs::path& home) {
  if (path.empty() || path[0] != '~') return path;
  const auto slash = path.find('/');
  // For "~bob/x" the slash is at 4, so three characters from position 1 give "bob" and the rest is
  // "/x". For "~/x" the user is empty and the given home is used.
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
  fs::path base = user.empty() ? home : passwordEntryHome(user.c_str());
  if (base.empty()) return path;
  // Trailing slashes are dropped because the rest brings its own: home "/home/a/" and "~/x" give
  // "/home/a/x".
  std::string expanded = base.string();
  while (expanded.size() > 1 && expanded.back() == '/') expanded.pop_back();
  return expanded + rest;
}

// The file that holds this code: the executable itself when linked statically, or a shared library.
fs::path codeFilePath() {
  Dl_info info{};
  // Asks the loader which file contains this very function, so the function has to stay in the
  // same library as the code it speaks for.
  if (dladdr(reinterpret_cast<const void*>(&codeFilePath), &info) == 0 || !info.dli_fname || !*info.dli_fname)
    return {};
  std::error_code ec;
  fs::path path = fs::weakly_canonical(info.dli_fname, ec);
  return ec ? fs::path(info.dli_fname) : path;
}

[[noreturn]] void stopForMissingBundle() {
  // The length is passed explicitly because a string_view does not promise a closing zero.
  std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(kMissingBundleMessage.size()),
               kMissingBundleMessage.data());
  std::fflush(stderr);
  // Ends the process without running exit handlers or static destructors, hence the flush by hand
  // just before.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

std::optional<fs::path> ResourceBundle::urlForResource(std::string_view name, std::string_view extension) const {
  std::string file(name);
  // With an empty extension no dot is added, so a file without one can be asked for by its bare
  // name.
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
    // Normalising removes the "..": with the default setting, an executable in /opt/t/bin gives
    // /opt/t/share/tarnwick-mcp. An executable that also holds this code adds that folder twice,
    // which does not change which folder wins.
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
    // This call does not return, so the value read on the next line is there.
    if (!found) stopForMissingBundle();
    return *found;
  }();
  return bundle;
}

fs::path outputDirectoryFor(const std::optional<std::string>& variable, const fs::path& home,
                            const fs::path& currentFolder) {
  if (variable) {
    const std::string trimmed = unicode::trimmedWhitespaceAndNewlines(*variable);
    if (!trimmed.empty()) {
      const fs::path path = expandTilde(trimmed, home);
      // With current folder /work, "out" becomes /work/out, while "/data/out" stays as it is. The
      // tilde is expanded first, since "~/out" would otherwise count as relative.
      return path.is_absolute() ? path : currentFolder / path;
    }
  }
  return home / "Desktop" / "Tarnwick MCP Exports";
}

fs::path defaultOutputDirectory() {
  std::optional<std::string> variable;
  // The name is copied into a std::string because getenv needs a closing zero.
  if (const char* value = std::getenv(std::string(kOutputDirectoryVariable).c_str())) variable = value;
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  // If the current folder cannot be read, for instance because it was deleted, relative settings
  // start from the root.
  return outputDirectoryFor(variable, homeFolder(), ec ? fs::path("/") : current);
}

}  // namespace tarnwick
