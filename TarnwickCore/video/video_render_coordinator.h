#pragma once
// The destination of a styled video render: at most one render per destination (an in-process table, and an
// exclusive fcntl lock on the hidden lock file beside it for other processes), and a destination that changes in
// one step (the encoder writes a hidden staging file that is renamed over the destination, or removed).
//
// Files beside a destination "name" ("stem" + "." + "ext", ext "mp4" when absent), U the transaction UUID:
//   lock file        "." + name + ".tarnwick-render.lock"   (kept after the render)
//   staging file     "." + stem + ".tarnwick-render-" + U + "." + ext
//   committed marker staging file + ".committed"            (the worker child's)
#include "platform/util/unique_fd.h"
#include "platform/util/uuid.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tarnwick {

struct VideoOutputTransaction {
  std::filesystem::path destinationURL;  // as passed in
  std::filesystem::path stagingURL;
};

class VideoRenderCoordinator {
 public:
  // The one coordinator of the process.
  static VideoRenderCoordinator& shared();

  VideoRenderCoordinator() = default;
  VideoRenderCoordinator(const VideoRenderCoordinator&) = delete;
  VideoRenderCoordinator& operator=(const VideoRenderCoordinator&) = delete;

  // Throws outputBusy (rendering here, or locked by another process) or outputLockFailed (strerror text). The
  // descriptor of the locked lock file stays open until release; nothing else may open that file, since closing
  // any descriptor of it drops the lock. The holder owns the destination: staging files and committed markers of
  // earlier renders of it (a killed render's) are removed once the lock is held.
  void acquireRenderDestination(const std::filesystem::path& destination);
  // Unlocks and closes; an unknown destination is ignored. The lock file stays.
  void releaseRenderDestination(const std::filesystem::path& destination);

  bool isActive(const std::filesystem::path& destination) const;

  // The folder with symbolic links resolved, then the name; two paths to one file share it.
  static std::string canonicalDestinationPath(const std::filesystem::path& destination);
  static std::filesystem::path lockFileURL(const std::filesystem::path& destination);

 private:
  // Staging files and markers named for `destination`, of any transaction; called with the lock held.
  void removeLeftoversOfEarlierRenders(const std::filesystem::path& destination);

  mutable std::mutex mutex_;
  std::map<std::string, UniqueFd> activeDestinations_;
};

VideoOutputTransaction makeStagingURL(const std::filesystem::path& outputURL, const UUID& transactionIdentifier);
std::filesystem::path committedMarkerURL(const VideoOutputTransaction& transaction);

// Removes a file of an earlier attempt at the staging path; a removal error is thrown unchanged.
void removeStaleStagingFile(const VideoOutputTransaction& transaction);

// Flushes the staging file to disk, renames it over the destination, then flushes the folder, so a crash right
// after the publish cannot leave an empty file where the old video was. Throws outputPublishFailed with the
// missing-file sentence or the strerror text. `trace`, when given, is told each step ("sync-file", "rename",
// "sync-folder") just before it runs.
void publishStagedOutput(const VideoOutputTransaction& transaction,
                         const std::function<void(const std::string& step)>& trace = {});

// From now on no staged output of this process is published (publishStagedOutput throws CancellationError); a
// rename under way finishes first. For a process that is going away.
void forbidStagedPublishing();

// Removes the staging file; never fails.
void discardStagingFile(const VideoOutputTransaction& transaction);

// rename(2) of the staging file over the destination: 0 on success, else -1 with errno set.
int renameStagedFile(const std::filesystem::path& stagingPath, const std::filesystem::path& destinationPath);

}  // namespace tarnwick
