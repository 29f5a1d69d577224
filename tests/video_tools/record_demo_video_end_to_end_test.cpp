// record_demo_video end to end, in process: the stand-in xcrun behind the real simctl client, a real recording
// registry with its wrapper and the stand-in recorder, real text recognition of real screenshots, the real style
// body with its render worker child, and real pauses. Only the input differs from the server: the real host input
// driver posts into the in-memory window system of an InProcessKestoSimulator, where the stand-in Kesto app takes
// the taps and keys and draws the screens that the screenshots and the recorder read.
//
// After every call: no recording is left registered, no process of the call is left, the output folder holds the
// styled video alone (or nothing), and the observation folder holds only the reported screenshot.
#include "tarnwick_mcp/video_tools/record_demo_video_tool.h"

#include "TarnwickCore/video/video_render_coordinator.h"
#include "helpers/kesto_simulator.h"
#include "helpers/recorder_start.h"
#include "helpers/scratch_folder.h"
#include "helpers/stand_in_xcrun.h"
#include "helpers/video_probe.h"
#include "platform/image/image_io.h"
#include "platform/util/cancellation.h"
#include "platform/video/video_asset.h"
#include "platform/video/video_frame_reader.h"
#include "platform/video/video_frame_sampler.h"
#include "simulator/simulator_fixtures.h"
#include "tarnwick_mcp/server/failure_mapping.h"
#include "tarnwick_mcp/simulator/screen_observation.h"
#include "tarnwick_mcp/video_tools/render_worker_client.h"
#include "tarnwick_mcp/video_tools/video_recording_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <variant>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ::testing::Contains;
using ::testing::Not;

constexpr const char* kBundle = "com.mossglade.kesto";
const std::string kTitle = "iPhone 16 Pro \u2013 iOS 18.2";
const std::string kMeal = "salmon rice bowl with avocado, cucumber, and spicy mayo";
const std::string kTimeoutWarning =
    "Kesto result was not confirmed by OCR before the timeout; the video was still finalized after the requested "
    "wait.";

// Points TMPDIR at a folder of the test for its lifetime, so every work file of the call (the stand-in xcrun, the
// worker's private folder) and every process started for it names that folder.
class TemporaryDirectoryOverride {
 public:
  explicit TemporaryDirectoryOverride(const fs::path& folder) {
    if (const char* value = std::getenv("TMPDIR")) previous_ = value;
    fs::create_directories(folder);
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryDirectoryOverride() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TemporaryDirectoryOverride(const TemporaryDirectoryOverride&) = delete;
  TemporaryDirectoryOverride& operator=(const TemporaryDirectoryOverride&) = delete;

 private:
  std::optional<std::string> previous_;
};

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Processes other than this one whose command line or environment mentions `text`.
std::vector<std::string> processesNaming(const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stol(name) == ::getpid()) continue;
    std::string commandLine = fileText(entry.path() / "cmdline");
    const std::string environment = fileText(entry.path() / "environ");
    if (commandLine.find(text) != std::string::npos || environment.find(text) != std::string::npos) {
      std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
      found.push_back(name + ": " + commandLine);
    }
  }
  return found;
}

