// style_video and inspect_video through the real executable on sources that are cut short, damaged in the middle
// or no video at all: both tools fail on the same files, and every message names the file.
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::McpProcess;

class DamagedSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Six seconds of a portrait recording with detail in every frame, its index in front: a cut keeps the index.
    fixtures::writeVideoFixture(healthy, {.width = 590,
                                          .height = 1278,
                                          .frameTimes = fixtures::regularFrameTimes(180, 30),
                                          .moovFirst = true,
                                          .movingTexture = true});
    fs::create_directories(scratch / "tmp");
    server.emplace(std::vector<std::string>{"TARNWICK_MCP_OUTPUT_DIR=" + out.string(),
                                            "HOME=" + (scratch / "home").string(),
                                            "TMPDIR=" + (scratch / "tmp").string()});
    server->initialize();
  }

  Json call(const std::string& tool, Json arguments) {
    return McpProcess::envelopeOf(server->callTool(nextId++, tool, std::move(arguments), std::chrono::seconds(180)));
  }
  Json style(const fs::path& source, const fs::path& output) {
    return call("style_video", {{"source_path", source.string()}, {"output_path", output.string()}});
  }
  Json inspect(const fs::path& source) { return call("inspect_video", {{"source_path", source.string()}}); }

  // The seconds written after `lead` in `message`, or -1 when the lead is missing.
  static double secondsAfter(const std::string& message, const std::string& lead) {
    const auto at = message.find(lead);
    if (at == std::string::npos) return -1;
    return std::stod(message.substr(at + lead.size()));
  }

  fixtures::ScratchFolder scratch{"tarnwick-damaged-sources-"};
  fs::path healthy = scratch / "healthy.mp4";
  fs::path out = scratch / "out";
  std::optional<McpProcess> server;
  int nextId = 2;
};

TEST_F(DamagedSources, SourcesCutShortFailBothToolsAtTheTimeTheirDataEnds) {
  const std::string bytes = fixtures::readFile(healthy);
  for (const double kept : {0.1, 0.5}) {
    SCOPED_TRACE(kept);
    const fs::path cut = scratch / ("cut-" + std::to_string(static_cast<int>(kept * 100)) + ".mp4");
    fixtures::writeFile(cut, bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * kept)));
    const std::string lead = "The video data of " + cut.string() + " ends at ";

    const fs::path styled = out / (cut.stem().string() + " styled.mp4");
    const Json rendered = style(cut, styled);
    ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
    EXPECT_EQ(rendered["error"]["code"], "video_reader_start_failed");
    const std::string message = rendered["error"]["message"].get<std::string>();
    const double end = secondsAfter(message, lead);
    // The data stops about where the bytes do; the index still declares all six seconds.
    EXPECT_GT(end, 6.0 * kept - 0.7) << message;
    EXPECT_LT(end, 6.0 * kept + 0.7) << message;
    EXPECT_NE(message.find("before the 6.00 s its index declares: the file is cut short."), std::string::npos)
        << message;
    EXPECT_FALSE(fs::exists(styled));

    const Json inspected = inspect(cut);
    ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
    EXPECT_EQ(inspected["error"]["code"], "video_inspection_failed");
    EXPECT_EQ(secondsAfter(inspected["error"]["message"].get<std::string>(), lead), end) << inspected.dump(2);
  }
}

TEST_F(DamagedSources, DamagedPacketsInTheMiddleFailBothTools) {
  // 400 kB of noise at a third of the file, over the frame data of the second second or so.
  std::string bytes = fixtures::readFile(healthy);
  ASSERT_GT(bytes.size(), 1'500'000u);
  std::mt19937 noise(37);
  const std::size_t from = bytes.size() / 3;
  for (std::size_t i = from; i < from + 400'000; ++i) bytes[i] = static_cast<char>(noise() & 0xFF);
  const fs::path damaged = scratch / "damaged.mp4";
  fixtures::writeFile(damaged, bytes);
  const std::string lead = "The video data of " + damaged.string() + " is damaged at ";

  const fs::path styled = out / "damaged styled.mp4";
  const Json rendered = style(damaged, styled);
  ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
  EXPECT_EQ(rendered["error"]["code"], "video_reader_start_failed");
  const double at = secondsAfter(rendered["error"]["message"].get<std::string>(), lead);
  EXPECT_GT(at, 0.5) << rendered.dump(2);
  EXPECT_LT(at, 4.5) << rendered.dump(2);
  EXPECT_FALSE(fs::exists(styled));

  // Eight samples over six seconds: the ones at 1.875 s and 2.625 s decode through the damage.
  const Json inspected = inspect(damaged);
  ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
  EXPECT_EQ(inspected["error"]["code"], "video_inspection_failed");
  const double sampledAt = secondsAfter(inspected["error"]["message"].get<std::string>(), lead);
  EXPECT_GT(sampledAt, 0.5) << inspected.dump(2);
  EXPECT_LT(sampledAt, 4.5) << inspected.dump(2);
}

TEST_F(DamagedSources, FilesThatAreNoVideoAreNamedInBothToolsMessages) {
  struct Case {
    const char* name;
    std::string bytes;
    mode_t mode;
  };
  const std::string healthyBytes = fixtures::readFile(healthy);
  for (const Case& c : {Case{"garbage.mp4", "this is no video at all, only words", 0644}, Case{"empty.mp4", "", 0644},
                        Case{"locked.mp4", healthyBytes, 0000}}) {
    SCOPED_TRACE(c.name);
    const fs::path source = scratch / c.name;
    fixtures::writeFile(source, c.bytes);
    ::chmod(source.c_str(), c.mode);
    if (c.mode == 0000 && ::access(source.c_str(), R_OK) == 0) {
      std::printf("skipped %s: this user reads files whatever their mode\n", c.name);
      continue;
    }

    const Json rendered = style(source, out / (source.stem().string() + " styled.mp4"));
    ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
    EXPECT_EQ(rendered["error"]["code"], "video_worker_error");
    const std::string lead = "Could not open " + source.string() + " as a video: ";
    EXPECT_EQ(rendered["error"]["message"].get<std::string>().rfind(lead, 0), 0u) << rendered.dump(2);

    const Json inspected = inspect(source);
    ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
    EXPECT_EQ(inspected["error"]["code"], "unexpected_error");
    EXPECT_EQ(inspected["error"]["message"], rendered["error"]["message"]);
    EXPECT_EQ(inspected["error"]["suggestions"],
              Json::array({"Pass an existing local MP4/MOV with a readable video track."}));
  }
}

}  // namespace
}  // namespace tarnwick
