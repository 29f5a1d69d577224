/*
 * Exercises the output side of a styled video render on real files: the hidden names beside a
 * destination, the lock that keeps two renders off it, and the move of a finished staging file
 * into place. makeStagingURL turns a destination and an id into a transaction, which the publish
 * and clean-up functions take, while the coordinator works from the destination path alone. A
 * refused acquire must leave nothing held. Two tests fork a child that takes the lock itself,
 * since a conflict between processes cannot be shown from one.
 */
#include "TarnwickCore/video/video_render_coordinator.h"

#include "TarnwickCore/video/video_failure.h"
#include "helpers/scratch_folder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

const UUID kTransaction = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// Returns the caught failure by value so that its kind and text can be checked afterwards. When
// nothing is thrown it records a failure without stopping the test, and the placeholder lets the
// caller's later checks run.
template <class Call>
VideoStylerFailure failureOf(Call&& call) {
  try {
    call();
  } catch (const VideoStylerFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no failure";
  return VideoStylerFailure(VideoStylerFailure::Kind::sourceMissing, "none");
}

// Descriptors of this process that name `path`.
int openDescriptorsOf(const fs::path& path) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // The error code keeps an entry that goes away during the walk from throwing. The links in
    // /proc hold resolved paths, so the expected path is resolved too; the weak form also accepts
    // a file that does not exist.
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target == fs::weakly_canonical(path)) ++count;
  }
  return count;
}

}  // namespace

TEST(VideoRenderCoordinator, HiddenFileNamesBesideTheDestination) {
  struct Case {
    std::string destination, staging, lock;
  };
  const std::string u = kTransaction.uuidString();
  // The staging name drops the extension before the id and puts it back at the end, with .mp4
  // standing in where the destination has none. The lock name keeps the whole file name.
  const Case cases[] = {
      {"/videos/demo.mp4", "/videos/.demo.tarnwick-render-" + u + ".mp4", "/videos/.demo.mp4.tarnwick-render.lock"},
      {"/videos/clip", "/videos/.clip.tarnwick-render-" + u + ".mp4", "/videos/.clip.tarnwick-render.lock"},
      {"/videos/clip.mov", "/videos/.clip.tarnwick-render-" + u + ".mov", "/videos/.clip.mov.tarnwick-render.lock"},
  };
  for (const Case& c : cases) {
    const VideoOutputTransaction transaction = makeStagingURL(c.destination, kTransaction);
    EXPECT_EQ(transaction.destinationURL, fs::path(c.destination));
    EXPECT_EQ(transaction.stagingURL, fs::path(c.staging));
    EXPECT_EQ(VideoRenderCoordinator::lockFileURL(c.destination), fs::path(c.lock));
  }
  EXPECT_EQ(committedMarkerURL(makeStagingURL("/videos/demo.mp4", kTransaction)),
            fs::path("/videos/.demo.tarnwick-render-" + u + ".mp4.committed"));
}