std::set<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  if (!fs::exists(folder, error)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::vector<std::string> textsOf(const fs::path& png) { return observeSimulatorScreen(png).recognizedTexts(); }

// The first and the last frame of a video, written as PNG files `<stem>-first.png` and `<stem>-last.png`.
std::pair<fs::path, fs::path> firstAndLastFrames(const fs::path& video, const fs::path& folder,
                                                 const std::string& stem) {
  video::VideoFrameSampler sampler(video);
  sampler.setMaximumSide(4096);
  const double end = sampler.containerDuration().value_or(0);
  const fs::path first = folder / (stem + "-first.png"), last = folder / (stem + "-last.png");
  writePNG(sampler.frameNear(0, 0.02, end).image, first);
  writePNG(sampler.frameNear(end + 1, 0.02).image, last);
  return {first, last};
}

// The frames a decoder gets out of a video, counted without keeping them.
std::int64_t decodedFrameCount(const fs::path& video) {
  const VideoAssetInfo asset = loadVideoAsset(video.string());
  if (!asset.videoTrack) return 0;
  VideoFrameReader reader(video.string(), asset.videoTrack->streamIndex);
  if (!reader.startReading()) return 0;
  std::int64_t frames = 0;
  while (const auto sample = reader.copyNextSample()) frames += sample->hasImage ? 1 : 0;
  return frames;
}

// One simulator with the stand-in Kesto app and everything the demo acts through, in a folder of its own inside
// the test's `root` (which also holds TMPDIR).
class DemoWorld {
 public:
  DemoWorld(const fs::path& root, const std::string& name, const stand_in::KestoOptions& app)
      : root_(root), folder_(root / name) {
    xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}});
    client.installApp(kUDID1, xcrun.makeAppBundle(kBundle, "Kesto", "KestoApp", "Kesto").string());
    simulator.emplace(xcrun, kUDID1, kTitle, app);
    fs::create_directories(observationFolder());
    fs::create_directories(folder_ / "recording-work");
    VideoRecordingSettings settings;
    settings.xcrunPath = xcrun.executable();
    settings.temporaryFolder = folder_ / "recording-work";
    registry.emplace(settings);
    arguments = {{"udid", kUDID1},
                 {"raw_output_dir", rawFolder().string()},
                 {"output_dir", outputFolder().string()},
                 {"lead_in_seconds", 0.3},
                 {"typing_min_delay_ms", 10},
                 {"typing_max_delay_ms", 10},
                 {"result_wait_seconds", 10},
                 {"post_result_hold_seconds", 0.5},
                 {"max_dimension", 640}};
  }

  fs::path rawFolder() const { return folder_ / "raw"; }
  fs::path outputFolder() const { return folder_ / "out"; }
  fs::path observationFolder() const { return folder_ / "observe"; }

  // The call as the dispatcher makes it, with the services of recordDemoVideoTool except the window system; a
  // failure comes back mapped as the dispatcher maps it.
  std::variant<ToolOperation<DemoVideoResult>, ToolFailure> record() {
    const auto cancellablePause = [](double seconds) {
      return sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    };
    SimulatorHostInputDriver input(simulator->windows, {}, cancellablePause);
    DemoRecordingServices services;
    services.client = &client;
    services.input = &input;
    services.observation.captureScreenshot = [this](const std::string& udid, const fs::path& file) {
      client.captureScreenshot(udid, file);
    };
    services.observation.observe = [](const fs::path& file) { return observeSimulatorScreen(file); };
    services.observation.pause = cancellablePause;
    services.observation.pauseIgnoringCancellation = [](double seconds) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    services.observation.now = [] { return DemoClock::now(); };
    services.observation.temporaryFolder = observationFolder();
    services.startRecording = [this](const SimulatorDevice& device, const fs::path& file) {
      rawFile = file;
      VideoRecordingStartedData started = registry->startRecording(device, file);
      recordingId = started.recordingId;
      if (afterStart) afterStart();
      return started;
    };
    services.stopRecording = [this](const std::string& udid, const std::string& recordingId) {
      try {
        VideoRecordingStoppedData stopped = registry->stopRecording(udid, recordingId);
        stops.push_back("stopped");
        return stopped;
      } catch (const TarnwickMCPError& e) {
        stops.push_back(e.code);
        throw;
      }
    };
    // The server's worker is its own executable; this process is the test runner, so name the server's.
    services.render.styleBody = [](const StyleVideoInputs& inputs, const Json& arguments) {
      return styleVideoBody(inputs, arguments, [](const VideoRenderWorkerRequest& request) {
        return runIsolatedVideoRender(request, VideoWorkerLaunch{TARNWICK_MCP_EXECUTABLE, TARNWICK_MCP_EXECUTABLE},
                                      currentStopToken());
      });
    };
    services.checkCancellation = [] { throwIfCancelled(); };
    try {
      return recordDemoVideo(services, parseDemoRecordingOptions(arguments), arguments);
    } catch (...) {
      return makeToolFailure(std::current_exception());
    }
  }

  // Once the recorder has taken its first frame: a start only launches it.
  bool recorderStarted() const { return waitForRecorderStart(folder_ / "recording-work", recordingId); }

  // What every call leaves: nothing registered, no process of the call, no render leftovers, no stray screenshot.
  void expectCleanAfter(const std::optional<std::string>& reportedScreenshot,
                        const std::optional<std::string>& styledVideo) {
    EXPECT_EQ(registry->activeRecordingCount(), 0u);
    EXPECT_THAT(processesNaming(root_.string()), ::testing::IsEmpty());
    std::set<std::string> expectedOutput;
    if (styledVideo) {
      expectedOutput = {fs::path(*styledVideo).filename().string(),
                        VideoRenderCoordinator::lockFileURL(*styledVideo).filename().string()};
    }
    EXPECT_EQ(entriesOf(outputFolder()), expectedOutput);
    std::set<std::string> expectedScreenshots;
    if (reportedScreenshot) {
      EXPECT_EQ(fs::path(*reportedScreenshot).parent_path(), observationFolder());
      expectedScreenshots.insert(fs::path(*reportedScreenshot).filename().string());
    }
    EXPECT_EQ(entriesOf(observationFolder()), expectedScreenshots);
    // The raw folder holds at most the published recording, never a staging file.
    for (const auto& name : entriesOf(rawFolder())) EXPECT_EQ(rawFolder() / name, rawFile) << name;
    // The worker's private folders are gone.
    for (const auto& name : entriesOf(fs::temp_directory_path()))
      EXPECT_EQ(name.rfind("tarnwick-mcp-render-", 0), std::string::npos) << name;
  }

  StandInXcrun xcrun;
  SimctlClient client{xcrun.executable()};
  std::optional<InProcessKestoSimulator> simulator;
  std::optional<VideoRecordingRegistry> registry;
  Json arguments;
  std::function<void()> afterStart;  // runs inside the start service, after the real start
  std::vector<std::string> stops;    // each stop's outcome: "stopped" or its error code
  fs::path rawFile;                  // the file the recording was asked for
  std::string recordingId;           // the recording the call started

 private:
  fs::path root_;
  fs::path folder_;
};

