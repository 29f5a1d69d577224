// style_video through the real executable when the server goes away mid-render: stopped by a termination signal
// (as hosts stop a stdio server) or killed outright. Nothing of the render outlives the server, and nothing is
// published once it has gone.
#include "helpers/mcp_process.h"
#include "helpers/polling.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::childrenOf;
using testing::eventually;
using testing::McpProcess;
using testing::processGone;
using namespace std::chrono_literals;

// A server whose style_video call is encoding a long source into out/styled.mp4.
struct RenderUnderWay {
  fixtures::ScratchFolder scratch{"tarnwick-style-video-stop-"};
  fs::path source = scratch / "raw.mp4";
  fs::path out = scratch / "out";
  fs::path destination = out / "styled.mp4";
  fs::path tmp = scratch / "tmp";
  std::optional<McpProcess> server;
  pid_t worker = -1;

  RenderUnderWay() {
    fixtures::VideoFixtureRecipe spec;
    spec.frameTimes = fixtures::regularFrameTimes(900, 30);  // far longer to render than any stop below takes
    spec.movingTexture = true;
    fixtures::writeVideoFixture(source, spec);
    fs::create_directories(out);
    fs::create_directories(tmp);
    server.emplace(std::vector<std::string>{"HOME=" + (scratch / "home").string(), "TMPDIR=" + tmp.string()});
    server->initialize();
    server->send({{"jsonrpc", "2.0"},
                  {"id", 2},
                  {"method", "tools/call"},
                  {"params",
                   {{"name", "style_video"},
                    {"arguments", {{"source_path", source.string()}, {"output_path", destination.string()}}}}}});
    EXPECT_TRUE(eventually([&] { return stagingFileExists(); }, 60s)) << "the render never started encoding";
    const auto children = childrenOf(server->pid());
    EXPECT_EQ(children.size(), 1u);
    if (!children.empty()) worker = children.front();
  }

  // A worker a failed test left stopped must not stay behind.
  ~RenderUnderWay() {
    if (worker > 0 && !processGone(worker)) ::kill(worker, SIGKILL);
  }

  bool stagingFileExists() const {
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tarnwick-render-") != std::string::npos && !name.ends_with(".committed")) return true;
    }
    return false;
  }

  // Staging files, markers and private temporary folders still there.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().filename().string().find(".tarnwick-render-") != std::string::npos)
        found.push_back(entry.path().string());
    for (const auto& entry : fs::directory_iterator(tmp))
      if (entry.path().filename().string().starts_with("tarnwick-mcp-render-")) found.push_back(entry.path().string());
    return found;
  }
};

class StyleVideoStopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StyleVideoStopSignal, EndsTheRenderAndLeavesNothingBehind) {
  RenderUnderWay render;
  ASSERT_GT(render.worker, 0);
  ASSERT_EQ(::kill(render.server->pid(), GetParam()), 0);

  const auto status = render.server->waitForExit(20s);  // ought to take under 2 s
  ASSERT_TRUE(status) << "the server did not exit";
  EXPECT_EQ(*status, 0);
  // The server reaped its worker before it went: nobody else had to.
  EXPECT_TRUE(processGone(render.worker));
  EXPECT_EQ(render.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(render.destination));
  const std::string& output = render.server->rawOutput();
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.back(), '\n');
  EXPECT_FALSE(render.server->waitForResponse(2, 0ms)) << "a stopped call answered";
}

INSTANTIATE_TEST_SUITE_P(Signals, StyleVideoStopSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A worker that cannot act on its SIGTERM, as one starved of the CPU: stopped outright, it removes nothing itself
// and leaves only when killed, so whatever stops the server (a signal, or 0: the end of its input), the server
// must remove what the render staged on its own way out, however late its waiting call would have got to it.
class StyleVideoStopHeldWorker : public ::testing::TestWithParam<int> {};

TEST_P(StyleVideoStopHeldWorker, TheServerRemovesWhatTheRenderStaged) {
  RenderUnderWay render;
  ASSERT_GT(render.worker, 0);
  ASSERT_EQ(::kill(render.worker, SIGSTOP), 0);
  ASSERT_TRUE(eventually([&] {
    const auto stat = subprocess::readProcessStat(render.worker);
    return stat && stat->state == 'T';
  }, 20s));
  if (GetParam() == 0) {
    render.server->closeInput();
  } else {
    ASSERT_EQ(::kill(render.server->pid(), GetParam()), 0);
  }

  const auto status = render.server->waitForExit(30s);
  ASSERT_TRUE(status) << "the server did not exit";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(processGone(render.worker)) << "the worker outlived its server";
  EXPECT_EQ(render.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(render.destination));
  EXPECT_FALSE(render.server->waitForResponse(2, 0ms)) << "a stopped call answered";
}

INSTANTIATE_TEST_SUITE_P(Stops, StyleVideoStopHeldWorker, ::testing::Values(SIGTERM, SIGINT, SIGHUP, 0),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("EndOfInput") : std::string(sigabbrev_np(info.param));
                         });

TEST(StyleVideoStop, AWorkerWhoseServerWasKilledEndsWithoutPublishing) {
  RenderUnderWay render;
  ASSERT_GT(render.worker, 0);
  ASSERT_EQ(::kill(render.server->pid(), SIGKILL), 0);
  render.server->waitForExit(20s);

  EXPECT_TRUE(eventually([&] { return processGone(render.worker); }, 20s)) << "the worker outlived its server";
  EXPECT_EQ(render.leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(render.destination));
}

}  // namespace
}  // namespace tarnwick
