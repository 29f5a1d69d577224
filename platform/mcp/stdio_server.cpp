#include "platform/mcp/stdio_server.h"

#include "platform/util/cancellation.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick::mcp {
namespace {

// Writes whole lines under one lock; a broken pipe only stops further output.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  void write(const Json& message) {
    std::string line = json::compactText(message);
    line += '\n';
    std::lock_guard lock(mutex_);
    if (broken_) return;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        broken_ = true;
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  std::mutex mutex_;
  bool broken_ = false;
};

Json errorResponse(const Json& id, int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json resultResponse(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// Shared between the reader and the call's thread.
struct CallState {
  std::stop_source stop;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
};

// Owned by the reader only, so a thread is never joined from itself.
struct InFlightCall {
  std::shared_ptr<CallState> state = std::make_shared<CallState>();
  std::jthread thread;
};

}  // namespace

bool StdioServer::supportsProtocolVersion(const std::string& version) {
  static const std::array<const char*, 4> kSupported = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
  for (const char* v : kSupported)
    if (version == v) return true;
  return false;
}

StdioServer::StdioServer(ServerInfo info, ListTools listTools, CallTool callTool)
    : info_(std::move(info)), listTools_(std::move(listTools)), callTool_(std::move(callTool)) {}

void StdioServer::run(int inputFd, int outputFd) {
  auto writer = std::make_shared<LineWriter>(outputFd);
  std::mutex callsMutex;
  std::map<std::string, std::shared_ptr<InFlightCall>> calls;  // by the compact text of the request id
  std::list<std::shared_ptr<InFlightCall>> finishedCalls;

  auto reap = [&] {
    std::lock_guard lock(callsMutex);
    for (auto it = calls.begin(); it != calls.end();) {
      if (it->second->state->finished) {
        finishedCalls.push_back(it->second);
        it = calls.erase(it);
      } else {
        ++it;
      }
    }
    finishedCalls.clear();  // joins the finished threads
  };

  auto handleMessage = [&](const std::string& line) {
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) {
      writer->write(errorResponse(nullptr, -32700, "Parse error"));
      return;
    }
    if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
      // A response from the client (we send no requests) or garbage.
      if (message.is_object() && (message.contains("result") || message.contains("error"))) return;
      Json id = message.is_object() && message.contains("id") ? message["id"] : Json(nullptr);
      writer->write(errorResponse(id, -32600, "Invalid Request"));
      return;
    }
    const std::string method = message["method"];
    const bool isRequest = message.contains("id");
    const Json id = isRequest ? message["id"] : Json(nullptr);
    const Json params = message.value("params", Json::object());

    if (method == "notifications/cancelled") {
      if (!params.is_object() || !params.contains("requestId")) return;
      std::lock_guard lock(callsMutex);
      auto it = calls.find(json::compactText(params["requestId"]));
      if (it != calls.end()) {
        it->second->state->cancelled = true;
        it->second->state->stop.request_stop();
      }
      return;
    }
    if (!isRequest) return;  // other notifications (initialized, progress, ...) need no answer

    if (method == "initialize") {
      std::string requested = params.is_object() ? params.value("protocolVersion", "") : "";
      std::string version = supportsProtocolVersion(requested) ? requested : kLatestProtocolVersion;
      writer->write(resultResponse(id, Json{{"protocolVersion", version},
                                            {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                            {"serverInfo", {{"name", info_.name}, {"version", info_.version}}}}));
    } else if (method == "ping") {
      writer->write(resultResponse(id, Json::object()));
    } else if (method == "tools/list") {
      writer->write(resultResponse(id, Json{{"tools", listTools_()}}));
    } else if (method == "tools/call") {
      if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
        writer->write(errorResponse(id, -32602, "Invalid params: tools/call needs a string name"));
        return;
      }
      std::optional<Json> arguments;
      if (params.contains("arguments") && !params["arguments"].is_null()) {
        if (!params["arguments"].is_object()) {
          writer->write(errorResponse(id, -32602, "Invalid params: arguments must be an object"));
          return;
        }
        arguments = params["arguments"];
      }
      auto call = std::make_shared<InFlightCall>();
      std::string name = params["name"];
      {
        std::lock_guard lock(callsMutex);
        calls[json::compactText(id)] = call;
      }
      // The thread holds only shared state, never the server's stack.
      call->thread = std::jthread([state = call->state, writer, id, name, arguments, callTool = callTool_](std::stop_token) {
        ScopedStopToken scoped(state->stop.get_token());
        std::optional<Json> response;
        try {
          ToolCallResult result = callTool(name, arguments);
          Json content = Json::array({Json{{"type", "text"}, {"text", result.text}}});
          response = resultResponse(id, Json{{"content", content}, {"isError", result.isError}});
        } catch (const CancellationError&) {
        } catch (const std::exception& e) {
          response = errorResponse(id, -32603, std::string("Internal error: ") + e.what());
        }
        if (response && !state->cancelled) writer->write(*response);
        state->finished = true;
      });
    } else {
      writer->write(errorResponse(id, -32601, "Method not found: " + method));
    }
  };

  std::string buffer;
  std::array<char, 65536> chunk;
  for (;;) {
    ssize_t n = ::read(inputFd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = buffer.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      handleMessage(line);
    }
    buffer.erase(0, start);
    reap();
  }
  if (buffer.find_first_not_of(" \t\r\n") != std::string::npos) handleMessage(buffer);

  // The client closed its end; the calls in flight still answer (each has its own deadline).
  std::map<std::string, std::shared_ptr<InFlightCall>> remaining;
  {
    std::lock_guard lock(callsMutex);
    remaining.swap(calls);
  }
  remaining.clear();  // joins every call thread
}

}  // namespace tarnwick::mcp
