#include "tarnwick_mcp/video_tools/render_temporary_folder.h"

#include "platform/util/uuid.h"
#include "tarnwick_mcp/video_tools/render_worker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <system_error>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

UniqueFd openFolder(const fs::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A shared lock on a folder that is still linked: a sweep may have taken it between its making and this lock.
UniqueFd holdFolder(const fs::path& folder) {
  UniqueFd fd = openFolder(folder);
  if (!fd || ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return {};
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || status.st_nlink == 0) return {};
  return fd;
}

}  // namespace

void sweepAbandonedRenderFolders(const fs::path& base) {
  std::error_code error;
  for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    const fs::path folder = it->path();
    if (!folder.filename().string().starts_with(kWorkerTemporaryFolderPrefix)) continue;
    const UniqueFd fd = openFolder(folder);
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // in use, or not a folder
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

RenderTemporaryFolder::RenderTemporaryFolder() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) base = "/tmp";
  sweepAbandonedRenderFolders(base);
  // Another server's sweep can take a fresh folder before it is locked; a new name then starts over.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const fs::path folder = base / (kWorkerTemporaryFolderPrefix + UUID::random().uuidString());
    if (::mkdir(folder.c_str(), 0700) != 0) return;
    lock_ = holdFolder(folder);
    if (lock_) {
      path_ = folder;
      return;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

RenderTemporaryFolder::~RenderTemporaryFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

UniqueFd holdRenderTemporaryFolder(const fs::path& folder) { return holdFolder(folder); }

}  // namespace tarnwick
