/*
 * Starts an X server and a window as child processes and holds each constructor until its child
 * reports that it is ready. The server reports on its standard output, the window through the
 * first line of its log file, whose later lines are the events. Both constructors poll against a
 * deadline and drop the child before they throw. An empty process optional marks an ended object,
 * so ending it again, as the destructors do, changes nothing.
 */
#include "helpers/private_xvfb.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarnwick::testing {

namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives no lines, so a log can be polled before the child has created
// it.
std::vector<std::string> fileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

PrivateXvfb::PrivateXvfb(std::vector<std::string> extraArguments) {
  subprocess::SpawnOptions options;
  options.executable = "Xvfb";
  // -noreset: the last client leaving must not reset the server under the next one.
  options.arguments = {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"};
  options.arguments.insert(options.arguments.end(), extraArguments.begin(), extraArguments.end());
  options.standardError = subprocess::Output::discard;
  server_.emplace(options);
  const auto deadline = subprocess::Clock::now() + 30s;
  while (subprocess::Clock::now() < deadline) {
    const auto result = server_->wait(subprocess::Clock::now() + 50ms);
    const std::string& out = server_->standardOutput();
    // The newline shows that the number is complete: "1" could still grow into "12", while "12"
    // and a newline give ":12".
    if (const auto end = out.find('\n'); end != std::string::npos) {
      display_ = ":" + out.substr(0, end);
      return;
    }
    // Checked after the output, so a display already reported wins over the exit; without one
    // there is no point in using up the 30 s.
    if (result == subprocess::WaitResult::exited) break;
  }
  server_.reset();
  throw std::runtime_error("Xvfb did not report a display.");
}

PrivateXvfb::~PrivateXvfb() { kill(); }

void PrivateXvfb::kill() {
  if (!server_) return;
  server_->terminate(5s);  // SIGTERM lets it remove its lock file and socket
  server_.reset();
}

StandInWindow::StandInWindow(const std::string& display, const std::string& logPath, const Options& options)
    : logPath_(logPath) {
  subprocess::SpawnOptions spawn;
  spawn.executable = std::string(TARNWICK_SUPPORT_DIR) + "/simulator_window";
  spawn.arguments = {display, logPath, options.title, options.windowClass, options.deviceScreen ? "1" : "0",
                     std::to_string(options.x), std::to_string(options.y)};
  if (options.kesto) {
    spawn.arguments.push_back("--kesto");
    for (auto& word : options.kesto->arguments()) spawn.arguments.push_back(std::move(word));
  }
  spawn.standardOutput = subprocess::Output::discard;
  spawn.standardError = subprocess::Output::inherit;
  process_.emplace(spawn);
  const auto deadline = subprocess::Clock::now() + 20s;
  while (subprocess::Clock::now() < deadline && process_->isRunning()) {
    const auto lines = fileLines(logPath_);
    if (!lines.empty() && lines[0].starts_with("ready ")) {
      // Skips the six characters of "ready ", so "ready 41 42" leaves 41 in window_ and 42 in
      // child_.
      std::istringstream in(lines[0].substr(6));
      in >> window_ >> child_;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  process_.reset();
  throw std::runtime_error("The stand-in window did not start.");
}

StandInWindow::~StandInWindow() { close(); }

void StandInWindow::close() {
  if (!process_) return;
  process_->terminate();
  process_.reset();
}

int StandInWindow::pid() const { return process_ ? process_->pid() : 0; }

std::vector<std::string> StandInWindow::events() const {
  auto lines = fileLines(logPath_);
  // The first line is the ready line; dropping it lets waitForEvents count events alone.
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

// Rereads the whole log each round. On timeout it returns the shorter list instead of throwing, so
// the caller has to check the size.
std::vector<std::string> StandInWindow::waitForEvents(std::size_t count) const {
  const auto deadline = subprocess::Clock::now() + 20s;
  auto lines = events();
  while (lines.size() < count && subprocess::Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    lines = events();
  }
  return lines;
}

}  // namespace tarnwick::testing
