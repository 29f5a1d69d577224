// style_video and inspect_video read a source the same way: the same codec text whatever the container, and the
// same colours for an untagged HD recording. Through the real executable.
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "platform/image/image_io.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::McpProcess;

struct Server {
  fixtures::ScratchFolder scratch{"tarnwick-video-agreement-"};
  fs::path out = scratch / "out";
  std::optional<McpProcess> process;
  int nextId = 2;

  Server() {
    fs::create_directories(scratch / "tmp");
    process.emplace(std::vector<std::string>{"TARNWICK_MCP_OUTPUT_DIR=" + out.string(),
                                             "HOME=" + (scratch / "home").string(),
                                             "TMPDIR=" + (scratch / "tmp").string()});
    process->initialize();
  }
  Json call(const std::string& tool, Json arguments) {
    return McpProcess::envelopeOf(
        process->callTool(nextId++, tool, std::move(arguments), std::chrono::seconds(180)));
  }
};

TEST(VideoToolsAgreement, BothToolsNameTheCodecOfMatroskaAndWebMSources) {
  struct Case {
    const char* file;
    const char* encoder;
    const char* codec;
  };
  Server server;
  for (const Case& c : {Case{"h264.mkv", "libx264", "avc1"}, Case{"hevc.mkv", "libx265", "hev1"},
                        Case{"vp9.webm", "libvpx-vp9", "vp09"}, Case{"h264.mp4", "libx264", "avc1"}}) {
    SCOPED_TRACE(c.file);
    const fs::path source = server.scratch / c.file;
    fixtures::writeVideoFixture(source, {.width = 64, .height = 64, .frameTimes = fixtures::regularFrameTimes(6, 30),
                                         .encoder = c.encoder});
    const Json inspected = server.call("inspect_video", {{"source_path", source.string()}, {"sample_count", 0}});
    ASSERT_TRUE(inspected["ok"].get<bool>()) << inspected.dump(2);
    EXPECT_EQ(inspected["data"]["inspection"]["codec"], c.codec);

    const fs::path output = server.out / (std::string(c.file) + ".mp4");
    const Json styled =
        server.call("style_video", {{"source_path", source.string()}, {"output_path", output.string()}});
    ASSERT_TRUE(styled["ok"].get<bool>()) << styled.dump(2);
    EXPECT_EQ(styled["data"]["sourceCodec"], c.codec);
  }
}

TEST(VideoToolsAgreement, UntaggedHDStillsUseTheHDMatrix) {
  // An untagged 1280 x 720 recording whose colours were written in BT.709, as HD recorders do. Read with BT.601,
  // its red corner comes out about (233, 0, 2).
  Server server;
  const fs::path source = server.scratch / "hd.mp4";
  fixtures::writeVideoFixture(source, {.width = 1280, .height = 720, .frameTimes = fixtures::regularFrameTimes(3, 30),
                                       .bt709Colours = true});
  const Json inspected = server.call("inspect_video", {{"source_path", source.string()}, {"sample_count", 1},
                                                       {"sample_max_dimension", 1600}});
  ASSERT_TRUE(inspected["ok"].get<bool>()) << inspected.dump(2);
  const auto still = readImageFile(inspected["data"]["inspection"]["samples"][0]["path"].get<std::string>());
  ASSERT_TRUE(still);
  ASSERT_EQ(still->width(), 1280);
  struct Mark {
    int x, y;
    int r, g, b;
  };
  // The middle of each corner block: red, green, blue, yellow.
  for (const Mark& m : {Mark{160, 90, 255, 0, 0}, Mark{1120, 90, 0, 255, 0}, Mark{160, 630, 0, 0, 255},
                        Mark{1120, 630, 255, 255, 0}}) {
    const std::uint8_t* p = still->pixel(m.x, m.y);  // B, G, R, A
    EXPECT_NEAR(p[2], m.r, 6) << m.x << "," << m.y;
    EXPECT_NEAR(p[1], m.g, 6) << m.x << "," << m.y;
    EXPECT_NEAR(p[0], m.b, 6) << m.x << "," << m.y;
  }
}

}  // namespace
}  // namespace tarnwick
