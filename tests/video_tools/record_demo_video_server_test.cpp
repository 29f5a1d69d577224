// record_demo_video through the real executable: a private Xvfb with the stand-in Simulator window hosting the
// stand-in Kesto app, the stand-in xcrun for simctl (its screenshots and recorder read the app's screen), and the
// server's own X11 input driver, registry, text recognition and render worker. A whole run, the Accessibility gate,
// a cancelled call and a killed server; wherever a recording started, its raw MP4 ends finished and nothing keeps
// recording.
#include "helpers/mcp_process.h"
#include "helpers/private_xvfb.h"
#include "helpers/polling.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_probe.h"
#include "platform/image/image_io.h"
#include "platform/subprocess/pinned_process.h"
#include "platform/video/video_frame_sampler.h"
#include "simulator/simulator_fixtures.h"
#include "tarnwick_mcp/simulator/screen_observation.h"
#include "tarnwick_mcp/video_tools/recording_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::ScratchFolder;
using json::Json;

constexpr const char* kBundle = "com.mossglade.kesto";
// Runs of the real executable under a starved CPU can take minutes.
constexpr std::chrono::seconds kPatience = 120s;
const std::string kCurrentModeWarning =
    "record_demo_video v1 drives the visible Simulator window with Accessibility/CGEvent input; the Simulator window "
    "must remain visible and unobstructed.";

// Live processes whose command line names `path` anywhere, as "pid: command line".
std::vector<std::string> processesNaming(const fs::path& path) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(path.string()) != std::string::npos && !processGone(std::stoi(name))) {
      found.push_back(name + ": " + line);
    }
  }
  return found;
}

// Every file under `folder`, folders left out.
std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(entry.path());
  }
  return files;
}

bool isDecodableMP4(const fs::path& file) {
  if (!isFinishedMP4(file)) return false;
  const auto facts = probeVideo(file);
  return facts && facts->codec == AV_CODEC_ID_H264 && !fixtures::decodeVideoFrames(file).empty();
}

// The frame on screen at `time`: its own time, and whether text recognition reads the result's calories in it.
std::pair<double, bool> resultShownAt(const fs::path& video, double time, const fs::path& folder) {
  video::VideoFrameSampler sampler(video);
  sampler.setMaximumSide(4096);
  const auto frame = sampler.frameNear(time, 0);
  const fs::path png = folder / "probe.png";
  writePNG(frame.image, png);
  const auto texts = observeSimulatorScreen(png).recognizedTexts();
  return {frame.time, std::find(texts.begin(), texts.end(), "650 cal") != texts.end()};
}

// The time of the raw video's first frame that shows the result (which stays once shown), by bisection.
std::optional<double> firstFrameShowingTheResult(const fs::path& video, const fs::path& folder) {
  video::VideoFrameSampler sampler(video);
  double before = 0, after = sampler.containerDuration().value_or(0);
  if (resultShownAt(video, before, folder).second || !resultShownAt(video, after, folder).second) return std::nullopt;
  while (after - before > 1.0 / 120) {
    const double middle = (before + after) / 2;
    (resultShownAt(video, middle, folder).second ? after : before) = middle;
  }
  return resultShownAt(video, after, folder).first;
}

// How wide the device is drawn: from the leftmost to the rightmost dark (bezel) pixel of the middle row.
int deviceWidth(const Image& frame) {
  const int y = frame.height() / 2;
  int left = -1, right = -1;
  for (int x = 0; x < frame.width(); ++x) {
    const std::uint8_t* p = frame.pixel(x, y);
    if ((p[0] + 2 * p[1] + p[2]) / 4 < 64) {
      if (left < 0) left = x;
      right = x;
    }
  }
  return left < 0 ? 0 : right - left;
}

