// The scripted demo flow against fakes: a real host input driver over the in-memory window system (every event and
// requested pause logged, never timed), the simulator client over the stand-in xcrun, canned screen observations,
// and fake recording, stop and style steps. The time line of one run step by step, the result it hands the render,
// and for each failing step whether the recording was stopped and which error reaches the caller.
#include "tarnwick_mcp/video_tools/record_demo_video_tool.h"

#include "helpers/fake_window_system.h"
#include "helpers/recorder_start.h"
#include "helpers/scratch_folder.h"
#include "helpers/stand_in_xcrun.h"
#include "platform/util/cancellation.h"
#include "simulator/simulator_fixtures.h"
#include "tarnwick_mcp/server/dispatcher.h"
#include "tarnwick_mcp/video_tools/recording_files.h"
#include "tarnwick_mcp/video_tools/video_recording_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <variant>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using Log = std::vector<std::string>;

// Also the bundle installed by the fixture and the one looked for in the logged launch command, so
// the two sides cannot drift apart.
constexpr const char* kBundle = "com.mossglade.kesto";
constexpr CGRect kBounds{100, 50, 430, 932};
// Inset unevenly from the window bounds, so that fractions of the two rectangles give different
// points: at 0.24 of the height this one gives 90 + 192 = 282, the window would give 50 + 223.68 =
// 273.68.
constexpr CGRect kContent{115, 90, 400, 800};
// Expected first in the warnings of a run on the booted simulator, ahead of whatever the steps
// add.
const std::string kCurrentWarning =
    "record_demo_video v1 drives the visible Simulator window with Accessibility/CGEvent input; the Simulator window "
    "must remain visible and unobstructed.";
const std::string kDedicatedWarning =
    "Dedicated simulator mode keeps the demo app/data separate from your main simulator, but taps/typing still use "
    "the Simulator window until the XCTest/app-hook V3 lane lands.";
const std::string kTimeoutWarning =
    "Kesto result was not confirmed by OCR before the timeout; the video was still finalized after the requested "
    "wait.";

// Text and position vary between items; the size is fixed because no test here depends on it.
RecognizedTextItem item(std::string text, double x, double y) { return {std::move(text), CGRect{x, y, 0.2, 0.04}}; }

// What the canned recogniser answers, in order; a text is thrown as a recognition failure.
using Screen = std::variant<std::vector<RecognizedTextItem>, std::string>;
// Neither onboarding nor a result: the onboarding check passes over it without a tap.
const std::vector<RecognizedTextItem> kPlainScreen = {item("What did you eat?", 0.1, 0.8)};
// Makes the onboarding check tap and look again, so a queue that starts with this screen needs
// another one behind it for the second look.
const std::vector<RecognizedTextItem> kOnboardingScreen = {item("Welcome to Kesto", 0.2, 0.6),
                                                           item("Get Started", 0.3, 0.1)};
// A screen the result wait must not take for a result; polling goes on after it.
const std::vector<RecognizedTextItem> kCalculatingScreen = {item("Calculating...", 0.3, 0.5)};
const std::vector<RecognizedTextItem> kResultScreen = {item("Oat porridge", 0.1, 0.5), item("320 cal", 0.7, 0.5)};

