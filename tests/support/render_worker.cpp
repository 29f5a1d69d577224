// A stand-in render worker. It reads the request like the real child and acts by the source file's stem:
//   silent          exits 0 without a word
//   killed          SIGKILLs itself
//   publish-killed  publishes a file at the destination, makes the committed marker, then SIGKILLs itself
//   overrun         ignores SIGTERM and sleeps (up to 60 s)
//   slow            sleeps up to 60 s; SIGTERM is noted beside the destination before it exits
//   publish-wait    publishes and marks, waits 0.5 s, answers a result and notes "answered"
//   error           answers only an error
//   both            answers a result and an error
//   ticking         on stderr: a stray line, lifecycle lines with 40 frames one every 50 ms, a last line without a
//                   line feed; then answers a result
//   ticking-forever notes its pid in "pid", then a progress line every 50 ms for up to 60 s
// Beside the destination it leaves "tmpdir" (its TMPDIR) and "started".
#include "platform/json/json.h"
#include "tarnwick_mcp/video_tools/render_worker_protocol.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::filesystem::path g_folder;

void note(const std::string& name, const std::string& text = {}) { std::ofstream(g_folder / name) << text; }

void onTerminate(int) {
  const std::string path = (g_folder / "got-sigterm").string();
  std::ofstream(path) << "";
  _exit(0);
}

void onTerminateIgnored(int) { std::ofstream((g_folder / "got-sigterm").string()) << ""; }

void sleepSeconds(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// One render lifecycle line, as the real render writes it.
void lifecycleLine(const tarnwick::VideoRenderWorkerRequest& request, const std::string& phase,
                   tarnwick::json::Json extra = tarnwick::json::Json::object()) {
  tarnwick::json::Json line{{"event", "tarnwick.video_render"}, {"render_id", "STAND-IN"},
                            {"phase", phase},                   {"elapsed_seconds", 0.5},
                            {"source_path", request.sourceURL.string()}, {"output_path", request.outputURL.string()}};
  for (auto it = extra.begin(); it != extra.end(); ++it) line[it.key()] = it.value();
  std::cerr << tarnwick::json::compactText(line) << '\n' << std::flush;
}

void frames(const tarnwick::VideoRenderWorkerRequest& request, int total) {
  for (int done = 1; done <= total; ++done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lifecycleLine(request, "encoding_progress", {{"frames_completed", done}, {"frames_total", total}});
  }
}

void publish(const tarnwick::VideoRenderWorkerRequest& request) {
  std::ofstream(request.outputURL) << "complete video";
  tarnwick::markCommittedOnPublish("published", tarnwick::workerCommittedMarkerURL(request));
}

tarnwick::VideoStyler::Result resultFor(const tarnwick::VideoRenderWorkerRequest& request) {
  tarnwick::VideoStyler::Result result;
  result.outputURL = request.outputURL;
  result.width = 640;
  result.height = 640;
  result.duration = 1;
  result.frameRate = 30;
  result.frameCount = 30;
  return result;
}

}  // namespace

void unblockTerminate() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int main() {
  // A SIGTERM that comes before the mode is known waits for the mode's own handling.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  std::string bytes((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const auto request = tarnwick::decodeWorkerRequest(bytes);
  g_folder = request.outputURL.parent_path();
  const char* tmp = std::getenv("TMPDIR");
  note("tmpdir", tmp ? tmp : "");
  const std::string mode = request.sourceURL.stem().string();
  tarnwick::VideoRenderWorkerResponse response;
  if (mode != "overrun" && mode != "slow") unblockTerminate();
  if (mode == "silent") return 0;
  if (mode == "killed") raise(SIGKILL);
  if (mode == "publish-killed") {
    publish(request);
    raise(SIGKILL);
  }
  if (mode == "overrun") {
    signal(SIGTERM, onTerminateIgnored);
    unblockTerminate();
    note("started");
    sleepSeconds(60);
    return 0;
  }
  if (mode == "slow") {
    signal(SIGTERM, onTerminate);
    unblockTerminate();
    note("started");
    sleepSeconds(60);
    return 0;
  }
  if (mode == "publish-wait") {
    publish(request);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    response.result = resultFor(request);
    std::cout << tarnwick::encodeWorkerResponse(response);
    note("answered");
    return 0;
  }
  if (mode == "ticking") {
    std::cerr << "a library's own message\n" << std::flush;
    lifecycleLine(request, "requested");
    lifecycleLine(request, "prepared", {{"frame_rate", 30}});
    frames(request, 40);
    lifecycleLine(request, "complete", {{"frames", 40}});
    std::cerr << "the last words" << std::flush;
    response.result = resultFor(request);
    std::cout << tarnwick::encodeWorkerResponse(response);
    return 0;
  }
  if (mode == "ticking-forever") {
    note("pid", std::to_string(::getpid()));
    frames(request, 1200);
    return 0;
  }
  if (mode == "error" || mode == "both") {
    response.error = tarnwick::VideoRenderWorkerFailure{
        "video_render_timeout", "The styled video render exceeded its 90-second deadline.", {"Retry smaller."}, true};
    if (mode == "both") response.result = resultFor(request);
    std::cout << tarnwick::encodeWorkerResponse(response);
    return 0;
  }
  return 3;
}
