#include "tests/helpers/fixture_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/util/unique_fd.h"

namespace tarnwick::fixtures {
namespace {

namespace fs = std::filesystem;

std::string hashText(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// This build's folder in the cache, named after the test program's file: a rebuild may make fixtures otherwise, so
// it starts afresh, and the folders of earlier builds go. Absent when the build names no cache or it cannot be made.
std::optional<fs::path> buildFolder() {
#ifdef TARNWICK_FIXTURE_CACHE_DIR
  static const std::optional<fs::path> folder = []() -> std::optional<fs::path> {
    if (const char* setting = std::getenv("TARNWICK_TEST_FIXTURE_CACHE"); setting && std::string_view(setting) == "off") {
      return std::nullopt;
    }
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    struct stat status {};
    if (error || ::stat(program.c_str(), &status) != 0) return std::nullopt;
    const std::string prefix = program.filename().string() + "-";
    const std::string name =
        prefix + hashText(program.string() + " " + std::to_string(status.st_ino) + " " +
                          std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
                          std::to_string(status.st_mtim.tv_nsec));
    const fs::path root = TARNWICK_FIXTURE_CACHE_DIR;
    fs::create_directories(root / name, error);
    if (error) return std::nullopt;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
      const std::string other = entry.path().filename().string();
      if (other != name && other.starts_with(prefix)) fs::remove_all(entry.path(), error);
    }
    return root / name;
  }();
  return folder;
#else
  return std::nullopt;
#endif
}

// An exclusive lock on one cached file while it is looked for and made. A process that dies lets go of it; one
// that holds it for longer than any fixture takes is passed by, and the file is then made twice.
class CacheLock {
 public:
  explicit CacheLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (fd_ && ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) fd_.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  UniqueFd fd_;
};

}  // namespace

void writeThroughCache(const fs::path& path, const std::string& recipe,
                       const std::function<void(const fs::path&)>& make) {
  const std::optional<fs::path> folder = buildFolder();
  if (!folder) return make(path);
  const std::string name = hashText(recipe);
  const std::string extension = path.extension().string();
  const fs::path cached = *folder / (name + extension);
  const CacheLock lock(*folder / (name + ".lock"));
  if (!fs::exists(cached)) {
    // Made under another name and renamed, so no reader ever copies half a file.
    const fs::path partial = *folder / (name + ".partial-" + std::to_string(::getpid()) + extension);
    try {
      make(partial);
    } catch (...) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      throw;
    }
    fs::rename(partial, cached);
  }
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  fs::copy_file(cached, path, fs::copy_options::overwrite_existing);
}

}  // namespace tarnwick::fixtures
