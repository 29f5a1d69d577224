#pragma once
// The private TMPDIR folder of one render worker ("tarnwick-mcp-render-" + a UUID in the system temporary folder).
// Whoever uses such a folder holds a shared flock(2) on it: the server while it waits for its worker, and the
// worker itself while it runs. A folder nobody holds a lock on was left by a process that was killed before it
// could remove it; every new render sweeps those, taking the exclusive lock first, so a folder in use is never
// touched.
#include "platform/util/unique_fd.h"

#include <filesystem>

namespace tarnwick {

class RenderTemporaryFolder {
 public:
  // Sweeps the abandoned folders in the system temporary folder, then makes and locks a fresh one. path() is empty
  // when none could be made (the worker then keeps the server's TMPDIR).
  RenderTemporaryFolder();
  // Removes the folder with whatever the worker left in it.
  ~RenderTemporaryFolder();
  RenderTemporaryFolder(const RenderTemporaryFolder&) = delete;
  RenderTemporaryFolder& operator=(const RenderTemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  UniqueFd lock_;
};

// Removes the render folders in `base` that no live process holds a lock on.
void sweepAbandonedRenderFolders(const std::filesystem::path& base);

// The worker's own hold on its folder; an empty owner when the folder is gone already or is none of ours.
UniqueFd holdRenderTemporaryFolder(const std::filesystem::path& folder);

}  // namespace tarnwick
