/*
 * Runs the render worker for real, mostly as a child process of the MCP executable that gets its
 * request on standard input and answers with JSON on standard output. A failed render is still a
 * successful exit, with the failure told in the response's error. Fixture supplies a request whose
 * paths lie in a scratch folder, runWorker carries it to the child, and errorOf unpacks the
 * answer. Two tests use the pause after publishing to observe the moment between marker and
 * response, and the last of them runs the worker on a thread so that it can be cancelled.
 */
#include "tarnwick_mcp/video_tools/render_worker.h"

#include "TarnwickCore/video/video_render_coordinator.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "platform/subprocess/child_process.h"
#include "tarnwick_mcp/server/server_main.h"
#include "tarnwick_mcp/video_tools/render_worker_protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;

struct WorkerRun {
  subprocess::ExitStatus status;
  std::string output;
};

// Waits up to 90 s for the child. A timeout is recorded as a failure but does not end the test, so
// the caller still gets whatever was written. Standard error is discarded and never mixes with the
// JSON.
WorkerRun runWorker(const std::string& input, std::vector<std::pair<std::string, std::string>> environment = {}) {
  subprocess::SpawnOptions options;
  options.executable = TARNWICK_MCP_EXECUTABLE;
  options.arguments = {kWorkerFlag};
  options.input = input;
  options.environment = std::move(environment);
  options.standardError = subprocess::Output::discard;
  auto result = subprocess::run(options, 90s);
  EXPECT_FALSE(result.timedOut);
  return {result.status, result.standardOutput};
}

// Expects exit success even though the render failed. A response without an error makes at()
// throw, which fails the test.
Json errorOf(const WorkerRun& run) {
  EXPECT_TRUE(run.status.succeeded());
  const Json response = Json::parse(run.output);
  EXPECT_FALSE(response.contains("result"));
  return response.at("error");
}

// The folder is declared before the request because the constructor builds the paths from it. The
// source does not exist until writeSource is called, so a test can leave it out to get a quick
// failure.
struct Fixture {
  fixtures::ScratchFolder folder{"tarnwick-worker-child-"};
  VideoRenderWorkerRequest request;

  Fixture() {
    request.sourceURL = folder / "raw.mp4";
    request.outputURL = folder / "styled.mp4";
    request.maxDimension = 320;
    request.frameRate = 10;
    request.transactionIdentifier = UUID::random();
  }
  void writeSource() {
    fixtures::VideoFixtureRecipe spec;
    // Eight frames at 10 per second, a clip of under a second, to keep the render short.
    spec.frameTimes = fixtures::regularFrameTimes(8, 10);
    fixtures::writeVideoFixture(request.sourceURL, spec);
  }
};

TEST(RenderWorkerChild, EmptyInputIsAnsweredWithARetryableWorkerError) {
  const auto run = runWorker("");
  EXPECT_EQ(run.status.code, 0);
  const Json error = errorOf(run);
  EXPECT_EQ(error.at("code"), "video_worker_error");
  EXPECT_EQ(error.at("retryable"), true);
  EXPECT_EQ(error.at("suggestions"),
            Json::array({"Retry the render. Each attempt starts with a fresh video encoder process."}));
}

TEST(RenderWorkerChild, ABusyDestinationIsReportedWithItsSuggestion) {
  Fixture fixture;
  // With a valid source in place, the busy destination is the only thing that can stop the render.
  fixture.writeSource();
  VideoRenderCoordinator holder;
  // The claim is taken in this process and the worker is another one, so it has to be visible
  // across processes. It is released only after the worker has answered.
  holder.acquireRenderDestination(fixture.request.outputURL);
  const Json error = errorOf(runWorker(encodeWorkerRequest(fixture.request)));
  holder.releaseRenderDestination(fixture.request.outputURL);
  EXPECT_EQ(error.at("code"), "video_output_busy");
  EXPECT_EQ(error.at("suggestions"),
            Json::array({"Wait for the active render to finish, or retry with a different output_path."}));
  EXPECT_EQ(error.at("retryable"), true);
  EXPECT_FALSE(fs::exists(fixture.request.outputURL));
}

TEST(RenderWorkerChild, AStaleMarkerIsRemovedBeforeTheRender) {
  Fixture fixture;  // no source: the render fails at once
  const fs::path marker = workerCommittedMarkerURL(fixture.request);
  // Placed at the very path that the worker derives from this request. If it survived a failed
  // render, it would wrongly say that the output had been published.
  fixtures::writeFile(marker, "");
  const Json error = errorOf(runWorker(encodeWorkerRequest(fixture.request)));
  EXPECT_EQ(error.at("code"), "source_video_not_found");
  EXPECT_FALSE(fs::exists(marker));
}

