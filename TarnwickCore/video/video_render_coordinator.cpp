#include "TarnwickCore/video/video_render_coordinator.h"

#include "TarnwickCore/video/video_failure.h"
#include "platform/util/no_destructor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace tarnwick {

namespace {

namespace fs = std::filesystem;

std::string errnoText(int error) { return std::strerror(error); }

struct flock wholeFileLock(short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;
  return lock;
}

}  // namespace

VideoRenderCoordinator& VideoRenderCoordinator::shared() {
  static NoDestructor<VideoRenderCoordinator> coordinator;
  return *coordinator;
}

std::string VideoRenderCoordinator::canonicalDestinationPath(const fs::path& destination) {
  std::error_code error;
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  fs::path resolved = fs::weakly_canonical(folder, error);
  if (error) resolved = fs::absolute(folder, error);
  return (resolved / destination.filename()).lexically_normal().string();
}

fs::path VideoRenderCoordinator::lockFileURL(const fs::path& destination) {
  return destination.parent_path() / ("." + destination.filename().string() + ".tarnwick-render.lock");
}

void VideoRenderCoordinator::acquireRenderDestination(const fs::path& destination) {
  const std::string key = canonicalDestinationPath(destination);
  std::lock_guard guard(mutex_);
  if (activeDestinations_.contains(key)) {
    throw VideoStylerFailure(VideoStylerFailure::Kind::outputBusy, destination.string());
  }
  UniqueFd fd(::open(lockFileURL(destination).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) throw VideoStylerFailure(VideoStylerFailure::Kind::outputLockFailed, errnoText(errno));
  struct flock lock = wholeFileLock(F_WRLCK);
  if (::fcntl(fd.get(), F_SETLK, &lock) != 0) {
    const int error = errno;
    fd.reset();
    if (error == EAGAIN || error == EACCES) {
      throw VideoStylerFailure(VideoStylerFailure::Kind::outputBusy, destination.string());
    }
    throw VideoStylerFailure(VideoStylerFailure::Kind::outputLockFailed, errnoText(error));
  }
  activeDestinations_.emplace(key, std::move(fd));
}

void VideoRenderCoordinator::releaseRenderDestination(const fs::path& destination) {
  const std::string key = canonicalDestinationPath(destination);
  std::lock_guard guard(mutex_);
  const auto found = activeDestinations_.find(key);
  if (found == activeDestinations_.end()) return;
  struct flock unlock = wholeFileLock(F_UNLCK);
  (void)::fcntl(found->second.get(), F_SETLK, &unlock);
  activeDestinations_.erase(found);  // closes the descriptor
}

bool VideoRenderCoordinator::isActive(const fs::path& destination) const {
  std::lock_guard guard(mutex_);
  return activeDestinations_.contains(canonicalDestinationPath(destination));
}

VideoOutputTransaction makeStagingURL(const fs::path& outputURL, const UUID& transactionIdentifier) {
  std::string extension = outputURL.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  if (extension.empty()) extension = "mp4";
  const std::string stem = outputURL.stem().string();
  const std::string name = "." + stem + ".tarnwick-render-" + transactionIdentifier.uuidString() + "." + extension;
  return VideoOutputTransaction{outputURL, outputURL.parent_path() / name};
}

fs::path committedMarkerURL(const VideoOutputTransaction& transaction) {
  return fs::path(transaction.stagingURL.string() + ".committed");
}

void removeStaleStagingFile(const VideoOutputTransaction& transaction) {
  std::error_code error;
  const bool present = fs::symlink_status(transaction.stagingURL, error).type() != fs::file_type::not_found;
  if (present) fs::remove(transaction.stagingURL);  // throws filesystem_error unchanged
}

int renameStagedFile(const fs::path& stagingPath, const fs::path& destinationPath) {
  return std::rename(stagingPath.c_str(), destinationPath.c_str());
}

void publishStagedOutput(const VideoOutputTransaction& transaction,
                         const std::function<void(const std::string& step)>& trace) {
  auto step = [&](const char* name) {
    if (trace) trace(name);
  };
  std::error_code error;
  if (!fs::exists(transaction.stagingURL, error)) {
    throw VideoStylerFailure(VideoStylerFailure::Kind::outputPublishFailed,
                             "The completed staging file is missing at " + transaction.stagingURL.string() + ".");
  }
  step("sync-file");
  {
    UniqueFd file(::open(transaction.stagingURL.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file || ::fsync(file.get()) != 0) {
      throw VideoStylerFailure(VideoStylerFailure::Kind::outputPublishFailed, errnoText(errno));
    }
  }
  step("rename");
  if (renameStagedFile(transaction.stagingURL, transaction.destinationURL) != 0) {
    throw VideoStylerFailure(VideoStylerFailure::Kind::outputPublishFailed, errnoText(errno));
  }
  step("sync-folder");
  // The new name is already in place; a folder that cannot be flushed only loses durability, not the video.
  fs::path folder = transaction.destinationURL.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) (void)::fsync(directory.get());
}

void discardStagingFile(const VideoOutputTransaction& transaction) {
  std::error_code ignored;
  fs::remove(transaction.stagingURL, ignored);
}

}  // namespace tarnwick
