// style_video and inspect_video through the real executable on valid files of the shapes users have: a screen
// recording whose last frame stays for a while, remuxed to Matroska; Matroska and WebM whose other tracks run past
// the video; Matroska and WebM whose header declares no duration (written to a pipe, or live WebM as browsers'
// recorders write it). Each renders and inspects its whole duration, its last frame held to the end.
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "helpers/video_probe.h"
#include "helpers/video_remux.h"
#include "platform/image/image_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::McpProcess;

constexpr int kFrames = 60;  // two seconds at 30 fps; the last frame shows at 59 / 30 s
constexpr double kLastFrameTime = (kFrames - 1) / 30.0;

TEST(SourceShapes, ValidMatroskaAndWebMRenderAndInspectTheirWholeDuration) {
  fixtures::ScratchFolder scratch{"tarnwick-source-shapes-"};
  const fs::path out = scratch / "out";
  fs::create_directories(scratch / "tmp");
  McpProcess server({"TARNWICK_MCP_OUTPUT_DIR=" + out.string(), "HOME=" + (scratch / "home").string(),
                     "TMPDIR=" + (scratch / "tmp").string()});
  server.initialize();

  auto fixture = [&](const std::string& name, const std::string& encoder, std::optional<double> hold = {},
                     int frames = kFrames) {
    const fs::path path = scratch / name;
    fixtures::writeVideoFixture(path, {.width = 240, .height = 480, .frameTimes = fixtures::regularFrameTimes(frames, 30),
                                       .lastFrameDuration = hold, .encoder = encoder});
    return path;
  };
  const fs::path h264 = fixture("h264.mp4", "libx264");
  const fs::path vp9 = fixture("vp9.webm", "libvpx-vp9");
  const fs::path vp8 = fixture("vp8.webm", "libvpx");
  const fs::path longer = fixture("four seconds.mp4", "libx264", std::nullopt, 120);

  struct Shape {
    std::string name;
    fs::path from;
    fixtures::RemuxSpec remux;
    double duration;  // what both tools should report
  };
  const std::vector<Shape> shapes = {
      {"last frame held 3 s, remuxed.mkv", fixture("held 3.mp4", "libx264", 3.0), {}, kLastFrameTime + 3},
      {"last frame held 0.1 s, remuxed.mkv", fixture("held 0.1.mp4", "libx264", 0.1), {}, kLastFrameTime + 0.1},
      {"subtitles past the video.mkv", h264, {.subtitleUntil = 5}, 5},
      {"subtitles past the video.webm", vp9, {.subtitleUntil = 5}, 5},
      {"a longer second video track.mkv", h264, {.secondVideo = longer}, 4},
      {"written to a pipe.mkv", h264, {.throughPipe = true}, 2},
      {"written to a pipe.webm", vp9, {.throughPipe = true}, 2},
      {"live.webm", vp8, {.throughPipe = true, .muxerOptions = {{"live", "1"}, {"cluster_time_limit", "500"}}}, 2},
      // A transport stream's clock starts where the recorder's stood: its timeline starts at its first frame.
      {"transport stream.ts", h264, {.muxerOptions = {{"output_ts_offset", "1.4"}}}, 2},
      {"no B-frames.avi", h264, {}, 2},
  };
  int nextId = 2;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const fs::path source = scratch / shape.name;
    fixtures::remuxVideoFixture(shape.from, source, shape.remux);

    const fs::path styled = out / (shape.name + " styled.mp4");
    const Json rendered = McpProcess::envelopeOf(server.callTool(
        nextId++, "style_video",
        Json{{"source_path", source.string()}, {"output_path", styled.string()}, {"max_dimension", 640}, {"frame_rate", 30}},
        std::chrono::seconds(180)));
    ASSERT_TRUE(rendered["ok"].get<bool>()) << rendered.dump(2);
    EXPECT_NEAR(rendered["data"]["sourceDuration"].get<double>(), shape.duration, 0.02);
    const auto frameCount = rendered["data"]["frameCount"].get<std::int64_t>();
    EXPECT_NEAR(static_cast<double>(frameCount), std::ceil(shape.duration * 30), 1.0);
    // Every output frame shows what the source showed then: frame k until the next, the last one to the end.
    const std::vector<int> shown = fixtures::shownFrameIndices(styled);
    ASSERT_EQ(static_cast<std::int64_t>(shown.size()), frameCount);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const int expected = std::min<int>(kFrames - 1, static_cast<int>(i));
      ASSERT_EQ(shown[i], expected) << "output frame " << i;
    }

    // Samples spread over the whole duration; those past the last frame show it.
    const Json inspected = McpProcess::envelopeOf(server.callTool(
        nextId++, "inspect_video",
        Json{{"source_path", source.string()}, {"sample_count", 6}, {"output_dir", (out / (shape.name + " frames")).string()}},
        std::chrono::seconds(180)));
    ASSERT_TRUE(inspected["ok"].get<bool>()) << inspected.dump(2);
    const Json& inspection = inspected["data"]["inspection"];
    EXPECT_NEAR(inspection["duration"].get<double>(), shape.duration, 0.02);
    ASSERT_EQ(inspection["samples"].size(), 6u);
    for (const Json& sample : inspection["samples"]) {
      const double requested = sample["requestedTime"].get<double>();
      const double actual = sample["actualTime"].get<double>();
      if (requested > kLastFrameTime + 0.2) {
        EXPECT_NEAR(actual, kLastFrameTime, 0.002) << requested;
      }
      const std::optional<Image> frame = readImageFile(sample["path"].get<std::string>());
      ASSERT_TRUE(frame.has_value()) << requested;
      EXPECT_EQ(fixtures::readFrameIndex(*frame), static_cast<int>(std::lround(actual * 30))) << requested;
    }
  }
}

