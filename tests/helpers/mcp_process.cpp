/*
 * Runs a server executable as a child process and speaks JSON-RPC with it, one message per line,
 * over pipes. There is no reader thread: output is read only while a wait method runs, each of
 * which calls pump until its condition or deadline is met. pump sorts complete lines into a list
 * of all messages and a map of responses by id, which the waits search before reading more. Call
 * initialize before callTool, as the protocol expects.
 */
#include "helpers/mcp_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnwick::testing {
using json::Json;

McpProcess::McpProcess(std::vector<std::string> extraEnvironment, std::vector<std::string> arguments,
                       std::string executable, std::string workingDirectory) {
  // Ignored for the whole test process, so writing to a server that has died fails with an error
  // that sendLine throws.
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies at 0, 1 and 2 do
  // not carry the flag. A stray copy of the input's write end would stop the child from seeing end
  // of file.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

  bool analyticsSet = false;
  for (const auto& e : extraEnvironment) analyticsSet |= e.rfind("TARNWICK_MCP_NO_ANALYTICS=", 0) == 0;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool overridden = false;
    // Compares names up to and including '=', so "HOME=/tmp" drops the inherited "HOME=..." and no
    // name is passed twice. Each extra entry must have the form NAME=value.
    for (const auto& x : extraEnvironment) overridden |= entry.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
    if (!overridden) env.push_back(entry);
  }
  if (!analyticsSet) env.push_back("TARNWICK_MCP_NO_ANALYTICS=1");
  for (auto& e : extraEnvironment) env.push_back(e);
  std::vector<char*> envp;
  // These pointers lead into the strings of `env`, which must not change until the spawn is done.
  // The same holds for `args` below.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{executable};
  for (auto& a : arguments) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // posix_spawn returns its error number instead of setting errno.
  int rc = posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends, or its reads would not reach end of file after the child
  // exits.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
}

McpProcess::~McpProcess() {
  // A recorded status means the child was already reaped and its pid may belong to another
  // process, so it must not be signalled.
  if (pid_ > 0 && !exitStatus_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
}

void McpProcess::sendLine(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  size_t left = data.size();
  while (left) {
    // A pipe may take only part of the data, so the rest is sent in further rounds. The line must
    // contain no newline of its own, as that would split the message.
    ssize_t n = write(in_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("write to server failed");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void McpProcess::pump(std::chrono::milliseconds timeout) {
  // poll skips negative descriptors, so a stream set to -1 after its end is left out. Each call
  // reads at most one chunk from either stream.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(std::max<long>(0, timeout.count()))) <= 0) return;
  char buf[65536];
  if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
    ssize_t n = read(err_, buf, sizeof buf);
    if (n > 0) {
      stderr_.append(buf, static_cast<size_t>(n));
    } else {
      close(err_);
      err_ = -1;
    }
  }
  if (out_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    ssize_t n = read(out_, buf, sizeof buf);
    if (n > 0) {
      rawOut_.append(buf, static_cast<size_t>(n));
      buffer_.append(buf, static_cast<size_t>(n));
      // A read can end inside a line; the remainder waits in buffer_ for the next chunk.
      for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        Json message = Json::parse(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
        received_.push_back(message);
        // The key is the id's JSON text, so the number 1 and the string "1" stay apart.
        if (message.contains("id") && !message["id"].is_null()) responses_[message["id"].dump()] = message;
      }
    } else {
      close(out_);
      out_ = -1;
    }
  }
}

std::optional<Json> McpProcess::waitForResponse(int id, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string key = Json(id).dump();
  for (;;) {
    // Responses stay in the map, so they may arrive in any order. Use a new id for each request: a
    // reused one would return the earlier answer at once. initialize takes 0.
    if (auto it = responses_.find(key); it != responses_.end()) return it->second;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pump(left);
  }
}

std::optional<Json> McpProcess::waitForMessage(const std::function<bool(const Json&)>& match,
                                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The search begins with messages received before this call; `seen` then keeps each from being
  // tested twice.
  std::size_t seen = 0;
  for (;;) {
    for (; seen < received_.size(); ++seen)
      if (match(received_[seen])) return received_[seen];
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pump(left);
  }
}

Json McpProcess::request(int id, const std::string& method, Json params, std::chrono::milliseconds timeout) {
  send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
  auto response = waitForResponse(id, timeout);
  if (!response) throw std::runtime_error("no response to " + method + "; stderr: " + stderr_);
  return *response;
}

Json McpProcess::initialize() {
  Json result = request(0, "initialize",
                        Json{{"protocolVersion", "2025-06-18"},
                             {"capabilities", Json::object()},
                             {"clientInfo", {{"name", "tarnwick-tests"}, {"version", "1"}}}})["result"];
  // A notification has no id and gets no response, so nothing is awaited.
  send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  return result;
}

Json McpProcess::callTool(int id, const std::string& name, std::optional<Json> arguments,
                          std::chrono::milliseconds timeout) {
  Json params{{"name", name}};
  // Without a value the key is left out altogether, not sent as null.
  if (arguments) params["arguments"] = *arguments;
  Json response = request(id, "tools/call", params, timeout);
  // Only a reply without a result throws; a tool failure reported inside the result goes back to
  // the caller.
  if (!response.contains("result")) throw std::runtime_error("tools/call failed: " + response.dump());
  return response["result"];
}

Json McpProcess::envelopeOf(const Json& callResult) {
  return Json::parse(callResult["content"][0]["text"].get<std::string>());
}

void McpProcess::closeInput() {
  if (in_ >= 0) {
    close(in_);
    // Setting -1 makes a second call harmless and keeps the destructor from closing a reused
    // descriptor.
    in_ = -1;
  }
}

std::optional<int> McpProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (exitStatus_) return exitStatus_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
      usage_ = usage;
      // The last output may still be in the pipes after the exit. The rounds are limited, at most
      // 50 of 100 ms, because a process started by the server can hold the pipes open.
      for (int i = 0; i < 50 && (out_ >= 0 || err_ >= 0); ++i) pump(std::chrono::milliseconds(100));
      // Death by signal is reported as shells do: signal 9 gives 137.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitStatus_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // Marks the child as reaped for the destructor. This call returns nothing, but a later one
      // returns -1.
      exitStatus_ = -1;
      return std::nullopt;
    }
    // Reading goes on during the wait, since a server blocked on a full pipe could not exit.
    if (out_ >= 0 || err_ >= 0) pump(std::chrono::milliseconds(20));
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tarnwick::testing
