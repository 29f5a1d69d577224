// A raw recording's start and stop on the stand-in xcrun: start waits out the wrapper's 0.75 s window and the
// 0.25 s confirmation; stop waits for the wrapper's current one-second sleep and the recorder's trailer.
#ifdef TARNWICK_SUPPORT_DIR
#include "tarnwick_mcp/video_tools/video_recording_registry.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

constexpr const char* kUDID = "B0B0B0B0-0000-4000-8000-000000000001";

// A stand-in simulator world in a scratch folder: an xcrun link and one booted device.
struct World {
  fs::path folder;
  World() {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-bench-recording-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    fs::create_symlink(TARNWICK_SUPPORT_DIR "/xcrun", folder / "xcrun");
    fs::create_directories(folder / "simctl-state");
    std::ofstream(folder / "simctl-state" / "devices.json")
        << R"({"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-18-2":[{"udid":")" << kUDID
        << R"(","name":"iPhone 16 Pro","state":"Booted","isAvailable":true}]}})";
  }
  ~World() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
};

void BM_RecordingStartStop(benchmark::State& state) {
  World world;
  VideoRecordingSettings settings;
  settings.xcrunPath = (world.folder / "xcrun").string();
  settings.temporaryFolder = world.folder;
  VideoRecordingRegistry registry(settings);
  const SimulatorDevice device{kUDID, "iPhone 16 Pro", "Booted", "iOS 18.2", {}, {}};
  double startSeconds = 0, stopSeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto started = registry.startRecording(device, world.folder / "take.mp4");
    const auto t1 = std::chrono::steady_clock::now();
    state.PauseTiming();
    // A few frames, and the recorder listening for SIGINT (it does once it writes).
    const fs::path staging = world.folder / (".tarnwick-recording-" + started.recordingId + ".mp4");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 500 && (!fs::exists(staging) || fs::file_size(staging) == 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.ResumeTiming();
    const auto t2 = std::chrono::steady_clock::now();
    registry.stopRecording(std::nullopt, std::nullopt);
    const auto t3 = std::chrono::steady_clock::now();
    startSeconds += std::chrono::duration<double>(t1 - t0).count();
    stopSeconds += std::chrono::duration<double>(t3 - t2).count();
  }
  state.counters["start_s"] = benchmark::Counter(startSeconds, benchmark::Counter::kAvgIterations);
  state.counters["stop_s"] = benchmark::Counter(stopSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RecordingStartStop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
#endif