// A null pointer stands for an unset variable. A leading plus is accepted, but spaces on either
// side and fractions are not, and the twenty nines, too large for a 64-bit integer, give 0 and not
// the largest value.
TEST(RenderWorkerChild, PostPublishDelayReadsOnlyAPositiveWholeNumber) {
  const std::pair<const char*, long long> cases[] = {
      {nullptr, 0}, {"0", 0}, {"-20", 0}, {"2.5", 0}, {"+", 0}, {"", 0}, {" 250", 0},
      {"250 ", 0},  {"+250", 250}, {"250", 250}, {"99999999999999999999", 0},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(postPublishDelayMilliseconds(text), expected) << (text ? text : "(absent)");
}

TEST(RenderWorkerChild, TheMarkerExistsBeforeTheResponseDuringThePause) {
  Fixture fixture;
  fixture.writeSource();
  subprocess::SpawnOptions options;
  options.executable = TARNWICK_MCP_EXECUTABLE;
  options.arguments = {kWorkerFlag};
  options.input = encodeWorkerRequest(fixture.request);
  options.environment = {{"TARNWICK_VIDEO_WORKER_POST_PUBLISH_DELAY_MS", "+250"}};
  options.standardError = subprocess::Output::discard;
  subprocess::ChildProcess child(options);
  bool markerBeforeAnswer = false;
  const auto limit = subprocess::Clock::now() + 90s;
  // Each wait lasts at most 10 ms, so a pause of 250 ms leaves room for many looks at the folder.
  while (child.wait(subprocess::Clock::now() + 10ms) != subprocess::WaitResult::exited &&
         subprocess::Clock::now() < limit) {
    // The marker is checked first and the output second: output still empty after the marker was
    // seen means that the marker came first.
    if (fs::exists(workerCommittedMarkerURL(fixture.request)) && child.standardOutput().empty()) {
      markerBeforeAnswer = true;
      // The marker must never precede the finished file, so the destination has to exist by now.
      EXPECT_TRUE(fs::exists(fixture.request.outputURL));
    }
  }
  EXPECT_TRUE(markerBeforeAnswer);
  // Also fails when the loop ended on its time limit, as there is no exit status then.
  ASSERT_TRUE(child.exitStatus() && child.exitStatus()->succeeded());
  const Json response = Json::parse(child.standardOutput());
  ASSERT_TRUE(response.contains("result")) << child.standardOutput();
  EXPECT_EQ(response.at("result").at("frameCount").get<int>() > 0, true);
}

TEST(RenderWorkerChild, AnUnencodableResponseGivesTheExactFallback) {
  Fixture fixture;
  fixture.request.sourceURL = fixture.folder / "bad\xff\xfe name.mp4";  // its failure message is not UTF-8
  const auto run = runWorker(encodeWorkerRequest(fixture.request));
  EXPECT_TRUE(run.status.succeeded());
  // The whole output must equal the fixed text, with no part of a failed response before it.
  EXPECT_EQ(run.output, kWorkerFallbackResponse);
  EXPECT_EQ(kWorkerFallbackResponse.size(), 152u);
}

TEST(RenderWorkerChild, CancellationDuringThePauseDropsThePublishedResult) {
  Fixture fixture;
  fixture.writeSource();
  // Set before the thread starts and unset after it has ended, so the environment does not change
  // while the worker may read it. A stop that did not cut the pause short would hold the test for
  // a minute.
  ASSERT_EQ(::setenv("TARNWICK_VIDEO_WORKER_POST_PUBLISH_DELAY_MS", "60000", 1), 0);
  int input[2], output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  const std::string request = encodeWorkerRequest(fixture.request);
  // Nobody reads yet, so the request has to fit in the pipe's buffer. Closing the write end
  // afterwards gives the worker its end of input.
  ASSERT_EQ(::write(input[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::close(input[1]);
  std::stop_source stop;
  auto body = std::async(std::launch::async, [&] {
    // Closing the write end after the worker returns is what lets the read loop below reach its
    // end.
    runVideoRenderWorker(input[0], output[1], stop.get_token());
    ::close(output[1]);
  });
  const fs::path marker = workerCommittedMarkerURL(fixture.request);
  // 1800 looks, 50 ms apart, allow about 90 s for the render. Once the marker shows, the worker
  // has published and the stop falls into its pause.
  for (int i = 0; i < 1800 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(marker));
  stop.request_stop();
  body.get();
  ::unsetenv("TARNWICK_VIDEO_WORKER_POST_PUBLISH_DELAY_MS");
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(input[0]);
  ::close(output[0]);
  // The answer is an error although the file was published: cancellation withdraws the result, not
  // the output.
  const Json error = Json::parse(text).at("error");
  EXPECT_EQ(error.at("code"), "video_render_cancelled");
  EXPECT_EQ(error.at("message"), "The isolated video render was cancelled.");
  EXPECT_TRUE(fs::exists(fixture.request.outputURL));  // already published
}

}  // namespace
}  // namespace tarnwick
