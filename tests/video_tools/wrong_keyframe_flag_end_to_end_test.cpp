// style_video and inspect_video through the real executable on MP4 files whose sync-sample table lists one frame
// too many: the frame's own header says it is no keyframe, so a reading that seeks to it goes back to a true one,
// and every call answers as on the intact file.
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "helpers/video_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::McpProcess;

std::uint32_t bigEndianAt(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void putBigEndian(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (3 - i)));
}

// Where the box of `type` starts among the boxes from `begin` to `end`.
std::optional<std::size_t> childBox(const std::string& bytes, std::size_t begin, std::size_t end,
                                    std::string_view type) {
  for (std::size_t at = begin; at + 8 <= end;) {
    const std::uint32_t size = bigEndianAt(bytes, at);
    if (size < 8 || size > end - at) return std::nullopt;
    if (std::string_view(bytes).substr(at + 4, 4) == type) return at;
    at += size;
  }
  return std::nullopt;
}

// The MP4 `bytes`, of one video track with its index after the media data (so no chunk offset moves), with
// `sample` (counted from 1) added to the sync-sample table, as a writer that flagged one frame too many leaves it.
std::string withSyncSample(std::string bytes, std::uint32_t sample) {
  const std::optional<std::size_t> media = childBox(bytes, 0, bytes.size(), "mdat");
  std::vector<std::size_t> boxes;  // moov down to stss
  std::size_t begin = 0, end = bytes.size();
  for (const std::string_view type : {"moov", "trak", "mdia", "minf", "stbl", "stss"}) {
    const std::optional<std::size_t> found = childBox(bytes, begin, end, type);
    if (!found) throw std::runtime_error("no " + std::string(type) + " box");
    boxes.push_back(*found);
    begin = *found + 8;
    end = *found + bigEndianAt(bytes, *found);
  }
  if (!media || *media > boxes.front()) throw std::runtime_error("the index comes before the media data");
  const std::size_t table = boxes.back();
  const std::uint32_t count = bigEndianAt(bytes, table + 12);
  std::size_t at = table + 16;
  for (std::uint32_t i = 0; i < count && bigEndianAt(bytes, at) < sample; ++i) at += 4;
  if (at < table + 16 + 4 * std::size_t{count} && bigEndianAt(bytes, at) == sample) {
    throw std::runtime_error("the sample is a sync sample already");
  }
  bytes.insert(at, 4, '\0');
  putBigEndian(bytes, at, sample);
  putBigEndian(bytes, table + 12, count + 1);
  for (const std::size_t box : boxes) putBigEndian(bytes, box, bigEndianAt(bytes, box) + 4);
  return bytes;
}

class WrongKeyframeFlag : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(scratch / "tmp");
    server.emplace(std::vector<std::string>{"TARNWICK_MCP_OUTPUT_DIR=" + out.string(),
                                            "HOME=" + (scratch / "home").string(),
                                            "TMPDIR=" + (scratch / "tmp").string()});
    server->initialize();
  }

  Json call(const std::string& tool, Json arguments) {
    return McpProcess::envelopeOf(server->callTool(nextId++, tool, std::move(arguments), std::chrono::seconds(180)));
  }
  Json style(const fs::path& source, const fs::path& output, std::optional<double> trimStart = std::nullopt) {
    Json arguments{{"source_path", source.string()}, {"output_path", output.string()}, {"max_dimension", 480}};
    if (trimStart) {
      arguments["trim_start"] = *trimStart;
      arguments["trim_end"] = *trimStart + 0.4;
    }
    return call("style_video", std::move(arguments));
  }
  Json inspect(const fs::path& source, int samples) {
    return call("inspect_video", {{"source_path", source.string()}, {"sample_count", samples}});
  }

  fixtures::ScratchFolder scratch{"tarnwick-wrong-keyframe-flag-"};
  fs::path out = scratch / "out";
  std::optional<McpProcess> server;
  int nextId = 2;
};

