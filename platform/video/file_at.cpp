/*
 * Holds one descriptor from construction to destruction and reads by absolute offset, so no read
 * depends on an earlier one.
 */
#include "platform/video/file_at.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::video {

FileAt::FileAt(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ >= 0) size_ = ::lseek(fd_, 0, SEEK_END);
}

FileAt::~FileAt() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileAt::read(std::int64_t at, std::size_t count) const {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (fd_ >= 0 && at >= 0 && got < count) {
    const ssize_t n = ::pread(fd_, bytes.data() + got, count - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    // A short read loops on for the rest; end of file and an error both stop here, keeping the
    // bytes already got.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace tarnwick::video
