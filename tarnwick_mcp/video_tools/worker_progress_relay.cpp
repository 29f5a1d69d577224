/*
 * Splits the render worker's standard error into lines, copies them on and picks out the JSON
 * lines that carry progress. The caller owns the buffer and appends to it; consume() takes the
 * complete lines, and finish() runs once at the end for the remainder. Both pass each line to
 * relay(), which parses it, decides about the copy and reports frames that exceed the last
 * reported count.
 */
#include "tarnwick_mcp/video_tools/worker_progress_relay.h"

#include "platform/json/json.h"
#include "platform/util/progress.h"

#include <unistd.h>

#include <cerrno>

namespace tarnwick {

namespace {

constexpr const char* kHeartbeatEvent = "tarnwick.video_render_heartbeat";

void writeAll(int fd, std::string_view bytes) {
  // One write may take only part of the bytes, so the loop sends the rest. An interrupted write is
  // tried again; another error drops what is left without telling the caller.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::int64_t> integerMember(const json::Json& object, const char* key) {
  const auto it = object.find(key);
  // A count written as text or as a fraction is treated like a missing one.
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

std::optional<WorkerProgressLine> parseWorkerProgressLine(std::string_view line) {
  // Spares ordinary messages the JSON parser; a line with a space before its brace is ordinary
  // too.
  if (line.empty() || line.front() != '{') return std::nullopt;
  // With exceptions switched off, a torn line gives a discarded value, which fails the object test
  // below.
  const json::Json document = json::Json::parse(line, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto event = document.find("event");
  if (event != document.end() && *event == kHeartbeatEvent) {
    WorkerProgressLine heartbeat;
    heartbeat.kind = WorkerProgressLine::Kind::heartbeat;
    heartbeat.framesCompleted = integerMember(document, "frames_completed");
    heartbeat.framesTotal = integerMember(document, "frames_total");
    return heartbeat;
  }
  const auto phase = document.find("phase");
  if (event == document.end() || *event != "tarnwick.video_render" || phase == document.end() || !phase->is_string())
    return std::nullopt;
  WorkerProgressLine progress;
  progress.phase = phase->get<std::string>();
  // Counts on a line of another phase are ignored.
  if (progress.phase == "encoding_progress") {
    progress.framesCompleted = integerMember(document, "frames_completed");
    progress.framesTotal = integerMember(document, "frames_total");
  }
  return progress;
}

std::string workerHeartbeatLine(std::int64_t framesCompleted, std::int64_t framesTotal) {
  return json::compactText(
      json::Json{{"event", kHeartbeatEvent}, {"frames_completed", framesCompleted}, {"frames_total", framesTotal}});
}

WorkerProgressRelay::WorkerProgressRelay(int copyFd) : copyFd_(copyFd) {}

bool WorkerProgressRelay::consume(std::string& pending) {
  bool progressed = false;
  std::size_t start = 0;
  // With "a\nb\nc" pending, relay() gets "a\n" and "b\n", `start` ends at 4 and the erase leaves
  // "c" for the next call. The erase waits until after the loop because relay() is given views
  // into this buffer.
  for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    if (relay(std::string_view(pending.data() + start, end - start + 1))) progressed = true;
  }
  pending.erase(0, start);
  return progressed;
}

bool WorkerProgressRelay::finish(std::string& pending) {
  bool progressed = consume(pending);
  if (!pending.empty()) {
    // A last line without a line feed is parsed as well, so it can still count as progress.
    if (relay(pending)) progressed = true;
    pending.clear();
  }
  return progressed;
}

bool WorkerProgressRelay::relay(std::string_view text) {
  const std::string_view line = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  const std::optional<WorkerProgressLine> progress = parseWorkerProgressLine(line);
  if (!progress || progress->kind != WorkerProgressLine::Kind::heartbeat) writeAll(copyFd_, text);
  if (!progress) return false;
  if (progress->phase == "prepared") {
    reportProgress(0, std::nullopt, "Preparing the styled video");
  } else if (progress->framesCompleted && progress->framesTotal && *progress->framesCompleted > lastFrames_) {
    // Reached only when the count has grown. After 30 frames, a line saying 30 or 20 still returns
    // true but reports nothing, so the client's progress does not run backwards.
    lastFrames_ = *progress->framesCompleted;
    reportProgress(static_cast<double>(lastFrames_), static_cast<double>(*progress->framesTotal),
                   "Rendered " + std::to_string(lastFrames_) + " of " + std::to_string(*progress->framesTotal) +
                       " frames");
  }
  return true;
}

}  // namespace tarnwick