TEST(VideoRenderCoordinator, SecondAcquireIsBusyUntilReleaseAndTheLockFileStays) {
  fixtures::ScratchFolder folder;
  VideoRenderCoordinator coordinator;
  const fs::path destination = folder / "out.mp4";
  coordinator.acquireRenderDestination(destination);
  EXPECT_TRUE(fs::exists(folder / ".out.mp4.tarnwick-render.lock"));
  EXPECT_EQ(fs::status(folder / ".out.mp4.tarnwick-render.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // fcntl record locks held by one process do not conflict with each other, so a lock of that kind
  // alone would let this second call through; the coordinator also has to know what it holds
  // itself.
  const auto busy = failureOf([&] { coordinator.acquireRenderDestination(destination); });
  EXPECT_EQ(busy.kind(), VideoStylerFailure::Kind::outputBusy);
  EXPECT_EQ(busy.detail(), destination.string());
  // One descriptor means that the refused call left no second one open.
  EXPECT_EQ(openDescriptorsOf(folder / ".out.mp4.tarnwick-render.lock"), 1);

  coordinator.releaseRenderDestination(destination);
  // The file outlives the lock. If release deleted it, one process could still lock the old inode
  // while another created and locked a new file under the same name, and both would go ahead.
  EXPECT_TRUE(fs::exists(folder / ".out.mp4.tarnwick-render.lock"));
  EXPECT_EQ(openDescriptorsOf(folder / ".out.mp4.tarnwick-render.lock"), 0);
  EXPECT_NO_THROW(coordinator.acquireRenderDestination(destination));
  coordinator.releaseRenderDestination(destination);
}

TEST(VideoRenderCoordinator, ReleasingAnUnknownDestinationDoesNothing) {
  fixtures::ScratchFolder folder;
  VideoRenderCoordinator coordinator;
  EXPECT_NO_THROW(coordinator.releaseRenderDestination(folder / "never.mp4"));
  EXPECT_FALSE(fs::exists(folder / ".never.mp4.tarnwick-render.lock"));
}

TEST(VideoRenderCoordinator, SymlinkedFolderReachesTheSameDestination) {
  fixtures::ScratchFolder folder;
  fs::create_directory(folder / "real");
  fs::create_directory_symlink(folder / "real", folder / "link");
  VideoRenderCoordinator coordinator;
  coordinator.acquireRenderDestination(folder / "real" / "v.mp4");
  // Both spellings must resolve to one entry, yet the failure quotes the path as this caller wrote
  // it. Release through the link then frees what was acquired through the real folder.
  const auto busy = failureOf([&] { coordinator.acquireRenderDestination(folder / "link" / "v.mp4"); });
  EXPECT_EQ(busy.kind(), VideoStylerFailure::Kind::outputBusy);
  EXPECT_EQ(busy.detail(), (folder / "link" / "v.mp4").string());
  coordinator.releaseRenderDestination(folder / "link" / "v.mp4");
  EXPECT_FALSE(coordinator.isActive(folder / "real" / "v.mp4"));
}

TEST(VideoRenderCoordinator, LockHeldByAnotherProcessIsBusyAndLeavesNoDescriptor) {
  fixtures::ScratchFolder folder;
  const fs::path destination = folder / "shared.mp4";
  const fs::path lockFile = VideoRenderCoordinator::lockFileURL(destination);
  // ready carries the child's answer to the parent; release carries no data and tells the child to
  // go when its write end closes.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    // If the child kept this write end open, its read below would not see the end of the pipe and
    // it would wait for ever.
    close(release[1]);
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
    // Zero for l_start and l_len, counted from SEEK_SET, covers the whole file whatever its
    // length.
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool locked = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
    const char answer = locked ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    char ignored;
    (void)!read(release[0], &ignored, 1);
    // _exit skips the exit handlers and stream buffers copied from the test process. Ending the
    // process also drops the lock.
    _exit(0);
  }
  // With the parent's copy closed, a child that dies before answering makes the read below return
  // 0 instead of blocking.
  close(ready[1]);
  close(release[0]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');

  VideoRenderCoordinator coordinator;
  const auto busy = failureOf([&] { coordinator.acquireRenderDestination(destination); });
  EXPECT_EQ(busy.kind(), VideoStylerFailure::Kind::outputBusy);
  EXPECT_STREQ(busy.what(), ("A styled video render is already writing to " + destination.string() + ".").c_str());
  EXPECT_EQ(openDescriptorsOf(lockFile), 0);
  EXPECT_FALSE(coordinator.isActive(destination));

  // Closing the pipe ends the child's read, and waitpid returns after the child has exited, so the
  // lock is gone before the next acquire.
  close(release[1]);
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  EXPECT_NO_THROW(coordinator.acquireRenderDestination(destination));
  coordinator.releaseRenderDestination(destination);
}

TEST(VideoRenderCoordinator, UnopenableLockFileIsALockFailure) {
  VideoRenderCoordinator coordinator;
  const auto failure = failureOf([&] { coordinator.acquireRenderDestination("/nonexistent-folder-x/out.mp4"); });
  EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::outputLockFailed);
  EXPECT_STREQ(failure.what(), "Could not lock the styled video destination. No such file or directory");
}

TEST(VideoRenderCoordinator, PublishReplacesTheDestinationAfterFlushingTheStagingFile) {
  fixtures::ScratchFolder folder;
  const VideoOutputTransaction transaction = makeStagingURL(folder / "demo.mp4", kTransaction);
  fixtures::writeFile(transaction.destinationURL, "old");
  fixtures::writeFile(transaction.stagingURL, "new video");
  std::vector<std::string> steps;
  publishStagedOutput(transaction, [&](const std::string& step) { steps.push_back(step); });
  // The contents reach the disk before the rename gives them the final name, so a crash cannot
  // leave that name on half-written data. The folder is synced last so that the rename itself
  // lasts.
  EXPECT_EQ(steps, (std::vector<std::string>{"sync-file", "rename", "sync-folder"}));
  EXPECT_EQ(fixtures::readFile(transaction.destinationURL), "new video");
  EXPECT_FALSE(fs::exists(transaction.stagingURL));
}

TEST(VideoRenderCoordinator, PublishWithTheStagingFileGoneFailsAndKeepsTheDestination) {
  fixtures::ScratchFolder folder;
  const VideoOutputTransaction transaction = makeStagingURL(folder / "demo.mp4", kTransaction);
  fixtures::writeFile(transaction.destinationURL, "old");
  std::vector<std::string> steps;
  const auto failure =
      failureOf([&] { publishStagedOutput(transaction, [&](const std::string& step) { steps.push_back(step); }); });
  EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::outputPublishFailed);
  EXPECT_EQ(failure.detail(), "The completed staging file is missing at " + transaction.stagingURL.string() + ".");
  // No step was reported, so the missing file was noticed before any sync or rename.
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(fixtures::readFile(transaction.destinationURL), "old");
}