class RecordDemoVideoServer : public ::testing::Test {
 protected:
  RecordDemoVideoServer() {
    xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}});
    SimctlClient(xcrun.executable())
        .installApp(kUDID1, xcrun.makeAppBundle(kBundle, "Kesto", "KestoApp", "Kesto").string());
    fs::create_directories(scratch / "tmp");
  }

  // The app as the demo finds it: one onboarding page, one sheet and last run's text in the field, on a small
  // screen; a short calculation, or one that never ends.
  static stand_in::KestoOptions app(bool showsResult) {
    stand_in::KestoOptions options;
    options.onboardingPages = 1;
    options.overlays = 1;
    options.initialText = "yesterday's lunch";
    options.calculatingSeconds = 1.5;
    options.showsResult = showsResult;
    options.width = 590;
    options.height = 1278;
    return options;
  }

  // Starts the X server and the Simulator window hosting the app.
  void hostApp(const stand_in::KestoOptions& options) {
    xvfb.emplace();
    StandInWindow::Options window;
    window.kesto = options;
    window.kesto->screenPath = xcrun.stateFolder() / "screens" / (std::string(kUDID1) + ".png");
    simulator.emplace(xvfb->display(), (windowLogs / "simulator.log").string(), window);
  }

  void startServer(const std::string& display) {
    server.emplace(std::vector<std::string>{"TARNWICK_XCRUN=" + xcrun.executable(), "DISPLAY=" + display,
                                            "TARNWICK_MCP_OUTPUT_DIR=" + (scratch / "out").string(),
                                            "TMPDIR=" + (scratch / "tmp").string(),
                                            "HOME=" + (scratch / "home").string()});
    server->initialize();
  }

  // Quick settings: short lead-in, typing and hold, a small render.
  static Json quickArguments() {
    return Json{{"lead_in_seconds", 0.3},          {"typing_min_delay_ms", 10}, {"typing_max_delay_ms", 10},
                {"post_result_hold_seconds", 0.2}, {"max_dimension", 480},      {"frame_rate", 15}};
  }

  std::vector<std::vector<std::string>> invocations() const {
    if (!fs::exists(xcrun.stateFolder() / "log.jsonl")) return {};
    return xcrun.invocations();
  }

  std::vector<Json> recorderRuns() const {
    std::vector<Json> runs;
    if (!fs::exists(xcrun.stateFolder() / "log.jsonl")) return runs;
    for (const auto& entry : xcrun.logEntries()) {
      const auto argv = entry["argv"].get<std::vector<std::string>>();
      if (std::find(argv.begin(), argv.end(), "recordVideo") != argv.end()) runs.push_back(entry);
    }
    return runs;
  }

  // True once the result wait polls the screen: a screenshot taken after the recorder started.
  bool waitingForTheResult() const {
    bool recording = false;
    for (const auto& argv : invocations()) {
      recording |= std::find(argv.begin(), argv.end(), "recordVideo") != argv.end();
      if (recording && std::find(argv.begin(), argv.end(), "screenshot") != argv.end()) return true;
    }
    return false;
  }

  void expectNoRecorderLeft() const {
    const auto runs = recorderRuns();
    EXPECT_EQ(runs.size(), 1u);
    for (const auto& run : runs) {
      const pid_t recorder = run["pid"].get<pid_t>(), wrapper = run["ppid"].get<pid_t>();
      EXPECT_TRUE(eventually([&] { return processGone(recorder); }, kPatience)) << "recorder " << recorder;
      EXPECT_TRUE(eventually([&] { return processGone(wrapper); }, kPatience)) << "wrapper " << wrapper;
    }
  }

  Json listedRecordings(int id) {
    return McpProcess::envelopeOf(server->callTool(id, "list_active_video_recordings", Json::object()))["data"];
  }

  // Sends the call without waiting, then waits until the recorded script is waiting for the result.
  void startCallAndWaitForTheResultWait(int id, const Json& arguments) {
    server->send(Json{{"jsonrpc", "2.0"},
                      {"id", id},
                      {"method", "tools/call"},
                      {"params", {{"name", "record_demo_video"}, {"arguments", arguments}}}});
    ASSERT_TRUE(eventually([&] { return waitingForTheResult(); }, kPatience)) << server->standardError();
  }

  StandInXcrun xcrun;
  ScratchFolder scratch{"tarnwick-demo-server-"};     // everything the server writes
  ScratchFolder windowLogs{"tarnwick-demo-window-"};  // the window's log, kept apart from the server's files
  std::optional<PrivateXvfb> xvfb;
  std::optional<StandInWindow> simulator;
  std::optional<McpProcess> server;
  const Json noRecordings{{"count", 0}, {"recordings", Json::array()}};
};

