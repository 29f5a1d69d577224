#include "tarnwick_mcp/video_tools/render_worker_client.h"

#include "helpers/polling.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "platform/util/cancellation.h"
#include "platform/util/progress.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/video_tools/worker_progress_relay.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kStandIn = fs::path(TARNWICK_SUPPORT_DIR) / "render_worker";

// Waits (up to a generous bound) for a file the stand-in makes.
bool appears(const fs::path& path) {
  // 600 tries of 50 ms make about 30 seconds. Running out returns false and does not fail the
  // test, so callers assert on the result.
  for (int i = 0; i < 600; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// One call with its own scratch folder, so source, output and notes of different calls cannot
// meet. The folder is removed with the object, so files must be inspected while it lives.
struct WorkerCall {
  fixtures::ScratchFolder folder{"tarnwick-worker-client-"};
  VideoRenderWorkerRequest request;

  explicit WorkerCall(const std::string& mode) {
    request.sourceURL = folder / (mode + ".mp4");
    request.outputURL = folder / "out.mp4";
    request.transactionIdentifier = UUID::random();
  }

  // A default stop token has no source behind it and can never ask for a stop.
  VideoStyler::Result run(std::stop_token stop = {}, std::chrono::nanoseconds deadline = kVideoWorkerDeadline) {
    return runIsolatedVideoRender(request, VideoWorkerLaunch{kStandIn, kStandIn.string(), deadline}, stop);
  }

  // After every call: no staging file, no marker, no private temporary folder.
  void expectCleanedUp() {
    EXPECT_FALSE(fs::exists(workerStagingURL(request)));
    EXPECT_FALSE(fs::exists(workerCommittedMarkerURL(request)));
    // The note holds the path of the temporary folder the child was given. It is missing when no
    // child wrote it, so that part of the check is conditional.
    const fs::path tmpdirNote = folder / "tmpdir";
    if (fs::exists(tmpdirNote)) {
      const std::string tmpdir = fixtures::readFile(tmpdirNote);
      EXPECT_NE(tmpdir.find("tarnwick-mcp-render-"), std::string::npos) << tmpdir;
      EXPECT_FALSE(fs::exists(tmpdir)) << tmpdir;
    }
  }
};

TarnwickMCPError failureOf(WorkerCall& call, std::chrono::nanoseconds deadline = kVideoWorkerDeadline) {
  try {
    call.run({}, deadline);
  } catch (const TarnwickMCPError& error) {
    return error;
  }
  // The test is already marked as failed here; the empty error only lets the caller's remaining
  // checks run.
  ADD_FAILURE() << "the call succeeded";
  return TarnwickMCPError("", "");
}

TEST(RenderWorkerClient, WorkerFailuresBecomeRetryableErrors) {
  struct Case {
    const char* mode;
    const char* code;
    const char* message;
  };
  // A null message means that the text is not compared, only the code.
  const Case cases[] = {
      {"silent", "video_worker_invalid_response", nullptr},
      {"killed", "video_worker_exited", "The isolated video render process exited with status 9."},
      {"publish-killed", "video_worker_exited", "The isolated video render process exited with status 9."},
  };
  for (const auto& c : cases) {
    WorkerCall call(c.mode);
    const auto error = failureOf(call);
    EXPECT_EQ(error.code, c.code) << c.mode;
    if (c.message) {
      EXPECT_EQ(error.message, c.message);
    }
    EXPECT_TRUE(error.retryable);
    EXPECT_EQ(error.suggestions.size(), 1u);
    call.expectCleanedUp();
  }
  // Runs the mode again because the loop's call, and its folder with it, is gone. The caller gets
  // an error even though the finished video stays in place.
  WorkerCall published("publish-killed");
  failureOf(published);
  EXPECT_EQ(fixtures::readFile(published.request.outputURL), "complete video");  // kept after the kill
}

TEST(RenderWorkerClient, AnOverrunIsKilledAndReportedAsTimeout) {
  WorkerCall call("overrun");
  const auto error = failureOf(call, 300ms);
  EXPECT_EQ(error.code, "video_worker_timeout");
  // The text names 105 seconds whatever deadline was passed, here 300 ms.
  EXPECT_EQ(error.message,
            "The isolated video render process exceeded its 105-second deadline and was terminated.");
  EXPECT_EQ(error.suggestions,
            std::vector<std::string>{"Retry the render; the next attempt starts with a fresh encoder process."});
  EXPECT_TRUE(fs::exists(call.folder / "got-sigterm"));  // asked first, then killed
  call.expectCleanedUp();
}

TEST(RenderWorkerClient, TheChildsAnswerDecides) {
  WorkerCall onlyError("error");
  const auto error = failureOf(onlyError);
  // This code and its 90 seconds come from the child's answer. When the client itself gives up,
  // the code is video_worker_timeout and the text says 105 seconds.
  EXPECT_EQ(error.code, "video_render_timeout");
  EXPECT_EQ(error.message, "The styled video render exceeded its 90-second deadline.");
  EXPECT_EQ(error.suggestions, std::vector<std::string>{"Retry smaller."});
  EXPECT_TRUE(error.retryable);
  onlyError.expectCleanedUp();

  WorkerCall both("both");
  const auto result = both.run();
  EXPECT_EQ(result.outputURL, both.request.outputURL);
  EXPECT_EQ(result.frameCount, 30);
  both.expectCleanedUp();

  // Needed next to the block below, which would pass silently if nothing were thrown; that block
  // only looks at the code.
  EXPECT_THROW(decodeWorkerResponse("{}"), TarnwickMCPError);
  try {
    decodeWorkerResponse("{}");
  } catch (const TarnwickMCPError& empty) {
    EXPECT_EQ(empty.code, "video_worker_empty_response");
  }
}

TEST(RenderWorkerClient, CancellationBeforeStartLaunchesNothing) {
  WorkerCall call("publish-wait");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(call.run(stop.get_token()), CancellationError);
  // A child would have left this note, so its absence shows that none was launched.
  EXPECT_FALSE(fs::exists(call.folder / "tmpdir"));
  EXPECT_FALSE(fs::exists(call.request.outputURL));
}

TEST(RenderWorkerClient, CancellationBeforePublishTerminatesTheChild) {
  WorkerCall call("slow");
  std::stop_source stop;
  // The call blocks, so it runs on another thread, and its exception is kept until get() rethrows
  // it. The future is declared after the call and the stop source: if an assertion leaves early,
  // its destructor waits for the thread while both still exist.
  auto outcome = std::async(std::launch::async, [&] { call.run(stop.get_token()); });
  // Without this wait the stop could come before the launch and test the previous case instead.
  ASSERT_TRUE(appears(call.folder / "started"));
  stop.request_stop();
  EXPECT_THROW(outcome.get(), CancellationError);
  EXPECT_TRUE(fs::exists(call.folder / "got-sigterm"));
  call.expectCleanedUp();
}

TEST(RenderWorkerClient, CancellationAfterPublishLetsTheChildFinish) {
  WorkerCall call("publish-wait");
  std::stop_source stop;
  auto outcome = std::async(std::launch::async, [&] { call.run(stop.get_token()); });
  // The marker is the dividing line. A stop before it terminates the child; a stop after it lets
  // the child finish, though the caller still gets a CancellationError.
  ASSERT_TRUE(appears(workerCommittedMarkerURL(call.request)));
  stop.request_stop();
  EXPECT_THROW(outcome.get(), CancellationError);
  EXPECT_TRUE(fs::exists(call.folder / "answered"));  // never signalled
  EXPECT_EQ(fixtures::readFile(call.request.outputURL), "complete video");
  call.expectCleanedUp();
}

TEST(RenderWorkerClient, LocatesItsOwnExecutable) {
  const auto executable = locateOwnExecutable();
  ASSERT_TRUE(executable);
  EXPECT_TRUE(executable->is_absolute());
  EXPECT_TRUE(fs::exists(*executable));
}

// Records what reaches the call's progress sink; `onReport` runs for each report, on the reporting thread.
class RecordingSink : public ProgressSink {
 public:
  // The report is stored before the hook runs. As the method is noexcept, an exception that leaves
  // the hook ends the whole test program.
  void report(const ProgressReport& report) noexcept override {
    reports.push_back(report);
    if (onReport) onReport(report);
  }
  // Has no lock, so the tests read it only after the call has ended.
  std::vector<ProgressReport> reports;
  std::function<void(const ProgressReport&)> onReport;
};

TEST(RenderWorkerClient, ProgressLinesKeepALongRenderAliveAndPassThroughUnchanged) {
  // 40 frames, one every 50 ms: twice the stall limit in all, never near it between two lines.
  WorkerCall call("ticking");
  auto sink = std::make_shared<RecordingSink>();
  const ScopedProgressSink scope(sink);
  ::testing::internal::CaptureStderr();
  const auto result = call.run({}, 1s);
  const std::string copied = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.frameCount, 30);
  call.expectCleanedUp();

  // Output that is not a progress line is copied as well, and so is a last line without a line
  // break.
  EXPECT_EQ(copied.rfind("a library's own message\n", 0), 0u) << copied;
  EXPECT_TRUE(copied.ends_with("\nthe last words")) << copied;
  std::size_t lifecycleLines = 0;
  // Takes only lines that end in a line break, so the closing "the last words" never reaches the
  // JSON parser.
  for (std::size_t start = 0, end; (end = copied.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = copied.substr(start, end - start);
    if (line.find("tarnwick.video_render") == std::string::npos) continue;
    ++lifecycleLines;
    const json::Json parsed = json::Json::parse(line);
    // Writing the parsed line out again gives the same text only if it was neither torn nor mixed
    // with another.
    EXPECT_EQ(json::compactText(parsed), line);  // whole and unchanged
  }
  EXPECT_EQ(lifecycleLines, 43u);

  // Must stop the test on a mismatch, because the loop below indexes up to 40. The 43 copied lines
  // gave 41 reports: one for the preparation, without a total, and one for each of the 40 frames,
  // so report number and frame count agree.
  ASSERT_EQ(sink->reports.size(), 41u);
  EXPECT_EQ(sink->reports.front().progress, 0);
  EXPECT_EQ(sink->reports.front().total, std::nullopt);
  EXPECT_EQ(sink->reports.front().message, "Preparing the styled video");
  for (int done = 1; done <= 40; ++done) {
    EXPECT_EQ(sink->reports[done].progress, done);
    EXPECT_EQ(sink->reports[done].total, 40);
  }
  EXPECT_EQ(sink->reports.back().message, "Rendered 40 of 40 frames");
}

TEST(RenderWorkerClient, AStoppedWorkerTimesOutAfterItsLastProgress) {
  WorkerCall call("ticking-forever");
  auto sink = std::make_shared<RecordingSink>();
  pid_t stopped = -1;
  sink->onReport = [&](const ProgressReport&) {
    // Only the first report freezes the child. SIGSTOP leaves it alive with its pipes open, so the
    // client sees neither an exit nor an end of output, just silence.
    if (stopped > 0) return;
    stopped = std::stoi(fixtures::readFile(call.folder / "pid"));
    ::kill(stopped, SIGSTOP);
  };
  const ScopedProgressSink scope(sink);
  const auto error = failureOf(call, 1s);
  EXPECT_EQ(error.code, "video_worker_timeout");
  EXPECT_EQ(error.message,
            "The isolated video render process exceeded its 105-second deadline and was terminated.");
  // Proves that the hook ran; otherwise the check below would ask about process -1.
  ASSERT_GT(stopped, 0);
  // A stopped process does not act on SIGTERM until it is continued, so only SIGKILL can have
  // ended it.
  EXPECT_TRUE(testing::processGone(stopped));
  call.expectCleanedUp();
}

TEST(RenderWorkerClient, TheRealWorkerStoppedMidRenderTimesOut) {
  fixtures::ScratchFolder folder("tarnwick-worker-stop-");
  VideoRenderWorkerRequest request;
  request.sourceURL = folder / "long.mp4";
  request.outputURL = folder / "styled.mp4";
  request.device = DeviceMockup::iPhone17Pro();
  request.aspectRatio = AspectRatioPreset::nineSixteen;
  request.maxDimension = 480;
  request.editPlan = VideoStyler::EditPlan::identity();
  request.transactionIdentifier = UUID::random();
  // Long enough that the render is still running when its first progress line has been read.
  fixtures::writeVideoFixture(request.sourceURL, {.width = 402, .height = 874,
                                                  .frameTimes = fixtures::regularFrameTimes(900, 30)});

  auto sink = std::make_shared<RecordingSink>();
  pid_t stopped = -1;
  sink->onReport = [&](const ProgressReport& report) {
    if (stopped > 0 || !report.total) return;  // the first frame
    // The real worker leaves no pid note, so it is found as the only child of this process. A
    // child left over from another test would fail the assertion, which leaves just the hook.
    const auto workers = testing::childrenOf(::getpid());
    ASSERT_EQ(workers.size(), 1u);
    stopped = workers.front();
    ::kill(stopped, SIGSTOP);
  };
  const ScopedProgressSink scope(sink);
  const fs::path executable = TARNWICK_MCP_EXECUTABLE;
  // The capture has to be ended on both ways out, after a normal return and in the handler, or
  // later error output would stay hidden.
  try {
    ::testing::internal::CaptureStderr();
    // The stall timer runs from the start too, so it must outlast a worker's start on a busy machine.
    runIsolatedVideoRender(request, VideoWorkerLaunch{executable, executable.string(), 15s}, {});
    ::testing::internal::GetCapturedStderr();
    ADD_FAILURE() << "the render finished";
  } catch (const TarnwickMCPError& error) {
    const std::string copied = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.code, "video_worker_timeout");
    // Shows that encoding had begun, so the timeout came from the freeze and not from a slow
    // start.
    EXPECT_NE(copied.find("\"phase\":\"encoding_progress\""), std::string::npos) << copied;
  }
  ASSERT_GT(stopped, 0);
  EXPECT_TRUE(testing::processGone(stopped));
  EXPECT_FALSE(fs::exists(request.outputURL));
  EXPECT_FALSE(fs::exists(workerStagingURL(request)));
}

TEST(WorkerProgressRelay, OnlyRenderLifecycleLinesAndHeartbeatsAreProgress) {
  using Kind = WorkerProgressLine::Kind;
  // An absent phase means the line is no progress at all. A heartbeat is progress with an empty
  // phase, which is not the same.
  struct Case {
    std::string line;
    std::optional<std::string> phase;
    std::optional<std::int64_t> done, total;
    Kind kind = Kind::lifecycle;
  };
  // A lifecycle line needs the right event and a phase, and cut JSON is refused. Counts are
  // optional: the text "3" in place of a number leaves them empty but keeps the line, and a
  // heartbeat without counts is still accepted.
  const Case cases[] = {
      {R"({"event":"tarnwick.video_render","phase":"requested"})", "requested", std::nullopt, std::nullopt},
      {workerHeartbeatLine(27, 75), "", 27, 75, Kind::heartbeat},
      {R"({"event":"tarnwick.video_render_heartbeat"})", "", std::nullopt, std::nullopt, Kind::heartbeat},
      {R"({"event":"tarnwick.video_render","frames_completed":3,"frames_total":9,"phase":"encoding_progress"})",
       "encoding_progress", 3, 9},
      {R"({"event":"tarnwick.video_render","frames_completed":"3","phase":"encoding_progress"})",
       "encoding_progress", std::nullopt, std::nullopt},
      {R"({"event":"something.else","phase":"requested"})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"event":"tarnwick.video_render"})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"event":"tarnwick.video_render","phase":"encod)", std::nullopt, std::nullopt, std::nullopt},
      {"[h264 @ 0x55] error while decoding MB 3 4", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parseWorkerProgressLine(c.line);
    // Stops the test on a mismatch, so past the next line both the parsed value and the expected
    // phase are known to exist.
    ASSERT_EQ(parsed.has_value(), c.phase.has_value()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, c.kind) << c.line;
    EXPECT_EQ(parsed->phase, *c.phase);
    EXPECT_EQ(parsed->framesCompleted, c.done);
    EXPECT_EQ(parsed->framesTotal, c.total);
  }
}

TEST(WorkerProgressRelay, CopiesWholeLinesAndKeepsATornOneForLater) {
  int fds[2];
  // Nothing reads the pipe until the relay is done, so all the copied text must fit into its
  // buffer; longer input would block the writer.
  ASSERT_EQ(::pipe(fds), 0);
  WorkerProgressRelay relay(fds[1]);
  std::string pending = "noise\n{\"event\":\"tarnwick.video_render\",\"phase\":\"prepared\"}\n{\"event\":";
  // Whole lines are taken out of the buffer and the torn rest stays for the next read. The result
  // tells whether a progress line was among them, here the "prepared" one.
  EXPECT_TRUE(relay.consume(pending));
  EXPECT_EQ(pending, "{\"event\":");
  pending += "\"tarnwick.video_render\",\"phase\":\"complete\"}";
  // At the end of the output the rest counts as a line even without a line break. None is added,
  // so the expected text has "}just noise" with nothing between.
  EXPECT_TRUE(relay.finish(pending));
  EXPECT_TRUE(pending.empty());
  std::string noise = "just noise\n";
  EXPECT_FALSE(relay.consume(noise));
  // A heartbeat is progress for the client alone: never copied, whole or last.
  std::string heartbeat = workerHeartbeatLine(3, 9) + "\n";
  EXPECT_TRUE(relay.consume(heartbeat));
  EXPECT_TRUE(heartbeat.empty());
  heartbeat = workerHeartbeatLine(4, 9);
  EXPECT_TRUE(relay.finish(heartbeat));
  ::close(fds[1]);
  std::string copied;
  char buffer[512];
  // The write end is closed first; while it was open, read would wait for more instead of
  // returning 0.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) copied.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(copied,
            "noise\n{\"event\":\"tarnwick.video_render\",\"phase\":\"prepared\"}\n"
            "{\"event\":\"tarnwick.video_render\",\"phase\":\"complete\"}just noise\n");
}

}  // namespace
}  // namespace tarnwick
