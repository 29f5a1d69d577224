/*
 * Finds the desktop app's bundle, first from the environment variable and then from the running
 * processes. locateEditorApp tries the named path and falls back to findRunningEditorApp, which
 * walks the numeric entries of the process folder and turns an executable path back into a bundle
 * path. Both ways end in isEditorAppBundle, so a path is returned only if something existed at its
 * executable path at that moment.
 */
#include "tarnwick_mcp/desktop_app/editor_app_location.h"

#include "tarnwick_mcp/catalogue/output_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

namespace tarnwick {
namespace {

// The leading slash makes the folder name match whole, so
// "/opt/MyTarnwick.app/Contents/MacOS/Tarnwick" is not taken.
constexpr std::string_view kExecutableSuffix = "/Tarnwick.app/Contents/MacOS/Tarnwick";

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

std::vector<long> processIDs(const std::filesystem::path& procRoot) {
  std::vector<long> pids;
  std::unique_ptr<DIR, DirCloser> dir(opendir(procRoot.c_str()));
  if (!dir) return pids;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    pids.push_back(std::strtol(entry->d_name, nullptr, 10));
  }
  // readdir promises no order; sorting makes the lowest matching PID win.
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

bool isEditorAppBundle(std::string_view path) {
  const std::string expanded = expandingTildeInPath(path);
  if (!std::string_view(expanded).ends_with(kEditorAppBundleSuffix)) return false;
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(expanded) / kEditorAppExecutable, error);
}

std::optional<std::string> findRunningEditorApp(const std::filesystem::path& procRoot) {
  const uid_t me = getuid();
  for (const long pid : processIDs(procRoot)) {
    const auto folder = procRoot / std::to_string(pid);
    struct stat info {};
    // A process can exit between the listing and this call, so a failed stat only skips the entry.
    if (stat(folder.c_str(), &info) != 0 || info.st_uid != me) continue;
    std::error_code error;
    const auto target = std::filesystem::read_symlink(folder / "exe", error);
    if (error) continue;
    const std::string& text = target.native();
    // A replaced or removed executable reads "<path> (deleted)" and no longer ends with the suffix.
    if (!std::string_view(text).ends_with(kExecutableSuffix)) continue;
    // Cutting the suffix from "/opt/My Apps/Tarnwick.app/Contents/MacOS/Tarnwick" leaves "/opt/My
    // Apps", and the bundle name is put back.
    std::string bundle = text.substr(0, text.size() - kExecutableSuffix.size()) + "/Tarnwick.app";
    if (isEditorAppBundle(bundle)) return bundle;
  }
  return std::nullopt;
}

std::optional<std::string> locateEditorApp() {
  if (const char* named = std::getenv("TARNWICK_APP_PATH")) {
    const std::string value(trimmed(named));
    if (isEditorAppBundle(value)) return value;
  }
  return findRunningEditorApp();
}

}  // namespace tarnwick
