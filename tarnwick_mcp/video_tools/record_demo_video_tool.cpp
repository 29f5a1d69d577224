/*
 * Drives one demo from start to finish: obtains a simulator, relaunches the app, clears the input
 * field, records while the meal is typed and its result awaited, then stops the recording and
 * renders the video. DemoFlow::run fixes that order. Its steps share run_, which collects times,
 * warnings and the detection for the renderer, and window_, the location that taps and key presses
 * use. Once the recording has started, a failing script or stop leads to another stop request, and
 * a failure there or in the render drops the kept screenshot. recordDemoVideoTool supplies the
 * real window system, recorder and clock.
 */
#include "tarnwick_mcp/video_tools/record_demo_video_tool.h"

#include "platform/input/window_system.h"
#include "platform/util/cancellation.h"
#include "platform/util/progress.h"
#include "platform/x11/x11_window_system.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/simulator/demo_simulator.h"
#include "tarnwick_mcp/simulator/screen_observation.h"
#include "tarnwick_mcp/video_tools/video_recording_registry.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tarnwick {
namespace {

constexpr const char* kCurrentModeWarning =
    "record_demo_video v1 drives the visible Simulator window with Accessibility/CGEvent input; the Simulator window "
    "must remain visible and unobstructed.";
constexpr const char* kDedicatedModeWarning =
    "Dedicated simulator mode keeps the demo app/data separate from your main simulator, but taps/typing still use "
    "the Simulator window until the XCTest/app-hook V3 lane lands.";
constexpr const char* kResultTimeoutWarning =
    "Kesto result was not confirmed by OCR before the timeout; the video was still finalized after the requested "
    "wait.";

// The fixed script: where the overlays' close buttons sit, the key codes and every pause.
constexpr double kOverlayX = 0.91;
constexpr double kOverlayY = 0.065;
constexpr std::uint16_t kKeyA = 0;
constexpr std::uint16_t kKeyDelete = 51;
constexpr std::uint16_t kKeyReturn = 36;
// With kBetweenDeletes this adds at least 140 × 0.006 = 0.84 seconds of pauses, all of it before
// the recording begins.
constexpr int kClearingDeletes = 140;
constexpr double kAfterLaunch = 1.2;
constexpr double kAfterOverlayTap = 0.45;
constexpr double kAfterInputTap = 0.25;
constexpr double kAfterClearKey = 0.08;
constexpr double kBetweenDeletes = 0.006;
constexpr double kAfterClearing = 0.12;
constexpr double kAfterReturn = 0.15;

// Progress: the simulator (within the first step), relaunch, onboarding, recording, typing, waiting for the
// result, rendering, then the render's frames (within the last step).
constexpr double kDemoProgressSteps = 7;

double secondsBetween(DemoClock::time_point from, DemoClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::chrono::nanoseconds nanoseconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// Good for one run: run_ gathers state and is not reset. The services, options and arguments are
// held by reference and must outlive the flow.
class DemoFlow {
 public:
  // The observation and render services are copied, so filling their gaps leaves the caller's set
  // unchanged, and a tap, location or shutdown the caller did supply is kept. The pauses, the
  // clock and the recorder functions get no default here and must be set.
  DemoFlow(const DemoRecordingServices& services, const DemoRecordingOptions& options, const json::Json& arguments)
      : services_(services), options_(options), arguments_(arguments), observation_(services.observation),
        render_(services.render) {
    if (!services_.client || !services_.input) throw std::logic_error("recordDemoVideo needs a client and an input");
    SimulatorHostInputDriver& input = *services_.input;
    if (!observation_.tap) {
      observation_.tap = [&input](const LocatedSimulatorWindow& window, double x, double y) {
        return input.tapSimulator(window, x, y);
      };
    }
    if (!observation_.locateWindow) {
      observation_.locateWindow = [&input](const SimulatorDevice& device) {
        return input.locateSimulatorWindow(device);
      };
    }
    if (!render_.shutdownDevice) {
      SimctlClient& client = *services_.client;
      render_.shutdownDevice = [&client](const std::string& udid) { client.shutdownDevice(udid); };
    }
  }

  ToolOperation<DemoVideoResult> run() {
    {
      // The inner block ends this span before the next report, which counts in whole steps of the
      // full run again.
      const ScopedProgressSpan simulatorSteps(0, 1, kDemoProgressSteps);
      obtainSimulator();
    }
    reportProgress(1, kDemoProgressSteps, "Relaunching " + options_.bundleIdentifier);
    run_.launchOutput = services_.client->launchApp(run_.device.udid, options_.bundleIdentifier, true);
    pause(kAfterLaunch);
    // The first location is also the Accessibility gate: nothing is recorded before it passes.
    window_ = locate();
    reportProgress(2, kDemoProgressSteps,
                   options_.completeOnboarding ? "Completing onboarding" : "Preparing the app screen");
    if (options_.completeOnboarding) dismissOnboarding();
    if (options_.closeOverlays) closeOverlays();
    clearInputField();
    // Worked out before the recorder is asked to start, so an error here leaves no recording to
    // stop.
    const std::filesystem::path rawFile =
        demoRawOutputURL(arguments_, run_.device.name, automaticFilenameTimestamp());

    reportProgress(3, kDemoProgressSteps, "Recording the demo");
    // Second 0 for the tap, typing and detection times. It is read before the request and readyAt
    // after it, so the two bracket the moment the recorder came up.
    const DemoClock::time_point requestedAt = observation_.now();
    run_.started = services_.startRecording(run_.device, rawFile);
    const DemoClock::time_point readyAt = observation_.now();
    try {
      recordScript(requestedAt);
    } catch (...) {
      // There is a screenshot to drop only if the result wait had already returned, for example
      // when the call is cancelled during the final hold; otherwise this does nothing.
      discardKeptScreenshot();
      stopIgnoringFailure();
      throw;
    }

    try {
      run_.stopped = stopToTheEnd();
    } catch (...) {
      discardKeptScreenshot();
      stopIgnoringFailure();  // asked once more; the first stop's error is the one reported
      throw;
    }
    // The raw video begins when the recorder started, not when it was asked to; for a recorder that never said
    // so, the moment its start was confirmed is the nearest guess.
    run_.rawClockOffset = secondsBetween(requestedAt, run_.stopped.recorderStartedAt.value_or(readyAt));

    // The recording has been stopped by now, so a failed render leaves only the screenshot to
    // clean up.
    try {
      reportProgress(6, kDemoProgressSteps, "Rendering the styled video");
      const ScopedProgressSpan renderFrames(6, 7, kDemoProgressSteps);
      return renderDemoVideo(render_, options_, run_, arguments_);
    } catch (...) {
      discardKeptScreenshot();
      throw;
    }
  }

 private:
  // Has to run before any other step adds a warning, because both modes assign run_.warnings
  // instead of appending to it. In the current mode the fields about the dedicated simulator keep
  // their defaults.
  void obtainSimulator() {
    SimctlClient& client = *services_.client;
    DemoEnvironmentMetadata& environment = run_.environment;
    if (!options_.dedicatedMode) {
      DemoSimulatorSource source = selectDemoSourceSimulator(client, options_.udid, options_.bundleIdentifier);
      run_.device = std::move(source.device);
      run_.appInfo = std::move(source.appInfo);
      run_.warnings = {kCurrentModeWarning};
      environment.mode = "current";
      environment.inputDriver = "host_window_accessibility";
      return;
    }
    PreparedDemoSimulatorContext context =
        prepareDedicatedDemoSimulator(client, options_.bundleIdentifier, options_.sourceUDID,
                                      options_.dedicatedSimulatorName, options_.forceClone, options_.seedAppData, true);
    run_.device = std::move(context.device);
    run_.appInfo = std::move(context.appInfo);
    run_.warnings = std::move(context.warnings);
    run_.warnings.push_back(kDedicatedModeWarning);
    // Still complete: only the device, the app info and the warnings were moved out of the
    // context.
    const PreparedDemoSimulatorData& data = context.data;
    environment.mode = "dedicated";
    environment.sourceSimulator = data.sourceSimulator;
    environment.sourceUDID = data.sourceUDID;
    environment.dedicatedSimulatorName = data.simulator;
    environment.dedicatedUDID = data.udid;
    environment.creationMethod = data.creationMethod;
    environment.seededAppData = data.seededAppData;
    environment.clonedSimulator = data.clonedSimulator;
    environment.reusedExistingSimulator = data.reusedExistingSimulator;
    environment.bootedDedicatedSimulator = data.booted;
    environment.shutdownAfter = options_.shutdownAfter;
    environment.inputDriver = "dedicated_simulator_host_window_accessibility";
  }

  void dismissOnboarding() {
    const int taps = dismissDemoOnboarding(observation_, run_.device, window_);
    // Zero means either that no onboarding was on screen or that the first round failed; in both
    // cases the earlier window location stays in use.
    if (taps < 1) return;
    run_.warnings.push_back("Completed " + std::to_string(taps) + " Kesto onboarding step(s) before recording.");
    window_ = locate();
  }

  // Taps the same spot twice without checking whether an overlay is open. The window is located
  // again after each tap, so the next input uses its current position.
  void closeOverlays() {
    for (int i = 0; i < 2; ++i) {
      tap(kOverlayX, kOverlayY);
      pause(kAfterOverlayTap);
      window_ = locate();
    }
  }

  // Select-all and Delete, then enough single Deletes for whatever select-all left behind.
  void clearInputField() {
    // The tap comes first to give the field the focus, since the key presses that follow carry no
    // position of their own.
    tap(options_.tapX(), options_.tapY());
    pause(kAfterInputTap);
    services_.input->pressKey(window_, kKeyA, input::kCommandFlag);
    pause(kAfterClearKey);
    services_.input->pressKey(window_, kKeyDelete, 0);
    pause(kAfterClearKey);
    for (int i = 0; i < kClearingDeletes; ++i) {
      // Checked before each press, so a cancelled call does not have to sit through all the
      // remaining deletes.
      checkCancellation();
      services_.input->pressKey(window_, kKeyDelete, 0);
      pause(kBetweenDeletes);
    }
    pause(kAfterClearing);
  }

  // Everything that happens on camera, from the lead-in to the end of the hold.
  void recordScript(DemoClock::time_point requestedAt) {
    pause(options_.leadInSeconds);
    // The lead-in may be long enough for the window to have moved since it was last located, and
    // the tap is aimed with the stored location.
    window_ = locate();
    run_.inputHostPoint = tap(options_.tapX(), options_.tapY());
    // Read once the tap has returned, so it marks the end of the tap rather than its start.
    run_.inputTappedAtSeconds = secondsBetween(requestedAt, observation_.now());
    pause(kAfterInputTap);
    reportProgress(4, kDemoProgressSteps, "Typing the meal");
    // The delays are divided by 1000 to pass them in seconds: 80 milliseconds becomes 0.08.
    services_.input->typeTextHumanPaced(window_, options_.mealText, options_.typingMinDelayMs / 1000,
                                        options_.typingMaxDelayMs / 1000);
    // Taken before Return is pressed, so the key press and the 0.15 seconds after it count as
    // waiting, not as typing.
    run_.typedAtSeconds = secondsBetween(requestedAt, observation_.now());
    if (options_.submitAfterTyping != false) {
      services_.input->pressKey(window_, kKeyReturn, 0);
      pause(kAfterReturn);
    }
    reportProgress(5, kDemoProgressSteps, "Waiting for the result");
    const ScopedProgressSpan resultWait(5, 6, kDemoProgressSteps);  // to the end of the hold
    run_.detection = waitForDemoResult(observation_, run_.device.udid, options_.mealText,
                                       options_.resultWaitSeconds, requestedAt);
    if (!run_.detection.detected) run_.warnings.push_back(kResultTimeoutWarning);
    // Independent of the detection: one failed look leaves its error behind even if a later look
    // found the result.
    if (run_.detection.lastError) run_.warnings.push_back("OCR observation warning: " + *run_.detection.lastError);
    // The result wait does not throw on cancellation, so it is this pause that turns a
    // cancellation during the wait into an error, with the detection already stored.
    pause(options_.postResultHoldSeconds);
  }

  // The recording is stopped whatever happened to the call: a cancellation must not cut the stop short.
  VideoRecordingStoppedData stopToTheEnd() {
    // A default-constructed stop token has no stop state and can never report a stop, so code that
    // consults the current token runs on undisturbed until this scope ends.
    const ScopedStopToken uncancellable{std::stop_token()};
    return services_.stopRecording(run_.device.udid, run_.started.recordingId);
  }

  // Used while another error is on its way out; a failure of this stop is swallowed so that it
  // cannot take that error's place.
  void stopIgnoringFailure() {
    try {
      stopToTheEnd();
    } catch (...) {
    }
  }

  // A failed call reports no result, so the result screenshot the wait kept would be an orphan.
  void discardKeptScreenshot() {
    if (!run_.detection.screenshotPath) return;
    // The overload with an error code reports a failed removal without throwing, so the error
    // being handled still reaches the caller.
    std::error_code ignored;
    std::filesystem::remove(*run_.detection.screenshotPath, ignored);
  }

  LocatedSimulatorWindow locate() { return observation_.locateWindow(run_.device); }
  CGPoint tap(double x, double y) { return observation_.tap(window_, x, y); }

  // Turns the false of a cancelled pause into an exception, which unwinds the script to the
  // handlers in run.
  void pause(double seconds) {
    if (!observation_.pause(seconds)) throw CancellationError();
  }

  void checkCancellation() {
    if (services_.checkCancellation) {
      services_.checkCancellation();
    } else {
      throwIfCancelled();
    }
  }

  const DemoRecordingServices& services_;
  const DemoRecordingOptions& options_;
  const json::Json& arguments_;
  DemoObservationServices observation_;  // with the input driver's tap and location filled in
  DemoRenderServices render_;            // with the client's shutdown filled in
  DemoRunRecord run_;
  LocatedSimulatorWindow window_;  // the last located window
};

}  // namespace

ToolOperation<DemoVideoResult> recordDemoVideo(const DemoRecordingServices& services,
                                               const DemoRecordingOptions& options, const json::Json& arguments) {
  return DemoFlow(services, options, arguments).run();
}

ToolOperation<DemoVideoResult> recordDemoVideoTool(SimctlClient& client, const json::Json& arguments) {
  // Parsed before the window system is opened, so bad arguments fail without touching the display
  // or a simulator.
  const DemoRecordingOptions options = parseDemoRecordingOptions(arguments);

  auto cancellablePause = [](double seconds) { return sleepFor(nanoseconds(seconds)); };
  x11::X11WindowSystem windows;
  SimulatorHostInputDriver input(windows, {}, cancellablePause);

  // The services point at the local input driver and the caller's client. That holds because
  // recordDemoVideo finishes before it returns and keeps none of them.
  DemoRecordingServices services;
  services.client = &client;
  services.input = &input;
  services.observation.captureScreenshot = [&client](const std::string& udid, const std::filesystem::path& file) {
    client.captureScreenshot(udid, file);
  };
  services.observation.observe = [](const std::filesystem::path& file) { return observeSimulatorScreen(file); };
  services.observation.pause = cancellablePause;
  // Sleeps on the thread itself, with no stop token involved, which is what keeps the poll
  // interval after a cancellation.
  services.observation.pauseIgnoringCancellation = [](double seconds) {
    std::this_thread::sleep_for(nanoseconds(seconds));
  };
  services.observation.now = [] { return DemoClock::now(); };
  // Start and stop go through the same shared registry, where the stop names the recording by the
  // device and the id that the start returned.
  services.startRecording = [](const SimulatorDevice& device, const std::filesystem::path& file) {
    return sharedVideoRecordingRegistry().startRecording(device, file);
  };
  services.stopRecording = [](const std::string& udid, const std::string& recordingId) {
    return sharedVideoRecordingRegistry().stopRecording(udid, recordingId);
  };
  services.checkCancellation = [] { throwIfCancelled(); };
  return recordDemoVideo(services, options, arguments);
}

}  // namespace tarnwick
