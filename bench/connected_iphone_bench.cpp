// A connected-iPhone status command end to end (request file, the opener, a stand-in app that answers at once,
// polling) and the decoding of one response, which every poll pays once the file exists.
#include "tarnwick_mcp/desktop_app/connected_iphone_bridge.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using tarnwick::json::Json;

// Builds the JSON text of a completed status reply. The active device is a copy of the first list
// entry, so count must be at least 1. Numbering from 1000000 keeps the ids equally long: 20
// devices end in 1000000 to 1000019.
std::string responseWithDevices(int count) {
  Json devices = Json::array();
  for (int i = 0; i < count; ++i)
    devices.push_back(Json{{"id", "00008140-00" + std::to_string(1000000 + i)}, {"name", "iPhone " + std::to_string(i)},
                           {"modelID", "iPhone17,1"}, {"productType", "iPhone17,1"}, {"marketingName", "iPhone 16 Pro"},
                           {"screenOff", i % 2 == 0}});
  Json status{{"schemaVersion", 1}, {"updatedAt", "2026-12-01T10:00:00Z"}, {"state", "ready"},
              {"cameraPermission", "authorized"}, {"canStart", true}, {"canStop", false}, {"elapsedSeconds", 0.0},
              {"activeDevice", devices[0]}, {"devices", devices}};
  return tarnwick::json::compactText(
      Json{{"requestID", "6F1C2B9E-1D2A-4C55-9E0B-3A7D2F1B8C40"}, {"action", "status"}, {"phase", "completed"}, {"status", status}});
}

// The text is built once, outside the timed loop; each iteration pays for both parsing the JSON
// and decoding the envelope from it.
void BM_DecodeBridgeResponse20Devices(benchmark::State& state) {
  const std::string text = responseWithDevices(20);
  for (auto _ : state) {
    auto envelope = tarnwick::bridgeEnvelopeFromJSON(Json::parse(text));
    benchmark::DoNotOptimize(envelope);
  }
}
BENCHMARK(BM_DecodeBridgeResponse20Devices)->Unit(benchmark::kMicrosecond);

void BM_BridgeStatusRoundTrip(benchmark::State& state) {
  // Found from the running executable's own location, so the benchmark can be started from any
  // working directory.
  const fs::path support = fs::read_symlink("/proc/self/exe").parent_path() / "support";
  if (!fs::exists(support / "tarnwick_app") || !fs::exists(support / "opener")) {
    state.SkipWithError("the stand-in app and opener are not built");
    return;
  }
  // The process id keeps benchmark processes running at the same time out of each other's folders.
  const fs::path home = fs::temp_directory_path() / ("tarnwick-bridge-bench-" + std::to_string(::getpid()));
  const fs::path app = home / "Apps/Tarnwick.app/Contents/MacOS/Tarnwick";
  fs::create_directories(app.parent_path());
  fs::copy_file(support / "tarnwick_app", app, fs::copy_options::overwrite_existing);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the first command is sent.
  std::ofstream(home / "scenario.json") << R"([{"phase":"completed"}])";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TARNWICK_OPEN_TOOL", (support / "opener").c_str(), 1);
  ::setenv("TARNWICK_APP_PATH", (home / "Apps/Tarnwick.app").c_str(), 1);
  ::setenv("STAND_IN_APP_SCENARIO", (home / "scenario.json").c_str(), 1);
  // Filled in only after the variables above are set, so a request folder derived from HOME lands
  // in the scratch home.
  tarnwick::ConnectedIPhoneBridgeEnvironment environment;
  environment.requestFolder = tarnwick::bridgeRequestFolder();
  for (auto _ : state) {
    auto envelope = tarnwick::sendBridgeCommand(tarnwick::ConnectedIPhoneBridgeAction::status, std::nullopt,
                                                std::chrono::seconds(12), environment);
    benchmark::DoNotOptimize(envelope);
  }
  // The error code overload keeps a failed cleanup from throwing out of a finished benchmark.
  std::error_code ignored;
  fs::remove_all(home, ignored);
}
// Wall time is what counts here, because the work of other processes and the sleep between polls
// would not show in this thread's CPU time. Ten fixed iterations spare the library's search for a
// count, which would repeat the whole setup.
BENCHMARK(BM_BridgeStatusRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
