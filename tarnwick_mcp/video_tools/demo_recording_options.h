#pragma once
// The arguments of record_demo_video, read once and checked in their documented order (first failure wins) before
// any simulator is touched. Booleans count only as JSON booleans; zoom scale and waiting speed clamp silently.
#include "TarnwickCore/model/style_enums.h"
#include "TarnwickCore/video/video_edit_model.h"
#include "platform/json/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

struct DemoRecordingOptions {
  std::string bundleIdentifier = "com.mossglade.kesto";
  std::string mealText = "salmon rice bowl with avocado, cucumber, and spicy mayo";
  std::optional<AspectRatioPreset> aspectRatio;
  std::optional<double> maxDimension;
  std::optional<std::int64_t> frameRate;
  std::optional<std::string> presetName;
  std::optional<double> inputX;
  std::optional<double> inputY;
  bool closeOverlays = true;
  bool completeOnboarding = true;
  std::optional<bool> submitAfterTyping;
  std::optional<bool> showTapIndicator;
  double leadInSeconds = 0.8;
  double resultWaitSeconds = 14;
  double postResultHoldSeconds = 2.2;
  double typingMinDelayMs = 55;
  double typingMaxDelayMs = 120;
  double zoomScale = 1.6;
  std::optional<double> zoomFocusX;
  std::optional<double> zoomFocusY;
  std::optional<bool> speedUpWaiting;
  double waitingSpeed = 3;
  VideoStyler::EditPlan editPlan;
  bool dedicatedMode = false;  // demo_simulator_mode
  bool shutdownAfter = false;
  std::optional<std::string> udid;                    // current mode
  std::optional<std::string> sourceUDID;              // dedicated mode: source_udid, else udid
  std::optional<std::string> dedicatedSimulatorName;  // dedicated mode
  bool forceClone = false;                            // dedicated mode
  bool seedAppData = true;                            // dedicated mode

  double tapX() const { return inputX.value_or(0.5); }
  double tapY() const { return inputY.value_or(0.24); }
};

// Throws TarnwickMCPError (not retryable) for the first bad argument.
DemoRecordingOptions parseDemoRecordingOptions(const json::Json& arguments);

// The raw recording's file: raw_output_path (a folder path takes the automatic name; another extension becomes
// "mp4"), else raw_output_dir, else the default output folder, with "<device name> Kesto meal demo raw video
// <timestamp>" made safe as a file name. Creates nothing.
std::filesystem::path demoRawOutputURL(const json::Json& arguments, const std::string& deviceName,
                                       const std::string& timestamp);

}  // namespace tarnwick