TEST_F(RecordDemoVideoServer, ADefaultRunRecordsTypesDetectsAndRenders) {
  hostApp(app(true));
  startServer(xvfb->display());
  const Json call = server->callTool(2, "record_demo_video", quickArguments(), 600s);
  const Json envelope = McpProcess::envelopeOf(call);
  ASSERT_EQ(envelope["ok"], true) << envelope.dump(2) << server->standardError();
  EXPECT_FALSE(call.value("isError", true));
  const Json& data = envelope["data"];

  EXPECT_EQ(data["resultDetected"], true);
  EXPECT_THAT(data["resultObservationText"].get<std::vector<std::string>>(),
              ::testing::IsSupersetOf({"Salmon Avocado Bowl", "650 cal"}));
  EXPECT_EQ(data["demoScript"], "kesto_meal_entry");
  EXPECT_EQ(data["udid"], kUDID1);
  EXPECT_EQ(data["appDisplayName"], "Kesto");
  // The input tap lands in the device screen's (115, 90, 400, 867) at (0.5, 0.24).
  EXPECT_NEAR(data["inputTap"]["hostX"].get<double>(), 315, 1);
  EXPECT_NEAR(data["inputTap"]["hostY"].get<double>(), 298.08, 1);

  // The result shows at least the calculation's 1.5 s after typing ended: the waiting range is always sped up.
  const double typedAt = data["timings"]["typedAtSeconds"].get<double>();
  const double detectedAt = data["resultDetectedAt"].get<double>();
  char speedUp[160];
  std::snprintf(speedUp, sizeof speedUp, "Automatically sped up Kesto waiting range %.2f-%.2fs at 3.0x.",
                typedAt + 0.25, detectedAt - 0.25);
  EXPECT_EQ(envelope["warnings"],
            (Json{kCurrentModeWarning, "Completed 1 Kesto onboarding step(s) before recording.", speedUp}));

  const fs::path raw = data["rawVideoPath"].get<std::string>();
  const fs::path styled = data["styledVideoPath"].get<std::string>();
  EXPECT_EQ(raw.parent_path(), scratch / "out");
  EXPECT_EQ(styled.parent_path(), scratch / "out");
  EXPECT_TRUE(isDecodableMP4(raw)) << raw;
  EXPECT_TRUE(isDecodableMP4(styled)) << styled;
  const auto facts = probeVideo(styled);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, data["width"].get<int>());
  EXPECT_EQ(facts->height, data["height"].get<int>());
  EXPECT_EQ(envelope["artifacts"],
            (Json{{{"kind", "raw_video"}, {"path", raw.string()}, {"mimeType", "video/mp4"}},
                  {{"kind", "styled_video"}, {"path", styled.string()}, {"mimeType", "video/mp4"}}}));

  EXPECT_EQ(listedRecordings(3), noRecordings);
  expectNoRecorderLeft();
  // Of the work files only the reported result screenshot stays.
  EXPECT_EQ(filesIn(scratch / "tmp"),
            (std::vector<fs::path>{data["resultObservationScreenshotPath"].get<std::string>()}));
}