// One simulator world: a booted iPhone with Kesto, its one Simulator window, and fakes around the flow.
class DemoWorld {
 public:
  // Builds the case where everything succeeds. A test changes options, screens or fault hooks
  // afterwards and then calls record() once; the callbacks read those members when they run, so
  // later changes still take effect.
  DemoWorld() {
    // The device has to exist before the app is installed on it by its UDID.
    xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}});
    client.installApp(kUDID1, xcrun.makeAppBundle(kBundle, "Kesto", "KestoApp", "Kesto").string());

    // The content element is added first because the window lists it as its child. Expected::tap
    // computes its points from this rectangle.
    const input::ElementRef content = windows.add({std::nullopt, kContent, {}});
    const input::ElementRef window = windows.add({"iPhone 16 Pro", kBounds, {content}});
    // The two numbers tie the fakes together: 42 is also the key of the window list below, and 7
    // is the window that holds the keyboard focus and that a test can mark as covered.
    windows.windowList.push_back(FakeWindowSystem::simulatorEntry(7, 42, kBounds));
    windows.appWindowLists[42] = {window};
    windows.keyboardFocusWindow = 7;

    options.mealText = "oat porridge";
    // Equal limits leave no room for a random delay, so each letter costs exactly 0.055 s and the
    // time line can be compared entry by entry.
    options.typingMinDelayMs = 55;
    options.typingMaxDelayMs = 55;
    options.resultWaitSeconds = 3;
    arguments = Json{{"raw_output_dir", (scratch / "raw").string()}};

    services.client = &client;
    services.input = &driver;
    services.observation.captureScreenshot = [this](const std::string& udid, const fs::path& file) {
      client.captureScreenshot(udid, file);
    };
    services.observation.observe = [this](const fs::path& file) { return observe(file); };
    // Both pauses log and advance the fake clock alike; they differ in that this one can be
    // cancelled and then reports false.
    services.observation.pause = [this](double seconds) { return pause(seconds, true); };
    services.observation.pauseIgnoringCancellation = [this](double seconds) { pause(seconds, false); };
    // The clock starts at zero and moves only when a pause is made, so sums of pauses predict the
    // reported times exactly, whatever the machine's load.
    services.observation.now = [this] { return DemoClock::time_point() + elapsed; };
    services.observation.temporaryFolder = scratch / "tmp";
    fs::create_directories(scratch / "tmp");
    // Logs, counts and remembers the file before it can fail, so a refused start still shows up as
    // one start. The onStart hook runs ahead of the failure and can change the world for the steps
    // that follow.
    services.startRecording = [this](const SimulatorDevice& device, const fs::path& file) {
      windows.log.push_back("start");
      startRequestedAt = DemoClock::time_point() + elapsed;
      ++starts;
      rawFile = file;
      if (onStart) onStart();
      if (startFailure) throw *startFailure;
      return VideoRecordingStartedData{"REC-1", file.string(), device.name, device.udid, "", ""};
    };
    services.stopRecording = [this](const std::string& udid, const std::string& recordingId) {
      windows.log.push_back("stop");
      // Sticky over several stops: a single stop that ran under a cancelled token is enough to
      // fail the check in the tests.
      stopSawCancellation = stopSawCancellation || currentStopToken().stop_requested();
      EXPECT_EQ(recordingId, "REC-1");
      // Takes the failures in order, then succeeds. With one failure the first call sees 0 < 1 and
      // throws entry 0, the second sees 1 < 1 fail and returns data, which leaves stops at 2.
      if (stops++ < static_cast<int>(stopFailures.size())) throw stopFailures[static_cast<std::size_t>(stops - 1)];
      VideoRecordingStoppedData stopped;
      stopped.recordingId = recordingId;
      stopped.rawVideoPath = rawFile.string();
      stopped.udid = udid;
      stopped.duration = std::chrono::duration<double>(elapsed).count();
      // Left unset, the recorder reports no start time of its own and the flow's times stay
      // counted from the start request.
      if (recorderStartsAfter) {
        stopped.recorderStartedAt = startRequestedAt + std::chrono::duration_cast<DemoClock::duration>(
                                                           std::chrono::duration<double>(*recorderStartsAfter));
      }
      return stopped;
    };
    services.render.styleBody = [this](const StyleVideoInputs& inputs, const Json&) {
      windows.log.push_back("body");
      // Kept before the possible failure, so bodyInputs tells that the render was reached, not
      // that it succeeded.
      bodyInputs = inputs;
      if (bodyFailure) throw *bodyFailure;
      StyledVideoResult styled;
      styled.rawVideoPath = inputs.sourceURL.string();
      return ToolOperation<StyledVideoResult>{styled, {}, {}};
    };
    services.checkCancellation = [this] {
      // The counter is raised before the comparison, so checks are numbered from 1 and the default
      // of -1 never matches.
      if (++cancellationChecks == cancelAtCheck) throw CancellationError();
    };
  }

  ToolOperation<DemoVideoResult> record() {
    // Makes stopSource the current token for the length of the call. A cancellable pause requests
    // the stop on it, and the stop step reads the current token to see whether it was shielded
    // from that.
    const ScopedStopToken token(stopSource.get_token());
    return recordDemoVideo(services, options, arguments);
  }

  // The log as a time line: locations, events, pauses and the fakes' own marks.
  Log timeline() const {
    Log out;
    for (const auto& entry : windows.log) {
      // One window location begins with a listing, which stands for the whole of it; the child,
      // activate and raise entries belonging to it are dropped so that expectations stay at the
      // level of the script.
      if (entry == "list") {
        out.push_back("locate");
      } else if (!entry.starts_with("children ") && !entry.starts_with("activate ") && !entry.starts_with("raise ")) {
        out.push_back(entry);
      }
    }
    return out;
  }

  // The PNG work files left in the temporary folder.
  std::vector<fs::path> screenshotsLeft() const {
    std::vector<fs::path> files;
    // The raw video goes to a separate folder next to this one, so it does not count here.
    for (const auto& entry : fs::directory_iterator(scratch / "tmp")) files.push_back(entry.path());
    return files;
  }

  fixtures::ScratchFolder scratch{"tarnwick-demo-flow-"};
  // Declaration order matters from here on: the client takes its path from xcrun and the driver
  // holds on to the windows, so each must be declared after what it uses.
  StandInXcrun xcrun;
  SimctlClient client{xcrun.executable()};
  FakeWindowSystem windows;
  // The first pause runs to its end and the second can be cut short. Both go through the same
  // private pause(), so the driver's waits and the flow's waits share one log and one clock.
  SimulatorHostInputDriver driver{windows, [this](double seconds) { pause(seconds, false); },
                                  [this](double seconds) { return pause(seconds, true); }};
  DemoRecordingOptions options;
  Json arguments;
  DemoRecordingServices services;

  // The defaults serve one onboarding check and then two polls of the result wait. A test that
  // changes the number of looks must change the queue too.
  std::deque<Screen> screens = {kPlainScreen, kCalculatingScreen, kResultScreen};
  DemoClock::duration elapsed{};
  std::stop_source stopSource;
  // Tests pick a step by the length of its pause: 0.8 is the lead-in, 0.055 a typed letter, 2.2
  // the hold after the result.
  std::function<bool(double seconds)> cancelAtPause;  // a cancellable pause for which the call is cancelled
  int cancelAtCheck = -1;
  int cancellationChecks = 0;
  std::function<void()> onStart;
  // Called for cancellable and other pauses alike, before the clock advances, and may block for
  // real time.
  std::function<void(double seconds)> onPause;
  std::optional<TarnwickMCPError> startFailure;
  std::vector<TarnwickMCPError> stopFailures;  // the first stops fail with these
  std::optional<TarnwickMCPError> bodyFailure;
  int starts = 0;
  int stops = 0;
  std::optional<double> recorderStartsAfter;  // the recorder says it started this long after the request
  DemoClock::time_point startRequestedAt;
  bool stopSawCancellation = false;
  fs::path rawFile;
  std::optional<StyleVideoInputs> bodyInputs;

 private:
  // The time is added before cancellation is decided, so a cancelled pause still counts in full.
  // Cancelling both requests a stop on the token and returns false, since callers may look at
  // either.
  bool pause(double seconds, bool cancellable) {
    windows.logPause(seconds);
    if (onPause) onPause(seconds);
    elapsed += std::chrono::duration_cast<DemoClock::duration>(std::chrono::duration<double>(seconds));
    if (cancellable && cancelAtPause && cancelAtPause(seconds)) {
      stopSource.request_stop();
      return false;
    }
    return true;
  }

  SimulatorScreenObservation observe(const fs::path& file) {
    windows.log.push_back("observe");
    // Copied, because pop_front destroys the element that front() refers to. An exhausted queue
    // goes on answering with the plain screen.
    const Screen screen = screens.empty() ? Screen(kPlainScreen) : screens.front();
    if (!screens.empty()) screens.pop_front();
    if (const auto* failure = std::get_if<std::string>(&screen)) throw std::runtime_error(*failure);
    return {file, 1206, 2622, std::get<std::vector<RecognizedTextItem>>(screen)};
  }
};

