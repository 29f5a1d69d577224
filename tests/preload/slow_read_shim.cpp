// Loaded with LD_PRELOAD into a process under test: reads of one file come at a set pace, as from a slow network
// mount, so a render lasts long while it waits rather than while it works. Each read returns its bytes, then waits
// as long as they take at the pace. TARNWICK_TEST_SLOW_FILE names the file (its path as /proc shows it),
// TARNWICK_TEST_SLOW_BYTES_PER_SECOND the pace.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

ReadFunction realRead() {
  static const auto function = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  return function;
}

// The pace for reads of `fd`, or 0 for a file read at full speed.
long long bytesPerSecond(int fd) {
  const char* file = std::getenv("TARNWICK_TEST_SLOW_FILE");
  const char* pace = std::getenv("TARNWICK_TEST_SLOW_BYTES_PER_SECOND");
  if (!file || !pace || std::atoll(pace) <= 0) return 0;
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return 0;
  target[length] = '\0';
  return std::strcmp(target, file) == 0 ? std::atoll(pace) : 0;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  const int saved = errno;
  const long long pace = bytesPerSecond(fd);
  errno = saved;
  const ssize_t got = realRead()(fd, buffer, count);
  if (got <= 0 || pace == 0) return got;
  const int readErrno = errno;
  const long long nanoseconds = static_cast<long long>(got) * 1'000'000'000LL / pace;
  timespec wait{static_cast<time_t>(nanoseconds / 1'000'000'000LL), static_cast<long>(nanoseconds % 1'000'000'000LL)};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
  errno = readErrno;
  return got;
}
