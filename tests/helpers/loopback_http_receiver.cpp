/*
 * Accepts connections on one thread and serves each on a thread of its own, which reads one
 * request, records it under the mutex, wakes waiting tests and then answers or stays silent. Every
 * blocking wait on a socket for input also watches a stop pipe, so the destructor can end all
 * threads by writing one byte.
 */
#include "helpers/loopback_http_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tarnwick::testing {
namespace {

constexpr auto kConnectionDeadline = std::chrono::seconds(30);

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a peer that has closed from killing the test process with SIGPIPE; the
    // failed send just ends the answer.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

LoopbackHttpReceiver::LoopbackHttpReceiver(Mode mode, int status, std::string responseBody)
    : mode_(mode), status_(status), responseBody_(std::move(responseBody)) {
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so tests can run side by side. getsockname then
  // reads the choice back.
  address.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, since the thread uses the listening socket and the pipe at once.
  acceptor_ = std::jthread([this] { acceptLoop(); });
}

LoopbackHttpReceiver::~LoopbackHttpReceiver() {
  const char stop = 'x';
  (void)!::write(stopPipe_[1], &stop, 1);
  // Only the acceptor adds connections, so once it has ended the list can no longer grow.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::jthread> connections;
  {
    std::lock_guard lock(mutex_);
    // The threads are taken out under the lock but joined without it: a connection still recording
    // its request needs the same mutex, and joining under it would deadlock.
    connections.swap(connections_);
  }
  connections.clear();  // joins
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

// Returns false on stop, timeout or a poll error. The stop byte is not read, so the pipe stays
// readable for every thread that polls it.
bool LoopbackHttpReceiver::waitReadable(int fd, std::chrono::steady_clock::time_point deadline) const {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return false;
    // Stop is tested before the socket. A hang-up or socket error counts as readable, and the
    // following recv reports it.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void LoopbackHttpReceiver::acceptLoop() {
  // The deadline is renewed for each connection, so the loop ends on stop or after an hour without
  // one.
  while (waitReadable(listenFd_, std::chrono::steady_clock::now() + std::chrono::hours(1))) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Finished threads stay in the list until the destructor joins them.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void LoopbackHttpReceiver::serve(int fd) {
  // One deadline covers the whole exchange, not each read.
  const auto deadline = std::chrono::steady_clock::now() + kConnectionDeadline;
  std::string data;
  char chunk[4096];
  auto readMore = [&] {
    if (!waitReadable(fd, deadline)) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    data.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t headerEnd;
  // The header may arrive in pieces, and the last read may already hold part of the body, which
  // stays in `data`.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore()) return;
  }
  ReceivedRequest request;
  std::size_t lineStart = 0;
  bool first = true;
  while (lineStart < headerEnd) {
    const std::size_t lineEnd = data.find("\r\n", lineStart);
    const std::string line = data.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 2;
    if (first) {
      first = false;
      const auto space1 = line.find(' ');
      const auto space2 = line.find(' ', space1 + 1);
      request.method = line.substr(0, space1);
      // For "POST /v1 HTTP/1.1" the spaces are at 4 and 8, so the target is the 3 characters from
      // 5.
      request.target = line.substr(space1 + 1, space2 - space1 - 1);
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // A repeated header keeps its last value.
    request.headers[lowercased(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
  }
  std::size_t length = 0;
  // Without Content-Length the body is taken as empty.
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
  const std::size_t bodyStart = headerEnd + 4;
  while (data.size() < bodyStart + length) {
    // A request cut off before its full body is not recorded.
    if (!readMore()) return;
  }
  request.body = data.substr(bodyStart, length);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  // Waiters wake before the answer is sent, so a test may see the request while its client is
  // still waiting.
  arrived_.notify_all();

  if (mode_ == Mode::neverAnswer) {
    // Holds the connection open and silent until the receiver stops (or the peer gives up and closes).
    while (waitReadable(fd, deadline)) {
      if (::recv(fd, chunk, sizeof chunk, 0) <= 0) return;
    }
    return;
  }
  writeAll(fd, "HTTP/1.1 " + std::to_string(status_) + " Answer\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(responseBody_.size()) + "\r\nConnection: close\r\n\r\n" + responseBody_);
}

std::vector<ReceivedRequest> LoopbackHttpReceiver::waitForRequests(std::size_t count,
                                                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // On timeout the result may hold fewer than `count` requests, so callers check its size.
  arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  return requests_;
}

std::vector<ReceivedRequest> LoopbackHttpReceiver::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tarnwick::testing
