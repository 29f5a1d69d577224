#include "tarnwick_mcp/video_tools/render_worker.h"

#include "platform/json/json.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace tarnwick {

void runVideoRenderWorker() {
  // Drain the request so the parent's write never blocks.
  char buffer[65536];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  json::Json response{{"error",
                       {{"code", "video_worker_error"},
                        {"message", "Video rendering is not available in this build yet."},
                        {"suggestions", json::Json::array()},
                        {"retryable", false}}}};
  std::string text = json::compactText(response);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tarnwick
