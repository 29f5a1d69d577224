// Damage whose evidence frame threads hear in another order than one thread does: the frame reader on 1, 2 and 8
// decoder threads, and style_video on a server pinned to 1, 2 and up to 8 CPUs, give one status and one text,
// naming a time no later than the first frame a one-thread decode of the damaged copy lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "helpers/damage_corpus.h"
#include "helpers/mcp_process.h"
#include "helpers/pinned_cpus.h"
#include "helpers/reader_runs.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "platform/subprocess/child_process.h"
#include "platform/video/ffmpeg_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::McpProcess;

constexpr std::array kDecoderThreads{1, 2, 8};
constexpr std::array<std::size_t, 3> kPinnedCpus{1, 2, 8};

// Runs the ffmpeg command line; throws with what it printed when it fails.
void runFfmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
  subprocess::SpawnOptions options;
  options.executable = "ffmpeg";
  options.arguments = std::move(arguments);
  options.standardErrorIntoOutput = true;
  subprocess::ChildProcess ffmpeg(options);
  if (ffmpeg.wait(subprocess::Clock::now() + std::chrono::minutes(5)) != subprocess::WaitResult::exited ||
      !ffmpeg.exitStatus() || !ffmpeg.exitStatus()->succeeded()) {
    throw std::runtime_error("ffmpeg failed: " + ffmpeg.standardOutput());
  }
}

// Five seconds at 30 frames a second, 240 x 520.
const char* const kZoomingFractal = "mandelbrot=size=240x520:rate=30,trim=duration=5";
const char* const kTestPattern = "testsrc2=size=240x520:rate=30:duration=5";

// HEVC in x265's own open groups of 30 with four B-frames, the index in front; one frame thread, so that the file
// is the same on every machine. The 1500 bytes before the 60 % point of the file are copied in again right after
// themselves: the frame they land in keeps its start, and every frame stored after it is read from bytes moved on.
// The damage starts among the leading pictures of the clean start at 3 s, which a reading after a seek to that
// clean start never shows.
fs::path hevcWithBytesCopiedIn(const fs::path& scratch, const fs::path& damaged) {
  const fs::path original = scratch / "hevc.mp4";
  runFfmpeg({"-f", "lavfi", "-i", kZoomingFractal, "-c:v", "libx265", "-preset", "medium", "-x265-params",
             "keyint=30:bframes=4:frame-threads=1:pools=1:log-level=error", "-pix_fmt", "yuv420p", "-movflags",
             "+faststart", original.string()});
  const std::string bytes = fixtures::readFile(original);
  const std::size_t at = bytes.size() * 6 / 10;
  fixtures::writeFile(damaged, bytes.substr(0, at) + bytes.substr(at - 1500, 1500) + bytes.substr(at));
  return original;
}

// SVT-AV1 in Matroska, a Cluster every 0.9 s, the Cluster that holds the keyframe at 2 s zeroed whole: the demuxer
// skips it, and dav1d refuses the frames after it, which refer to pictures it never had. dav1d's words count for
// the group from the clean start before them (1 s), which every reading hears before it names the loss.
fs::path svtAv1WithClusterZeroed(const fs::path& scratch, const fs::path& damaged) {
  const fs::path original = scratch / "svt.mkv";
  runFfmpeg({"-f", "lavfi", "-i", kTestPattern, "-c:v", "libsvtav1", "-preset", "10", "-g", "30", "-pix_fmt", "yuv420p",
             "-cluster_time_limit", "900", original.string()});
  std::optional<std::int64_t> keyframeAt;
  {
    const video::InputFormatPtr input = video::openInputFile(original.string());
    const video::PacketPtr packet = video::makePacket();
    while (!keyframeAt && av_read_frame(input.get(), packet.get()) >= 0) {
      const double shown = static_cast<double>(packet->pts) * av_q2d(input->streams[packet->stream_index]->time_base);
      if ((packet->flags & AV_PKT_FLAG_KEY) && std::abs(shown - 2.0) < 0.01) keyframeAt = packet->pos;
      av_packet_unref(packet.get());
    }
  }
  if (!keyframeAt) throw std::runtime_error("no keyframe at 2 s");
  std::string bytes = fixtures::readFile(original);
  const auto holding = static_cast<std::size_t>(*keyframeAt);
  for (const fixtures::MatroskaCluster& cluster : fixtures::matroskaClusters(bytes)) {
    if (cluster.position < holding && holding < cluster.end) {
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(cluster.position),
                bytes.begin() + static_cast<std::ptrdiff_t>(cluster.end), '\0');
    }
  }
  fixtures::writeFile(damaged, bytes);
  return original;
}