// The expected time line, built from the script's steps.
class Expected {
 public:
  // Uses the fake's own formatter, since the expected entries are compared with the log as text.
  Expected& pause(double seconds) { return add(FakeWindowSystem::pauseText(seconds)); }
  // A location is followed by a quarter second of settling, which counts in the recorded times
  // too.
  Expected& locate() { return add("locate").pause(0.25); }
  // Turns fractions of the content into a host point: (0.5, 0.24) gives 115 + 200 = 315 and 90 +
  // 192 = 282. The two pauses make a tap last 0.1 s.
  Expected& tap(double x, double y) {
    const std::string at = number(kContent.origin.x + kContent.size.width * x) + "," +
                           number(kContent.origin.y + kContent.size.height * y);
    return add("mouse moved " + at).pause(0.04).add("mouse down " + at).pause(0.06).add("mouse up " + at);
  }
  Expected& key(int code, const char* flags = "0x0") {
    return add("key down " + std::to_string(code) + " " + flags).add("key up " + std::to_string(code) + " " + flags);
  }
  // Takes only characters that have a key code, as the lookup is dereferenced unchecked, and
  // presses them without flags. The pause follows every character, the last one included, and a
  // space takes twice the 55 ms.
  Expected& type(const std::string& text) {
    for (const char c : text) {
      key(keyCodeForCharacter(std::string(1, c))->first);
      pause(c == ' ' ? 0.11 : 0.055);
    }
    return *this;
  }
  Expected& add(std::string entry) {
    entries.push_back(std::move(entry));
    return *this;
  }
  // Relaunch, location, the onboarding check with no onboarding shown.
  Expected& prelude() { return pause(1.2).locate().add("observe"); }
  // The same point is tapped twice, and the window is located anew after each tap.
  Expected& overlays() { return tap(0.91, 0.065).pause(0.45).locate().tap(0.91, 0.065).pause(0.45).locate(); }
  // The 140 presses are a fixed number, whatever the field holds. They come before the start of
  // the recording, so none of their time enters the reported times.
  Expected& clearing() {
    tap(0.5, 0.24).pause(0.25).key(0, "0x100000").pause(0.08).key(51).pause(0.08);
    for (int i = 0; i < 140; ++i) key(51).pause(0.006);
    return pause(0.12);
  }
  // The window is located again and the field tapped again after the start, so the tap is part of
  // the video. With a lead-in of 0.8 s it begins at 0.8 + 0.25 = 1.05 s and ends at 1.15 s.
  Expected& recordedInput(double leadIn) { return add("start").pause(leadIn).locate().tap(0.5, 0.24).pause(0.25); }

