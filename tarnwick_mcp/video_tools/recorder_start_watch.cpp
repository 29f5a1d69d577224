#include "tarnwick_mcp/video_tools/recorder_start_watch.h"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace tarnwick {

namespace {
constexpr std::string_view kStartedLine = "Recording started";
}  // namespace

RecorderStartWatch::RecorderStartWatch(std::filesystem::path log, std::chrono::milliseconds interval)
    : log_(std::move(log)), interval_(interval), thread_([this](std::stop_token stop) { watch(stop); }) {}

std::optional<RecorderStartWatch::Clock::time_point> RecorderStartWatch::startedAt() const {
  std::lock_guard lock(mutex_);
  return startedAt_;
}

void RecorderStartWatch::finish() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void RecorderStartWatch::watch(std::stop_token stop) {
  std::uintmax_t lastSize = 0;
  std::mutex sleepMutex;
  std::condition_variable_any sleeper;
  // One more look after the stop request, so a line written just before the recorder ended still counts.
  for (bool last = false; !last;) {
    last = stop.stop_requested();
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(log_, error);
    // The log only grows while the recorder runs; read it again only when it did.
    if (!error && size != lastSize) {
      lastSize = size;
      std::ifstream in(log_, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(kStartedLine) != std::string::npos) {
        const Clock::time_point seen = Clock::now();
        std::lock_guard lock(mutex_);
        startedAt_ = seen;
        return;
      }
    }
    if (last) break;
    std::unique_lock lock(sleepMutex);
    sleeper.wait_for(lock, stop, interval_, [] { return false; });
  }
}

}  // namespace tarnwick
