#pragma once
// An HTTP/1.1 receiver on 127.0.0.1 for tests: records every request (method, target, headers, body) and either
// answers it or, to stand in for a peer that hangs, keeps the connection open without a word until the receiver
// stops. Stops (closing every connection and joining its threads) when it dies.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class LoopbackHttpReceiver {
 public:
  enum class Mode { answer, neverAnswer };

  explicit LoopbackHttpReceiver(Mode mode = Mode::answer, int status = 200, std::string responseBody = "{\"status\":1}");
  ~LoopbackHttpReceiver();
  LoopbackHttpReceiver(const LoopbackHttpReceiver&) = delete;
  LoopbackHttpReceiver& operator=(const LoopbackHttpReceiver&) = delete;

  std::uint16_t port() const { return port_; }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits until `count` whole requests have arrived or the timeout passed; returns every request so far.
  std::vector<ReceivedRequest> waitForRequests(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<ReceivedRequest> requests() const;

 private:
  void acceptLoop();
  void serve(int fd);
  bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) const;

  Mode mode_;
  int status_;
  std::string responseBody_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};  // readable once the receiver stops
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::jthread> connections_;  // guarded by mutex_
  std::jthread acceptor_;
};

}  // namespace tarnwick::testing