  Log entries;

 private:
  // Cuts the leading word off the pause text and keeps the number, so that coordinates are written
  // with the same formatting as the log's.
  static std::string number(double value) { return FakeWindowSystem::pauseText(value).substr(6); }
};

TEST(RecordDemoFlow, TheScriptStepByStep) {
  DemoWorld world;
  const auto operation = world.record();

  Expected expected;
  // Everything before the start is preparation and stays off the video. Key 36 is the submit step,
  // which another test switches off.
  expected.prelude().overlays().clearing().recordedInput(0.8).type("oat porridge").key(36).pause(0.15);
  // The first poll sees the calculating screen, the second one, 0.7 s later, the result; the hold
  // then runs before the stop, and the render comes after it.
  expected.add("observe").pause(0.7).add("observe").pause(2.2).add("stop").add("body");
  EXPECT_EQ(world.timeline(), expected.entries);

  // Times come from the flow's monotonic clock, counted from just before the start request.
  const double typedAt = 0.8 + 0.25 + 0.1 + 0.25 + 11 * 0.055 + 0.11;
  const DemoVideoResult& result = operation.data;
  // The sum is 0.8 + 0.25 + 0.1 + 0.25 + 0.715 = 2.115 s. The fallback of -1 turns an absent time
  // into a failed comparison.
  EXPECT_NEAR(result.timings.typedAtSeconds.value_or(-1), typedAt, 1e-9);
  ASSERT_TRUE(result.resultDetectedAt);
  EXPECT_NEAR(*result.resultDetectedAt, typedAt + 0.15 + 0.7, 1e-9);
  EXPECT_TRUE(result.resultDetected);
  EXPECT_EQ(result.resultObservationText, (std::vector<std::string>{"Oat porridge", "320 cal"}));

  // The one screenshot kept is the detecting one, and the result names it.
  const auto left = world.screenshotsLeft();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(result.resultObservationScreenshotPath, left[0].string());

  EXPECT_EQ(result.inputTap.hostX, 315);
  // The height is the telling half of this check: half the width gives 315 from the window bounds
  // as well, but 282 comes only from the content rectangle.
  EXPECT_EQ(result.inputTap.hostY, 282);
  EXPECT_EQ(result.simulator, "iPhone 16 Pro");
  EXPECT_EQ(result.udid, kUDID1);
  EXPECT_EQ(result.appDisplayName, "Kesto");
  EXPECT_EQ(result.recordingId, "REC-1");
  EXPECT_TRUE(result.launchOutput.starts_with(std::string(kBundle) + ": ")) << result.launchOutput;
  // Compared as JSON, so that every field written there is checked at once and a difference prints
  // readably.
  EXPECT_EQ(toJSON(result.environment), toJSON(DemoEnvironmentMetadata{"current", std::nullopt, std::nullopt,
                                                                        std::nullopt, std::nullopt, std::nullopt, false,
                                                                        false, false, false, false,
                                                                        "host_window_accessibility"}));
  ASSERT_FALSE(operation.warnings.empty());
  EXPECT_EQ(operation.warnings[0], kCurrentWarning);
  EXPECT_EQ(operation.warnings.size(), 2u);  // and the speed-up's

  // The app was terminated and relaunched; the raw file sits in raw_output_dir under the automatic name.
  bool relaunched = false;
  for (const auto& words : world.xcrun.invocations()) {
    relaunched = relaunched || words == Words{"simctl", "launch", "--terminate-running-process", kUDID1, kBundle};
  }
  EXPECT_TRUE(relaunched);
  EXPECT_EQ(world.rawFile.parent_path(), world.scratch / "raw");
  // Only the fixed beginning of the name is compared; the rest is left open.
  EXPECT_TRUE(world.rawFile.filename().string().starts_with("iPhone 16 Pro Kesto meal demo raw video "))
      << world.rawFile;
  EXPECT_EQ(world.rawFile.extension(), ".mp4");
  ASSERT_TRUE(world.bodyInputs);
  EXPECT_EQ(world.bodyInputs->sourceURL, world.rawFile);
  EXPECT_FALSE(world.stopSawCancellation);
}

