/*
 * Filters and paces the progress of one call. A report is sent straight away when the interval has
 * passed since the last one; otherwise it is held in pending_, and a thread started on first need
 * sends it when due. One mutex guards this state and is held while a message is sent, which keeps
 * messages in order and makes close wait for the one being written.
 */
#include "platform/mcp/progress_notifier.h"

#include <cmath>

namespace tarnwick::mcp {

using json::Json;

ProgressNotifier::ProgressNotifier(Json token, Send send, std::stop_token callStop, Clock::duration interval)
    : token_(std::move(token)), send_(std::move(send)), interval_(interval) {
  onStop_.emplace(callStop, [this] { close(); });
}

ProgressNotifier::~ProgressNotifier() {
  // Destroying the callback waits for one running on another thread, so no close can reach the
  // members once they start to go away.
  onStop_.reset();
  close();
  if (flusher_.joinable()) {
    flusher_.request_stop();
    flusher_.join();
  }
}

std::optional<Json> ProgressNotifier::progressToken(const Json& params) {
  if (!params.is_object()) return std::nullopt;
  const auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return std::nullopt;
  const auto token = meta->find("progressToken");
  if (token == meta->end() || !(token->is_string() || token->is_number_integer())) return std::nullopt;
  return *token;
}

namespace {

// Integral values as integers, so a client reads 3 rather than 3.0.
Json numberValue(double value) {
  // 9.0e15 lies just under 2^53, up to which a double holds each integer exactly.
  if (std::nearbyint(value) == value && std::abs(value) < 9.0e15) return static_cast<std::int64_t>(value);
  return value;
}

}  // namespace

Json ProgressNotifier::notification(const Json& token, const ProgressReport& report) {
  Json params{{"progressToken", token}, {"progress", numberValue(report.progress)}};
  if (report.total) params["total"] = numberValue(*report.total);
  if (!report.message.empty()) params["message"] = report.message;
  return Json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(params)}};
}

void ProgressNotifier::report(const ProgressReport& report) noexcept {
  try {
    // NaN compares false with everything, so it would slip past the order test below and, once in
    // latest_, let any later value through.
    if (!std::isfinite(report.progress) || (report.total && !std::isfinite(*report.total))) return;
    std::lock_guard lock(mutex_);
    if (closed_ || (latest_ && report.progress <= *latest_)) return;
    latest_ = report.progress;
    const auto now = Clock::now();
    if (!lastSent_ || now - *lastSent_ >= interval_) {
      // A newer report goes out now; the held one would otherwise follow it with a smaller value.
      pending_.reset();
      sendLocked(report);
      return;
    }
    pending_ = report;
    if (!flusher_.joinable()) flusher_ = std::jthread([this](std::stop_token stop) { flushLoop(stop); });
    wake_.notify_all();
  } catch (...) {
    // A report that cannot be made is dropped; the work goes on.
  }
}

void ProgressNotifier::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.reset();
  }
  wake_.notify_all();
}

void ProgressNotifier::sendLocked(const ProgressReport& report) {
  // Needs mutex_ held, so send_ must not call back into report or close. The time is set first, so
  // a failed send also counts for pacing.
  lastSent_ = Clock::now();
  send_(notification(token_, report));
}

void ProgressNotifier::flushLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    if (!wake_.wait(lock, stop, [this] { return closed_ || pending_.has_value(); })) return;
    if (closed_) return;
    // Wait out the interval; a close in the meantime drops the held report.
    const auto due = *lastSent_ + interval_;
    // On a stop request this returns false when not closed, hence the separate test after it.
    // report may have sent directly and cleared pending_ during the wait.
    if (wake_.wait_until(lock, stop, due, [this] { return closed_; })) return;
    if (stop.stop_requested()) return;
    if (pending_) {
      ProgressReport report = std::move(*pending_);
      pending_.reset();
      try {
        sendLocked(report);
      } catch (...) {
      }
    }
  }
}

}  // namespace tarnwick::mcp