stand_in::KestoOptions appOptions() {
  stand_in::KestoOptions options;
  options.onboardingPages = 2;
  options.overlays = 2;
  options.initialText = "yesterday's lunch";
  options.calculatingSeconds = 1.5;
  options.width = 590;
  options.height = 1278;
  return options;
}

class RecordDemoVideoEndToEnd : public ::testing::Test {
 protected:
  fixtures::ScratchFolder scratch{"tarnwick-demo-e2e-"};
  TemporaryDirectoryOverride temporary{scratch / "tmp"};
};

TEST_F(RecordDemoVideoEndToEnd, TheDefaultScriptRecordsDetectsAndRenders) {
  DemoWorld world(scratch.path(), "default", appOptions());
  auto outcome = world.record();
  ASSERT_TRUE(std::holds_alternative<ToolOperation<DemoVideoResult>>(outcome))
      << std::get<ToolFailure>(outcome).code << ": " << std::get<ToolFailure>(outcome).message;
  const auto& operation = std::get<ToolOperation<DemoVideoResult>>(outcome);
  const DemoVideoResult& result = operation.data;

  // The script reached the app: through both onboarding pages and both sheets, the old text cleared, the meal typed
  // and submitted once.
  EXPECT_EQ(world.simulator->app().submittedMeals(), std::vector<std::string>{kMeal});
  EXPECT_THAT(operation.warnings, Contains("Completed 2 Kesto onboarding step(s) before recording."));
  EXPECT_THAT(operation.warnings, Not(Contains(kTimeoutWarning)));
  EXPECT_EQ(world.stops, std::vector<std::string>{"stopped"});

  // The styled video is what the record says it is.
  const fs::path styled = result.styledVideoPath;
  const auto facts = probeVideo(styled);
  ASSERT_TRUE(facts) << styled;
  EXPECT_EQ(facts->codec, AV_CODEC_ID_H264);
  EXPECT_EQ(facts->width, result.width);
  EXPECT_EQ(facts->height, result.height);
  EXPECT_EQ(decodedFrameCount(styled), result.frameCount);
  ASSERT_GT(result.frameRate, 0);
  EXPECT_NEAR(facts->containerDuration, result.duration, 1.0 / static_cast<double>(result.frameRate));

  // The demo's own edits: the zoom leads the result, the wait between typing and the result runs at 3x.
  ASSERT_TRUE(result.resultDetected);
  ASSERT_TRUE(result.resultDetectedAt);
  ASSERT_TRUE(result.timings.typedAtSeconds);
  const double detectedAt = *result.resultDetectedAt, typedAt = *result.timings.typedAtSeconds;
  EXPECT_NEAR(result.zoom.startTime, detectedAt - 0.45, 1e-9);
  EXPECT_TRUE(std::any_of(result.edit.segments.begin(), result.edit.segments.end(), [&](const auto& segment) {
    return std::abs(segment.sourceStartTime - (typedAt + 0.25)) < 1e-6 &&
           std::abs(segment.sourceEndTime - (detectedAt - 0.25)) < 1e-6 && segment.playbackSpeed == 3.0;
  })) << toJSON(result.edit).dump(2);

  // The screenshot that saw the result shows it.
  ASSERT_TRUE(result.resultObservationScreenshotPath);
  ASSERT_TRUE(fs::exists(*result.resultObservationScreenshotPath));
  EXPECT_THAT(textsOf(*result.resultObservationScreenshotPath), Contains("650 cal"));

  // The raw recording opens on the empty field and ends on the result row.
  ASSERT_EQ(fs::path(result.rawVideoPath), world.rawFile);
  ASSERT_TRUE(probeVideo(result.rawVideoPath));
  const auto [first, last] = firstAndLastFrames(result.rawVideoPath, scratch.path(), "raw");
  const auto opening = textsOf(first), ending = textsOf(last);
  EXPECT_THAT(opening, Contains(stand_in::kKestoPlaceholder));
  EXPECT_THAT(opening, Not(Contains("650 cal")));
  EXPECT_THAT(opening, Not(Contains("Salmon Avocado Bowl")));
  EXPECT_THAT(ending, Contains("650 cal"));
  EXPECT_THAT(ending, Contains("Salmon Avocado Bowl"));

  world.expectCleanAfter(result.resultObservationScreenshotPath, result.styledVideoPath);
}

