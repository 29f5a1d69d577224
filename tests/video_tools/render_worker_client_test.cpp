#include "tarnwick_mcp/video_tools/render_worker_client.h"

#include "helpers/scratch_folder.h"
#include "platform/util/cancellation.h"
#include "tarnwick_mcp/server/tool_error.h"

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
  for (int i = 0; i < 600; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

struct WorkerCall {
  fixtures::ScratchFolder folder{"tarnwick-worker-client-"};
  VideoRenderWorkerRequest request;

  explicit WorkerCall(const std::string& mode) {
    request.sourceURL = folder / (mode + ".mp4");
    request.outputURL = folder / "out.mp4";
    request.transactionIdentifier = UUID::random();
  }

  VideoStyler::Result run(std::stop_token stop = {}, std::chrono::nanoseconds deadline = kVideoWorkerDeadline) {
    return runIsolatedVideoRender(request, VideoWorkerLaunch{kStandIn, kStandIn.string(), deadline}, stop);
  }

  // After every call: no staging file, no marker, no private temporary folder.
  void expectCleanedUp() {
    EXPECT_FALSE(fs::exists(workerStagingURL(request)));
    EXPECT_FALSE(fs::exists(workerCommittedMarkerURL(request)));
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
  ADD_FAILURE() << "the call succeeded";
  return TarnwickMCPError("", "");
}

TEST(RenderWorkerClient, WorkerFailuresBecomeRetryableErrors) {
  struct Case {
    const char* mode;
    const char* code;
    const char* message;
  };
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
  WorkerCall published("publish-killed");
  failureOf(published);
  EXPECT_EQ(fixtures::readFile(published.request.outputURL), "complete video");  // kept after the kill
}

TEST(RenderWorkerClient, AnOverrunIsKilledAndReportedAsTimeout) {
  WorkerCall call("overrun");
  const auto error = failureOf(call, 300ms);
  EXPECT_EQ(error.code, "video_worker_timeout");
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
  EXPECT_FALSE(fs::exists(call.folder / "tmpdir"));
  EXPECT_FALSE(fs::exists(call.request.outputURL));
}

TEST(RenderWorkerClient, CancellationBeforePublishTerminatesTheChild) {
  WorkerCall call("slow");
  std::stop_source stop;
  auto outcome = std::async(std::launch::async, [&] { call.run(stop.get_token()); });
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

}  // namespace
}  // namespace tarnwick
