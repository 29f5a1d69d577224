#include "tarnwick_mcp/server/server_main.h"

#include "TarnwickCore/model/preset_library.h"
#include "platform/image/image_memory.h"
#include "platform/mcp/stdio_server.h"
#include "platform/util/termination_signals.h"
#include "tarnwick_mcp/analytics/mcp_analytics.h"
#include "tarnwick_mcp/assets/shared_assets.h"
#include "tarnwick_mcp/catalogue/tool_definitions.h"
#include "tarnwick_mcp/server/dispatcher.h"
#include "tarnwick_mcp/video_tools/render_worker.h"
#include "tarnwick_mcp/video_tools/staged_renders.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace tarnwick {
namespace {

// After a termination signal: how long calls get to stop, and then the stop event to go out.
constexpr auto kUrgentStopCalls = std::chrono::milliseconds(1200);
constexpr auto kUrgentStopFlush = std::chrono::milliseconds(300);
// How long a killed render worker may take to be gone before what it staged is removed regardless.
constexpr auto kKilledWorkerGrace = std::chrono::milliseconds(300);

// Keeps a private copy of fd 1 for the protocol and points fd 1 at stderr, so no stray print can corrupt it.
int takeProtocolOutput() {
  int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return -1;
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  return fd;
}

std::uint64_t uptimeNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The names of the built-in presets, for analytics. Without an enclosing desktop app, locating the built-in
// presets reaches for our resource bundle, and a missing one stops the process here, before the transport starts.
std::set<std::string> builtInPresetNamesForAnalytics() {
  std::set<std::string> names;
  for (const auto& preset : PresetLibrary::bundledFirst(builtInPresetsURL(), PresetLibrary::defaultUserLibraryURL()))
    if (preset.isBuiltIn) names.insert(preset.name);
  return names;
}

}  // namespace

int serverMain(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kWorkerFlag) == 0) {
      // The response gets a private copy of standard output; a library's stray print goes to stderr.
      const int responseFd = takeProtocolOutput();
      // The C library's heap keeps its own settings here (large pixel buffers are still kept for the next frame's
      // images): a worker renders once and exits, and with the server's settings its decoder, compositor and
      // encoder threads took more CPU and page faults.
      runVideoRenderWorkerProcess(STDIN_FILENO, responseFd < 0 ? STDOUT_FILENO : responseFd);
      return 0;
    }
  }
  image::keepImageMemoryForReuse();

  const int protocolFd = takeProtocolOutput();
  if (protocolFd < 0) {
    std::fprintf(stderr, "tarnwick-mcp: could not set up standard output: %s\n", std::strerror(errno));
    return 1;
  }

  SimctlClient simctl;
  MCPAnalytics& analytics = MCPAnalytics::shared();

  mcp::StdioServer server(
      {"tarnwick", "0.3.0-alpha"},
      [] {
        Json tools = Json::array();
        for (const auto& definition : toolDefinitions()) tools.push_back(toJSON(definition));
        return tools;
      },
      [&simctl, &analytics](const std::string& name, const std::optional<Json>& arguments) {
        const auto start = uptimeNanoseconds();
        CallToolResult result = dispatchToolCall(name, arguments, simctl);  // throws only a cancellation
        const auto durationMs = (uptimeNanoseconds() - start) / 1'000'000ull;
        analytics.trackToolCall(name, arguments, result, durationMs);
        return mcp::ToolCallResult{result.text, result.isError};
      });

  // Before the first event and the first call, so every report of a preset name sees the known names.
  analytics.setKnownPresetNames(builtInPresetNamesForAnalytics());
  analytics.capture("mcp_server_started", {});
  // A termination signal is an urgent end of input: every call is told to stop at once, without the grace below.
  installTerminationSignals();
  std::jthread signalWatcher([&server](std::stop_token stop) {
    if (waitForTerminationSignal(stop) != 0) server.stopNow(std::chrono::steady_clock::now() + kUrgentStopCalls);
  });
  server.run(STDIN_FILENO, protocolFd);

  // The host has gone: the stop event goes out now, and the process is gone within about 4 s whatever still runs.
  // Calls that finish meanwhile are still answered (piped scripts rely on it); the rest are told to stop and left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  if (server.stopDeadline())
    analytics.capture("mcp_server_stopped", {});  // queued, so a slow endpoint cannot hold the stop
  else
    analytics.send("mcp_server_stopped", {});
  const bool callsFinished = server.finishCalls(deadline, std::chrono::milliseconds(750));
  const auto stopDeadline = server.stopDeadline();
  const bool leaveCalls = !callsFinished || stopDeadline;
  // A call still waiting for its render worker cleans up only once that worker has gone, and a busy machine may
  // not run it again before we exit: its worker and what it staged go here, before the flush takes its time.
  if (leaveCalls) removeStagedRenders(kKilledWorkerGrace);
  if (stopDeadline) deadline = std::min(deadline, *stopDeadline + kUrgentStopFlush);
  analytics.flush(std::max(std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()),
                           std::chrono::duration<double>(0)));
  if (leaveCalls) {
    // Joining a call that ignores its stop would keep us alive; outputs are published atomically, so nothing
    // half-written stays behind.
    std::fflush(nullptr);
    _exit(0);
  }
  return 0;
}

}  // namespace tarnwick
