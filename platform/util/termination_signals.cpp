#include "platform/util/termination_signals.h"

#include "platform/util/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

namespace tarnwick {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free atomic");

std::atomic<int> gFirstSignal{0};
std::atomic<int> gWakeWrite{-1};  // the pipe's writing end; set before any handler is installed
int gWakeRead = -1;

void onTerminationSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  gFirstSignal.compare_exchange_strong(none, signal);
  const char byte = 1;
  // Nonblocking: a full pipe already says what this byte would.
  [[maybe_unused]] const ssize_t written = ::write(gWakeWrite.load(), &byte, 1);
  errno = savedErrno;
}

struct EventWriter {
  int fd;
  void operator()() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  }
};

int makeWakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  gWakeRead = fds[0];
  gWakeWrite.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  return fds[0];
}

}  // namespace

void installTerminationSignals() {
  // The pipe stays open for the life of the process: a handler may run at any moment until it ends.
  [[maybe_unused]] static const int installed = makeWakePipe();
}

int waitForTerminationSignal(std::stop_token stop) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::optional<std::stop_callback<EventWriter>> onStop;
  if (wake) onStop.emplace(stop, EventWriter{wake.get()});
  for (;;) {
    if (const int signal = gFirstSignal.load()) return signal;
    if (stop.stop_requested()) return 0;
    pollfd fds[2] = {{gWakeRead, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    // Without the event descriptor a stop is noticed by looking again every 100 ms.
    const int ready = ::poll(fds, wake ? 2 : 1, wake ? -1 : 100);
    if (ready < 0 && errno != EINTR) return 0;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      char drain[64];
      while (::read(gWakeRead, drain, sizeof drain) > 0) {
      }
    }
  }
}

int terminationSignal() noexcept { return gFirstSignal.load(); }

}  // namespace tarnwick
