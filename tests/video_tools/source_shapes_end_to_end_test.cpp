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

#include <cctype>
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

// A valid file of one shape, remuxed from a two-second fixture: both tools report its duration, and render and
// inspect it whole. A row each, on a server of its own.
struct ValidShape {
  std::string name;
  std::string encoder;         // of the fixture it is made from
  std::optional<double> hold;  // how long the fixture's last frame stays
  fixtures::RemuxSpec remux;
  bool longerSecondVideo;  // four seconds of H.264 as a second video track
  double duration;         // what both tools should report

  friend void PrintTo(const ValidShape& shape, std::ostream* os) { *os << shape.name; }
};

class ValidSourceShapes : public ::testing::TestWithParam<ValidShape> {};

TEST_P(ValidSourceShapes, RenderAndInspectTheirWholeDuration) {
  const ValidShape& shape = GetParam();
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
  const fs::path from = fixture(shape.encoder == "libx264" ? "encoded.mp4" : "encoded.webm", shape.encoder, shape.hold);
  fixtures::RemuxSpec remux = shape.remux;
  if (shape.longerSecondVideo) remux.secondVideo = fixture("four seconds.mp4", "libx264", std::nullopt, 120);
  int nextId = 2;
  const fs::path source = scratch / shape.name;
  fixtures::remuxVideoFixture(from, source, remux);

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

INSTANTIATE_TEST_SUITE_P(
    SourceShapes, ValidSourceShapes,
    ::testing::Values(
        ValidShape{"last frame held 3 s, remuxed.mkv", "libx264", 3.0, {}, false, kLastFrameTime + 3},
        ValidShape{"last frame held 0.1 s, remuxed.mkv", "libx264", 0.1, {}, false, kLastFrameTime + 0.1},
        ValidShape{"subtitles past the video.mkv", "libx264", {}, {.subtitleUntil = 5}, false, 5},
        ValidShape{"subtitles past the video.webm", "libvpx-vp9", {}, {.subtitleUntil = 5}, false, 5},
        ValidShape{"a longer second video track.mkv", "libx264", {}, {}, true, 4},
        ValidShape{"written to a pipe.mkv", "libx264", {}, {.throughPipe = true}, false, 2},
        ValidShape{"written to a pipe.webm", "libvpx-vp9", {}, {.throughPipe = true}, false, 2},
        ValidShape{"live.webm", "libvpx", {},
                   {.throughPipe = true, .muxerOptions = {{"live", "1"}, {"cluster_time_limit", "500"}}}, false, 2},
        // A transport stream's clock starts where the recorder's stood: its timeline starts at its first frame.
        ValidShape{"transport stream.ts", "libx264", {}, {.muxerOptions = {{"output_ts_offset", "1.4"}}}, false, 2},
        ValidShape{"no B-frames.avi", "libx264", {}, {}, false, 2}),
    [](const auto& info) {
      // The row's name, its words run together and capitalised, without anything but letters and digits.
      std::string name;
      bool wordStarts = true;
      for (const char c : info.param.name) {
        const auto letter = static_cast<unsigned char>(c);
        if (std::isalnum(letter)) name += static_cast<char>(wordStarts ? std::toupper(letter) : letter);
        wordStarts = !std::isalnum(letter);
      }
      return name;
    });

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