// A recorder that started 0.6 s after the request: every time the result reports is 0.6 s earlier than the same
// moment counted from the request, and the tap indicator follows the measured tap.
TEST(RecordDemoFlow, TimesAreOnTheRawVideosClock) {
  DemoWorld world;
  world.recorderStartsAfter = 0.6;
  const auto operation = world.record();
  // The end of the tap: 1.15 s after the request, so 0.55 s into the video.
  const double tappedAt = 0.8 + 0.25 + 0.1;
  const double typedAt = tappedAt + 0.25 + 11 * 0.055 + 0.11;
  const DemoVideoResult& result = operation.data;
  EXPECT_NEAR(result.timings.typedAtSeconds.value_or(-1), typedAt - 0.6, 1e-9);
  ASSERT_TRUE(result.resultDetectedAt);
  EXPECT_NEAR(*result.resultDetectedAt, typedAt + 0.15 + 0.7 - 0.6, 1e-9);
  // The push-in starts 0.45 s ahead of the detection: 2.365 - 0.45 = 1.915 s on the video.
  EXPECT_NEAR(result.zoom.startTime, *result.resultDetectedAt - 0.45, 1e-9);
  ASSERT_TRUE(world.bodyInputs);
  ASSERT_EQ(world.bodyInputs->tapEvents.size(), 1u);
  // The indicator is placed 0.05 s after the measured tap: 1.15 - 0.6 + 0.05 = 0.6 s.
  EXPECT_NEAR(world.bodyInputs->tapEvents[0].timestamp(), tappedAt - 0.6 + 0.05, 1e-9);
}

TEST(RecordDemoFlow, OnboardingAndTheOptionalSteps) {
  DemoWorld world;
  world.options.closeOverlays = false;
  world.options.submitAfterTyping = false;
  world.options.speedUpWaiting = false;
  world.options.resultWaitSeconds = 1.0;
  world.options.leadInSeconds = 0;
  // The onboarding check uses up the first two screens, one before its tap and one after; the
  // other three feed the result wait, which never sees a result.
  world.screens = {kOnboardingScreen, kPlainScreen, kCalculatingScreen, kCalculatingScreen, kCalculatingScreen};
  const auto operation = world.record();

  Expected expected;
  expected.pause(1.2).locate().add("observe").tap(0.5, 0.92).pause(1).locate().add("observe");
  expected.locate();  // the flow's own location after the onboarding
  // A lead-in of zero is still logged as a pause of zero. With submitting off, neither key 36 nor
  // its 0.15 s follows the typing.
  expected.clearing().recordedInput(0).type("oat porridge");
  // Two polls within the second, then one more look once it is up.
  expected.add("observe").pause(0.7).add("observe").pause(0.7).add("observe").pause(2.2).add("stop").add("body");
  EXPECT_EQ(world.timeline(), expected.entries);

  // No speed-up note here, because speeding up is switched off. The exact list also fixes the
  // order: mode, onboarding, timeout.
  EXPECT_EQ(operation.warnings, (Log{kCurrentWarning, "Completed 1 Kesto onboarding step(s) before recording.",
                                     kTimeoutWarning}));
  EXPECT_FALSE(operation.data.resultDetected);
  // The last text seen is reported even though it was not accepted as a result.
  EXPECT_EQ(operation.data.resultObservationText, (std::vector<std::string>{"Calculating..."}));
}

