#pragma once
// A private X server for one test: Xvfb on a free display number it picks itself (-displayfd), no TCP, killed and
// reaped on destruction. Never touches the DISPLAY of the test process.
#include "platform/subprocess/child_process.h"
#include "support/kesto_options.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

class PrivateXvfb {
 public:
  // `extraArguments` go after the defaults (for instance {"-extension", "XTEST"}). Throws std::runtime_error when
  // the server does not report its display within 30 s.
  explicit PrivateXvfb(std::vector<std::string> extraArguments = {});
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  const std::string& display() const { return display_; }  // ":N"
  // Ends the server (SIGTERM, SIGKILL if it lingers) and reaps it.
  void kill();

 private:
  std::optional<subprocess::ChildProcess> server_;
  std::string display_;
};

// A running stand-in Simulator window (tests/support/simulator_window.cpp) on a display. Its log records the key
// and button events it receives, one per line; the first line is "ready <top-level XID> <child XID>".
class StandInWindow {
 public:
  struct Options {
    std::string title = "iPhone 16 Pro \u2013 iOS 18.2";
    std::string windowClass = "Simulator";
    bool deviceScreen = true;  // a child window as the device screen
    int x = 100, y = 50;
    // Hosts the stand-in Kesto app in the device screen (then 400 × 867), which writes its screen image to the
    // options' screen path; the window is ready once the first screen is written.
    std::optional<stand_in::KestoOptions> kesto;
  };
  StandInWindow(const std::string& display, const std::string& logPath, const Options& options);
  ~StandInWindow();
  StandInWindow(const StandInWindow&) = delete;
  StandInWindow& operator=(const StandInWindow&) = delete;

  unsigned long window() const { return window_; }
  unsigned long deviceScreen() const { return child_; }
  int pid() const;
  // The event lines logged so far (without the ready line).
  std::vector<std::string> events() const;
  // Waits until at least `count` event lines are logged (or 20 s pass); returns them.
  std::vector<std::string> waitForEvents(std::size_t count) const;
  void close();

 private:
  std::string logPath_;
  std::optional<subprocess::ChildProcess> process_;
  unsigned long window_ = 0;
  unsigned long child_ = 0;
};

}  // namespace tarnwick::testing