// libaom with a lag of 10 frames and a keyframe every 40, in Matroska: 89 zero bytes written into the middle of the
// data of the frame shown at 2.567 s, the group's last but two. On one thread dav1d complains as it decodes that
// frame; decoding several frames at once it spoke only frames later, past the group's end, or not at all, so that a
// trim ending on the frame passed on more cores.
fs::path libaomWithFrameZeroed(const fs::path& scratch, const fs::path& damaged) {
  const fs::path original = scratch / "aom.mkv";
  runFfmpeg({"-f", "lavfi", "-i", kTestPattern, "-c:v", "libaom-av1", "-cpu-used", "8", "-row-mt", "1",
             "-lag-in-frames", "10", "-g", "40", "-pix_fmt", "yuv420p", original.string()});
  std::optional<std::pair<std::int64_t, int>> frame;  // where its data lies, and its size
  {
    const video::InputFormatPtr input = video::openInputFile(original.string());
    const video::PacketPtr packet = video::makePacket();
    while (!frame && av_read_frame(input.get(), packet.get()) >= 0) {
      const double shown = static_cast<double>(packet->pts) * av_q2d(input->streams[packet->stream_index]->time_base);
      if (std::abs(shown - 2.567) < 0.005) frame = std::pair(packet->pos, packet->size);
      av_packet_unref(packet.get());
    }
  }
  if (!frame) throw std::runtime_error("no frame at 2.567 s");
  std::string bytes = fixtures::readFile(original);
  const auto middle = static_cast<std::size_t>(frame->first + frame->second / 2);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(middle), bytes.begin() + static_cast<std::ptrdiff_t>(middle + 89),
            '\0');
  fixtures::writeFile(damaged, bytes);
  return original;
}

struct Row {
  std::string name;
  std::string file;  // the damaged copy's name
  // Writes the damaged copy; returns its intact original.
  std::function<fs::path(const fs::path& scratch, const fs::path& damaged)> make;
  std::vector<video::TimeSpan> slices;  // the source stretches the call shows; empty: all of it
  std::string words;                    // what the text says happened
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"HevcBytesCopiedIn", "damaged.mp4", hevcWithBytesCopiedIn, {},
     "the decoder found errors in the frame data"},
    {"SvtAv1KeyframeClusterZeroed", "damaged.mkv", svtAv1WithClusterZeroed, {{0.2, 0.9}, {2.2, 2.6}},
     "the decoder refused the frame data"},
    {"LibaomFrameZeroedInATrim", "damaged.mkv", libaomWithFrameZeroed, {{1.9, 2.577}},
     "the decoder refused the frame data"},
};

// The first frame a one-thread decode of the damaged copy lacks: where the loss the decoder and the container can
// tell starts. (The frame the copied bytes land in may decode to other pixels without a word: a loss no reader can
// know, before it.)
std::optional<double> firstFrameLacking(const fs::path& original, const fs::path& damaged) {
  const fixtures::JudgedDecode intact = fixtures::decodeEveryFrame(original);
  const fixtures::JudgedDecode broken = fixtures::decodeEveryFrame(damaged);
  for (const fixtures::JudgedFrame& frame : intact.frames) {
    const bool shown = std::ranges::any_of(broken.frames, [&](const fixtures::JudgedFrame& other) {
      return other.pts == frame.pts;
    });
    if (!shown) return static_cast<double>(frame.pts) * intact.secondsPerTick;
  }
  return std::nullopt;
}

