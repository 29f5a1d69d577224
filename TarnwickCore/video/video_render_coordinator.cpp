/*
 * Guards the destination of a render and moves the finished video into place. Acquiring a
 * destination locks the file beside it, records it in the coordinator's table and clears files of
 * earlier renders. The render then writes to the path from makeStagingURL and ends with
 * publishStagedOutput or discardStagingFile, and releasing drops the lock. The table is shared
 * under mutex_, while a separate process-wide gate decides whether a rename may still happen. The
 * free functions do not check that the destination is held, so callers must keep this order.
 */
#include "TarnwickCore/video/video_render_coordinator.h"

#include "TarnwickCore/video/video_failure.h"
#include "platform/util/cancellation.h"
#include "platform/util/no_destructor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

namespace tarnwick {

namespace {

namespace fs = std::filesystem;

std::string errnoText(int error) { return std::strerror(error); }

// A length of 0 from offset 0 covers the file to its end however long it is, so the empty lock
// file can be locked too.
struct flock wholeFileLock(short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;
  return lock;
}

// A staging file or committed marker of some render of the destination whose staging names begin with `prefix`
// and end with `extension`.
bool isRenderLeftover(std::string_view name, const std::string& prefix, const std::string& extension) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  // For ".clip.tarnwick-render-U.mp4.committed" the prefix, the marker suffix and ".mp4" are cut
  // in turn, which leaves U. What is left must parse as a UUID, so a user's file that merely
  // starts alike is kept.
  if (name.ends_with(".committed")) name.remove_suffix(std::string_view(".committed").size());
  if (!name.ends_with(extension)) return false;
  name.remove_suffix(extension.size());
  return UUID::parse(name).has_value();
}

// Closed for good when the process is going away.
struct PublishGate {
  // Held across both the check of the flag and the rename, so the two cannot be separated by a
  // change of the flag.
  std::mutex mutex;
  bool forbidden = false;
};

PublishGate& publishGate() {
  static NoDestructor<PublishGate> gate;
  return *gate;
}

// Whether another process holds the render lock of `destination`. Opens its lock file only when this process holds
// no lock on it, since closing a descriptor drops this process's lock.
bool lockedElsewhere(const fs::path& destination) {
  // Without O_CREAT, probing leaves no new lock file behind. An open that fails, as when the lock
  // file does not exist, counts as not locked.
  UniqueFd fd(::open(VideoRenderCoordinator::lockFileURL(destination).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  // F_GETLK takes no lock: it overwrites the probe with a conflicting lock, or sets its type to
  // F_UNLCK when there is none. Locks of this process are not reported, so the caller looks in the
  // table first.
  struct flock probe = wholeFileLock(F_WRLCK);
  return ::fcntl(fd.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

VideoRenderCoordinator& VideoRenderCoordinator::shared() {
  static NoDestructor<VideoRenderCoordinator> coordinator;
  return *coordinator;
}

// Only the folder is resolved, so a destination that is itself a symbolic link keeps its own name;
// the rename replaces the link, not its target. A bare "clip.mp4" has an empty parent and is
// resolved from ".", giving the same key as its absolute path.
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
  // Must come before the open: fcntl locks do not conflict within one process, so a second request
  // would succeed, and closing the second descriptor would drop the lock of the running render.
  if (activeDestinations_.contains(key)) {
    throw VideoStylerFailure(VideoStylerFailure::Kind::outputBusy, destination.string());
  }
  // A write lock needs a descriptor open for writing, hence O_RDWR although nothing is written.
  UniqueFd fd(::open(lockFileURL(destination).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) throw VideoStylerFailure(VideoStylerFailure::Kind::outputLockFailed, errnoText(errno));
  struct flock lock = wholeFileLock(F_WRLCK);
  if (::fcntl(fd.get(), F_SETLK, &lock) != 0) {
    // Saved before the reset, since closing the descriptor may change errno.
    const int error = errno;
    fd.reset();
    if (error == EAGAIN || error == EACCES) {
      throw VideoStylerFailure(VideoStylerFailure::Kind::outputBusy, destination.string());
    }
    throw VideoStylerFailure(VideoStylerFailure::Kind::outputLockFailed, errnoText(error));
  }
  activeDestinations_.emplace(key, std::move(fd));
  removeLeftoversOfEarlierRenders(destination);
}

void VideoRenderCoordinator::removeLeftoversOfEarlierRenders(const fs::path& destination) {
  // The UUID only fills its place in the name. Cutting the extension and the 36 characters of UUID
  // text from ".clip.tarnwick-render-U.mp4" leaves the prefix ".clip.tarnwick-render-" shared by
  // the renders of this destination.
  const VideoOutputTransaction probe = makeStagingURL(destination, UUID());
  const std::string stagingName = probe.stagingURL.filename().string();
  const std::string extension = probe.stagingURL.extension().string();
  const std::string prefix = stagingName.substr(0, stagingName.size() - extension.size() - 36);
  // "clip" and "clip.mp4" share their staging names: while the other one renders, its files are not ours to take.
  const std::string stem = destination.stem().string();
  if (extension == ".mp4") {
    // Of the two names, the one being acquired is skipped and the other is looked up. If that one
    // is busy, the whole cleanup is left to a later acquire.
    for (const std::string& name : {stem, stem + ".mp4"}) {
      if (name == destination.filename().string()) continue;
      const fs::path sibling = destination.parent_path() / name;
      if (activeDestinations_.contains(canonicalDestinationPath(sibling)) || lockedElsewhere(sibling)) return;
    }
  }
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  // Cleanup is best effort: a folder that cannot be read ends the loop, and a file that cannot be
  // removed is passed over, so neither stops the new render.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!isRenderLeftover(it->path().filename().string(), prefix, extension)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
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

// The staging file sits in the destination's folder because rename cannot cross file systems.
// "clip.mov" gives ".clip.tarnwick-render-U.mov"; "clip" and "clip." both get "mp4".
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
  // symlink_status looks at a link itself, so a dangling link still counts as present. A status
  // that cannot be read counts as present too, and the removal then reports the error.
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
  {
    // The gate stays locked through the rename, so once forbidStagedPublishing returns no rename
    // can start. A closed gate or a failed rename leaves the staging file for the caller to
    // discard.
    PublishGate& gate = publishGate();
    std::lock_guard lock(gate.mutex);
    if (gate.forbidden) throw CancellationError();
    if (renameStagedFile(transaction.stagingURL, transaction.destinationURL) != 0) {
      throw VideoStylerFailure(VideoStylerFailure::Kind::outputPublishFailed, errnoText(errno));
    }
  }
  step("sync-folder");
  // The new name is already in place; a folder that cannot be flushed only loses durability, not the video.
  fs::path folder = transaction.destinationURL.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory) (void)::fsync(directory.get());
}

// Waits for a rename that holds the gate. Nothing sets the flag back, so this lasts for the life
// of the process.
void forbidStagedPublishing() {
  PublishGate& gate = publishGate();
  std::lock_guard lock(gate.mutex);
  gate.forbidden = true;
}

// A missing file is no error, so this may also be called after a publish has renamed the file
// away.
void discardStagingFile(const VideoOutputTransaction& transaction) {
  std::error_code ignored;
  fs::remove(transaction.stagingURL, ignored);
}

}  // namespace tarnwick