TEST(RecordDemoFlow, NoOnboardingCheckWhenNotAskedAndObservationErrorsBecomeWarnings) {
  DemoWorld world;
  world.options.completeOnboarding = false;
  // With the onboarding check off nothing is observed before the recording, so the failure meets
  // the first result poll. There it costs a warning and polling goes on; the same failure during
  // onboarding ends the call.
  world.screens = {std::string("The text recognizer could not read the screenshot."), kResultScreen};
  const auto operation = world.record();

  Expected expected;
  expected.pause(1.2).locate().overlays().clearing().recordedInput(0.8).type("oat porridge").key(36).pause(0.15);
  expected.add("observe").pause(0.7).add("observe").pause(2.2).add("stop").add("body");
  EXPECT_EQ(world.timeline(), expected.entries);
  ASSERT_EQ(operation.warnings.size(), 3u);
  EXPECT_EQ(operation.warnings[1], "OCR observation warning: The text recognizer could not read the screenshot.");
  EXPECT_TRUE(operation.data.resultDetected);
}

TEST(RecordDemoFlow, ADedicatedSimulatorIsPreparedDrivenAndShutDownAfterTheExport) {
  DemoWorld world;
  world.options.dedicatedMode = true;
  world.options.shutdownAfter = true;
  const auto operation = world.record();

  const DemoVideoResult& result = operation.data;
  EXPECT_EQ(result.simulator, "Tarnwick MCP Demo - kesto");
  EXPECT_NE(result.udid, kUDID1);
  const DemoEnvironmentMetadata& environment = result.environment;
  EXPECT_EQ(environment.mode, "dedicated");
  EXPECT_EQ(environment.sourceSimulator, "iPhone 16 Pro");
  EXPECT_EQ(environment.sourceUDID, kUDID1);
  EXPECT_EQ(environment.dedicatedSimulatorName, "Tarnwick MCP Demo - kesto");
  EXPECT_EQ(environment.dedicatedUDID, result.udid);
  EXPECT_TRUE(environment.creationMethod);
  EXPECT_TRUE(environment.seededAppData);
  EXPECT_TRUE(environment.bootedDedicatedSimulator);
  EXPECT_TRUE(environment.shutdownAfter);
  EXPECT_EQ(environment.inputDriver, "dedicated_simulator_host_window_accessibility");

  // The preparation's warnings, then the mode's, ..., then the shutdown note after the export.
  const auto& warnings = operation.warnings;
  // Searched for, not indexed, because the number of preparation warnings ahead of it is not fixed
  // here.
  const auto dedicated = std::find(warnings.begin(), warnings.end(), kDedicatedWarning);
  ASSERT_NE(dedicated, warnings.end());
  EXPECT_NE(dedicated, warnings.begin());
  EXPECT_EQ(warnings.back(), "Dedicated demo simulator was shut down after export.");
  EXPECT_EQ(world.xcrun.stateOf(result.udid), "Shutdown");
  // Only the copy is shut down; the simulator it was made from must stay as it was.
  EXPECT_EQ(world.xcrun.stateOf(kUDID1), "Booted");
}