// An AV1 unit of three bytes (it only shows a frame decoded before it), or an MPEG-4 Visual B-frame, listed as a
// sync sample: a seek lands there, and a decoder that starts there refuses the unit or gives no frame for it.
TEST_F(WrongKeyframeFlag, AFrameTheSyncSampleTableListsWronglyChangesNoAnswer) {
  struct Row {
    const char* name;
    const char* encoder;
    int bFrames;
    // Whether the packet (of those before it, the latest shown at `latestShown`) is the kind the table lists wrongly.
    std::function<bool(const fixtures::VideoPacket&, double latestShown)> wrong;
  };
  const Row rows[] = {
      {"AV1", "libaom-av1", 0,
       [](const fixtures::VideoPacket& p, double) { return p.size <= 3; }},
      {"MPEG-4 Visual", "mpeg4", 2,
       [](const fixtures::VideoPacket& p, double latestShown) { return p.shown < latestShown; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Three seconds with a keyframe a second, the index after the media data.
    const fs::path intact = scratch / (std::string(row.encoder) + " intact.mp4");
    fixtures::writeVideoFixture(intact, {.width = 240,
                                         .height = 416,
                                         .frameTimes = fixtures::regularFrameTimes(90, 30),
                                         .bFrames = row.bFrames,
                                         .encoder = row.encoder,
                                         .movingTexture = true});
    const std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(intact);
    std::optional<std::size_t> wrong;
    double latestShown = -1;
    for (std::size_t i = 0; i < packets.size() && !wrong; ++i) {
      if (!packets[i].key && packets[i].shown > 1.1 && packets[i].shown < 1.35 && row.wrong(packets[i], latestShown)) {
        wrong = i;
      }
      latestShown = std::max(latestShown, packets[i].shown);
    }
    ASSERT_TRUE(wrong) << "no such frame";
    const double wrongShown = packets[*wrong].shown;
    SCOPED_TRACE("flagged at " + std::to_string(wrongShown) + " s");
    const fs::path flagged = scratch / (std::string(row.encoder) + " flagged.mp4");
    fixtures::writeFile(flagged, withSyncSample(fixtures::readFile(intact), static_cast<std::uint32_t>(*wrong + 1)));
    // (The AV1 parser flags packets by their bytes; the index the seek goes by still lists the frame.)

    // The whole file, and a trim that starts after the frame (a seek lands on it), as on the intact file.
    for (const std::optional<double> trimStart : {std::optional<double>{}, std::optional(wrongShown + 0.01)}) {
      SCOPED_TRACE(trimStart ? "a trim from " + std::to_string(*trimStart) + " s" : std::string("the whole file"));
      const Json rendered = style(flagged, out / "flagged.mp4", trimStart);
      ASSERT_TRUE(rendered["ok"].get<bool>()) << rendered.dump(2);
      ASSERT_TRUE(style(intact, out / "intact.mp4", trimStart)["ok"].get<bool>());
      EXPECT_EQ(fixtures::readFile(out / "flagged.mp4"), fixtures::readFile(out / "intact.mp4"));
    }
    // Three samples: the one at 1.5 s seeks to the frame.
    const Json sampled = inspect(flagged, 3);
    ASSERT_TRUE(sampled["ok"].get<bool>()) << sampled.dump(2);
    const Json sampledIntact = inspect(intact, 3);
    ASSERT_TRUE(sampledIntact["ok"].get<bool>()) << sampledIntact.dump(2);
    const Json& got = sampled["data"]["inspection"]["samples"];
    const Json& want = sampledIntact["data"]["inspection"]["samples"];
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i]["actualTime"].get<double>(), want[i]["actualTime"].get<double>());
      EXPECT_EQ(fixtures::readFile(got[i]["path"].get<std::string>()),
                fixtures::readFile(want[i]["path"].get<std::string>()));
    }
  }
}

}  // namespace
}  // namespace tarnwick
