// Loaded with LD_PRELOAD into a server under test: reads of one file fail with EIO from a byte offset on, as on a
// network or USB mount that went away part way through. TARNWICK_TEST_FAILING_FILE names the file (its path as
// /proc shows it), TARNWICK_TEST_FAILING_FROM the offset.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

ReadFunction realRead() {
  static const auto function = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  return function;
}

bool failsHere(int fd) {
  const char* file = std::getenv("TARNWICK_TEST_FAILING_FILE");
  const char* from = std::getenv("TARNWICK_TEST_FAILING_FROM");
  if (!file || !from) return false;
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  if (std::strcmp(target, file) != 0) return false;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  return at >= 0 && at >= std::atoll(from);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  const int saved = errno;
  if (failsHere(fd)) {
    errno = EIO;
    return -1;
  }
  errno = saved;
  return realRead()(fd, buffer, count);
}
