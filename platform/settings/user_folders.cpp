/*
 * Finds the user's home folder from the environment or the user database, and from it the folder
 * for stored defaults; a relative or empty variable counts as unset.
 */
#include "platform/settings/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarnwick::settings {
namespace {

bool isAbsolute(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); isAbsolute(home)) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, so 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry yields 0 with found still null, hence both tests.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      isAbsolute(found->pw_dir))
    return found->pw_dir;
  return {};
}

std::filesystem::path defaultsDirectory() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); isAbsolute(config))
    return std::filesystem::path(config) / "tarnwick" / "defaults";
  const auto home = homeDirectory();
  if (home.empty()) return {};
  return home / ".config" / "tarnwick" / "defaults";
}

}  // namespace tarnwick::settings