TEST_F(RecordDemoVideoEndToEnd, FailingAndDegradedRuns) {
  struct Case {
    const char* name;
    std::function<void(stand_in::KestoOptions&)> app;
    Json arguments;  // merged over the world's
    std::optional<StandInXcrun::Fault> recorderFault;
    std::function<void(DemoWorld&)> afterStart;
    std::string code;  // empty: success
    std::function<std::string(const DemoWorld&)> message;
    std::vector<std::string> stops;
    bool rawRecordingKept;
  };
  const std::string startError = "Error: CoreSimulator recording slot is busy";
  const Case cases[] = {
      {"the result never shows", [](auto& app) { app.showsResult = false; },
       {{"result_wait_seconds", 1.5}, {"max_dimension", 320}}, std::nullopt, nullptr, "", nullptr, {"stopped"}, true},
      {"the window vanishes when the recording starts", nullptr, Json::object(), std::nullopt,
       [](DemoWorld& world) { world.simulator->windows.windowList.clear(); }, "simulator_window_not_found",
       [](const DemoWorld&) { return std::string("No on-screen Simulator windows were found."); }, {"stopped"}, true},
      {"a character the keyboard cannot type", nullptr, {{"meal_text", "cr\u00e8me br\u00fbl\u00e9e"}}, std::nullopt,
       nullptr, "typing_failed",
       [](const DemoWorld&) { return std::string("Unsupported character for human-paced typing: \u00e8"); },
       {"stopped"}, true},
      {"the recorder fails to start", nullptr, Json::object(),
       StandInXcrun::Fault{.exitStatus = 3, .standardError = startError + "\n"}, nullptr,
       "video_recording_start_failed",
       [startError](const DemoWorld&) {
         return startError + "\n[wrapper] simctl exited in fast-fail window rc=3";
       },
       {}, false},
      // The registry never publishes a recording without its index, so the stop fails and the first stop's error
      // ends the call (the second stop finds nothing registered).
      {"the recorder dies mid-recording", nullptr, Json::object(), StandInXcrun::Fault{.exitAfterSeconds = 2.5},
       nullptr, "video_output_incomplete",
       [](const DemoWorld& world) {
         return "simctl stopped, but the video file at " + world.rawFile.string() + " is not a finished MP4.";
       },
       {"video_output_incomplete", "video_recording_not_found"}, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in::KestoOptions app = appOptions();
    app.onboardingPages = 0;  // the default script's onboarding runs in the test above
    if (c.app) c.app(app);
    DemoWorld world(scratch.path(), "row-" + std::to_string(row++), app);
    for (const auto& [key, value] : c.arguments.items()) world.arguments[key] = value;
    if (c.recorderFault) world.xcrun.setFault("io recordVideo", *c.recorderFault);
    world.afterStart = [&] {
      // A row that keeps the raw recording needs a recorder that recorded: a start only launches it, and one
      // stopped before its first frame rightly leaves no video, however slow the machine.
      if (c.rawRecordingKept) {
        EXPECT_TRUE(world.recorderStarted()) << "the recorder never said it started";
      }
      if (c.afterStart) c.afterStart(world);
    };

    auto outcome = world.record();
    std::optional<std::string> screenshot, styled;
    if (c.code.empty()) {
      ASSERT_TRUE(std::holds_alternative<ToolOperation<DemoVideoResult>>(outcome))
          << std::get<ToolFailure>(outcome).code << ": " << std::get<ToolFailure>(outcome).message;
      const auto& operation = std::get<ToolOperation<DemoVideoResult>>(outcome);
      EXPECT_FALSE(operation.data.resultDetected);
      EXPECT_THAT(operation.warnings, Contains(kTimeoutWarning));
      screenshot = operation.data.resultObservationScreenshotPath;
      ASSERT_TRUE(screenshot);  // the last screen read: still calculating
      EXPECT_THAT(operation.data.resultObservationText, Contains("Calculating..."));
      styled = operation.data.styledVideoPath;
      EXPECT_TRUE(probeVideo(*styled));
    } else {
      ASSERT_TRUE(std::holds_alternative<ToolFailure>(outcome));
      const ToolFailure& failure = std::get<ToolFailure>(outcome);
      EXPECT_EQ(failure.code, c.code);
      EXPECT_EQ(failure.message, c.message(world));
    }
    EXPECT_EQ(world.stops, c.stops);
    if (c.rawRecordingKept) {
      const auto raw = probeVideo(world.rawFile);
      ASSERT_TRUE(raw) << world.rawFile;  // complete: its index was written
      EXPECT_GT(raw->frames, 0);
    } else {
      EXPECT_FALSE(fs::exists(world.rawFile));
    }
    world.expectCleanAfter(screenshot, styled);
  }
}

}  // namespace
}  // namespace tarnwick::testing
