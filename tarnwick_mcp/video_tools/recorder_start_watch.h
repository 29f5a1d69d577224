#pragma once
// When the recorder's first frame was taken, on the monotonic clock. The recorder starts some time after it is
// launched (0.6 to 1 s for simctl), and says "Recording started" in its log once it captures; a thread polls the log
// for that line from the launch until it shows or the watch is destroyed, so times measured from the request to
// record can be moved onto the raw video's own clock.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace tarnwick {

class RecorderStartWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RecorderStartWatch(std::filesystem::path log,
                              std::chrono::milliseconds interval = std::chrono::milliseconds(10));
  RecorderStartWatch(const RecorderStartWatch&) = delete;
  RecorderStartWatch& operator=(const RecorderStartWatch&) = delete;

  // Nothing until the line was seen.
  std::optional<Clock::time_point> startedAt() const;
  // Stops watching (the recorder is gone); what was seen stays.
  void finish();

 private:
  void watch(std::stop_token stop);

  std::filesystem::path log_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> startedAt_;
  std::jthread thread_;  // last, so it is joined before the rest goes
};

}  // namespace tarnwick
