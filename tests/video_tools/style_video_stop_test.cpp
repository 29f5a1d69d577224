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
    fixtures::VideoFixtureSpec spec;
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