TEST(VideoRenderCoordinator, StaleAndDiscardedStagingFiles) {
  fixtures::ScratchFolder folder;
  const VideoOutputTransaction transaction = makeStagingURL(folder / "demo.mp4", kTransaction);
  EXPECT_NO_THROW(discardStagingFile(transaction));  // nothing to discard
  EXPECT_NO_THROW(removeStaleStagingFile(transaction));
  fixtures::writeFile(transaction.stagingURL, "crashed");
  removeStaleStagingFile(transaction);
  EXPECT_FALSE(fs::exists(transaction.stagingURL));
  fixtures::writeFile(transaction.stagingURL, "partial");
  discardStagingFile(transaction);
  EXPECT_FALSE(fs::exists(transaction.stagingURL));
}

TEST(VideoRenderCoordinator, TheLockHolderRemovesEarlierRendersFilesButNotThoseOfARenderUnderWay) {
  fixtures::ScratchFolder folder;
  // "clip" and "clip.mp4" stage under the same names.
  const VideoOutputTransaction crashed = makeStagingURL(folder / "clip.mp4", kTransaction);
  // Leaves a staged video and its marker, as a render that died would. Acquire receives just a
  // destination, not this id, so it has to find such files by name.
  auto leaveFiles = [&] {
    fixtures::writeFile(crashed.stagingURL, "crashed");
    fixtures::writeFile(committedMarkerURL(crashed), "");
  };
  VideoRenderCoordinator coordinator;

  // "clip" rendered here, then in another process.
  coordinator.acquireRenderDestination(folder / "clip");
  leaveFiles();
  // This acquire succeeds because the two lock files differ, but the files it finds could belong
  // to the render of "clip", so that lock has to be consulted before they are removed.
  coordinator.acquireRenderDestination(folder / "clip.mp4");
  EXPECT_TRUE(fs::exists(crashed.stagingURL)) << "removed while \"clip\" was being rendered here";
  coordinator.releaseRenderDestination(folder / "clip.mp4");
  coordinator.releaseRenderDestination(folder / "clip");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const std::string clipLock = VideoRenderCoordinator::lockFileURL(folder / "clip").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    const int fd = ::open(clipLock.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const char answer = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    char ignored;
    (void)!read(release[0], &ignored, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  leaveFiles();
  coordinator.acquireRenderDestination(folder / "clip.mp4");
  EXPECT_TRUE(fs::exists(crashed.stagingURL)) << "removed while \"clip\" was being rendered elsewhere";
  coordinator.releaseRenderDestination(folder / "clip.mp4");
  close(release[1]);
  waitpid(child, nullptr, 0);
  close(ready[0]);

  // Neither name is held by anyone now, so the same acquire clears both files.
  coordinator.acquireRenderDestination(folder / "clip.mp4");
  EXPECT_FALSE(fs::exists(crashed.stagingURL));
  EXPECT_FALSE(fs::exists(committedMarkerURL(crashed)));
  coordinator.releaseRenderDestination(folder / "clip.mp4");
}
