// style_video through the real executable across cuts: a deleted stretch and a gap between slices go straight from
// the last frame before the cut to the first kept frame, read back frame by frame from the styled MP4.
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "helpers/video_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::McpProcess;

std::vector<int> range(int first, int count) {
  std::vector<int> values(static_cast<std::size_t>(count));
  std::iota(values.begin(), values.end(), first);
  return values;
}

std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Where the source picture lies in a styled frame: from the red mark's top-left to the yellow mark's bottom-right.
std::optional<fixtures::PixelRegion> locatePicture(const Image& frame) {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      const std::uint8_t* p = frame.pixel(x, y);  // B, G, R, A
      const bool red = p[2] > 190 && p[1] < 60 && p[0] < 60;
      const bool yellow = p[2] > 190 && p[1] > 190 && p[0] < 60;
      if (red) left = std::min(left, x), top = std::min(top, y);
      if (yellow) right = std::max(right, x), bottom = std::max(bottom, y);
    }
  }
  if (right <= left || bottom <= top) return std::nullopt;
  return fixtures::PixelRegion{left, top, right - left + 1, bottom - top + 1};
}

std::vector<int> shownIndices(const fs::path& video) {
  const std::vector<Image> frames = fixtures::decodeVideoFrames(video);
  std::vector<int> indices;
  if (frames.empty()) return indices;
  const std::optional<fixtures::PixelRegion> region = locatePicture(frames.front());
  if (!region) return indices;
  for (const Image& frame : frames) indices.push_back(fixtures::readFrameIndex(frame, *region).value_or(-1));
  return indices;
}

TEST(StyleVideoCutsEndToEnd, ACutShowsNoDeletedFrame) {
  fixtures::ScratchFolder scratch{"tarnwick-style-video-cuts-"};
  const fs::path out = scratch / "out";
  fs::create_directories(scratch / "tmp");
  McpProcess server({"TARNWICK_MCP_OUTPUT_DIR=" + out.string(), "HOME=" + (scratch / "home").string(),
                     "TMPDIR=" + (scratch / "tmp").string()});
  server.initialize();

  // Six seconds at 30 fps, each frame showing its index. A keyframe a second keeps the reader reading through a
  // two-second cut; one every five frames makes it seek over it. Frames 10 ms late put no frame on the cut.
  struct Source {
    const char* name;
    int keyframeInterval;
    double start;
  };
  const Source sources[] = {{"reads through.mp4", 30, 0}, {"seeks.mp4", 5, 0}, {"off the cut.mp4", 30, 0.01}};
  const Json deleted = {{"delete_ranges", Json::array({{{"start", 2}, {"end", 4}}})}};
  const Json sliced = {{"video_slices", Json::array({{{"source_start", 0}, {"source_end", 2}},
                                                     {{"source_start", 4}, {"source_end", 6}}})}};
  int nextId = 2;
  for (const Source& source : sources) {
    const fs::path path = scratch / source.name;
    fixtures::writeVideoFixture(path, {.width = 402, .height = 874,
                                       .frameTimes = fixtures::regularFrameTimes(180, 30, source.start),
                                       .keyframeInterval = source.keyframeInterval});
    // Aligned: frames 0-59, then 120 on. Late by 10 ms: the first frame fills the start, frame 119 (3.977 s, inside
    // the cut) gives way to frame 120 (4.010 s); the deletion keeps the source's last 10 ms, one more frame.
    auto expected = [&](bool sliced) {
      if (source.start == 0) return joined(range(0, 60), range(120, 60));
      return joined(joined({0}, range(0, 59)), joined({120}, range(120, sliced ? 59 : 60)));
    };
    for (const auto& [edit, edits] : {std::pair{"delete 2-4 s", deleted}, std::pair{"slices 0-2 s and 4-6 s", sliced}}) {
      SCOPED_TRACE(std::string(source.name) + ", " + edit);
      const fs::path output = out / (std::string(source.name) + " " + edit + ".mp4");
      Json arguments = {{"source_path", path.string()}, {"output_path", output.string()},
                        {"aspect_ratio", "9:16"},       {"max_dimension", 480},
                        {"frame_rate", 30}};
      arguments.update(edits);
      const Json envelope =
          McpProcess::envelopeOf(server.callTool(nextId++, "style_video", arguments, std::chrono::seconds(180)));
      ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
      const std::vector<int> shown = shownIndices(output);
      const std::vector<int> wanted = expected(edits.contains("video_slices"));
      ASSERT_EQ(shown.size(), wanted.size());
      for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], wanted[i]) << "output frame " << i;
    }
  }
}

}  // namespace
}  // namespace tarnwick
