/*
 * Writes a file through a temporary sibling that a guard object owns. The bytes, the permissions
 * and the flush all go through the temporary's descriptor, which is closed before the rename. An
 * exception before the commit unwinds through the guard, whose destructor unlinks the temporary
 * and leaves the destination alone.
 */
#include "platform/util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick {
namespace {

// Reads errno, so call it straight after the failed call.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// The temporary file until it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& destination) {
    std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) fail("Could not create a temporary file for", destination);
    path_ = name.data();
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void closeFile(const std::filesystem::path& destination) {
    const int fd = fd_;
    // Cleared before closing, so that after a failed close the destructor does not close the same
    // number again.
    fd_ = -1;
    if (::close(fd) != 0) fail("Could not write", destination);
  }
  void markCommitted() { committed_ = true; }

 private:
  int fd_ = -1;
  std::string path_;
  bool committed_ = false;
};

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  TemporaryFile temporary(path);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(temporary.fd(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Could not write", path);
    }
    written += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file with mode 0600; fchmod sets the requested bits without applying the
  // umask.
  if (::fchmod(temporary.fd(), mode) != 0) fail("Could not set the permissions of", path);
  if (::fsync(temporary.fd()) != 0) fail("Could not flush", path);
  temporary.closeFile(path);
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) fail("Could not replace", path);
  temporary.markCommitted();
}

}  // namespace tarnwick