// A recorder that starts a second late: the demo's times are still on the raw video's own clock, so the push-in
// begins 0.45 s before the first raw frame that shows the result; and it eases in over frames, never in one cut.
TEST_F(RecordDemoVideoServer, ALateRecorderStillGetsItsZoomBeforeTheResultAndThePushInRamps) {
  hostApp(app(true));
  xcrun.setFault("io recordVideo", {.delaySeconds = 1.0});
  startServer(xvfb->display());
  Json arguments = quickArguments();
  arguments["post_result_hold_seconds"] = 2.0;  // room for the whole push-in after the result
  const Json envelope = McpProcess::envelopeOf(server->callTool(2, "record_demo_video", arguments, 600s));
  ASSERT_EQ(envelope["ok"], true) << envelope.dump(2) << server->standardError();
  const Json& data = envelope["data"];
  ASSERT_EQ(data["resultDetected"], true);

  const fs::path raw = data["rawVideoPath"].get<std::string>();
  const auto shown = firstFrameShowingTheResult(raw, windowLogs.path());
  ASSERT_TRUE(shown) << raw;
  const double zoomStart = data["zoom"]["startTime"].get<double>();
  EXPECT_NEAR(*shown - zoomStart, 0.45, 0.15) << "result first shown at " << *shown << " s";
  EXPECT_NEAR(data["resultDetectedAt"].get<double>(), *shown, 0.15);

  // The zoom's start on the output timeline, through the edit's segments.
  std::optional<double> zoomStartOutput;
  for (const Json& segment : data["edit"]["segments"]) {
    const double from = segment["sourceStartTime"].get<double>(), to = segment["sourceEndTime"].get<double>();
    if (zoomStart >= from && zoomStart <= to) {
      zoomStartOutput =
          segment["outputStartTime"].get<double>() + (zoomStart - from) / segment["playbackSpeed"].get<double>();
      break;
    }
  }
  ASSERT_TRUE(zoomStartOutput) << data["edit"].dump(2);
  const std::vector<Image> frames = fixtures::decodeVideoFrames(data["styledVideoPath"].get<std::string>());
  const double frameRate = data["frameRate"].get<double>();
  const auto first = static_cast<std::size_t>(*zoomStartOutput * frameRate);
  ASSERT_LT(first + 1, frames.size());
  // From unzoomed to zoomed in, the device grows over many frames: no frame adds more than a part of the growth,
  // and several show it on its way.
  std::vector<int> widths;
  for (std::size_t i = first; i < frames.size(); ++i) widths.push_back(deviceWidth(frames[i]));
  const int growth = widths.back() - widths.front();
  EXPECT_GT(growth, widths.front() / 4) << ::testing::PrintToString(widths);
  int largestStep = 0, onTheWay = 0;
  for (std::size_t i = 0; i + 1 < widths.size(); ++i) largestStep = std::max(largestStep, widths[i + 1] - widths[i]);
  for (const int width : widths) onTheWay += width > widths.front() + growth / 5 && width < widths.back() - growth / 5;
  EXPECT_LT(largestStep, growth / 2) << ::testing::PrintToString(widths);
  EXPECT_GE(onTheWay, 3) << ::testing::PrintToString(widths);
  expectNoRecorderLeft();
}

// A host that asks for progress hears the steps in order, then the render's frames, all before the answer.
TEST_F(RecordDemoVideoServer, AProgressTokenGetsTheStepsThenTheFrames) {
  hostApp(app(true));
  startServer(xvfb->display());
  server->send(Json{{"jsonrpc", "2.0"},
                    {"id", 2},
                    {"method", "tools/call"},
                    {"params", {{"name", "record_demo_video"},
                                {"arguments", quickArguments()},
                                {"_meta", {{"progressToken", "demo"}}}}}});
  const auto answer = server->waitForResponse(2, 600s);
  ASSERT_TRUE(answer);
  ASSERT_EQ(McpProcess::envelopeOf((*answer)["result"])["ok"], true) << server->standardError();
  std::vector<Json> notifications;
  for (const Json& message : server->received()) {
    if (message.contains("id") && message["id"] == 2) break;
    if (message.value("method", "") == "notifications/progress") notifications.push_back(message["params"]);
  }
  ASSERT_FALSE(notifications.empty());
  EXPECT_EQ(notifications.front()["message"], "Relaunching com.mossglade.kesto");
  double last = -1;
  bool sawFrames = false;
  for (const Json& params : notifications) {
    EXPECT_EQ(params["progressToken"], "demo");
    EXPECT_EQ(params["total"], 7);
    const double progress = params["progress"].get<double>();
    EXPECT_GT(progress, last) << params.dump();
    last = progress;
    const std::string message = params["message"];
    if (message.rfind("Rendered ", 0) == 0) {
      sawFrames = true;
      EXPECT_GT(progress, 6);
    }
  }
  EXPECT_LE(last, 7);
  EXPECT_TRUE(sawFrames);
}

