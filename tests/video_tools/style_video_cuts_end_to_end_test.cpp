// style_video through the real executable across cuts, read back frame by frame from the styled MP4: a deleted
// stretch and a gap between slices go from the last frame before the cut to the frame on screen after it, and an
// edit's length gives its frames.
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "helpers/video_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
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

class StyleVideoCutsEndToEnd : public ::testing::Test {
 protected:
  StyleVideoCutsEndToEnd() {
    fs::create_directories(scratch_ / "tmp");
    server_.initialize();
  }

  // The envelope of style_video from `source` to an output named `name` in the output folder, with `edits`.
  Json style(const fs::path& source, const std::string& name, const Json& edits) {
    Json arguments = {{"source_path", source.string()}, {"output_path", output(name).string()},
                      {"aspect_ratio", "9:16"},         {"max_dimension", 480},
                      {"frame_rate", 30}};
    arguments.update(edits);
    return McpProcess::envelopeOf(server_.callTool(nextId_++, "style_video", arguments, std::chrono::seconds(180)));
  }
  fs::path output(const std::string& name) const { return out_ / (name + ".mp4"); }

  // A source with frames only at `frameTimes`, written once with a keyframe at every frame (the reader seeks over
  // the cut) and once with one every 30 (it reads through), styled with each of `edits`: every output frame shows
  // the source frame `wanted` names for it.
  void expectEveryEditShows(const std::string& sourceName, const std::vector<double>& frameTimes,
                            std::optional<double> lastFrameDuration,
                            const std::vector<std::pair<const char*, Json>>& edits, std::size_t leastFrames,
                            const std::function<int(std::size_t)>& wanted) {
    const std::pair<const char*, int> readings[] = {{", seeks.mp4", 1}, {", reads through.mp4", 30}};
    for (const auto& [reading, keyframeInterval] : readings) {
      const std::string fileName = sourceName + reading;
      const fs::path path = scratch_ / fileName;
      fixtures::writeVideoFixture(path, {.width = 402, .height = 874, .frameTimes = frameTimes,
                                         .lastFrameDuration = lastFrameDuration,
                                         .keyframeInterval = keyframeInterval});
      for (const auto& [edit, arguments] : edits) {
        SCOPED_TRACE(fileName + ", " + edit);
        const std::string name = fileName + " " + edit;
        const Json envelope = style(path, name, arguments);
        ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
        const std::vector<int> shown = fixtures::shownFrameIndices(output(name));
        ASSERT_EQ(static_cast<std::int64_t>(shown.size()), envelope["data"]["frameCount"].get<std::int64_t>());
        ASSERT_GE(shown.size(), leastFrames);
        for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], wanted(i)) << "output frame " << i;
      }
    }
  }

  fixtures::ScratchFolder scratch_{"tarnwick-style-video-cuts-"};
  fs::path out_ = scratch_ / "out";
  McpProcess server_{{"TARNWICK_MCP_OUTPUT_DIR=" + out_.string(), "HOME=" + (scratch_ / "home").string(),
                      "TMPDIR=" + (scratch_ / "tmp").string()}};
  int nextId_ = 2;
};

TEST_F(StyleVideoCutsEndToEnd, ACutShowsNoDeletedFrame) {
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
  for (const Source& source : sources) {
    const fs::path path = scratch_ / source.name;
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
      const std::string name = std::string(source.name) + " " + edit;
      const Json envelope = style(path, name, edits);
      ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
      const std::vector<int> shown = fixtures::shownFrameIndices(output(name));
      const std::vector<int> wanted = expected(edits.contains("video_slices"));
      ASSERT_EQ(shown.size(), wanted.size());
      for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], wanted[i]) << "output frame " << i;
    }
  }
}

TEST_F(StyleVideoCutsEndToEnd, AScreenHeldAcrossACutShowsUntilItChanges) {
  // A recorder that writes a frame only when the screen changes: frame 0 from 0 s, 1 from 10 s, 2 from 15 s and 3
  // from 16 s to the end (21.3 s). Cutting 8-11 s leaves frame 1 on screen from 11 s to 15 s, output 8 s to 12 s.
  const Json deleted = {{"delete_ranges", Json::array({{{"start", 8}, {"end", 11}}})}};
  const Json sliced = {{"video_slices", Json::array({{{"source_start", 0}, {"source_end", 8}},
                                                     {{"source_start", 11}, {"source_end", 20}}})}};
  // Output 8 s, 12 s and 13 s at 30 fps.
  expectEveryEditShows("sparse", {0, 10, 15, 16}, std::nullopt,
                       {{"delete 8-11 s", deleted}, {"slices 0-8 s and 11-20 s", sliced}}, 510,
                       [](std::size_t i) { return i < 240 ? 0 : i < 360 ? 1 : i < 390 ? 2 : 3; });
}

TEST_F(StyleVideoCutsEndToEnd, ADeletedFrameShownAtACutStaysUntilTheNextChange) {
  // Frames only at changes: frame 0 from 0 s, 1 from 2 s (inside the cut) and 2 from 3.05 s to 4 s. Cutting
  // 1.5-3 s puts frame 1 on screen at the cut (output frame 45, source 3 s) and there it stays until 3.05 s: output
  // frame 46 is at 3.033 s, 47 at 3.067 s.
  const Json deleted = {{"delete_ranges", Json::array({{{"start", 1.5}, {"end", 3}}})}};
  const Json sliced = {{"video_slices", Json::array({{{"source_start", 0}, {"source_end", 1.5}},
                                                     {{"source_start", 3}, {"source_end", 4}}})}};
  expectEveryEditShows("changes only", {0, 2, 3.05}, 0.95,
                       {{"delete 1.5-3 s", deleted}, {"slices 0-1.5 s and 3-4 s", sliced}}, 75,
                       [](std::size_t i) { return i < 45 ? 0 : i < 47 ? 1 : 2; });
}

TEST_F(StyleVideoCutsEndToEnd, AnEditsLengthGivesItsFrames) {
  // 2.7 - 2 and 0.4 - 0.1 come out a hair over 0.7 and 0.3 in floating point; no frame starts in that hair.
  const fs::path path = scratch_ / "dense.mp4";
  fixtures::writeVideoFixture(path, {.width = 402, .height = 874, .frameTimes = fixtures::regularFrameTimes(180, 30)});
  struct Case {
    const char* name;
    Json edits;
    std::vector<int> shown;
    double duration;
  };
  const Case cases[] = {
      {"slice 2-2.7 s", {{"video_slices", Json::array({{{"source_start", 2}, {"source_end", 2.7}}})}}, range(60, 21),
       0.7},
      {"trim 0.1-0.4 s", {{"trim_start", 0.1}, {"trim_end", 0.4}}, range(3, 9), 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json envelope = style(path, c.name, c.edits);
    ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
    EXPECT_EQ(envelope["data"]["frameCount"].get<std::int64_t>(), static_cast<std::int64_t>(c.shown.size()));
    EXPECT_NEAR(envelope["data"]["duration"].get<double>(), c.duration, 1e-9);
    EXPECT_EQ(fixtures::shownFrameIndices(output(c.name)), c.shown);
  }
}

}  // namespace
}  // namespace tarnwick
