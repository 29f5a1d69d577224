/*
 * Serves JSON-RPC messages, one per line, for MCP. run reads and splits the input on its own
 * thread and answers short methods there, while each tools/call gets a thread, so a cancellation
 * can be read while calls are running. Answers go through a ReplySink, which gathers those of a
 * batch, to a LineWriter shared with progress messages. The Session ties the threads together: its
 * mutex guards the table of calls and the stop deadline. run does not wait for calls still
 * running; finishCalls does that, and stopNow cuts both short.
 */
#include "platform/mcp/stdio_server.h"

#include "platform/mcp/progress_notifier.h"
#include "platform/util/cancellation.h"
#include "platform/util/unique_fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::mcp {
namespace {

using Clock = std::chrono::steady_clock;

Json errorResponse(const Json& id, int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json resultResponse(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// The id of a response that answers `message`: a request's own id when JSON-RPC allows it, else null.
Json answerableId(const Json& message) {
  if (!message.is_object()) return nullptr;
  auto it = message.find("id");
  if (it == message.end() || !(it->is_string() || it->is_number() || it->is_null())) return nullptr;
  return *it;
}

// Writes whole lines under one lock; a broken pipe only stops further output. Never throws: an answer that cannot
// be encoded becomes an internal error for its id.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  void write(const Json& message) {
    std::string line;
    // Encoding happens before the lock is taken, so a large message does not hold up other writers
    // until its bytes are ready. The last fallback uses a null id, for the case that the id itself
    // cannot be encoded.
    try {
      line = json::compactText(message);
    } catch (const std::exception&) {
      try {
        line = json::compactText(errorResponse(answerableId(message), -32603, "Internal error: the answer could not be encoded"));
      } catch (const std::exception&) {
        line = json::compactText(errorResponse(nullptr, -32603, "Internal error: the answer could not be encoded"));
      }
    }
    line += '\n';
    std::lock_guard lock(mutex_);
    if (closed_) return;
    const char* p = line.data();
    size_t left = line.size();
    // write may take only part of the line, so the loop goes on from where it stopped; the lock is
    // kept throughout so that no other line lands in between.
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        closed_ = true;
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

  // Waits for a line being written, then lets nothing more out.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  int fd_;
  std::mutex mutex_;
  bool closed_ = false;
};

// Where the answers to one input line go: straight out for a single message, gathered into one array for a batch.
// Every request of the line delivers exactly once, with nothing when it has no answer.
class ReplySink {
 public:
  ReplySink(std::shared_ptr<LineWriter> writer, size_t expected, bool batch)
      : writer_(std::move(writer)), expected_(expected), batch_(batch) {}

  void deliver(std::optional<Json> response) {
    if (!batch_) {
      if (response) writer_->write(*response);
      return;
    }
    Json out;
    {
      std::lock_guard lock(mutex_);
      if (response) answers_.push_back(std::move(*response));
      // Counts empty deliveries too. A batch of two requests and a notification expects 3: the
      // third delivery writes an array of two answers, in order of completion. A batch of
      // notifications alone ends with no answers and writes nothing.
      if (++delivered_ < expected_ || answers_.empty()) return;
      out = Json(std::move(answers_));
    }
    writer_->write(out);
  }

 private:
  std::shared_ptr<LineWriter> writer_;
  std::mutex mutex_;
  std::vector<Json> answers_;
  size_t delivered_ = 0;
  size_t expected_;
  bool batch_;
};

// Shared between the reader and the call's thread.
struct CallState {
  std::stop_source stop;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
};

// Owned by the session only, so a thread is never joined from itself.
struct InFlightCall {
  std::shared_ptr<CallState> state = std::make_shared<CallState>();
  std::jthread thread;
};

// The progress sink of a call whose request asked for progress, else null.
std::shared_ptr<ProgressNotifier> progressNotifierFor(const Json& params, const std::shared_ptr<LineWriter>& writer,
                                                      std::stop_token callStop) {
  const std::optional<Json> token = ProgressNotifier::progressToken(params);
  if (!token) return nullptr;
  return std::make_shared<ProgressNotifier>(
      *token, [writer](const Json& notification) { writer->write(notification); }, std::move(callStop));
}

}  // namespace

struct StdioServer::Session {
  std::shared_ptr<LineWriter> writer;
  std::mutex mutex;
  std::condition_variable changed;  // a call finished
  // By the compact text of the request id; a client may reuse the id of a call still running.
  std::multimap<std::string, std::shared_ptr<InFlightCall>> calls;
  std::optional<Clock::time_point> stopDeadline;  // set once by stopNow
  UniqueFd stopWake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // readable once stopNow was called