class CoreCountVerdicts : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const Row& row = GetParam();
    const fs::path original = row.make(scratch.path(), damaged);
    lacking = firstFrameLacking(original, damaged);
    ASSERT_TRUE(lacking.has_value()) << "the damage costs no frame";
  }

  // The text names a time no later than the first frame lacking, in the row's words.
  void expectNamesTheLoss(const std::string& text) {
    const std::optional<double> named = fixtures::damagedAtNamed(text);
    ASSERT_TRUE(named.has_value()) << text;
    EXPECT_LE(*named, *lacking + 0.006) << text;
    EXPECT_NE(text.find(GetParam().words), std::string::npos) << text;
  }

  fixtures::ScratchFolder scratch{"tarnwick-core-count-"};
  fs::path damaged = scratch / GetParam().file;
  std::optional<double> lacking;
};

TEST_P(CoreCountVerdicts, TheReaderAnswersAlikeOnEveryDecoderThreadCount) {
  std::optional<std::string> first;
  for (const int threads : kDecoderThreads) {
    SCOPED_TRACE(threads);
    // Through the whole timeline, as style_video reads it, when the row names no slices.
    std::vector<video::TimeSpan> ranges = GetParam().slices;
    if (ranges.empty()) ranges = {{0, 5}};
    const fixtures::ReaderAnswer answer = fixtures::readFrames(damaged, ranges, threads);
    ASSERT_TRUE(answer.error.has_value());
    expectNamesTheLoss(*answer.error);
    if (!first) first = answer.error;
    EXPECT_EQ(answer.error, first);
  }
}

// A server started on a thread pinned to the first `count` CPUs this process may use, as `taskset` starts it: it
// inherits the mask, and sizes its decoder's threads by it.
McpProcess& serverPinnedTo(std::optional<McpProcess>& server, std::size_t count, const fs::path& scratch) {
  const int pinned = fixtures::runPinnedTo(count, [&] {
    server.emplace(std::vector<std::string>{"TARNWICK_MCP_OUTPUT_DIR=" + (scratch / "out").string(),
                                            "HOME=" + (scratch / "home").string()});
  });
  if (pinned == 0) throw std::runtime_error("could not pin a thread to " + std::to_string(count) + " CPUs");
  server->initialize();
  return *server;
}

TEST_P(CoreCountVerdicts, StyleVideoAnswersAlikeOnEveryCoreCount) {
  // Two frames a second: the reader decodes every source frame the call may show whatever the output's rate, and a
  // render on one busy CPU stays short.
  Json arguments{{"source_path", damaged.string()},
                 {"output_path", (scratch / "out" / "styled.mp4").string()},
                 {"frame_rate", 2}};
  if (!GetParam().slices.empty()) {
    Json slices = Json::array();
    for (const video::TimeSpan& slice : GetParam().slices) {
      slices.push_back({{"source_start", slice.start}, {"source_end", slice.end}});
    }
    arguments["video_slices"] = slices;
  }
  std::optional<Json> first;
  for (const std::size_t cpus : kPinnedCpus) {
    SCOPED_TRACE(cpus);
    std::optional<McpProcess> server;
    const Json envelope = McpProcess::envelopeOf(
        serverPinnedTo(server, cpus, scratch.path()).callTool(2, "style_video", arguments, std::chrono::seconds(180)));
    ASSERT_TRUE(envelope.contains("error")) << envelope.dump();
    const Json& error = envelope["error"];
    EXPECT_EQ(error["code"], "video_reader_start_failed");
    expectNamesTheLoss(error["message"].get<std::string>());
    if (!first) first = error;
    EXPECT_EQ(error, *first);
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, CoreCountVerdicts, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwick
