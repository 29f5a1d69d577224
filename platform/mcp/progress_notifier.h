#pragma once
// The progress sink of one tools/call whose request carried a progress token: it turns reports into MCP
// notifications/progress with that token. What goes out strictly increases (a report that does not is dropped)
// and is paced: at most one notification per `interval`; a report that comes sooner is held and sent when the
// interval has passed, replaced by any newer one meanwhile. Once closed, or once the call's stop token is
// stopped, nothing more is sent; close() returns only after a notification being written has been written, so a
// caller that closes before answering never has a notification follow its answer.
#include "platform/json/json.h"
#include "platform/util/progress.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace tarnwick::mcp {

class ProgressNotifier : public ProgressSink {
 public:
  using Send = std::function<void(const json::Json& notification)>;
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultInterval{250};

  // `token` is the request's progress token, echoed unchanged. `send` writes one message whole.
  ProgressNotifier(json::Json token, Send send, std::stop_token callStop,
                   Clock::duration interval = kDefaultInterval);
  ~ProgressNotifier() override;
  ProgressNotifier(const ProgressNotifier&) = delete;
  ProgressNotifier& operator=(const ProgressNotifier&) = delete;

  void report(const ProgressReport& report) noexcept override;
  void close();

  // The request's progress token when it has a usable one (a string or an integer in params._meta).
  static std::optional<json::Json> progressToken(const json::Json& params);
  // The notification for one report.
  static json::Json notification(const json::Json& token, const ProgressReport& report);

 private:
  void sendLocked(const ProgressReport& report);
  void flushLoop(std::stop_token stop);

  const json::Json token_;
  const Send send_;
  const Clock::duration interval_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool closed_ = false;
  std::optional<double> latest_;              // the last accepted progress
  std::optional<ProgressReport> pending_;     // accepted, waiting for its turn
  std::optional<Clock::time_point> lastSent_;
  std::jthread flusher_;  // started with the first held report
  std::optional<std::stop_callback<std::function<void()>>> onStop_;  // last: goes first
};

}  // namespace tarnwick::mcp