  void stopCall(InFlightCall& call) {
    // Set before the stop request, so a call that reacts to the stop at once already finds its
    // answer withheld. request_stop runs the progress notifier's close on this thread, under the
    // caller's session lock; code holding the notifier's mutex must therefore not take the session
    // mutex.
    call.state->cancelled = true;
    call.state->stop.request_stop();
  }

  bool stoppedNow() {
    std::lock_guard lock(mutex);
    return stopDeadline.has_value();
  }

  // Joins the calls that have finished, outside the lock.
  void reap() {
    // Destroyed after the inner block has released the lock, which is when the threads are joined;
    // finished is set near their end, so the wait is short.
    std::vector<std::shared_ptr<InFlightCall>> finished;
    {
      std::lock_guard lock(mutex);
      for (auto it = calls.begin(); it != calls.end();) {
        if (it->second->state->finished) {
          finished.push_back(std::move(it->second));
          it = calls.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  bool allFinished() const {
    for (const auto& [key, call] : calls)
      if (!call->state->finished) return false;
    return true;
  }
};

bool StdioServer::supportsProtocolVersion(const std::string& version) {
  static const std::array<const char*, 4> kSupported = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
  for (const char* v : kSupported)
    if (version == v) return true;
  return false;
}

StdioServer::StdioServer(ServerInfo info, ListTools listTools, CallTool callTool)
    : info_(std::move(info)),
      listTools_(std::move(listTools)),
      callTool_(std::move(callTool)),
      session_(std::make_shared<Session>()) {}

StdioServer::~StdioServer() {
  // Threads need the session mutex to mark themselves finished, so joining them under it would
  // deadlock. Joining does not ask the calls to stop: they ignore the jthread's own stop request,
  // and a running call is waited for until its tool returns.
  std::multimap<std::string, std::shared_ptr<InFlightCall>> calls;
  {
    std::lock_guard lock(session_->mutex);
    calls.swap(session_->calls);
  }
  calls.clear();  // joins every call thread
}

void StdioServer::run(int inputFd, int outputFd) {
  const auto session = session_;
  session->writer = std::make_shared<LineWriter>(outputFd);
  const auto& writer = session->writer;

  // One request or notification; delivers exactly once to `sink`.
  auto handleMessage = [&](const Json& message, const std::shared_ptr<ReplySink>& sink) {
    // Tells the catch at the end whether an answer was already given or promised, so a later
    // exception does not cause a second one.
    bool delivered = false;
    auto answer = [&](std::optional<Json> response) {
      delivered = true;
      sink->deliver(std::move(response));
    };
    try {
      if (!message.is_object()) {
        answer(errorResponse(nullptr, -32600, "Invalid Request"));
        return;
      }
      auto methodIt = message.find("method");
      if (methodIt == message.end() || !methodIt->is_string()) {
        // A response from the client (we send no requests) needs no answer.
        if (message.contains("result") || message.contains("error")) return answer(std::nullopt);
        return answer(errorResponse(answerableId(message), -32600, "Invalid Request"));
      }
      const std::string method = *methodIt;
      auto idIt = message.find("id");
      // An id of null still makes a request; only a missing id makes a notification, which gets no
      // answer.
      const bool isRequest = idIt != message.end();
      if (isRequest && !(idIt->is_string() || idIt->is_number() || idIt->is_null()))
        return answer(errorResponse(nullptr, -32600, "Invalid Request: id must be a string or a number"));
      const Json id = isRequest ? *idIt : Json(nullptr);
      auto paramsIt = message.find("params");
      // Params of another form count as missing here; initialize and tools/call refuse them below.
      const Json* params = paramsIt != message.end() && paramsIt->is_object() ? &*paramsIt : nullptr;

      if (method == "notifications/cancelled") {
        if (params) {
          auto requestId = params->find("requestId");
          if (requestId != params->end() && (requestId->is_string() || requestId->is_number())) {
            std::lock_guard lock(session->mutex);
            // The compact text keeps the forms apart: the number 1 and the string "1" are
            // different keys. When several running calls share the id, all are cancelled.
            auto [first, last] = session->calls.equal_range(json::compactText(*requestId));
            for (auto it = first; it != last; ++it) {
              it->second->state->cancelled = true;
              it->second->state->stop.request_stop();
            }
          }
        }
        return answer(std::nullopt);
      }
      if (!isRequest) return answer(std::nullopt);  // other notifications (initialized, progress, ...)

      if (method == "initialize") {
        std::string requested;
        if (paramsIt != message.end() && !params)
          return answer(errorResponse(id, -32602, "Invalid params: initialize needs an object"));
        if (params) {
          auto version = params->find("protocolVersion");
          if (version != params->end()) {
            if (!version->is_string())
              return answer(errorResponse(id, -32602, "Invalid params: protocolVersion must be a string"));
            requested = version->get<std::string>();
          }
        }
        // A client asking for 2025-03-26 gets it back; an unknown or absent version is answered
        // with the latest one.
        std::string version = supportsProtocolVersion(requested) ? requested : kLatestProtocolVersion;
        return answer(resultResponse(id, Json{{"protocolVersion", version},
                                              {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                              {"serverInfo", {{"name", info_.name}, {"version", info_.version}}}}));
      }
      if (method == "ping") return answer(resultResponse(id, Json::object()));
      if (method == "tools/list") return answer(resultResponse(id, Json{{"tools", listTools_()}}));
      if (method != "tools/call") return answer(errorResponse(id, -32601, "Method not found: " + method));

      auto nameIt = params ? params->find("name") : Json::const_iterator{};
      if (!params || nameIt == params->end() || !nameIt->is_string())
        return answer(errorResponse(id, -32602, "Invalid params: tools/call needs a string name"));
      // Absent and null arguments both reach the tool as nullopt, while {} arrives as an empty
      // object.
      std::optional<Json> arguments;
      auto argumentsIt = params->find("arguments");
      if (argumentsIt != params->end() && !argumentsIt->is_null()) {
        if (!argumentsIt->is_object())
          return answer(errorResponse(id, -32602, "Invalid params: arguments must be an object"));
        arguments = *argumentsIt;
      }
      auto call = std::make_shared<InFlightCall>();
      const std::string key = json::compactText(id);
      std::string name = *nameIt;
      std::shared_ptr<ProgressNotifier> progress = progressNotifierFor(*params, writer, call->state->stop.get_token());
      // Held until the thread is started and stored, so stopNow or finishCalls on another thread
      // sees the call either complete or not at all. The new thread can run the tool meanwhile,
      // but must wait for this lock to mark itself finished.
      std::lock_guard lock(session->mutex);
      auto entry = session->calls.emplace(key, call);
      // A call registered after stopNow has gone through the table would otherwise miss the stop;
      // it starts already cancelled.
      if (session->stopDeadline) session->stopCall(*call);
      delivered = true;  // from here on the call's thread answers
      try {
        // The thread holds only shared state, never the server's stack.
        call->thread = std::jthread([state = call->state, session, sink, id, name, arguments, progress,
                                     callTool = callTool_](std::stop_token) {
          // The token comes from the shared state, which cancellation triggers; the jthread's own
          // token is not used.
          ScopedStopToken scoped(state->stop.get_token());
          ScopedProgressSink scopedProgress(progress);
          // Stays empty after a CancellationError, yet is still delivered, because a batch waits
          // for each of its elements.
          std::optional<Json> response;
          try {
            ToolCallResult result = callTool(name, arguments);
            Json content = Json::array({Json{{"type", "text"}, {"text", result.text}}});
            response = resultResponse(id, Json{{"content", content}, {"isError", result.isError}});
          } catch (const CancellationError&) {
          } catch (const std::exception& e) {
            response = errorResponse(id, -32603, std::string("Internal error: ") + e.what());
          }
          if (progress) progress->close();  // nothing may follow the answer
          sink->deliver(state->cancelled ? std::nullopt : std::move(response));
          {
            std::lock_guard lock(session->mutex);
            // Set only after delivery, so once finishCalls sees it, this call's answer has been
            // handed over. Taking the mutex keeps the change from falling between a waiter's test
            // and its wait, where the notification would be lost.
            state->finished = true;
          }
          session->changed.notify_all();
        });
      } catch (...) {
        session->calls.erase(entry);
        throw;
      }
    } catch (const std::exception& e) {
      if (!delivered) sink->deliver(errorResponse(answerableId(message), -32603, std::string("Internal error: ") + e.what()));
    }
  };

  auto handleLine = [&](const std::string& line) {
    bool tooDeep = false;
    // Containers past the limit are dropped while parsing, so nothing deep is ever built or walked.
    Json message = Json::parse(
        line,
        [&tooDeep](int depth, Json::parse_event_t, Json&) {
          // Returning false drops the value and lets parsing go on, so the outer message keeps its
          // id for the error answer.
          if (depth <= kMaxFrameDepth) return true;
          tooDeep = true;
          return false;
        },
        false);
    if (message.is_discarded()) {
      writer->write(errorResponse(nullptr, -32700, "Parse error"));
      return;
    }
    if (tooDeep) {
      writer->write(errorResponse(answerableId(message), -32600,
                                  "Invalid Request: nested deeper than " + std::to_string(kMaxFrameDepth) + " levels"));
      return;
    }
    if (!message.is_array()) {
      handleMessage(message, std::make_shared<ReplySink>(writer, 1, false));
      return;
    }
    if (message.empty()) {
      writer->write(errorResponse(nullptr, -32600, "Invalid Request: empty batch"));
      return;
    }
    auto sink = std::make_shared<ReplySink>(writer, message.size(), true);
    for (const auto& element : message) handleMessage(element, sink);
  };

  std::string buffer;
  std::array<char, 65536> chunk;
  for (;;) {
    if (session->stopWake) {
      // Waits on the wake descriptor as well, because a plain read would block past stopNow until
      // more input came.
      pollfd fds[2] = {{inputFd, POLLIN, 0}, {session->stopWake.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
    }
    if (session->stoppedNow()) return;
    ssize_t n = ::read(inputFd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    // Handles the complete lines and keeps the rest for the next read: after "abc\ndef" start is
    // 4, and the erase leaves "def".
    for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = buffer.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      handleLine(line);
    }
    buffer.erase(0, start);
    session->reap();
  }
  // At the end of input a last line without a line break is still handled; a stop returns earlier
  // and skips this.
  if (buffer.find_first_not_of(" \t\r\n") != std::string::npos) handleLine(buffer);
}

bool StdioServer::finishCalls(Clock::time_point deadline, Clock::duration grace) {
  auto& session = *session_;
  std::unique_lock lock(session.mutex);
  auto allFinished = [&] { return session.allFinished(); };
  // Waits for every call to finish until `until`, or the stop deadline when a stopNow brings it forward.
  auto waitUntil = [&](Clock::time_point until) {
    for (;;) {
      if (allFinished()) return;
      // Read anew on each round, as stopNow can set it during the wait. With until 10 s away and a
      // stop deadline 2 s away, the wait ends after 2 s.
      const auto limit = session.stopDeadline ? std::min(until, *session.stopDeadline) : until;
      if (Clock::now() >= limit) return;
      session.changed.wait_until(lock, limit);
    }
  };
  waitUntil(deadline);
  if (!allFinished()) {
    for (auto& [key, call] : session.calls) session.stopCall(*call);
    // The grace gives stopped calls time to unwind; an earlier stop deadline shortens it too.
    waitUntil(Clock::now() + grace);
  }
  if (!allFinished()) {
    lock.unlock();
    // Waits for a line being written and then silences the calls that still run. They stay in the
    // table, so the destructor will still join them.
    if (session.writer) session.writer->close();
    return false;
  }
  std::multimap<std::string, std::shared_ptr<InFlightCall>> calls;
  calls.swap(session.calls);
  // calls is declared after lock and so destroyed before it; without this unlock the joins would
  // happen under the mutex.
  lock.unlock();
  return true;  // `calls` joins the finished threads
}

void StdioServer::stopNow(Clock::time_point deadline) {
  auto& session = *session_;
  {
    std::lock_guard lock(session.mutex);
    if (session.stopDeadline) return;
    session.stopDeadline = deadline;
    for (auto& [key, call] : session.calls) session.stopCall(*call);
  }
  // Wakes finishCalls so that it works out its limit again with the new deadline.
  session.changed.notify_all();
  if (session.stopWake) {
    // An eventfd takes an 8-byte count. run never reads it back, so the descriptor stays readable
    // and each later poll returns at once.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(session.stopWake.get(), &one, sizeof one);
  }
}

std::optional<Clock::time_point> StdioServer::stopDeadline() const {
  std::lock_guard lock(session_->mutex);
  return session_->stopDeadline;
}

}  // namespace tarnwick::mcp
