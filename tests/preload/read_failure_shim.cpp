// Loaded with LD_PRELOAD into a process under test: reads of one file fail from a byte offset on, as on a network or
// USB mount that went away part way through. The bytes before the offset still come (a read that reaches it comes
// short), so the failure falls exactly there. TARNWICK_TEST_FAILING_FILE names the file (its path as /proc shows
// it), TARNWICK_TEST_FAILING_FROM the offset, and TARNWICK_TEST_FAILING_ERRNO the error number the reads fail with
// (EIO when unset), so a test can also make a failure that is about the file rather than the machine.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

ReadFunction realRead() {
  static const auto function = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  return function;
}

// How many bytes from the file's position on can still be read; absent for a file that never fails.
std::optional<long long> readableHere(int fd) {
  const char* file = std::getenv("TARNWICK_TEST_FAILING_FILE");
  const char* from = std::getenv("TARNWICK_TEST_FAILING_FROM");
  if (!file || !from) return std::nullopt;
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  target[length] = '\0';
  if (std::strcmp(target, file) != 0) return std::nullopt;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return std::max(std::atoll(from) - static_cast<long long>(at), 0LL);
}

int failingErrno() {
  const char* code = std::getenv("TARNWICK_TEST_FAILING_ERRNO");
  return code && std::atoi(code) > 0 ? std::atoi(code) : EIO;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  const int saved = errno;
  if (const std::optional<long long> readable = readableHere(fd)) {
    if (*readable == 0) {
      errno = failingErrno();
      return -1;
    }
    count = std::min(count, static_cast<size_t>(*readable));
  }
  errno = saved;
  return realRead()(fd, buffer, count);
}