// What the recording threw; null when it succeeded.
std::exception_ptr failureOf(DemoWorld& world) {
  try {
    world.record();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::string describe(const std::exception_ptr& error) {
  try {
    // Needs a non-null pointer, as rethrowing a null one is undefined; callers assert that first.
    // The handlers then go from specific types to std::exception, which would otherwise catch
    // those derived from it.
    std::rethrow_exception(error);
  } catch (const TarnwickMCPError& e) {
    return e.code;
  } catch (const SimctlError& e) {
    return std::string("simctl ") + (e.kind() == SimctlError::Kind::commandFailed ? "commandFailed" : "other");
  } catch (const SimulatorHostInputError& e) {
    using K = SimulatorHostInputError::Kind;
    // Indexed by the enum's value, so the names must keep its order. The assertion below stops the
    // build when a kind is inserted ahead of the last one.
    const char* names[] = {"simulatorWindowNotFound", "simulatorWindowAmbiguous", "contentRectUnavailable",
                           "textInputFailed", "accessibilityNotTrusted"};
    static_assert(static_cast<int>(K::accessibilityNotTrusted) == 4);
    return std::string("host input ") + names[static_cast<int>(e.kind())] + ": " + e.text();
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(RecordDemoFlow, EachFailingStepStopsWhatItStartedAndReportsItsOwnError) {
  const TarnwickMCPError firstStop("video_output_missing", "simctl stopped, but no video file was written.");
  const TarnwickMCPError secondStop("video_recording_stop_timeout", "The recording did not stop.");
  struct Case {
    const char* name;
    std::function<void(DemoWorld&)> arrange;
    std::string error;
    int starts;
    int stops;
    // Whether the style step was entered, even if it then failed.
    bool rendered = false;
  };
  // The counts follow the stage of the failure: 0 and 0 before the start, 1 and 0 when the start
  // itself fails, 1 and 1 once a recording runs, 1 and 2 when the regular stop fails and the
  // clean-up tries once more.
  const std::vector<Case> cases = {
      {"no booted simulator has the app", [](DemoWorld& w) { w.options.bundleIdentifier = "com.example.other"; },
       "app_not_installed", 0, 0},
      {"the relaunch fails",
       [](DemoWorld& w) { w.xcrun.setFault("launch", {.exitStatus = 4, .standardError = "launch refused"}); },
       "simctl commandFailed", 0, 0},
      {"no Simulator window", [](DemoWorld& w) { w.windows.windowList.clear(); },
       "host input simulatorWindowNotFound: No on-screen Simulator windows were found.", 0, 0},
      {"not trusted for input", [](DemoWorld& w) { w.windows.trusted = false; }, "host input accessibilityNotTrusted: ",
       0, 0},
      {"onboarding fails after a tap",
       [](DemoWorld& w) { w.screens = {kOnboardingScreen, std::string("recognition failed")}; },
       "error: recognition failed", 0, 0},
      {"cancelled while clearing the field", [](DemoWorld& w) { w.cancelAtCheck = 70; }, "cancelled", 0, 0},
      {"the start fails",
       [](DemoWorld& w) { w.startFailure = TarnwickMCPError("video_recording_start_failed", "no recorder"); },
       "video_recording_start_failed", 1, 0},
      {"the recorded tap is refused",
       [](DemoWorld& w) { w.onStart = [&w] { w.windows.coveredWindows = {7}; }; },
       "host input contentRectUnavailable: The Simulator window \"iPhone 16 Pro\" is covered at the tap point; no "
       "click was posted.",
       1, 1},
      {"typing meets a key the keyboard cannot make", [](DemoWorld& w) { w.windows.unproducibleKeys = {35}; },
       "host input textInputFailed: Unsupported character for human-paced typing: p", 1, 1},
      {"typing fails and so does the clean-up stop",
       [&](DemoWorld& w) {
         w.windows.unproducibleKeys = {35};
         // The only stop here is the clean-up one. Its failure is neither retried nor allowed to
         // replace the typing error, which is the cause the caller needs.
         w.stopFailures = {firstStop};
       },
       "host input textInputFailed: Unsupported character for human-paced typing: p", 1, 1},
      {"the stop fails once", [&](DemoWorld& w) { w.stopFailures = {firstStop}; }, "video_output_missing", 1, 2},
      {"the stop fails twice: the first error wins", [&](DemoWorld& w) { w.stopFailures = {firstStop, secondStop}; },
       "video_output_missing", 1, 2},
      {"the render fails",
       [](DemoWorld& w) { w.bodyFailure = TarnwickMCPError("preset_not_found", "No video preset matched."); },
       "preset_not_found", 1, 1, true},
      {"cancelled in the lead-in", [](DemoWorld& w) { w.cancelAtPause = [](double s) { return s == 0.8; }; },
       "cancelled", 1, 1},
      {"cancelled while typing", [](DemoWorld& w) { w.cancelAtPause = [](double s) { return s == 0.055; }; },
       "cancelled", 1, 1},
      {"cancelled in the hold", [](DemoWorld& w) { w.cancelAtPause = [](double s) { return s == 2.2; }; },
       "cancelled", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world per case, so counters, queue and clock start from zero.
    DemoWorld world;
    c.arrange(world);
    const std::exception_ptr error = failureOf(world);
    // Has to end the test at once, since describe() cannot take a null pointer.
    ASSERT_TRUE(error);
    EXPECT_EQ(describe(error), c.error);
    EXPECT_EQ(world.starts, c.starts);
    EXPECT_EQ(world.stops, c.stops);
    EXPECT_EQ(world.bodyInputs.has_value(), c.rendered);
    // A stop runs to its end even when the call was cancelled.
    EXPECT_FALSE(world.stopSawCancellation);
    // No result reports a screenshot, so none is left behind.
    EXPECT_TRUE(world.screenshotsLeft().empty());
  }
}

// With the real registry and the stand-in recorder: whatever ends the call after the start, the raw video is
// finished on disk and nothing is left recording.
TEST(RecordDemoFlow, ARealRecordingIsFinishedWhenTheCallFails) {
  struct Case {
    const char* name;
    std::function<void(DemoWorld&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"typing fails", [](DemoWorld& w) { w.windows.unproducibleKeys = {35}; },
       "host input textInputFailed: Unsupported character for human-paced typing: p"},
      {"cancelled in the hold", [](DemoWorld& w) { w.cancelAtPause = [](double s) { return s == 2.2; }; },
       "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DemoWorld world;
    VideoRecordingSettings settings;
    settings.xcrunPath = world.xcrun.executable();
    settings.temporaryFolder = world.scratch.path();
    VideoRecordingRegistry registry(settings);
    // Lives outside the callbacks because the pause hook needs the id that the start hands out.
    std::string recordingId;
    // Replaces the fake start, so world.starts stays at 0; rawFile is set by hand for the check on
    // disk.
    world.services.startRecording = [&](const SimulatorDevice& device, const fs::path& file) {
      world.rawFile = file;
      VideoRecordingStartedData started = registry.startRecording(device, file);
      recordingId = started.recordingId;
      return started;
    };
    world.services.stopRecording = [&](const std::string& udid, const std::string& recordingId) {
      return registry.stopRecording(udid, recordingId);
    };
    world.options.leadInSeconds = 0.3;
    // The lead-in lasts until the recorder has a frame: a recorder stopped before its first one rightly leaves
    // no video, however long a busy machine takes to start it.
    world.onPause = [&](double seconds) {
      // 0.3 matches no other pause of the script, so this picks out the lead-in. The wait here
      // takes real time, while the fake clock moves by just the 0.3 s.
      if (seconds == 0.3) {
        EXPECT_TRUE(waitForRecorderStart(settings.temporaryFolder, recordingId));
      }
    };
    // Applied last, on top of the real recorder's callbacks.
    c.arrange(world);
    const std::exception_ptr error = failureOf(world);
    ASSERT_TRUE(error);
    EXPECT_EQ(describe(error), c.error);
    EXPECT_EQ(registry.activeRecordingCount(), 0u);
    EXPECT_TRUE(isFinishedMP4(world.rawFile)) << world.rawFile;
  }
}

// The dispatcher's route: the handler reads its options first, then picks the simulator.
TEST(RecordDemoVideoTool, TheDispatcherRoutesToTheHandler) {
  StandInXcrun xcrun;
  xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}});
  SimctlClient client(xcrun.executable());
  // The app is not installed in any of these cases. The first two would report that as well if the
  // simulator were picked before the options were read; only the empty arguments get that far.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"demo_script", "meal"}}, "demo_script_unsupported"},
      {Json{{"lead_in_seconds", 5.01}}, "invalid_lead_in_seconds"},
      {Json::object(), "app_not_installed"},
  };
  for (const auto& [arguments, code] : cases) {
    const CallToolResult result = dispatchToolCall("record_demo_video", arguments, client);
    EXPECT_TRUE(result.isError);
    // The code is read from the JSON text of the answer, the form in which a client receives it.
    EXPECT_EQ(Json::parse(result.text)["error"]["code"], code) << arguments.dump();
  }
}

}  // namespace
}  // namespace tarnwick::testing
