#pragma once
// The stand-in Kesto app (support/kesto_stand_in.h) on a stand-in Simulator, in process: a FakeWindowSystem that
// lists one on-screen Simulator window whose device screen is a child element (the content rect), and that passes
// the clicks and key presses posted into that window on to the app, as a person's input would arrive. The app
// writes its screens to the stand-in xcrun's screen image of the device, where `simctl io <udid> screenshot` and
// `simctl io <udid> recordVideo` read them.
//
// Give `windows` to a SimulatorHostInputDriver and the xcrun's executable to a SimctlClient, and the whole demo
// flow runs against the app. Keys reach the app only while the fake's keyboard focus is on the window; a click only
// when the window is not covered and the click ends on the device screen (a tap acts where the touch lifts).
#include "helpers/fake_window_system.h"
#include "helpers/stand_in_xcrun.h"
#include "support/kesto_stand_in.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::testing {

class InProcessKestoSimulator {
 public:
  struct Window {
    std::int64_t number = 7;
    std::int64_t pid = 4242;
    CGRect bounds{100, 50, 430, 932};
    CGRect content{115, 90, 400, 867};  // about an iPhone screen's aspect
  };

  // `title` is the window's title, e.g. "iPhone 16 Pro \u2013 iOS 18.2" for a device named "iPhone 16 Pro". The
  // options' screen path is replaced by the xcrun's screen image of `udid`. The window starts frontmost with the
  // keyboard focus.
  InProcessKestoSimulator(const StandInXcrun& xcrun, const std::string& udid, const std::string& title,
                          stand_in::KestoOptions options, const Window& window);
  InProcessKestoSimulator(const StandInXcrun& xcrun, const std::string& udid, const std::string& title,
                          stand_in::KestoOptions options)
      : InProcessKestoSimulator(xcrun, udid, title, std::move(options), Window{}) {}
  InProcessKestoSimulator(const InProcessKestoSimulator&) = delete;
  InProcessKestoSimulator& operator=(const InProcessKestoSimulator&) = delete;

  FakeWindowSystem windows;

  stand_in::KestoStandIn& app() { return *app_; }
  const std::filesystem::path& screenPath() const { return app_->options().screenPath; }
  const Window& window() const { return window_; }
  // The taps that reached the app, in device-content-normalized points.
  const std::vector<CGPoint>& taps() const { return taps_; }

 private:
  void mouse(input::MouseEventType type, CGPoint point);

  Window window_;
  std::unique_ptr<stand_in::KestoStandIn> app_;
  std::optional<CGPoint> pressed_;  // where the button went down, on the device screen
  std::vector<CGPoint> taps_;
};

}  // namespace tarnwick::testing