// Without a display the first window location refuses, after the relaunch and before anything is recorded.
TEST_F(RecordDemoVideoServer, WithoutADisplayTheAccessibilityGateStopsTheCallBeforeRecording) {
  startServer("");
  const Json call = server->callTool(2, "record_demo_video", quickArguments(), 120s);
  EXPECT_TRUE(call.value("isError", false));
  const Json envelope = McpProcess::envelopeOf(call);
  EXPECT_EQ(envelope["ok"], false);
  EXPECT_EQ(envelope["error"]["code"], "accessibility_not_trusted") << envelope.dump(2);

  const auto runs = invocations();
  EXPECT_THAT(runs, ::testing::Contains(
                        std::vector<std::string>{"simctl", "launch", "--terminate-running-process", kUDID1, kBundle}));
  for (const auto& argv : runs) EXPECT_THAT(argv, ::testing::Not(::testing::Contains("screenshot")));
  EXPECT_TRUE(recorderRuns().empty());
  EXPECT_EQ(listedRecordings(3), noRecordings);
}

// Cancelled while it waits for a result that never shows: no answer, the recording stopped and its MP4 finished,
// and the server goes on serving.
TEST_F(RecordDemoVideoServer, ACancelledCallStopsItsRecordingAndIsNeverAnswered) {
  hostApp(app(false));
  startServer(xvfb->display());
  const fs::path raw = scratch / "raw" / "cancelled.mp4";
  Json arguments = quickArguments();
  arguments["result_wait_seconds"] = 6;
  arguments["post_result_hold_seconds"] = 10;
  arguments["raw_output_path"] = raw.string();
  startCallAndWaitForTheResultWait(2, arguments);

  server->send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 2}}}});
  EXPECT_TRUE(eventually([&] { return isDecodableMP4(raw); }, kPatience)) << raw;
  expectNoRecorderLeft();
  EXPECT_EQ(server->request(3, "ping")["result"], Json::object());
  EXPECT_EQ(listedRecordings(4), noRecordings);

  // The server ends only after every call has ended, so by then any answer would have been written.
  server->closeInput();
  EXPECT_EQ(server->waitForExit(60s), 0);
  EXPECT_THAT(filesIn(scratch / "tmp"), ::testing::IsEmpty());
  for (const auto& message : server->received()) EXPECT_NE(message.value("id", Json()), Json(2)) << message.dump();
  EXPECT_THAT(processesNaming(scratch.path()), ::testing::IsEmpty());
}

// Killed while it waits for the result: the wrapper notices, finishes the recording and publishes the MP4; nothing
// the server started keeps running.
TEST_F(RecordDemoVideoServer, AKilledServerLeavesAFinishedRawVideoAndNoRecorder) {
  hostApp(app(false));
  startServer(xvfb->display());
  const fs::path raw = scratch / "raw" / "killed.mp4";
  Json arguments = quickArguments();
  arguments["result_wait_seconds"] = 30;
  arguments["raw_output_path"] = raw.string();
  startCallAndWaitForTheResultWait(2, arguments);

  ::kill(server->pid(), SIGKILL);
  EXPECT_TRUE(server->waitForExit(30s));
  EXPECT_TRUE(eventually([&] { return isDecodableMP4(raw); }, kPatience)) << raw;
  std::string log;
  for (const auto& file : filesIn(scratch / "tmp")) {
    if (file.extension() == ".stderr") log = recordingLogText(file);
  }
  EXPECT_TRUE(log.ends_with("[wrapper] simctl exited after SIGINT rc=0")) << log;
  expectNoRecorderLeft();
  std::vector<std::string> left;
  EXPECT_TRUE(eventually([&] {
    left = processesNaming(scratch.path());
    return left.empty();
  }, kPatience)) << ::testing::PrintToString(left);
}

}  // namespace
}  // namespace tarnwick::testing