TEST(SourceShapes, AnAviWhoseFramesAreReorderedIsRefusedAtOnceNamingTheContainer) {
  fixtures::ScratchFolder scratch{"tarnwick-source-shapes-"};
  const fs::path out = scratch / "out";
  fs::create_directories(scratch / "tmp");
  McpProcess server({"TARNWICK_MCP_OUTPUT_DIR=" + out.string(), "HOME=" + (scratch / "home").string(),
                     "TMPDIR=" + (scratch / "tmp").string()});
  server.initialize();
  struct Reordering {
    const char* name;
    std::string encoder;
    int bFrames;
  };
  // Every reorder depth: one B-frame between references reorders as surely as two.
  const Reordering reorderings[] = {
      {"two B-frames", "libx264", 2}, {"one B-frame", "libx264", 1}, {"MPEG-4 with two B-frames", "mpeg4", 2}};
  int nextId = 2;
  for (const Reordering& reordering : reorderings) {
    SCOPED_TRACE(reordering.name);
    const fs::path encoded = scratch / (reordering.name + std::string(".mp4"));
    const fs::path source = scratch / (reordering.name + std::string(".avi"));
    fixtures::writeVideoFixture(encoded, {.width = 240, .height = 480, .frameTimes = fixtures::regularFrameTimes(kFrames, 30),
                                          .bFrames = reordering.bFrames, .encoder = reordering.encoder});
    fixtures::remuxVideoFixture(encoded, source);
    const std::string says = "Could not open " + source.string() +
                             " as a video: it is an AVI file whose frames are stored out of display order (B-frames)";

    const Json rendered = McpProcess::envelopeOf(server.callTool(
        nextId++, "style_video", Json{{"source_path", source.string()}, {"output_path", (out / "styled.mp4").string()}},
        std::chrono::seconds(180)));
    ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
    EXPECT_NE(rendered["error"]["message"].get<std::string>().find(says), std::string::npos) << rendered.dump(2);
    EXPECT_FALSE(rendered["error"]["retryable"].get<bool>());

    const Json inspected = McpProcess::envelopeOf(
        server.callTool(nextId++, "inspect_video", Json{{"source_path", source.string()}, {"sample_count", 1}},
                        std::chrono::seconds(180)));
    ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
    EXPECT_NE(inspected["error"]["message"].get<std::string>().find(says), std::string::npos) << inspected.dump(2);
    EXPECT_FALSE(inspected["error"]["retryable"].get<bool>());
  }
}

}  // namespace
}  // namespace tarnwick
