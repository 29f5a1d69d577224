#pragma once
// The heartbeat of a styled video render: between the lifecycle's "encoding_progress" events, word that the render
// still moves (frames completing, the reader decoding towards the next frame shown), so that a watcher with a stall
// timer of its own, the render worker's client, hears of a long render a few times a second. It is no lifecycle
// event: the lifecycle's lines and observer never see it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tarnwick {

// Told the frames completed so far and the frames of the whole render, on the render's thread.
using VideoRenderHeartbeat = std::function<void(std::int64_t framesCompleted, std::int64_t framesTotal)>;

// The longest a moving render goes without an "encoding_progress" event or a heartbeat.
inline constexpr std::chrono::milliseconds kRenderHeartbeatInterval{500};

// Decides what a render tells as it moves: after each completed frame the "encoding_progress" event when
// isEncodingProgressReported says so, and otherwise, after a frame or while the reader decodes, a heartbeat once
// `interval` has passed since the last event or heartbeat.
class RenderProgressPacer {
 public:
  enum class Report { none, encodingProgress, heartbeat };

  explicit RenderProgressPacer(std::chrono::nanoseconds interval = kRenderHeartbeatInterval) : interval_(interval) {}

  Report afterFrame(std::int64_t framesDone, std::int64_t framesTotal, std::chrono::steady_clock::time_point now);
  // The source moved with no frame completed: a heartbeat or nothing.
  Report whileReading(std::chrono::steady_clock::time_point now);

 private:
  Report heartbeatIfDue(std::chrono::steady_clock::time_point now);

  std::chrono::nanoseconds interval_;
  std::optional<std::chrono::steady_clock::time_point> lastReport_;
};

}  // namespace tarnwick
