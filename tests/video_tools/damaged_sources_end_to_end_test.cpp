// style_video and inspect_video through the real executable on sources that are cut short, damaged in the middle
// or no video at all: both tools fail on the same files, and every message names the file.
#include "helpers/damage_corpus.h"
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "helpers/video_probe.h"
#include "helpers/video_remux.h"
#include "platform/video/container_account.h"
#include "platform/subprocess/child_process.h"
#include "platform/video/ffmpeg_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::McpProcess;

// One tool call: the tool's name and its arguments.
struct ToolCall {
  std::string tool;
  Json arguments;
};

// A server of the tools, and the scratch folder that holds the sources it reads and the answers it writes.
class DamagedSourcesServer : public ::testing::Test {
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
  Json style(const fs::path& source, const fs::path& output) {
    return call("style_video", {{"source_path", source.string()}, {"output_path", output.string()}});
  }
  Json inspect(const fs::path& source, int samples = 8) {
    return call("inspect_video", {{"source_path", source.string()}, {"sample_count", samples}});
  }

  // Sends every call before waiting for any, so the server runs them side by side; the answers in the calls' order.
  std::vector<Json> callAll(const std::vector<ToolCall>& calls) {
    const int first = nextId;
    for (const ToolCall& toolCall : calls) {
      server->send(Json{{"jsonrpc", "2.0"},
                        {"id", nextId++},
                        {"method", "tools/call"},
                        {"params", {{"name", toolCall.tool}, {"arguments", toolCall.arguments}}}});
    }
    std::vector<Json> answers;
    for (int id = first; id < nextId; ++id) {
      const std::optional<Json> response = server->waitForResponse(id, std::chrono::seconds(180));
      if (!response || !response->contains("result")) {
        throw std::runtime_error("no answer to " + calls[static_cast<std::size_t>(id - first)].arguments.dump() +
                                 "; stderr: " + server->standardError());
      }
      answers.push_back(McpProcess::envelopeOf((*response)["result"]));
    }
    return answers;
  }

  // Calls that leave the damage of `damaged` out, on it and on its intact `original`: style_video with `trim` (its
  // trim arguments), then inspect_video with each count of kSampleCounts. Appended to `calls`.
  static constexpr int kSampleCounts[] = {1, 2, 3, 4, 5, 8};
  void addCallsOnBoth(std::vector<ToolCall>& calls, const fs::path& original, const fs::path& damaged,
                      const Json& trim) {
    for (const fs::path& source : {original, damaged}) {
      Json arguments = trim;
      arguments["source_path"] = source.string();
      arguments["output_path"] = (out / (source.stem().string() + " before.mp4")).string();
      calls.push_back({"style_video", arguments});
    }
    for (const int count : kSampleCounts) {
      for (const fs::path& source : {original, damaged}) {
        calls.push_back({"inspect_video", {{"source_path", source.string()}, {"sample_count", count}}});
      }
    }
  }

  // Their answers, from `first`: the trims alike, and each inspection of `damaged` alike or a failure `failed` checks.
  void expectAnswersOnBoth(const std::vector<Json>& answers, std::size_t first, const fs::path& original,
                           const fs::path& damaged, const std::function<void(const std::string&)>& failed) {
    ASSERT_TRUE(answers[first]["ok"].get<bool>()) << answers[first].dump(2);
    ASSERT_TRUE(answers[first + 1]["ok"].get<bool>()) << answers[first + 1].dump(2);
    EXPECT_EQ(fixtures::readFile(out / (damaged.stem().string() + " before.mp4")),
              fixtures::readFile(out / (original.stem().string() + " before.mp4")));
    for (std::size_t i = 0; i < std::size(kSampleCounts); ++i) {
      SCOPED_TRACE(std::to_string(kSampleCounts[i]) + " samples");
      const Json& intact = answers[first + 2 + 2 * i];
      const Json& inspected = answers[first + 3 + 2 * i];
      ASSERT_TRUE(intact["ok"].get<bool>()) << intact.dump(2);
      if (!inspected["ok"].get<bool>()) {
        failed(inspected["error"]["message"].get<std::string>());
        continue;
      }
      expectSameSamples(inspected, intact);
    }
  }

  // Two inspections' samples, time by time and image by image.
  static void expectSameSamples(const Json& inspected, const Json& intact) {
    const Json& got = inspected["data"]["inspection"]["samples"];
    const Json& want = intact["data"]["inspection"]["samples"];
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i]["actualTime"].get<double>(), want[i]["actualTime"].get<double>());
      EXPECT_EQ(fixtures::readFile(got[i]["path"].get<std::string>()),
                fixtures::readFile(want[i]["path"].get<std::string>()));
    }
  }

  // The seconds written after `lead` in `message`, or -1 when the lead is missing.
  static double secondsAfter(const std::string& message, const std::string& lead) {
    const auto at = message.find(lead);
    if (at == std::string::npos) return -1;
    return std::stod(message.substr(at + lead.size()));
  }

  fixtures::ScratchFolder scratch{"tarnwick-damaged-sources-"};
  fs::path out = scratch / "out";
  std::optional<McpProcess> server;
  int nextId = 2;
};

class DamagedSources : public DamagedSourcesServer {
 protected:
  void SetUp() override {
    // Six seconds of a portrait recording with detail in every frame, its index in front: a cut keeps the index.
    fixtures::writeVideoFixture(healthy, {.width = 590,
                                          .height = 1278,
                                          .frameTimes = fixtures::regularFrameTimes(180, 30),
                                          .moovFirst = true,
                                          .movingTexture = true});
    DamagedSourcesServer::SetUp();
  }

  fs::path healthy = scratch / "healthy.mp4";
};

// A test run once for each row of a table of damaged sources, each row on a server of its own.
template <class Row>
class DamagedSourceRows : public DamagedSourcesServer, public ::testing::WithParamInterface<Row> {};

// A row's name as a test's name: its words run together, each capitalised, and nothing but letters and digits.
std::string testName(const std::string& text) {
  std::string name;
  bool wordStarts = true;
  for (const char c : text) {
    const auto letter = static_cast<unsigned char>(c);
    if (std::isalnum(letter)) name += static_cast<char>(wordStarts ? std::toupper(letter) : letter);
    wordStarts = !std::isalnum(letter);
  }
  return name;
}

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

// An AVI file cut short: FFmpeg gives it the duration of the frames it still holds, while its header counts all six
// seconds. inspect_video spreads its samples over what the header declares and names the cut as style_video does.
TEST_F(DamagedSources, AnAviCutShortIsNamedByBothToolsInOneSentence) {
  const fs::path encoded = scratch / "display order.mp4";
  fixtures::writeVideoFixture(encoded, {.width = 240, .height = 480, .frameTimes = fixtures::regularFrameTimes(180, 30),
                                        .movingTexture = true});
  const fs::path whole = scratch / "whole.avi";
  fixtures::remuxVideoFixture(encoded, whole);
  const std::string bytes = fixtures::readFile(whole);
  const fs::path cut = scratch / "cut.avi";
  fixtures::writeFile(cut, bytes.substr(0, bytes.size() / 2));

  const Json rendered = style(cut, out / "cut avi styled.mp4");
  ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
  EXPECT_EQ(rendered["error"]["code"], "video_reader_start_failed");
  EXPECT_EQ(rendered["error"]["retryable"], false);
  const std::string message = rendered["error"]["message"].get<std::string>();
  const std::size_t at = message.find("The video data of " + cut.string() + " ends at ");
  ASSERT_NE(at, std::string::npos) << message;
  const std::string sentence = message.substr(at);
  EXPECT_TRUE(sentence.ends_with(" s, before the 6.00 s its header declares: the file is cut short.")) << sentence;

  const Json inspected = inspect(cut, 17);
  ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
  EXPECT_EQ(inspected["error"]["code"], "video_inspection_failed");
  EXPECT_EQ(inspected["error"]["retryable"], true);
  EXPECT_NE(inspected["error"]["message"].get<std::string>().find(sentence), std::string::npos) << inspected.dump(2);
}

// A trim wholly past where the data of a file cut short ends, in the containers whose duration then ends there too:
// the call fails as one that reaches the cut does, in the reader's words for that container, not on the trim. A
// transport stream cannot say where its frames end: its reader names the frame the cut tore.
struct CutContainer {
  const char* name;
  fixtures::RemuxSpec remux;
  bool saysCutShort;

  friend void PrintTo(const CutContainer& row, std::ostream* os) { *os << row.name; }
};

using ATrimPastTheEndOfAFileCutShort = DamagedSourceRows<CutContainer>;

TEST_P(ATrimPastTheEndOfAFileCutShort, NamesWhereItsDataEnds) {
  const CutContainer& row = GetParam();
  const fs::path encoded = scratch / "display order.mp4";
  fixtures::writeVideoFixture(encoded, {.width = 240, .height = 480, .frameTimes = fixtures::regularFrameTimes(180, 30),
                                        .movingTexture = true});
  const fs::path whole = scratch / ("whole " + std::string(row.name));
  fixtures::remuxVideoFixture(encoded, whole, row.remux);
  const std::string bytes = fixtures::readFile(whole);
  const fs::path cut = scratch / row.name;
  fixtures::writeFile(cut, bytes.substr(0, bytes.size() / 2));

  const Json wholly = style(cut, out / (std::string(row.name) + " styled.mp4"));
  ASSERT_FALSE(wholly["ok"].get<bool>()) << wholly.dump(2);
  const Json trimmed = call("style_video", {{"source_path", cut.string()},
                                            {"output_path", (out / (std::string(row.name) + " trimmed.mp4")).string()},
                                            {"trim_start", 4.5},
                                            {"trim_end", 5.5}});
  ASSERT_FALSE(trimmed["ok"].get<bool>()) << trimmed.dump(2);
  EXPECT_EQ(trimmed["error"]["code"], "video_reader_start_failed") << trimmed.dump(2);
  EXPECT_EQ(trimmed["error"]["retryable"], false);
  EXPECT_EQ(trimmed["error"]["message"], wholly["error"]["message"]);
  EXPECT_EQ(trimmed["error"]["suggestions"], wholly["error"]["suggestions"]);
  const std::string message = trimmed["error"]["message"].get<std::string>();
  const double end = secondsAfter(message, "The video data of " + cut.string() +
                                               (row.saysCutShort ? " ends at " : " is damaged at "));
  EXPECT_GT(end, 2.0) << message;
  EXPECT_LT(end, 4.0) << message;
  if (row.saysCutShort) {
    EXPECT_TRUE(message.ends_with(": the file is cut short.")) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    DamagedSources, ATrimPastTheEndOfAFileCutShort,
    ::testing::Values(CutContainer{"cut.avi", {}, true}, CutContainer{"cut.ts", {}, false},
                      CutContainer{"cut fragments.mp4", {.muxerOptions = {{"movflags", "frag_keyframe+empty_moov"}}}, true},
                      CutContainer{"cut from a pipe.mkv", {.throughPipe = true}, true}),
    [](const auto& info) { return testName(info.param.name); });

// A VP9 file whose only keyframe, its first frame, says it is an inter frame: the decoder refuses every frame and
// gives none at all. inspect_video names the file and the loss, not the end of the file.
TEST_F(DamagedSources, AVp9FileWhoseFramesAllStandOnALostKeyframeIsNamedDamaged) {
  const fs::path whole = scratch / "one keyframe.webm";
  fixtures::writeVideoFixture(whole, {.width = 240, .height = 480, .frameTimes = fixtures::regularFrameTimes(90, 30),
                                      .keyframeInterval = 1000, .encoder = "libvpx-vp9"});
  std::string bytes = fixtures::readFile(whole);
  // A profile 0 key frame opens with 0x82 and its sync code; 0x86 sets frame_type to an inter frame.
  const std::size_t key =
      bytes.find(std::string("\x82\x49\x83\x42", 4), fixtures::matroskaClusters(bytes).front().position);
  ASSERT_NE(key, std::string::npos);
  bytes[key] = '\x86';
  const fs::path damaged = scratch / "keyframe lost.webm";
  fixtures::writeFile(damaged, bytes);

  const Json inspected = inspect(damaged, 6);
  ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
  EXPECT_EQ(inspected["error"]["code"], "video_inspection_failed");
  EXPECT_EQ(inspected["error"]["retryable"], true);
  EXPECT_EQ(inspected["error"]["message"], "Could not sample the video near 0.25 seconds. The video data of " +
                                               damaged.string() +
                                               " is damaged at 0.00 s: the decoder gave no frame for its data.");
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
    EXPECT_EQ(rendered["error"]["retryable"], false) << rendered.dump(2);
    const std::string lead = "Could not open " + source.string() + " as a video: ";
    EXPECT_EQ(rendered["error"]["message"].get<std::string>().rfind(lead, 0), 0u) << rendered.dump(2);

    const Json inspected = inspect(source);
    ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
    EXPECT_EQ(inspected["error"]["code"], "unexpected_error");
    EXPECT_EQ(inspected["error"]["retryable"], false);
    EXPECT_EQ(inspected["error"]["message"], rendered["error"]["message"]);
    EXPECT_EQ(inspected["error"]["suggestions"],
              Json::array({"Pass an existing local MP4/MOV with a readable video track."}));
  }
}


// The byte offsets of a Matroska file's clusters (their element id 1F 43 B6 75).
std::vector<std::size_t> clusterOffsets(const std::string& bytes) {
  static const std::string id("\x1F\x43\xB6\x75", 4);
  std::vector<std::size_t> offsets;
  for (std::size_t at = bytes.find(id); at != std::string::npos; at = bytes.find(id, at + 1)) offsets.push_back(at);
  return offsets;
}

// Six seconds with a keyframe (and so a cluster) a second, damaged one way: both tools fail naming where, and an
// edit that avoids the damage renders. A row each, on a server of its own.
struct MatroskaDamage {
  const char* name;
  const char* extension;
  const char* encoder;
  std::function<std::string(const std::string&)> apply;
  const char* lead;   // what follows the file's name in both tools' messages
  double earliest;    // the time the message names lies in [earliest, latest]
  double latest;
  Json keptEdit;        // an edit that avoids the damage: the render succeeds
  double keptDuration;  // and lasts this long
  const char* styleCode = "video_reader_start_failed";

  friend void PrintTo(const MatroskaDamage& row, std::ostream* os) { *os << row.name << " " << row.extension; }
};

std::vector<MatroskaDamage> matroskaDamage() {
  auto cut = [](double kept) {
    return [kept](const std::string& bytes) {
      return bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * kept));
    };
  };
  auto zeroCluster = [](std::size_t index) {
    return [index](const std::string& bytes) {
      const std::vector<std::size_t> clusters = clusterOffsets(bytes);
      std::string damaged = bytes;
      if (clusters.size() < index + 2) return damaged;
      std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(clusters[index]),
                damaged.begin() + static_cast<std::ptrdiff_t>(clusters[index + 1]), '\0');
      return damaged;
    };
  };
  // A cluster cut out with the Segment's size left as it was: the demuxer passes over the hole without a word and
  // only says at the end that the file stopped early. The data runs on after the hole: it is damaged there, not cut
  // short, and what lies past the next keyframe is whole.
  auto cutOutCluster = [](std::size_t index) {
    return [index](const std::string& bytes) {
      const std::vector<std::size_t> clusters = clusterOffsets(bytes);
      if (clusters.size() < index + 2) return bytes;
      return bytes.substr(0, clusters[index]) + bytes.substr(clusters[index + 1]);
    };
  };
  auto noiseAtHalf = [](const std::string& bytes) {
    std::string damaged = bytes;
    std::mt19937 noise(41);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4096; ++i) damaged[i] = static_cast<char>(noise());
    return damaged;
  };
  std::vector<MatroskaDamage> rows;
  for (const auto& [extension, encoder] : {std::pair{".mkv", "libx264"}, std::pair{".webm", "libvpx-vp9"}}) {
    const auto add = [&](const char* name, std::function<std::string(const std::string&)> apply, const char* lead,
                         double earliest, double latest, Json keptEdit, double keptDuration) {
      rows.push_back({name, extension, encoder, std::move(apply), lead, earliest, latest, std::move(keptEdit),
                      keptDuration});
    };
    add("cut to half", cut(0.5), " ends at ", 2.0, 4.0, {{"trim_end", 1.5}}, 1.5);
    add("cut to 95 percent", cut(0.95), " ends at ", 5.0, 5.99, {{"trim_end", 4.0}}, 4.0);
    add("a cluster zeroed", zeroCluster(3), " is damaged at ", 2.5, 3.5, {{"trim_end", 2.0}}, 2.0);
    // The demuxer meets this while it probes the file, before any frame is read; the frames after it decode, so the
    // source is damaged, not without frames.
    add("the first cluster zeroed", zeroCluster(0), " is damaged at ", 0.0, 0.5, {{"trim_start", 1.5}}, 4.5);
    // VP9 decodes noise inside its frame data without a word, and WebM's structure is untouched: nothing reports it,
    // so nothing can fail on it.
    if (std::string(extension) != ".webm") {
      add("noise at half", noiseAtHalf, " is damaged at ", 2.0, 4.0, {{"trim_end", 1.5}}, 1.5);
    }
    add("a cluster cut out", cutOutCluster(3), " is damaged at ", 2.5, 3.5, {{"trim_end", 2.0}}, 2.0);
    add("a cluster cut out, trimmed after it", cutOutCluster(3), " is damaged at ", 2.5, 3.5, {{"trim_start", 4.2}},
        1.8);
  }
  return rows;
}

using MatroskaAndWebMDamage = DamagedSourceRows<MatroskaDamage>;

TEST_P(MatroskaAndWebMDamage, FailsBothToolsAndATrimThatAvoidsItSucceeds) {
  const MatroskaDamage& damage = GetParam();
  const fs::path whole = scratch / (std::string("whole") + damage.extension);
  fixtures::writeVideoFixture(whole, {.width = 402, .height = 874, .frameTimes = fixtures::regularFrameTimes(180, 30),
                                      .encoder = damage.encoder, .movingTexture = true});
  const std::string bytes = fixtures::readFile(whole);
  ASSERT_GE(clusterOffsets(bytes).size(), 5u);
  const fs::path source = scratch / (std::string(damage.name) + damage.extension);
  fixtures::writeFile(source, damage.apply(bytes));
  const std::string lead = "The video data of " + source.string() + damage.lead;

  const fs::path styled = out / (source.filename().string() + " styled.mp4");
  const Json rendered = call("style_video", {{"source_path", source.string()},
                                             {"output_path", styled.string()},
                                             {"max_dimension", 480}});
  ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
  EXPECT_EQ(rendered["error"]["code"], damage.styleCode);
  EXPECT_EQ(rendered["error"]["retryable"], false);
  const double at = secondsAfter(rendered["error"]["message"].get<std::string>(), lead);
  EXPECT_GE(at, damage.earliest) << rendered.dump(2);
  EXPECT_LE(at, damage.latest) << rendered.dump(2);
  EXPECT_FALSE(fs::exists(styled));

  // Twenty samples, 0.3 s apart: some lie in or past the damage.
  const Json inspected = inspect(source, 20);
  ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
  EXPECT_EQ(inspected["error"]["code"], "video_inspection_failed");
  const double sampledAt = secondsAfter(inspected["error"]["message"].get<std::string>(), lead);
  EXPECT_GE(sampledAt, damage.earliest) << inspected.dump(2);
  EXPECT_LE(sampledAt, damage.latest) << inspected.dump(2);

  Json kept = {{"source_path", source.string()}, {"output_path", styled.string()}, {"max_dimension", 480}};
  kept.update(damage.keptEdit);
  const Json trimmed = call("style_video", kept);
  ASSERT_TRUE(trimmed["ok"].get<bool>()) << trimmed.dump(2);
  EXPECT_NEAR(trimmed["data"]["duration"].get<double>(), damage.keptDuration, 0.05);
}

INSTANTIATE_TEST_SUITE_P(DamagedSources, MatroskaAndWebMDamage, ::testing::ValuesIn(matroskaDamage()),
                         [](const auto& info) {
                           return testName(std::string(info.param.name) + " " + (info.param.extension + 1));
                         });

// The byte offset of the video packet shown at `seconds` (the first at or after it).
std::int64_t packetOffsetAt(const fs::path& path, double seconds) {
  const video::InputFormatPtr input = video::openInputFile(path.string());
  const video::PacketPtr packet = video::makePacket();
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    const AVStream& stream = *input->streams[packet->stream_index];
    const double shown = static_cast<double>(packet->pts) * av_q2d(stream.time_base);
    const std::int64_t position = packet->pos;
    av_packet_unref(packet.get());
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && shown >= seconds - 1e-6) return position;
  }
  return -1;
}

TEST_F(DamagedSources, DamageInsideAStretchTheEditRemovesFailsNeitherTool) {
  // 4 kB zeroed inside the frame shown at 3.2 s: the frames from there to the clean keyframe at 4 s are lost.
  std::string bytes = fixtures::readFile(healthy);
  const std::int64_t at = packetOffsetAt(healthy, 3.2);
  ASSERT_GT(at, 0);
  ASSERT_LT(at + 4096, packetOffsetAt(healthy, 4.0)) << "the damage must stay before the next keyframe";
  std::fill_n(bytes.begin() + at, 4096, '\0');
  const fs::path damaged = scratch / "zeroed.mp4";
  fixtures::writeFile(damaged, bytes);
  const fs::path styled = out / "zeroed styled.mp4";

  // The whole timeline shows the damage, so it fails, naming where.
  const Json whole = style(damaged, styled);
  ASSERT_FALSE(whole["ok"].get<bool>()) << whole.dump(2);
  const double failedAt =
      secondsAfter(whole["error"]["message"].get<std::string>(), "The video data of " + damaged.string() + " is damaged at ");
  EXPECT_GE(failedAt, 3.1) << whole.dump(2);
  EXPECT_LT(failedAt, 4.0) << whole.dump(2);

  struct Edit {
    const char* name;
    Json arguments;
    double duration;
  };
  const Edit edits[] = {
      {"a deletion over it", {{"delete_ranges", Json::array({{{"start", 2.5}, {"end", 4.5}}})}}, 4.0},
      {"slices around it",
       {{"video_slices", Json::array({{{"source_start", 0}, {"source_end", 2.5}}, {{"source_start", 4.5}, {"source_end", 6}}})}},
       4.0},
      {"a trim before it", {{"trim_end", 2.9}}, 2.9},
      {"a trim after it", {{"trim_start", 4.2}}, 1.8},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    Json arguments = {{"source_path", damaged.string()}, {"output_path", styled.string()}, {"max_dimension", 480}};
    arguments.update(edit.arguments);
    const Json rendered = call("style_video", arguments);
    ASSERT_TRUE(rendered["ok"].get<bool>()) << rendered.dump(2);
    EXPECT_NEAR(rendered["data"]["duration"].get<double>(), edit.duration, 0.05);
  }

  // Samples at 1.5 s and 4.5 s need none of the lost frames.
  const Json inspected = inspect(damaged, 2);
  ASSERT_TRUE(inspected["ok"].get<bool>()) << inspected.dump(2);
}

// The video packets of a file in decoding order: where each lies, when it is shown, and its first NAL unit's
// header (after a 4-byte length).
struct PacketPlace {
  std::int64_t position;
  int size;
  double shown;
  bool key;
  std::uint8_t header;
};
std::vector<PacketPlace> packetPlaces(const fs::path& path) {
  std::vector<PacketPlace> places;
  const video::InputFormatPtr input = video::openInputFile(path.string());
  const video::PacketPtr packet = video::makePacket();
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    const AVStream& stream = *input->streams[packet->stream_index];
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && packet->size > 4) {
      places.push_back({packet->pos, packet->size, static_cast<double>(packet->pts) * av_q2d(stream.time_base),
                        (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->data[4]});
    }
    av_packet_unref(packet.get());
  }
  return places;
}

// Four seconds of HEVC at 30 frames a second in open groups of 30, four B-frames to a reference, the index in front.
void writeHevcInOpenGroups(const fs::path& path) {
  fixtures::writeVideoFixture(path, {.frameTimes = fixtures::regularFrameTimes(120, 30),
                                     .keyframeInterval = 30,
                                     .bFrames = 4,
                                     .openGop = true,
                                     .encoder = "libx265",
                                     .moovFirst = true,
                                     .movingTexture = true});
}

TEST_F(DamagedSources, ADamagedPictureOnlyLeadingOrUnreferencedFramesNeedFailsNothingElse) {
  // HEVC in open groups: the clean start at 2 s has leading pictures, shown before it and decoded after it, that
  // no picture after it refers to. The one decoded right after it is zeroed.
  const fs::path openGroups = scratch / "open groups.mp4";
  writeHevcInOpenGroups(openGroups);
  std::vector<PacketPlace> places = packetPlaces(openGroups);
  const auto cleanStart = std::ranges::find_if(places, [](const PacketPlace& p) { return p.key && p.shown > 1.5; });
  ASSERT_NE(cleanStart, places.end());
  ASSERT_NE(std::next(cleanStart), places.end());
  const PacketPlace leading = *std::next(cleanStart);
  const double cleanShown = cleanStart->shown;
  ASSERT_LT(leading.shown, cleanShown) << "no leading picture after the clean start at " << cleanShown;
  std::string bytes = fixtures::readFile(openGroups);
  std::fill_n(bytes.begin() + leading.position, leading.size, '\0');
  const fs::path zeroedLeading = scratch / "zeroed leading picture.mp4";
  fixtures::writeFile(zeroedLeading, bytes);

  // H.264 with B-frames, cut as `ffmpeg -ss 1.3 -c copy` does: the frames from the keyframe at 1 s to 1.3 s are
  // decoded but hidden by the edit list. A B-frame among them that nothing refers to has its frame data zeroed.
  const fs::path whole = scratch / "b-frames.mp4", edited = scratch / "edited.mp4";
  fixtures::writeVideoFixture(whole, {.frameTimes = fixtures::regularFrameTimes(180, 30),
                                      .keyframeInterval = 30,
                                      .bFrames = 3,
                                      .movingTexture = true});
  fixtures::remuxVideoFixture(whole, edited, {.startAt = 1.3});
  places = packetPlaces(edited);
  const auto hidden = std::ranges::find_if(
      places, [](const PacketPlace& p) { return p.shown < -0.05 && !p.key && (p.header & 0x60) == 0; });
  ASSERT_NE(hidden, places.end()) << "no hidden B-frame that nothing refers to";
  bytes = fixtures::readFile(edited);
  std::fill_n(bytes.begin() + hidden->position + 5, hidden->size - 5, '\0');
  const fs::path zeroedHidden = scratch / "zeroed hidden b-frame.mp4";
  fixtures::writeFile(zeroedHidden, bytes);
  // Zeroed whole, its header goes too: the frame numbers of the pictures around it tell that nothing refers to it.
  // A hidden reference zeroed whole spoils the frames shown after it.
  const auto zeroWhole = [&](const PacketPlace& place, const fs::path& path) {
    std::string wiped = fixtures::readFile(edited);
    std::fill_n(wiped.begin() + place.position, place.size, '\0');
    fixtures::writeFile(path, wiped);
  };
  const fs::path wipedHidden = scratch / "hidden b-frame zeroed whole.mp4";
  zeroWhole(*hidden, wipedHidden);
  const auto hiddenReference = std::ranges::find_if(
      places, [](const PacketPlace& p) { return p.shown < -0.05 && !p.key && (p.header & 0x60) != 0; });
  ASSERT_NE(hiddenReference, places.end()) << "no hidden reference picture";
  const fs::path wipedReference = scratch / "hidden reference zeroed whole.mp4";
  zeroWhole(*hiddenReference, wipedReference);

  struct Edit {
    const char* name;
    const fs::path* source;
    Json arguments;
    double duration;
  };
  const Edit edits[] = {
      {"a trim after the leading picture", &zeroedLeading, {{"trim_start", 2.1}}, 1.9},
      {"a trim at the clean start", &zeroedLeading, {{"trim_start", 2.0}}, 2.0},
      {"a later trim", &zeroedLeading, {{"trim_start", 2.5}}, 1.5},
      {"a deletion over the leading picture", &zeroedLeading,
       {{"delete_ranges", Json::array({{{"start", 1.767}, {"end", 2.05}}})}}, 4.0 - 0.283},
      {"slices around the leading picture", &zeroedLeading,
       {{"video_slices", Json::array({{{"source_start", 0}, {"source_end", 1.5}},
                                      {{"source_start", 2.1}, {"source_end", 4}}})}},
       3.4},
      {"the whole edited file", &zeroedHidden, Json::object(), 4.7},
      {"the whole edited file, its hidden b-frame zeroed whole", &wipedHidden, Json::object(), 4.7},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    Json arguments = {{"source_path", edit.source->string()}, {"output_path", (out / "styled.mp4").string()},
                      {"max_dimension", 320}};
    arguments.update(edit.arguments);
    const Json rendered = call("style_video", arguments);
    EXPECT_TRUE(rendered["ok"].get<bool>()) << rendered.dump(2);
    if (rendered["ok"].get<bool>()) {
      EXPECT_NEAR(rendered["data"]["duration"].get<double>(), edit.duration, 0.05);
    }
  }
  for (const fs::path* source : {&zeroedHidden, &wipedHidden}) {
    const Json sampled = inspect(*source, 8);
    EXPECT_TRUE(sampled["ok"].get<bool>()) << sampled.dump(2);
  }
  const Json spoilt = style(wipedReference, out / "styled.mp4");
  ASSERT_FALSE(spoilt["ok"].get<bool>()) << spoilt.dump(2);
  EXPECT_NEAR(secondsAfter(spoilt["error"]["message"].get<std::string>(),
                           "The video data of " + wipedReference.string() + " is damaged at "),
              0.0, 0.05)
      << spoilt.dump(2);

  // HEVC pictures zeroed whole, headers and all: a trailing picture that the picture read next does not keep is
  // referred to by nothing after it, so a trim after it is whole; one it keeps spoils the frames up to the next
  // clean start.
  const std::vector<PacketPlace> hevcPlaces = packetPlaces(openGroups);
  struct Wiped {
    const char* name;
    int unitType;
    bool laterTrimWhole;
  };
  for (const Wiped wiped : {Wiped{"a trailing picture nothing refers to", 0, true},
                            Wiped{"a trailing reference picture", 1, false}}) {
    SCOPED_TRACE(wiped.name);
    const auto lost = std::ranges::find_if(hevcPlaces, [&](const PacketPlace& p) {
      return p.shown > 1.1 && p.shown < 1.4 && ((p.header >> 1) & 0x3f) == wiped.unitType;
    });
    ASSERT_NE(lost, hevcPlaces.end());
    std::string wipedBytes = fixtures::readFile(openGroups);
    std::fill_n(wipedBytes.begin() + lost->position, lost->size, '\0');
    const fs::path wipedPicture = scratch / "hevc picture zeroed whole.mp4";
    fixtures::writeFile(wipedPicture, wipedBytes);
    const Json trimmed = call("style_video", {{"source_path", wipedPicture.string()},
                                              {"output_path", (out / "styled.mp4").string()},
                                              {"max_dimension", 320},
                                              {"trim_start", 1.5},
                                              {"trim_end", 1.9}});
    EXPECT_EQ(trimmed["ok"].get<bool>(), wiped.laterTrimWhole) << trimmed.dump(2);
    const Json failed = style(wipedPicture, out / "styled.mp4");
    ASSERT_FALSE(failed["ok"].get<bool>()) << failed.dump(2);
    const double at = secondsAfter(failed["error"]["message"].get<std::string>(),
                                   "The video data of " + wipedPicture.string() + " is damaged at ");
    EXPECT_GE(at, 1.0) << failed.dump(2);
    EXPECT_LE(at, lost->shown + 0.01) << failed.dump(2);
  }

  // The whole timeline shows the zeroed leading picture: it fails there.
  const Json rendered = style(zeroedLeading, out / "styled.mp4");
  ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
  const double at = secondsAfter(rendered["error"]["message"].get<std::string>(),
                                 "The video data of " + zeroedLeading.string() + " is damaged at ");
  EXPECT_GE(at, cleanShown - 0.25) << rendered.dump(2);
  EXPECT_LT(at, cleanShown) << rendered.dump(2);
}

TEST_F(DamagedSources, ZerosWrittenOverFrameDataFailWhereTheDecoderSaysNothing) {
  // HEVC has no checksum: zeros written over the middle of a picture's slice decode without a word, into other
  // pixels. An encoder escapes every run of zeros in its units, so the bytes themselves tell.
  const fs::path whole = scratch / "pyramid.mp4";
  writeHevcInOpenGroups(whole);
  const std::vector<PacketPlace> places = packetPlaces(whole);
  const PacketPlace* largest = nullptr;
  for (const PacketPlace& place : places) {
    if (!place.key && place.shown > 1.1 && place.shown < 1.9 && (!largest || place.size > largest->size)) {
      largest = &place;
    }
  }
  ASSERT_NE(largest, nullptr);
  std::string bytes = fixtures::readFile(whole);
  std::fill_n(bytes.begin() + largest->position + largest->size / 3, largest->size / 3, '\0');
  const fs::path overwritten = scratch / "zeros over a slice.mp4";
  fixtures::writeFile(overwritten, bytes);

  const Json failed = style(overwritten, out / "styled.mp4");
  ASSERT_FALSE(failed["ok"].get<bool>()) << failed.dump(2);
  const std::string message = failed["error"]["message"].get<std::string>();
  EXPECT_NE(message.find("it holds bytes its format rules out"), std::string::npos) << message;
  const double at = secondsAfter(message, "The video data of " + overwritten.string() + " is damaged at ");
  EXPECT_GE(at, 1.0) << message;
  EXPECT_LE(at, largest->shown + 0.01) << message;
  // The loss ends at the next clean start.
  const Json later = call("style_video", {{"source_path", overwritten.string()},
                                          {"output_path", (out / "later.mp4").string()},
                                          {"max_dimension", 320},
                                          {"trim_start", 2.0}});
  EXPECT_TRUE(later["ok"].get<bool>()) << later.dump(2);
}

TEST_F(DamagedSources, ASampleFailsOnlyForALossItShowsAndNamesTheEarliest) {
  // HEVC with four B-frames to a reference, its index in front. Eight samples: the one at 1.75 s shows the frame
  // at 1.633 s (the first in its window); the bytes from the packet decoded right after it on are moved, by 1000
  // bytes inserted (the ones before them again) or 3000 deleted, so the decoder refuses every packet after it and
  // holds 1.633 s back until the end of the data.
  const fs::path whole = scratch / "pyramid.mp4";
  writeHevcInOpenGroups(whole);
  const std::vector<PacketPlace> places = packetPlaces(whole);
  const auto shown = std::ranges::find_if(places, [](const PacketPlace& p) { return std::abs(p.shown - 49 / 30.0) < 1e-3; });
  ASSERT_NE(shown, places.end());
  ASSERT_NE(std::next(shown), places.end());
  const auto at = static_cast<std::size_t>(std::next(shown)->position);
  const std::string bytes = fixtures::readFile(whole);
  const fs::path inserted = scratch / "inserted.mp4", deleted = scratch / "deleted.mp4";
  fixtures::writeFile(inserted, bytes.substr(0, at) + bytes.substr(at - 1000, 1000) + bytes.substr(at));
  fixtures::writeFile(deleted, bytes.substr(0, at) + bytes.substr(at + 3000));
  for (const fs::path& source : {inserted, deleted}) {
    SCOPED_TRACE(source.filename().string());
    const std::string lead = "The video data of " + source.string() + " is damaged at ";
    const Json rendered = style(source, out / "styled.mp4");
    ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
    const double damagedAt = secondsAfter(rendered["error"]["message"].get<std::string>(), lead);
    EXPECT_GT(damagedAt, 49 / 30.0) << rendered.dump(2);
    const Json inspected = inspect(source, 8);
    ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
    const std::string message = inspected["error"]["message"].get<std::string>();
    EXPECT_EQ(message.find("near 1.75 seconds"), std::string::npos) << message;
    EXPECT_NE(message.find("near 2.25 seconds"), std::string::npos) << message;
    // Not a loss after what the sample shows (the end of the data, or damage the decoder met reading on).
    EXPECT_GT(secondsAfter(message, lead), 49 / 30.0) << message;
    EXPECT_LE(secondsAfter(message, lead), 2.25) << message;
  }
}

TEST_F(DamagedSources, AnMp4WhoseIndexWasNeverWrittenIsCalledAnIncompleteRecording) {
  // The index at the end, as a recorder writes it when it finishes: cut before it, the file has none.
  const fs::path finished = scratch / "finished.mp4";
  fixtures::writeVideoFixture(finished, {.width = 320, .height = 240, .frameTimes = fixtures::regularFrameTimes(60, 30)});
  const std::string bytes = fixtures::readFile(finished);
  const std::size_t index = bytes.find("moov");
  ASSERT_NE(index, std::string::npos);
  ASSERT_GT(index, bytes.find("mdat")) << "the fixture writes its index last";
  const fs::path cut = scratch / "stopped early.mp4";
  fixtures::writeFile(cut, bytes.substr(0, index / 2));

  const std::string expected = "Could not open " + cut.string() +
                               " as a video: the recording is incomplete: its index is missing, as when recording "
                               "stops before the file is finished (Invalid data found when processing input).";
  const Json rendered = style(cut, out / "stopped early styled.mp4");
  ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
  EXPECT_EQ(rendered["error"]["message"], expected);
  EXPECT_EQ(rendered["error"]["retryable"], false);
  const Json inspected = inspect(cut);
  ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
  EXPECT_EQ(inspected["error"]["message"], expected);
}

TEST_F(DamagedSources, AReadThatTheSystemFailsIsAReadErrorWorthRetrying) {
  // Reads of the source fail with EIO from half way on, as when its USB drive or network share goes away.
  const fs::path source = fs::canonical(healthy);
  McpProcess failing({"TARNWICK_MCP_OUTPUT_DIR=" + out.string(), "HOME=" + (scratch / "home").string(),
                      "TMPDIR=" + (scratch / "tmp").string(), std::string("LD_PRELOAD=") + TARNWICK_READ_FAILURE_SHIM,
                      "ASAN_OPTIONS=verify_asan_link_order=0", "TARNWICK_TEST_FAILING_FILE=" + source.string(),
                      "TARNWICK_TEST_FAILING_FROM=" + std::to_string(fs::file_size(source) / 2)});
  failing.initialize();
  const std::string reason = "Could not read the source video " + source.string() + ": Input/output error.";

  const fs::path styled = out / "unreadable styled.mp4";
  const Json rendered = McpProcess::envelopeOf(failing.callTool(
      2, "style_video", Json{{"source_path", source.string()}, {"output_path", styled.string()}},
      std::chrono::seconds(180)));
  ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
  EXPECT_EQ(rendered["error"]["code"], "video_reader_start_failed");
  EXPECT_EQ(rendered["error"]["message"], "Could not start reading the source video. " + reason);
  EXPECT_EQ(rendered["error"]["retryable"], true);
  EXPECT_EQ(rendered["error"]["suggestions"][0].get<std::string>().find("cut short or damaged"), std::string::npos)
      << rendered.dump(2);
  EXPECT_FALSE(fs::exists(styled));

  const Json inspected = McpProcess::envelopeOf(
      failing.callTool(3, "inspect_video", Json{{"source_path", source.string()}}, std::chrono::seconds(180)));
  ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
  EXPECT_EQ(inspected["error"]["code"], "video_inspection_failed");
  // Every inspection failure is retryable; the message is what tells a failing read from damaged data.
  const std::string inspectedMessage = inspected["error"]["message"].get<std::string>();
  EXPECT_NE(inspectedMessage.find(reason), std::string::npos) << inspected.dump(2);
  EXPECT_EQ(inspectedMessage.find(" is damaged at "), std::string::npos) << inspected.dump(2);
  EXPECT_EQ(inspectedMessage.find("the file is cut short"), std::string::npos) << inspected.dump(2);
}

// A trim of the first second of `source`, whose reads fail with EIO from byte `failingFrom` on, read in a process of
// its own on 1, 2 and 8 decoder threads: each fails as a read the system failed.
void expectTrimOfFirstSecondFailsReading(const fs::path& source, std::int64_t failingFrom, double trimEnd = 1) {
  const std::vector<std::pair<std::string, std::string>> shim{
      {"LD_PRELOAD", TARNWICK_READ_FAILURE_SHIM},
      {"ASAN_OPTIONS", "verify_asan_link_order=0"},
      {"TARNWICK_TEST_FAILING_FILE", source.string()},
      {"TARNWICK_TEST_FAILING_FROM", std::to_string(failingFrom)}};
  const std::string expected = video::readErrorText(source.string(), AVERROR(EIO));
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    const subprocess::RunResult read =
        subprocess::run({.executable = std::string(TARNWICK_SUPPORT_DIR) + "/read_video",
                         .arguments = {source.string(), std::to_string(threads), "0", std::to_string(trimEnd)},
                         .environment = shim},
                        std::chrono::seconds(120));
    ASSERT_FALSE(read.timedOut);
    EXPECT_EQ(read.standardOutput, "failed\n" + expected + "\n") << read.standardError;
  }
}

// A trim of the first second of a file whose reads fail with EIO a little past it: the frames it shows all read, the
// reading past them that could still spoil them meets the failure, which no later read of the trim reports. The call
// fails as any read the system fails does, on every thread count: after the packet following the first frame past
// the trim (H.264), and a few frames on, inside the stretch dav1d decodes past the frames handed on (AV1).
TEST_F(DamagedSources, AReadPastATrimsLastFrameThatTheSystemFailsFailsTheTrim) {
  struct Case {
    std::string encoder;
    std::size_t failingPacket;  // the packet from whose first byte on reads fail
  };
  for (const Case& row : {Case{"libx264", 32}, Case{"libaom-av1", 36}}) {
    SCOPED_TRACE(row.encoder);
    const fs::path source = fs::canonical(scratch.path()) / (row.encoder + ".mkv");
    fixtures::writeVideoFixture(source, {.width = 320, .height = 240, .frameTimes = fixtures::regularFrameTimes(90, 30),
                                         .keyframeInterval = 90, .encoder = row.encoder, .movingTexture = true});
    std::vector<std::int64_t> positions;
    {
      const video::InputFormatPtr format = video::openInputFile(source.string());
      const video::PacketPtr packet = video::makePacket();
      while (av_read_frame(format.get(), packet.get()) >= 0) {
        positions.push_back(packet->pos);
        av_packet_unref(packet.get());
      }
    }
    ASSERT_EQ(positions.size(), 90u);
    expectTrimOfFirstSecondFailsReading(source, positions[row.failingPacket]);
  }
}

// 90 frames in Matroska, a cluster a second, with 64 zero bytes of padding in front of the cluster at 1 s, and where
// `broken` names a packet, three zero bytes in its middle (a run an encoder always escapes: the frame is broken).
// Returns where each packet starts in `source`; empty where the fixture lacks that shape.
std::vector<std::int64_t> writePaddedAtOneSecond(const fs::path& scratch, const fs::path& source,
                                                 std::optional<std::size_t> broken = std::nullopt) {
  const fs::path encoded = scratch / (source.stem().string() + " encoded.mp4");
  fixtures::writeVideoFixture(encoded, {.width = 320, .height = 240, .frameTimes = fixtures::regularFrameTimes(90, 30),
                                        .keyframeInterval = 30, .movingTexture = true});
  const fs::path whole = scratch / (source.stem().string() + " whole.mkv");
  fixtures::remuxVideoFixture(encoded, whole);
  std::string bytes = fixtures::readFile(whole);
  std::vector<std::pair<std::int64_t, int>> packets;
  {
    const video::InputFormatPtr input = video::openInputFile(whole.string());
    const video::PacketPtr packet = video::makePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
      packets.emplace_back(packet->pos, packet->size);
      av_packet_unref(packet.get());
    }
  }
  if (packets.size() != 90u) {
    ADD_FAILURE() << packets.size() << " packets";
    return {};
  }
  const std::vector<std::size_t> clusters = clusterOffsets(bytes);
  const auto atOne = std::ranges::find_if(clusters, [&](std::size_t offset) {
    return offset > static_cast<std::size_t>(packets[29].first) && offset < static_cast<std::size_t>(packets[30].first);
  });
  if (atOne == clusters.end()) {
    ADD_FAILURE() << "no cluster starts with the keyframe at 1 s";
    return {};
  }
  if (broken) {
    const auto [position, size] = packets[*broken];
    EXPECT_GT(size, 64);
    bytes.replace(static_cast<std::size_t>(position + size / 2), 3, std::string(3, '\0'));
  }
  constexpr std::size_t kPadding = 64;
  fixtures::writeFile(source, bytes.substr(0, *atOne) + std::string(kPadding, '\0') + bytes.substr(*atOne));
  std::vector<std::int64_t> positions;
  for (const auto& [position, size] : packets) {
    positions.push_back(position + (static_cast<std::size_t>(position) > *atOne ? std::int64_t{kPadding} : 0));
  }
  return positions;
}

// A trim of the first second of a Matroska file with padding in front of the cluster at 1 s: the gap the demuxer
// skips there waits for the packets after it, which the trim reads on to get before it answers, and reads fail with
// EIO a few packets past the gap. That read is the system's failure, not the end of the data: the trim fails as any
// read the system fails does, on every thread count.
TEST_F(DamagedSources, AReadThatTheSystemFailsWhileAGapWaitsForItsVerdictFailsTheTrim) {
  const fs::path source = fs::canonical(scratch.path()) / "padded.mkv";
  const std::vector<std::int64_t> positions = writePaddedAtOneSecond(scratch.path(), source);
  ASSERT_FALSE(positions.empty());
  expectTrimOfFirstSecondFailsReading(source, positions[34]);
}

// The same padding, and the frame at 1.10 s broken, a few packets after it, inside a trim of the first two seconds:
// the trim fails on that frame, and before it names the loss it judges the gap by reading on, where reads fail with
// EIO. The verdict was never finished: the call fails as any read the system fails does, not as damaged data.
TEST_F(DamagedSources, AReadThatTheSystemFailsWhileALossIsNamedFailsTheTrim) {
  const fs::path source = fs::canonical(scratch.path()) / "padded and broken.mkv";
  const std::vector<std::int64_t> positions = writePaddedAtOneSecond(scratch.path(), source, 33);
  ASSERT_FALSE(positions.empty());
  expectTrimOfFirstSecondFailsReading(source, positions[40], 2);
}

TEST_F(DamagedSources, AReadThatFailsOnTheFileIsDatedByThePacketItReachedNotByTheFramesOut) {
  // Reads fail with EACCES (about the file, not the machine) from the first byte of a packet mid-file on. The
  // reading stops at the packet before it, while the decoder still holds frames read earlier: B-frames on one
  // thread, frame threads besides. The time named is that packet's, whatever the threads.
  const fs::path source = fs::canonical(scratch.path()) / "b-frames.mp4";
  fixtures::writeVideoFixture(source, {.frameTimes = fixtures::regularFrameTimes(90, 30), .bFrames = 2,
                                       .moovFirst = true, .movingTexture = true});
  struct Packet {
    std::int64_t pos = 0;
    double seconds = 0;
  };
  std::vector<Packet> packets;
  {
    const video::InputFormatPtr format = video::openInputFile(source.string());
    const double origin = video::timelineOrigin(*format);
    const AVStream& stream = *format->streams[0];
    const video::PacketPtr packet = video::makePacket();
    while (av_read_frame(format.get(), packet.get()) >= 0) {
      packets.push_back({packet->pos, static_cast<double>(packet->pts) * av_q2d(stream.time_base) - origin});
      av_packet_unref(packet.get());
    }
  }
  ASSERT_EQ(packets.size(), 90u);
  // Mid-file, after a B-frame's packet: the packet read last is shown before frames read earlier.
  std::size_t failingPacket = packets.size() / 2;
  while (failingPacket + 1 < packets.size() &&
         packets[failingPacket - 1].seconds >= packets[failingPacket - 2].seconds) {
    ++failingPacket;
  }
  ASSERT_LT(packets[failingPacket - 1].seconds, packets[failingPacket - 2].seconds) << "the fixture reorders frames";
  const std::vector<std::pair<std::string, std::string>> shim{
      {"LD_PRELOAD", TARNWICK_READ_FAILURE_SHIM},
      {"ASAN_OPTIONS", "verify_asan_link_order=0"},
      {"TARNWICK_TEST_FAILING_FILE", source.string()},
      {"TARNWICK_TEST_FAILING_FROM", std::to_string(packets[failingPacket].pos)},
      {"TARNWICK_TEST_FAILING_ERRNO", std::to_string(EACCES)}};
  const std::string expected =
      video::damagedDataText(source.string(), packets[failingPacket - 1].seconds,
                             "the container could not be read on from there (Permission denied)");
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    const subprocess::RunResult read =
        subprocess::run({.executable = std::string(TARNWICK_SUPPORT_DIR) + "/read_video",
                         .arguments = {source.string(), std::to_string(threads)},
                         .environment = shim},
                        std::chrono::seconds(120));
    ASSERT_FALSE(read.timedOut);
    EXPECT_EQ(read.standardOutput, "failed\n" + expected + "\n") << read.standardError;
  }
  std::vector<std::string> environment{"TARNWICK_MCP_OUTPUT_DIR=" + out.string(), "HOME=" + (scratch / "home").string(),
                                       "TMPDIR=" + (scratch / "tmp").string()};
  for (const auto& [name, value] : shim) environment.push_back(name + "=" + value);
  McpProcess failing(environment);
  failing.initialize();
  const Json rendered = McpProcess::envelopeOf(failing.callTool(
      2, "style_video",
      Json{{"source_path", source.string()}, {"output_path", (out / "unreadable styled.mp4").string()}},
      std::chrono::seconds(180)));
  ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
  EXPECT_NE(rendered["error"]["message"].get<std::string>().find(expected), std::string::npos) << rendered.dump(2);
}

TEST_F(DamagedSources, AFileCutRightAfterItsIndexSaysSoAndIsNotRetryable) {
  // The index lies in front; keeping a little more than it leaves no whole frame.
  const std::string bytes = fixtures::readFile(healthy);
  const std::size_t media = bytes.find("mdat");
  ASSERT_NE(media, std::string::npos);
  const fs::path cut = scratch / "index only.mp4";
  fixtures::writeFile(cut, bytes.substr(0, media + 64));
  const Json rendered = style(cut, out / "index only styled.mp4");
  ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
  EXPECT_EQ(rendered["error"]["code"], "no_video_frames_read");
  EXPECT_EQ(rendered["error"]["retryable"], false);
  const std::string message = rendered["error"]["message"].get<std::string>();
  EXPECT_EQ(message.rfind("No video frames could be read from " + cut.string() + ". The video data of " +
                              cut.string() + " ends at 0.00 s",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("the file is cut short."), std::string::npos) << message;
  const std::string suggestion = rendered["error"]["suggestions"][0].get<std::string>();
  EXPECT_NE(suggestion.find("cut short or damaged"), std::string::npos) << suggestion;
  EXPECT_EQ(suggestion.find("longer recording"), std::string::npos) << suggestion;
}

TEST_F(DamagedSources, FilesThatFailToOpenTaintNoLaterCallOfTheSameServer) {
  // A host keeps one server all session; every failed open before an intact file must leave nothing behind.
  const fs::path intactMp4 = scratch / "intact.mp4", intactMkv = scratch / "intact.mkv";
  fixtures::writeVideoFixture(intactMp4, {.frameTimes = fixtures::regularFrameTimes(30, 30)});
  fixtures::writeVideoFixture(intactMkv, {.frameTimes = fixtures::regularFrameTimes(30, 30)});
  const fs::path stoppedEarly = scratch / "stopped early.mp4";
  fixtures::writeUnfinishedRecording(intactMp4, stoppedEarly);
  const fs::path notes = scratch / "notes.mov";
  fixtures::writeFile(notes, "these are notes, not a video\n");
  const std::string mkv = fixtures::readFile(intactMkv);
  const fs::path cutMkv = scratch / "cut.mkv";
  fixtures::writeFile(cutMkv, mkv.substr(0, mkv.size() * 6 / 10));
  const fs::path missing = scratch / "missing.mp4";

  const fs::path failing[] = {stoppedEarly, notes, cutMkv, missing};
  int failures = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Mostly the shape seen in the field: an unfinished recording, then an intact file twice.
    EXPECT_FALSE(inspect(round % 2 ? stoppedEarly : failing[(round / 2) % 4], 2)["ok"].get<bool>());
    for (const fs::path& intact : {intactMkv, intactMkv, round % 3 ? intactMkv : intactMp4}) {
      const Json inspected = inspect(intact, 3);
      EXPECT_TRUE(inspected["ok"].get<bool>()) << inspected.dump(2);
      failures += inspected["ok"].get<bool>() ? 0 : 1;
    }
    if (round % 10 == 0) {
      EXPECT_FALSE(style(stoppedEarly, out / "stopped early styled.mp4")["ok"].get<bool>());
      const Json rendered = style(intactMkv, out / ("intact " + std::to_string(round) + ".mp4"));
      EXPECT_TRUE(rendered["ok"].get<bool>()) << rendered.dump(2);
    }
    if (failures > 3) break;  // one message is enough to tell the fault
  }
}

TEST_F(DamagedSources, AnIsoMediaFileThatIsNoMovieIsNotCalledAnIncompleteRecording) {
  // A HEIC still's opening: an ISO file type box of an image brand and no movie box.
  std::string heic("\0\0\0\x18" "ftypheic" "\0\0\0\0" "mif1heic", 24);
  heic += std::string("\0\0\0\x10" "meta", 8) + std::string(8, '\0');
  const fs::path still = scratch / "photo.mov";
  fixtures::writeFile(still, heic);
  const std::string expected = "Could not open " + still.string() +
                               " as a video: the file is not a video: its type is \"heic\", not a movie (Invalid "
                               "data found when processing input).";
  const Json inspected = inspect(still);
  ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
  EXPECT_EQ(inspected["error"]["message"], expected);
  const Json rendered = style(still, out / "photo styled.mp4");
  ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
  EXPECT_EQ(rendered["error"]["message"], expected);
  EXPECT_EQ(rendered["error"]["retryable"], false);
}

TEST_F(DamagedSources, PaddingInFrontOfAMatroskaClusterHidesNoFrameWhereverTheClusterStarts) {
  // Matroska as a pipe gets it, with a keyframe every 0.3 s: 64 zero bytes in front of a cluster that starts on a
  // keyframe make the demuxer skip to it, but it resumes exactly where the frames before it end.
  const fs::path encoded = scratch / "encoded.mp4", piped = scratch / "piped.mkv";
  fixtures::writeVideoFixture(encoded, {.frameTimes = fixtures::regularFrameTimes(150, 30),
                                        .keyframeInterval = 9,
                                        .movingTexture = true});
  fixtures::remuxVideoFixture(encoded, piped, {.throughPipe = true});
  const std::string bytes = fixtures::readFile(piped);
  const std::vector<std::size_t> clusters = clusterOffsets(bytes);
  // The clusters whose first packet is a keyframe, and its time.
  struct Packet {
    std::int64_t position;
    double shown;
    bool key;
  };
  std::vector<Packet> packets;
  {
    const video::InputFormatPtr input = video::openInputFile(piped.string());
    const video::PacketPtr packet = video::makePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
      packets.push_back({packet->pos, static_cast<double>(packet->pts) * av_q2d(input->streams[0]->time_base),
                         (packet->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(packet.get());
    }
  }
  std::vector<std::pair<std::size_t, double>> keyClusters;
  for (std::size_t c = 1; c < clusters.size(); ++c) {
    const auto first = std::ranges::find_if(
        packets, [&](const Packet& packet) { return packet.position > static_cast<std::int64_t>(clusters[c]); });
    if (first != packets.end() && first->key) keyClusters.emplace_back(clusters[c], first->shown);
  }
  ASSERT_GE(keyClusters.size(), 6u) << "clusters that start on a keyframe";
  for (std::size_t i = 0; i < keyClusters.size() && i < 8; ++i) {
    const auto [offset, start] = keyClusters[i];
    SCOPED_TRACE("padding in front of the cluster at " + std::to_string(start) + " s");
    const fs::path padded = scratch / ("padded " + std::to_string(i) + ".mkv");
    fixtures::writeFile(padded, bytes.substr(0, offset) + std::string(64, '\0') + bytes.substr(offset));
    const Json inspected = inspect(padded, 5);
    EXPECT_TRUE(inspected["ok"].get<bool>()) << inspected.dump(2);
    if (i % 3 == 0) {
      const Json rendered = style(padded, out / ("padded " + std::to_string(i) + " styled.mp4"));
      EXPECT_TRUE(rendered["ok"].get<bool>()) << rendered.dump(2);
    }
  }
}

TEST_F(DamagedSources, OneServerGivesTheSameAnswerEveryTimeItIsAsked) {
  // B-frames and noise over the keyframe at 3 s, which the decoder can only conceal; and a piped Matroska copy
  // with padding in front of a cluster that starts on a P-frame, which hides nothing.
  const fs::path whole = scratch / "b-frames.mp4";
  fixtures::writeVideoFixture(whole, {.frameTimes = fixtures::regularFrameTimes(180, 30),
                                      .keyframeInterval = 30,
                                      .bFrames = 3,
                                      .moovFirst = true,
                                      .movingTexture = true});
  std::string bytes = fixtures::readFile(whole);
  std::mt19937 noise(55);
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i) bytes[i] = static_cast<char>(noise());
  const fs::path damaged = scratch / "noise over a keyframe.mp4";
  fixtures::writeFile(damaged, bytes);

  const fs::path piped = scratch / "piped.mkv";
  const fs::path gop15 = scratch / "gop15.mp4";
  fixtures::writeVideoFixture(gop15, {.frameTimes = fixtures::regularFrameTimes(180, 30),
                                      .keyframeInterval = 15,
                                      .bFrames = 3,
                                      .movingTexture = true});
  fixtures::remuxVideoFixture(gop15, piped, {.throughPipe = true, .muxerOptions = {{"cluster_time_limit", "250"}}});
  std::string pipedBytes = fixtures::readFile(piped);
  const std::vector<std::size_t> clusters = clusterOffsets(pipedBytes);
  ASSERT_GE(clusters.size(), 8u);
  pipedBytes.insert(clusters[clusters.size() / 2 + 1], std::string(64, '\0'));
  const fs::path padded = scratch / "padded.mkv";
  fixtures::writeFile(padded, pipedBytes);

  const std::string lead = "The video data of " + damaged.string() + " is damaged at ";
  std::optional<std::string> styleAnswer, inspectAnswer;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Json rendered = call("style_video", {{"source_path", damaged.string()},
                                               {"output_path", (out / "damaged styled.mp4").string()},
                                               {"max_dimension", 320},
                                               {"frame_rate", 15}});
    ASSERT_FALSE(rendered["ok"].get<bool>()) << "concealed frames shown: " << rendered.dump(2);
    const std::string message = rendered["error"]["message"].get<std::string>();
    EXPECT_NE(message.find(lead), std::string::npos) << message;
    EXPECT_EQ(message, styleAnswer.value_or(message));
    styleAnswer = message;

    const Json inspected = inspect(damaged, 8);
    ASSERT_FALSE(inspected["ok"].get<bool>()) << "a sample shows a concealed frame: " << inspected.dump(2);
    const std::string sampled = inspected["error"]["message"].get<std::string>();
    EXPECT_EQ(sampled, inspectAnswer.value_or(sampled));
    inspectAnswer = sampled;

    const Json intact = call("style_video", {{"source_path", padded.string()},
                                             {"output_path", (out / "padded styled.mp4").string()},
                                             {"max_dimension", 320},
                                             {"frame_rate", 15}});
    EXPECT_TRUE(intact["ok"].get<bool>()) << intact.dump(2);
    const Json sampledIntact = inspect(padded, 12);
    EXPECT_TRUE(sampledIntact["ok"].get<bool>()) << sampledIntact.dump(2);
  }
}

// The offset of the first movie fragment at or after `from`, by an MP4 file's top-level boxes.
std::size_t fragmentStartFrom(const std::string& bytes, std::size_t from) {
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (at >= from && bytes.compare(at + 4, 4, "moof") == 0) return at;
    if (size < 8) break;
    at += size;
  }
  return std::string::npos;
}

// The offset of an MP4 file's movie fragment number `n`, counted from 0; npos when it has fewer.
std::size_t nthFragmentStart(const std::string& bytes, std::size_t n) {
  std::size_t at = fragmentStartFrom(bytes, 0);
  for (std::size_t fragment = 0; fragment < n && at != std::string::npos; ++fragment) {
    at = fragmentStartFrom(bytes, at + 8);
  }
  return at;
}

// Four seconds in a fragment per frame; 777 bytes deleted leave a box claiming more than the file holds and the
// frames after it unread behind it. The demuxer stops there as if the file ended, and the file's duration with it: the
// whole source fails, both tools naming the same time, while what lies before the break is whole. Cut inside a
// fragment's data, the last frame read is torn and its damage may come first; cut where a fragment starts, the break
// itself is the loss.
struct BoxChainBreak {
  int bFrames;
  double share;     // where the bytes go, as a share of the file
  bool atFragment;  // from the start of the next fragment
  double trimEnd;   // well before the break

  std::string name() const {
    return "bf" + std::to_string(bFrames) + (atFragment ? " fragment at " : " inside at ") +
           std::to_string(static_cast<int>(share * 100));
  }
  friend void PrintTo(const BoxChainBreak& row, std::ostream* os) { *os << row.name(); }
};

using AFragmentedMp4WhoseBoxChainBreaks = DamagedSourceRows<BoxChainBreak>;

TEST_P(AFragmentedMp4WhoseBoxChainBreaks, FailsWholeYetServesATrimBeforeTheBreak) {
  const BoxChainBreak& cut = GetParam();
  const fs::path encoded = scratch / "encoded.mp4", original = scratch / "fragments.mp4";
  fixtures::writeVideoFixture(encoded, {.width = 240,
                                        .height = 520,
                                        .frameTimes = fixtures::regularFrameTimes(120, 30),
                                        .bFrames = cut.bFrames,
                                        .moovFirst = true,
                                        .movingTexture = true});
  fixtures::remuxVideoFixture(encoded, original,
                              {.muxerOptions = {{"movflags", "frag_every_frame+empty_moov+default_base_moof"}}});
  std::string bytes = fixtures::readFile(original);
  std::size_t from = static_cast<std::size_t>(static_cast<double>(bytes.size()) * cut.share);
  if (cut.atFragment) from = fragmentStartFrom(bytes, from);
  if (cut.atFragment && cut.bFrames > 0) {
    // The fragment of a frame shown before the one read just before it: the frames missing start before the end
    // of the last frame read.
    const std::vector<fixtures::SampleFacts> samples = fixtures::h264SampleFacts(original);
    for (std::size_t i = 0, at = 0; i < samples.size(); ++i) {
      at = fragmentStartFrom(bytes, i == 0 ? 0 : at + 8);
      if (at == std::string::npos) break;
      if (at >= from && i > 0 && samples[i].seconds < samples[i - 1].seconds) {
        from = at;
        break;
      }
    }
  }
  ASSERT_LT(from, bytes.size());
  bytes.erase(from, 777);
  const fs::path broken = scratch / "broken fragments.mp4";
  fixtures::writeFile(broken, bytes);

  // Small renders: how the frames are read, not how big they are drawn, decides each answer.
  const auto styleCall = [&](const fs::path& source, const std::string& output, Json edit) {
    Json arguments = {
        {"source_path", source.string()}, {"output_path", (out / output).string()}, {"max_dimension", 480}};
    arguments.update(edit);
    return ToolCall{"style_video", std::move(arguments)};
  };
  const auto inspectCall = [](const fs::path& source, int samples) {
    return ToolCall{"inspect_video", {{"source_path", source.string()}, {"sample_count", samples}}};
  };
  const Json trim = {{"trim_end", cut.trimEnd}};
  // Four samples of the broken file, the last a quarter of a second before the end of the file's duration.
  const std::vector<Json> answers = callAll({styleCall(original, "fragments styled.mp4", Json::object()),
                                             inspectCall(original, 8),
                                             styleCall(broken, "broken styled.mp4", Json::object()),
                                             inspectCall(broken, 4),
                                             styleCall(original, "trimmed.mp4", trim),
                                             styleCall(broken, "broken trimmed.mp4", trim)});
  const Json &styledOriginal = answers[0], &inspectedOriginal = answers[1], &rendered = answers[2],
             &inspected = answers[3], &trimmedOriginal = answers[4], &trimmed = answers[5];

  EXPECT_TRUE(styledOriginal["ok"].get<bool>()) << styledOriginal.dump(2);
  EXPECT_TRUE(inspectedOriginal["ok"].get<bool>()) << inspectedOriginal.dump(2);

  const std::string lead = "The video data of " + broken.string() + " is damaged at ";
  ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
  EXPECT_EQ(rendered["error"]["code"], "video_reader_start_failed");
  const std::string message = rendered["error"]["message"].get<std::string>();
  if (cut.atFragment) {
    EXPECT_NE(message.find("the file's structure breaks there: a box claims more bytes than the file holds"),
              std::string::npos)
        << message;
  }
  const double at = secondsAfter(message, lead);
  EXPECT_GT(at, cut.trimEnd) << message;
  EXPECT_LT(at, 4.0) << message;
  if (cut.atFragment) {
    // The loss starts at the first frame missing, a B-frame shown before the last frame read included.
    std::vector<double> read;
    for (const fixtures::SampleFacts& sample : fixtures::h264SampleFacts(broken)) read.push_back(sample.seconds);
    double firstMissing = 4.0;
    for (const fixtures::SampleFacts& sample : fixtures::h264SampleFacts(original)) {
      if (std::ranges::none_of(read, [&](double time) { return std::abs(time - sample.seconds) < 1e-6; })) {
        firstMissing = std::min(firstMissing, sample.seconds);
      }
    }
    EXPECT_NEAR(at, firstMissing, 0.006) << message;
  }
  EXPECT_FALSE(fs::exists(out / "broken styled.mp4"));

  ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
  EXPECT_EQ(inspected["error"]["code"], "video_inspection_failed");
  EXPECT_EQ(secondsAfter(inspected["error"]["message"].get<std::string>(), lead), at) << inspected.dump(2);

  ASSERT_TRUE(trimmedOriginal["ok"].get<bool>()) << trimmedOriginal.dump(2);
  ASSERT_TRUE(trimmed["ok"].get<bool>()) << trimmed.dump(2);
  EXPECT_NEAR(trimmed["data"]["duration"].get<double>(), cut.trimEnd, 0.05);
  EXPECT_EQ(fixtures::readFile(out / "broken trimmed.mp4"), fixtures::readFile(out / "trimmed.mp4"));
}

INSTANTIATE_TEST_SUITE_P(DamagedSources, AFragmentedMp4WhoseBoxChainBreaks,
                         ::testing::Values(BoxChainBreak{2, 0.5, false, 1.2}, BoxChainBreak{0, 0.5, true, 1.2},
                                           BoxChainBreak{2, 0.25, true, 0.5}, BoxChainBreak{2, 0.75, true, 2.0}),
                         [](const auto& info) { return testName(info.param.name()); });

TEST_F(DamagedSources, AFragmentLostFromAFileWithAFramePerFragmentFailsAtItsOwnFramesTime) {
  // Four seconds in a fragment per frame with two B-frames; the fragment of a B-frame nothing refers to is lost
  // (its box renamed). Read after the frame shown next, it is dated by the frames around it.
  const fs::path encoded = scratch / "encoded.mp4", original = scratch / "fragments.mp4";
  fixtures::writeVideoFixture(encoded, {.width = 240,
                                        .height = 520,
                                        .frameTimes = fixtures::regularFrameTimes(120, 30),
                                        .keyframeInterval = 30,
                                        .bFrames = 2,
                                        .moovFirst = true,
                                        .movingTexture = true});
  fixtures::remuxVideoFixture(encoded, original,
                              {.muxerOptions = {{"movflags", "frag_every_frame+empty_moov+default_base_moof"}}});
  const std::vector<fixtures::SampleFacts> samples = fixtures::h264SampleFacts(original);
  const auto lost = std::ranges::find_if(
      samples, [](const fixtures::SampleFacts& sample) { return sample.seconds > 0.8 && !sample.referenced; });
  ASSERT_NE(lost, samples.end());
  std::string bytes = fixtures::readFile(original);
  const std::size_t at = nthFragmentStart(bytes, static_cast<std::size_t>(lost - samples.begin()));
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 4, 4, "free");
  const fs::path damaged = scratch / "lost fragment.mp4";
  fixtures::writeFile(damaged, bytes);
  const std::string lead = "The video data of " + damaged.string() + " is damaged at ";

  const Json whole = style(damaged, out / "lost fragment styled.mp4");
  ASSERT_FALSE(whole["ok"].get<bool>()) << whole.dump(2);
  EXPECT_NEAR(secondsAfter(whole["error"]["message"].get<std::string>(), lead), lost->seconds, 0.006) << whole.dump(2);
  EXPECT_NE(whole["error"]["message"].get<std::string>().find("a fragment of its data is missing"), std::string::npos);

  // A trim that ends just past the lost frame shows its time.
  const Json trimmed = call("style_video", {{"source_path", damaged.string()},
                                            {"output_path", (out / "lost fragment trimmed.mp4").string()},
                                            {"trim_start", lost->seconds - 0.43},
                                            {"trim_end", lost->seconds + 0.037}});
  ASSERT_FALSE(trimmed["ok"].get<bool>()) << trimmed.dump(2);
  EXPECT_NEAR(secondsAfter(trimmed["error"]["message"].get<std::string>(), lead), lost->seconds, 0.006)
      << trimmed.dump(2);

  // One that ends before it answers as on the intact file.
  for (const fs::path& source : {original, damaged}) {
    const Json before = call("style_video", {{"source_path", source.string()},
                                             {"output_path", (out / (source.stem().string() + " before.mp4")).string()},
                                             {"trim_start", lost->seconds - 0.43},
                                             {"trim_end", lost->seconds - 0.1}});
    ASSERT_TRUE(before["ok"].get<bool>()) << before.dump(2);
  }
  EXPECT_EQ(fixtures::readFile(out / "lost fragment before.mp4"), fixtures::readFile(out / "fragments before.mp4"));
}

TEST_F(DamagedSources, AFragmentCopiedInAgainAfterItselfIsNamedAtItsFirstFrameByBothTools) {
  // Four seconds with a keyframe a second, a fragment a keyframe, the file closed by an index of the fragments'
  // places. The fragment of 1.00 s is copied in again right after itself: its frames come twice, and every fragment
  // after it stands later than the index says. Both tools name the copy by its first frame, in the same words; what
  // needs nothing from 1.00 s on answers as the intact file.
  const fs::path encoded = scratch / "encoded.mp4", original = scratch / "keyframe fragments.mp4";
  fixtures::writeVideoFixture(encoded, {.width = 240,
                                        .height = 520,
                                        .frameTimes = fixtures::regularFrameTimes(120, 30),
                                        .keyframeInterval = 30,
                                        .moovFirst = true,
                                        .movingTexture = true});
  fixtures::remuxVideoFixture(encoded, original, {.muxerOptions = {{"movflags", "frag_keyframe+empty_moov"}}});
  std::string bytes = fixtures::readFile(original);
  ASSERT_EQ(bytes.compare(bytes.size() - 12, 4, "mfro"), 0) << "the muxer wrote no index of the fragments";
  const std::size_t at = nthFragmentStart(bytes, 1), next = nthFragmentStart(bytes, 2);
  ASSERT_NE(next, std::string::npos);
  bytes.insert(next, bytes.substr(at, next - at));
  const fs::path damaged = scratch / "fragment copied again.mp4";
  fixtures::writeFile(damaged, bytes);
  const std::string lead = "The video data of " + damaged.string() + " is damaged at ";

  std::vector<ToolCall> calls = {
      {"style_video", {{"source_path", damaged.string()}, {"output_path", (out / "copied styled.mp4").string()},
                       {"max_dimension", 480}}}};
  addCallsOnBoth(calls, original, damaged, {{"max_dimension", 480}, {"trim_end", 0.95}});
  const std::vector<Json> answers = callAll(calls);

  const Json& whole = answers[0];
  ASSERT_FALSE(whole["ok"].get<bool>()) << whole.dump(2);
  const std::string message = whole["error"]["message"].get<std::string>();
  const double named = secondsAfter(message, lead);
  EXPECT_NEAR(named, 1.0, 1e-9) << message;
  // The words after the time, as the message gives them: one damage, one text.
  const std::string said = message.substr(message.find(lead) + lead.size());

  expectAnswersOnBoth(answers, 1, original, damaged, [&](const std::string& sampled) {
    ASSERT_NE(sampled.find(lead), std::string::npos) << sampled;
    EXPECT_EQ(sampled.substr(sampled.find(lead) + lead.size()), said);
  });
}

TEST_F(DamagedSourcesServer, AFrameShownOneFrameLateIsNamedAtTheSlotItLeavesEmptyByBothTools) {
  // Six seconds with B-frames and a keyframe every three. The B-frame shown at 3.033 s, which nothing refers to, has
  // its composition offset raised by one frame: 3.033 s has no frame and 3.067 s two, which decode without a word.
  // Every call that shows 3.033 s names it; a trim that ends before it answers as the intact file.
  const fs::path original = scratch / "b-frames.mp4", damaged = scratch / "moved b-frame.mp4";
  fixtures::writeBFrameRecording(original);
  const std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(original);
  const auto moved =
      std::ranges::find_if(packets, [](const fixtures::VideoPacket& p) { return std::abs(p.shown - 91 / 30.0) < 0.002; });
  ASSERT_NE(moved, packets.end());
  std::string bytes = fixtures::readFile(original);
  fixtures::raiseCompositionOffset(bytes, static_cast<std::size_t>(moved - packets.begin()));
  fixtures::writeFile(damaged, bytes);
  const std::string lead = "The video data of " + damaged.string() + " is damaged at ";

  std::vector<ToolCall> calls = {
      {"style_video", {{"source_path", damaged.string()}, {"output_path", (out / "moved whole.mp4").string()},
                       {"max_dimension", 480}}},
      {"style_video", {{"source_path", damaged.string()}, {"output_path", (out / "moved trim.mp4").string()},
                       {"max_dimension", 480}, {"trim_start", 2.5}, {"trim_end", 3.05}}}};
  addCallsOnBoth(calls, original, damaged, {{"max_dimension", 480}, {"trim_start", 2.5}, {"trim_end", 3.0}});
  const std::vector<Json> answers = callAll(calls);

  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_FALSE(answers[i]["ok"].get<bool>()) << answers[i].dump(2);
    const std::string message = answers[i]["error"]["message"].get<std::string>();
    EXPECT_NEAR(secondsAfter(message, lead), 3.03, 1e-9) << message;
  }
  expectAnswersOnBoth(answers, 2, original, damaged, [&](const std::string& sampled) {
    EXPECT_NEAR(secondsAfter(sampled, lead), 3.03, 1e-9) << sampled;
  });
}

TEST_F(DamagedSourcesServer, AFragmentStartedYearsLateEndsAWholeRenderAndOnTheAudioChangesNoAnswer) {
  // Six seconds with AAC, a keyframe a second, in fragments behind a movie box that lists the first second's samples.
  // The third fragment states a start years late. On the video, a render of the whole file answers as soon as its
  // reading gets there, naming the first slot the fragment leaves empty, as inspect_video does; on the audio alone no
  // frame changes, and both tools answer as on the intact file, which they give the same length.
  const fs::path original = scratch / "fragments with audio.mp4";
  fixtures::writeVideoFixture(original, {.width = 320,
                                         .height = 180,
                                         .frameTimes = fixtures::regularFrameTimes(180, 30),
                                         .keyframeInterval = 30,
                                         .audioDuration = 6.0,
                                         .muxerOptions = {{"movflags", "frag_keyframe"}},
                                         .movingTexture = true});
  const auto yearsLate = [&](std::uint32_t track, const fs::path& copy) {
    std::string bytes = fixtures::readFile(original);
    fixtures::setFragmentStart(bytes, 3, track, std::uint64_t{1} << 40);
    fixtures::writeFile(copy, bytes);
  };
  const fs::path videoLate = scratch / "video years late.mp4", audioLate = scratch / "audio years late.mp4";
  yearsLate(1, videoLate);
  yearsLate(2, audioLate);
  const double firstChanged = fixtures::firstLostFrame(original, videoLate);
  const auto styled = [&](const fs::path& source) { return out / (source.stem().string() + " styled.mp4"); };
  const auto styleCall = [&](const fs::path& source) {
    return ToolCall{"style_video", {{"source_path", source.string()},
                                    {"output_path", styled(source).string()},
                                    {"max_dimension", 320}}};
  };
  const auto inspectCall = [](const fs::path& source) {
    return ToolCall{"inspect_video", {{"source_path", source.string()}, {"sample_count", 9}}};
  };
  const std::vector<Json> answers = callAll({styleCall(videoLate), inspectCall(videoLate), styleCall(original),
                                             styleCall(audioLate), inspectCall(original), inspectCall(audioLate)});

  const std::string lead = "The video data of " + videoLate.string() + " is damaged at ";
  for (const Json& failed : {answers[0], answers[1]}) {
    ASSERT_FALSE(failed["ok"].get<bool>()) << failed.dump(2);
    const std::string message = failed["error"]["message"].get<std::string>();
    EXPECT_GE(secondsAfter(message, lead), 0) << message;
    EXPECT_LE(secondsAfter(message, lead), firstChanged + 0.005) << message;
  }
  for (const Json& answered : {answers[2], answers[3], answers[4], answers[5]}) {
    ASSERT_TRUE(answered["ok"].get<bool>()) << answered.dump(2);
  }
  for (const char* field : {"sourceDuration", "frameCount", "duration", "edit"}) {
    EXPECT_EQ(answers[3]["data"][field], answers[2]["data"][field]) << field;
  }
  EXPECT_EQ(fixtures::readFile(styled(audioLate)), fixtures::readFile(styled(original)));
  EXPECT_EQ(answers[5]["data"]["inspection"]["duration"], answers[4]["data"]["inspection"]["duration"]);
  expectSameSamples(answers[5], answers[4]);
}

TEST_F(DamagedSources, AFragmentDeletedBeforeTheFragmentIndexIsDatedByItsOwnFrameWhereverASampleSeeks) {
  // Four seconds, every frame a keyframe in a fragment of its own, the file closed by an index of the fragments'
  // places. Deleting the fragment of the frame at 2.00 s moves every later fragment up, so the index places them
  // inside other data: a seek through it reads garbage at whatever time the sample lands.
  const fs::path encoded = scratch / "encoded.mp4", original = scratch / "keyframes.mp4";
  fixtures::writeVideoFixture(encoded, {.width = 240,
                                        .height = 520,
                                        .frameTimes = fixtures::regularFrameTimes(120, 30),
                                        .keyframeInterval = 1,
                                        .moovFirst = true});
  fixtures::remuxVideoFixture(encoded, original, {.muxerOptions = {{"movflags", "frag_keyframe+empty_moov"}}});
  std::string bytes = fixtures::readFile(original);
  ASSERT_EQ(bytes.compare(bytes.size() - 12, 4, "mfro"), 0) << "the muxer wrote no index of the fragments";
  const std::size_t at = nthFragmentStart(bytes, 60), next = nthFragmentStart(bytes, 61);
  ASSERT_NE(next, std::string::npos);
  bytes.erase(at, next - at);
  const fs::path damaged = scratch / "deleted fragment.mp4";
  fixtures::writeFile(damaged, bytes);
  const std::string lead = "The video data of " + damaged.string() + " is damaged at ";

  const Json whole = style(damaged, out / "deleted fragment styled.mp4");
  ASSERT_FALSE(whole["ok"].get<bool>()) << whole.dump(2);
  EXPECT_NEAR(secondsAfter(whole["error"]["message"].get<std::string>(), lead), 2.0, 0.006) << whole.dump(2);
  for (const int samples : {1, 2, 3, 5, 8, 13, 20}) {
    SCOPED_TRACE(std::to_string(samples) + " samples");
    const Json intact = inspect(original, samples);
    ASSERT_TRUE(intact["ok"].get<bool>()) << intact.dump(2);
    const Json inspected = inspect(damaged, samples);
    if (!inspected["ok"].get<bool>()) {
      EXPECT_NEAR(secondsAfter(inspected["error"]["message"].get<std::string>(), lead), 2.0, 0.006)
          << inspected.dump(2);
      continue;
    }
    // Samples before the loss answer as on the intact file.
    const Json& got = inspected["data"]["inspection"]["samples"];
    const Json& want = intact["data"]["inspection"]["samples"];
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_LT(got[i]["actualTime"].get<double>(), 2.0);
      EXPECT_EQ(got[i]["actualTime"].get<double>(), want[i]["actualTime"].get<double>());
      EXPECT_EQ(fixtures::readFile(got[i]["path"].get<std::string>()),
                fixtures::readFile(want[i]["path"].get<std::string>()));
    }
  }
}

// A transport stream without the first PES of its video at or after `from` seconds (on the file's own timeline)
// whose picture nothing refers to, as a lossy link leaves it; the time that picture was shown at.
std::pair<std::string, double> withoutUnreferencedPicture(const std::string& bytes, double from) {
  constexpr std::size_t kPacket = 188;
  const auto timestamp = [](const unsigned char* at) {
    return (std::int64_t{at[0]} >> 1 & 7) << 30 | std::int64_t{at[1]} << 22 | (std::int64_t{at[2]} >> 1) << 15 |
           std::int64_t{at[3]} << 7 | std::int64_t{at[4]} >> 1;
  };
  std::string kept;
  std::optional<std::int64_t> first;
  std::optional<double> lost;
  bool dropping = false;
  int videoPid = -1;
  for (std::size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
    const auto* packet = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const int pid = (packet[1] & 0x1F) << 8 | packet[2];
    const bool unitStart = packet[1] & 0x40;
    std::size_t payload = 4;
    if (packet[3] & 0x20) payload += 1 + packet[4];
    const unsigned char* pes = packet + payload;
    if (unitStart && payload + 19 < kPacket && pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && pes[3] == 0xE0) {
      videoPid = pid;
      const std::int64_t pts = timestamp(pes + 9);
      if (!first) first = pts;
      const double shown = static_cast<double>(pts - *first) / 90000;
      // The first slice's header, after the access unit delimiter, says whether anything refers to the picture.
      bool unreferenced = false;
      for (std::size_t i = 9 + pes[8]; payload + i + 4 < kPacket; ++i) {
        if (pes[i] == 0 && pes[i + 1] == 0 && pes[i + 2] == 1 && (pes[i + 3] & 0x1F) == 1) {
          unreferenced = (pes[i + 3] & 0x60) == 0;
          break;
        }
      }
      dropping = !lost && shown >= from && unreferenced;
      if (dropping) lost = shown;
    }
    if (pid == videoPid && dropping) continue;
    kept.append(bytes, at, kPacket);
  }
  if (!lost) throw std::runtime_error("no such picture");
  return {kept, *lost};
}

TEST_F(DamagedSources, AFrameLostFromATransportStreamFailsAtItsOwnTime) {
  // Four seconds with two B-frames in a transport stream; one picture nothing refers to is lost whole, as over a
  // lossy link. Its clock skips its time: nothing else says so, since the decoder needs it for nothing.
  const fs::path encoded = scratch / "encoded.mp4", original = scratch / "stream.ts";
  fixtures::writeVideoFixture(encoded, {.width = 240,
                                        .height = 520,
                                        .frameTimes = fixtures::regularFrameTimes(120, 30),
                                        .keyframeInterval = 30,
                                        .bFrames = 2,
                                        .movingTexture = true});
  fixtures::remuxVideoFixture(encoded, original);
  const auto [bytes, lost] = withoutUnreferencedPicture(fixtures::readFile(original), 2.1);
  const fs::path damaged = scratch / "lost frame.ts";
  fixtures::writeFile(damaged, bytes);
  const std::string lead = "The video data of " + damaged.string() + " is damaged at ";

  const Json whole = style(damaged, out / "lost frame styled.mp4");
  ASSERT_FALSE(whole["ok"].get<bool>()) << whole.dump(2);
  EXPECT_NEAR(secondsAfter(whole["error"]["message"].get<std::string>(), lead), lost, 0.006) << whole.dump(2);
  const Json trimmed = call("style_video", {{"source_path", damaged.string()},
                                            {"output_path", (out / "lost frame trimmed.mp4").string()},
                                            {"trim_start", lost - 0.43},
                                            {"trim_end", lost + 0.02}});
  ASSERT_FALSE(trimmed["ok"].get<bool>()) << trimmed.dump(2);
  EXPECT_NEAR(secondsAfter(trimmed["error"]["message"].get<std::string>(), lead), lost, 0.006) << trimmed.dump(2);

  // A trim that ends before it answers as on the intact stream.
  for (const fs::path& source : {original, damaged}) {
    const Json before = call("style_video", {{"source_path", source.string()},
                                             {"output_path", (out / (source.stem().string() + " before.mp4")).string()},
                                             {"trim_start", lost - 0.43},
                                             {"trim_end", lost - 0.1}});
    ASSERT_TRUE(before["ok"].get<bool>()) << before.dump(2);
  }
  EXPECT_EQ(fixtures::readFile(out / "lost frame before.mp4"), fixtures::readFile(out / "stream before.mp4"));
}

TEST_F(DamagedSources, AMatroskaFileWithLongerAudioThatLostOnlyItsIndexReadsAsTheOriginal) {
  // Two seconds of video beside three of audio: the file's duration is the audio's. Its last byte lies in the
  // index, after every frame.
  const fs::path original = scratch / "longer audio.mkv";
  fixtures::writeVideoFixture(original, {.width = 240, .height = 520, .frameTimes = fixtures::regularFrameTimes(60, 30),
                                         .bFrames = 2, .audioDuration = 3.0, .movingTexture = true});
  const std::string bytes = fixtures::readFile(original);
  const fs::path cut = scratch / "longer audio, index cut.mkv";
  fixtures::writeFile(cut, bytes.substr(0, bytes.size() - 1));

  const Json whole = style(original, out / "longer audio styled.mp4");
  ASSERT_TRUE(whole["ok"].get<bool>()) << whole.dump(2);
  const Json rendered = style(cut, out / "index cut styled.mp4");
  ASSERT_TRUE(rendered["ok"].get<bool>()) << rendered.dump(2);
  EXPECT_EQ(rendered["data"]["duration"], whole["data"]["duration"]);
  EXPECT_EQ(fixtures::readFile(out / "index cut styled.mp4"), fixtures::readFile(out / "longer audio styled.mp4"));

  const Json sampledWhole = inspect(original, 6);
  ASSERT_TRUE(sampledWhole["ok"].get<bool>()) << sampledWhole.dump(2);
  const Json sampled = inspect(cut, 6);
  ASSERT_TRUE(sampled["ok"].get<bool>()) << sampled.dump(2);
  ASSERT_EQ(sampled["data"]["inspection"]["samples"].size(), sampledWhole["data"]["inspection"]["samples"].size());
  for (std::size_t i = 0; i < sampled["data"]["inspection"]["samples"].size(); ++i) {
    const Json& a = sampled["data"]["inspection"]["samples"][i];
    const Json& b = sampledWhole["data"]["inspection"]["samples"][i];
    EXPECT_EQ(a["actualTime"], b["actualTime"]);
    EXPECT_EQ(fixtures::readFile(a["path"].get<std::string>()), fixtures::readFile(b["path"].get<std::string>()));
  }
}

// Eight seconds with a recovery point every two seconds, each flagged as a keyframe: a picture shown shortly
// before the one at 2 s is damaged, and the refresh from there paints over what it spoilt for a while. A trim or
// a sample just after that recovery point fails, naming the damage; trims after the next ones answer as on the
// intact file. A copy each, on a server of its own.
struct IntraRefreshCopy {
  const char* name;
  bool matroska;
  std::function<void(std::string&, std::size_t)> damage;

  friend void PrintTo(const IntraRefreshCopy& row, std::ostream* os) { *os << row.name; }
};

using ALossInARecordingWithIntraRefresh = DamagedSourceRows<IntraRefreshCopy>;

TEST_P(ALossInARecordingWithIntraRefresh, EndsOnlyOnceARefreshAfterItHasPassed) {
  const IntraRefreshCopy& copy = GetParam();
  const fs::path mp4 = scratch / "refresh.mp4", mkv = scratch / "refresh.mkv";
  fixtures::writeVideoFixture(mp4, {.width = 360,
                                    .height = 780,
                                    .frameTimes = fixtures::regularFrameTimes(240, 30),
                                    .keyframeInterval = 60,
                                    .intraRefresh = true,
                                    .x264Preset = "medium",
                                    .movingTexture = true});
  fixtures::remuxVideoFixture(mp4, mkv);
  const fs::path& original = copy.matroska ? mkv : mp4;
  const std::vector<PacketPlace> places = packetPlaces(original);
  const auto refresh = std::ranges::find_if(places, [](const PacketPlace& p) { return p.key && p.shown > 1; });
  ASSERT_NE(refresh, places.end());
  const auto hit = std::ranges::find_if(places, [&](const PacketPlace& p) {
    return !p.key && p.size > 2600 && p.shown >= refresh->shown - 0.3 && p.shown < refresh->shown;
  });
  ASSERT_NE(hit, places.end());
  std::string bytes = fixtures::readFile(original);
  copy.damage(bytes, static_cast<std::size_t>(hit->position) + 300);
  const fs::path damaged = scratch / (std::string(copy.name) + original.extension().string());
  fixtures::writeFile(damaged, bytes);
  const std::string lead = "The video data of " + damaged.string() + " is damaged at ";

  std::vector<double> recoveryPoints;
  for (const PacketPlace& p : places) {
    if (p.key && p.shown > hit->shown) recoveryPoints.push_back(p.shown);
  }
  ASSERT_GE(recoveryPoints.size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    const double start = recoveryPoints[r] + 0.05;
    SCOPED_TRACE("a trim from " + std::to_string(start) + " s");
    const auto trimmed = [&](const fs::path& source, const std::string& name) {
      return call("style_video", {{"source_path", source.string()}, {"output_path", (out / name).string()},
                                  {"max_dimension", 480}, {"trim_start", start}, {"trim_end", start + 1.0}});
    };
    const Json rendered = trimmed(damaged, "damaged trim.mp4");
    if (r == 0) {
      ASSERT_FALSE(rendered["ok"].get<bool>()) << "a trim inside the refresh after the damage succeeded";
      EXPECT_NEAR(secondsAfter(rendered["error"]["message"].get<std::string>(), lead), hit->shown, 0.01)
          << rendered.dump(2);
      continue;
    }
    ASSERT_TRUE(rendered["ok"].get<bool>()) << rendered.dump(2);
    ASSERT_TRUE(trimmed(original, "intact trim.mp4")["ok"].get<bool>());
    EXPECT_EQ(fixtures::readFile(out / "damaged trim.mp4"), fixtures::readFile(out / "intact trim.mp4"));
  }
  // Twelve samples: the one at 2.32 s shows a frame the refresh after the damage paints over.
  const Json inspected = inspect(damaged, 12);
  ASSERT_FALSE(inspected["ok"].get<bool>()) << inspected.dump(2);
  EXPECT_NEAR(secondsAfter(inspected["error"]["message"].get<std::string>(), lead), hit->shown, 0.01)
      << inspected.dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    DamagedSources, ALossInARecordingWithIntraRefresh,
    ::testing::Values(IntraRefreshCopy{"2000 bytes zeroed", false,
                                       [](std::string& bytes, std::size_t at) { std::fill_n(bytes.begin() + at, 2000, '\0'); }},
                      IntraRefreshCopy{"1500 bytes deleted from a Matroska copy", true,
                                       [](std::string& bytes, std::size_t at) { bytes.erase(at, 1500); }}),
    [](const auto& info) { return testName(info.param.name); });

// The times of the samples an inspection answered with.
std::vector<double> sampleTimes(const Json& inspected) {
  std::vector<double> times;
  for (const Json& sample : inspected["data"]["inspection"]["samples"]) {
    times.push_back(sample["actualTime"].get<double>());
  }
  return times;
}

// Four seconds with a keyframe a second. The bytes (1000 or 300) before a point inside the keyframe block at 2 s are
// inserted again there: the block keeps its size and loses its tail, which the demuxer reads as elements until one
// runs past the cluster; it skips the rest of the cluster and resumes at 3 s. The keyframe decodes without a word
// into other pixels.
struct MatroskaShape {
  const char* extension;
  const char* encoder;

  friend void PrintTo(const MatroskaShape& row, std::ostream* os) { *os << row.encoder << row.extension; }
};

using ABlockTheDemuxerFindsOverrunningItsParent = DamagedSourceRows<MatroskaShape>;

TEST_P(ABlockTheDemuxerFindsOverrunningItsParent, IsLostUpToTheNextKeyframe) {
  const MatroskaShape& container = GetParam();
  const fs::path whole = scratch / (std::string("whole") + container.extension);
  fixtures::writeVideoFixture(whole, {.width = 288, .height = 624, .frameTimes = fixtures::regularFrameTimes(120, 30),
                                      .encoder = container.encoder, .movingTexture = true});
  const std::vector<PacketPlace> places = packetPlaces(whole);
  const auto key =
      std::ranges::find_if(places, [](const PacketPlace& p) { return p.key && std::abs(p.shown - 2) < 1e-3; });
  ASSERT_NE(key, places.end());
  const std::string bytes = fixtures::readFile(whole);
  const fs::path source = scratch / (std::string("resync inside a block") + container.extension);
  const std::optional<std::int64_t> segmentEnd = video::matroskaSegmentEnd(bytes.substr(0, 4096));
  // Where the tail lands decides what the demuxer makes of it: the first of a few places that shows the fault.
  bool overran = false;
  for (int tried = 0; tried < 62 && !overran; ++tried) {
    const std::size_t run = tried < 31 ? 1000 : 300;
    const auto at = static_cast<std::size_t>(key->position + key->size * (tried % 31 + 1) / 32);
    fixtures::writeFile(source, bytes.substr(0, at) + bytes.substr(at - run, run) + bytes.substr(at));
    const fixtures::JudgedDecode decoded = fixtures::decodeEveryFrame(source);
    // Inside the cluster: one that runs past the Segment lies between clusters.
    overran = std::ranges::any_of(decoded.errors, [&](const std::string& line) {
      const std::string words = "exceeds containing master element ending at 0x";
      const std::size_t found = line.find(words);
      return found != std::string::npos &&
             std::stoll(line.substr(found + words.size()), nullptr, 16) != segmentEnd.value_or(-1);
    });
  }
  ASSERT_TRUE(overran) << "no insertion inside the block made the demuxer find an element overrunning its parent";
  const std::string lead = "The video data of " + source.string() + " is damaged at ";

  // Every call goes out at once: the whole file, the trims, then each sample count on the intact and damaged files.
  struct Trim {
    Json edit;
    bool succeeds;
  };
  const Trim trims[] = {{{{"trim_end", 1.8}}, true},
                        {{{"trim_start", 3.0}}, true},
                        {{{"trim_start", 1.0}, {"trim_end", 2.1}}, false}};
  const int counts[] = {3, 4, 5, 8, 11, 13, 20};
  std::vector<ToolCall> calls = {
      {"style_video", {{"source_path", source.string()},
                       {"output_path", (out / "resync styled.mp4").string()},
                       {"max_dimension", 480}}}};
  for (std::size_t i = 0; i < std::size(trims); ++i) {
    Json arguments = {{"source_path", source.string()},
                      {"output_path", (out / ("trimmed " + std::to_string(i) + ".mp4")).string()},
                      {"max_dimension", 480}};
    arguments.update(trims[i].edit);
    calls.push_back({"style_video", std::move(arguments)});
  }
  for (const int count : counts) {
    for (const fs::path& from : {whole, source}) {
      calls.push_back({"inspect_video", {{"source_path", from.string()}, {"sample_count", count}}});
    }
  }
  const std::vector<Json> answers = callAll(calls);

  const Json& rendered = answers[0];
  ASSERT_FALSE(rendered["ok"].get<bool>()) << rendered.dump(2);
  EXPECT_NEAR(secondsAfter(rendered["error"]["message"].get<std::string>(), lead), 2.0, 1e-9) << rendered.dump(2);
  for (std::size_t i = 0; i < std::size(trims); ++i) {
    SCOPED_TRACE(trims[i].edit.dump());
    const Json& trimmed = answers[1 + i];
    ASSERT_EQ(trimmed["ok"].get<bool>(), trims[i].succeeds) << trimmed.dump(2);
    if (!trims[i].succeeds) {
      EXPECT_NEAR(secondsAfter(trimmed["error"]["message"].get<std::string>(), lead), 2.0, 1e-9) << trimmed.dump(2);
    }
  }

  // A sample whose window's first frame lies from 2 s up to 3 s fails naming 2 s; any other answers as the intact
  // file.
  for (std::size_t i = 0; i < std::size(counts); ++i) {
    SCOPED_TRACE(counts[i]);
    const Json& intact = answers[1 + std::size(trims) + 2 * i];
    const Json& inspected = answers[2 + std::size(trims) + 2 * i];
    ASSERT_TRUE(intact["ok"].get<bool>()) << intact.dump(2);
    if (!inspected["ok"].get<bool>()) {
      EXPECT_NEAR(secondsAfter(inspected["error"]["message"].get<std::string>(), lead), 2.0, 1e-9)
          << inspected.dump(2);
    } else {
      EXPECT_EQ(sampleTimes(inspected), sampleTimes(intact));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DamagedSources, ABlockTheDemuxerFindsOverrunningItsParent,
                         ::testing::Values(MatroskaShape{".webm", "libvpx"}, MatroskaShape{".mkv", "libx264"}),
                         [](const auto& info) {
                           return testName(info.param.encoder + std::string(info.param.extension));
                         });

// Four seconds with a keyframe a second; each copy breaks the keyframe block at 2 s. Bytes cut from it leave it
// holding the blocks after it, and the demuxer finds bytes it cannot parse where it ends; bytes copied again inside it
// push its tail out, which the demuxer reads as elements until one overruns the cluster. Either way it resyncs at
// 3 s, and the frames between were never read. A reading that needs a frame from 2 s up to 3 s fails naming 2 s; any
// other answers as the intact file does.
struct BrokenKeyframeBlock {
  const char* name;
  const char* extension;
  const char* encoder;
  int bFrames;
  // The damaged bytes of the `tried`th of a few tries: what the demuxer says depends on the bytes it lands on.
  std::string (*damage)(const std::string& bytes, const PacketPlace& key, int tried);
  const char* words;  // the first line the demuxer logs about bytes it cannot parse says this
  // The intact file, kept in the tests' data byte for byte, for bytes an encoder once made that no fixture makes
  // again; null: the fixture the row's encoder makes.
  const char* kept = nullptr;
  // The row stands for a demuxer that resyncs back into the block at 3 s; checked, since a release of FFmpeg that
  // resyncs elsewhere would leave the row a copy of another.
  bool resyncsBack = false;

  friend void PrintTo(const BrokenKeyframeBlock& row, std::ostream* os) { *os << row.name; }
};

std::string cutFromBlock(const std::string& bytes, const PacketPlace& key, int tried) {
  const auto at = static_cast<std::size_t>(key.position + 100);
  return bytes.substr(0, at) + bytes.substr(at + 5000 + static_cast<std::size_t>(tried));
}

std::string copiedAgainIntoBlock(const std::string& bytes, const PacketPlace& key, int tried) {
  const auto at = static_cast<std::size_t>(key.position + key.size * (tried % 31 + 1) / 32);
  return bytes.substr(0, at) + bytes.substr(at - 1000, 1000) + bytes.substr(at);
}

// The video packets of a file as the demuxer hands them on, each with the lines it logged while reading it.
struct ReadPacket {
  std::int64_t position;
  double shown;
  std::string bytes;
  std::vector<std::string> lines;
};
std::vector<ReadPacket> readPackets(const fs::path& path) {
  std::vector<ReadPacket> packets;
  const video::InputFormatPtr input = video::openInputFile(path.string());
  const video::PacketPtr packet = video::makePacket();
  std::deque<video::FormatLogWatch::Line> lines;
  for (; video::readFrameWatched(input.get(), packet.get()) >= 0; av_packet_unref(packet.get())) {
    const AVStream& stream = *input->streams[packet->stream_index];
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    ReadPacket& read = packets.emplace_back(ReadPacket{
        packet->pos, static_cast<double>(packet->pts) * av_q2d(stream.time_base),
        std::string(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size)), {}});
    input.get_deleter().logWatch.watch()->takeLines(lines);
    for (video::FormatLogWatch::Line& line : lines) read.lines.push_back(std::move(line.text));
    lines.clear();
  }
  return packets;
}

// The byte a demuxer line names as the one it could not parse ("Element at 0x…", "… at pos 1234 …"), or -1.
std::int64_t unparsedByte(const std::string& line) {
  for (const auto& [words, base] : {std::pair<std::string_view, int>{"Element at 0x", 16}, {" at pos ", 10}}) {
    if (const std::size_t at = line.find(words); at != std::string::npos) {
      return std::strtoll(line.c_str() + at + words.size(), nullptr, base);
    }
  }
  return -1;
}

using BytesCutFromOrCopiedIntoAKeyframeBlock = DamagedSourceRows<BrokenKeyframeBlock>;

TEST_P(BytesCutFromOrCopiedIntoAKeyframeBlock, LoseItUpToTheNextKeyframeWhateverTheDemuxerSays) {
  const BrokenKeyframeBlock& row = GetParam();
  const fs::path whole = scratch / (std::string("intact ") + row.encoder + row.extension);
  if (row.kept) {
    fs::copy_file(fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data" / row.kept, whole,
                  fs::copy_options::overwrite_existing);
  } else {
    fixtures::writeVideoFixture(whole, {.width = 288, .height = 624, .frameTimes = fixtures::regularFrameTimes(120, 30),
                                        .bFrames = row.bFrames, .encoder = row.encoder, .movingTexture = true});
  }
  const std::vector<PacketPlace> places = packetPlaces(whole);
  const auto key =
      std::ranges::find_if(places, [](const PacketPlace& p) { return p.key && std::abs(p.shown - 2) < 1e-3; });
  ASSERT_NE(key, places.end());
  const std::string bytes = fixtures::readFile(whole);
  const fs::path source = scratch / (std::string(row.name) + row.extension);
  bool said = false;
  // The fixture's bytes are the same on every run, but each release of an encoder makes its own, and the cuts that
  // make the demuxer say the row's words change with them: a wide search finds one whatever the release.
  for (int tried = 0; tried < 256 && !said; ++tried) {
    fixtures::writeFile(source, row.damage(bytes, *key, tried));
    const std::vector<std::string> errors = fixtures::decodeEveryFrame(source).errors;
    const auto unparsed = std::ranges::find_if(errors, [](const std::string& line) {
      return line.find("Element at 0x") != std::string::npos || line.find(" at pos ") != std::string::npos;
    });
    said = unparsed != errors.end() && unparsed->find(row.words) != std::string::npos;
  }
  ASSERT_TRUE(said) << "no damage to the block made the demuxer say " << row.words;
  if (row.resyncsBack) {
    const std::vector<ReadPacket> intact = readPackets(whole), damaged = readPackets(source);
    const auto atThree = [](const ReadPacket& p) { return std::abs(p.shown - 3) < 1e-3; };
    const auto original = std::ranges::find_if(intact, atThree);
    ASSERT_NE(original, intact.end());
    const auto resumed = std::ranges::find_if(damaged, atThree);
    const bool resyncedBack =
        resumed != damaged.begin() && resumed != damaged.end() && resumed + 1 != damaged.end() &&
        std::abs((resumed - 1)->shown - 2) < 1e-3 && resumed->bytes == original->bytes &&
        std::ranges::any_of(resumed->lines, [&](const std::string& line) {
          const std::int64_t byte = unparsedByte(line);
          return byte > resumed->position && byte < (resumed + 1)->position;
        });
    ASSERT_TRUE(resyncedBack) << "the fixture no longer shows a resync back: the demuxer does not name a byte "
                                 "inside the block at 3 s and then hand that block on whole after the cut one";
  }
  const std::string lead = "The video data of " + source.string() + " is damaged at ";
  const auto failsAtTwo = [&](const Json& answer) {
    ASSERT_FALSE(answer["ok"].get<bool>()) << answer.dump(2);
    EXPECT_NEAR(secondsAfter(answer["error"]["message"].get<std::string>(), lead), 2.0, 1e-9) << answer.dump(2);
  };

  // Every call goes out at once; each check below finds its answers by the place its calls took.
  std::vector<ToolCall> calls;
  const auto ask = [&](const std::string& tool, Json arguments) {
    calls.push_back({tool, std::move(arguments)});
    return calls.size() - 1;
  };
  const auto styled = [&](const fs::path& from, const std::string& to, Json edit) {
    Json arguments = {{"source_path", from.string()}, {"output_path", (out / to).string()}, {"max_dimension", 480}};
    arguments.update(edit);
    return ask("style_video", std::move(arguments));
  };
  const auto inspected = [&](const fs::path& from, int count) {
    return ask("inspect_video", {{"source_path", from.string()}, {"sample_count", count}});
  };
  const std::size_t wholeStyled = styled(source, "damaged styled.mp4", Json::object());

  struct Trim {
    double start, end;
    std::size_t damaged = 0;
    std::optional<std::size_t> intact;  // asked only where the damaged file should answer as the intact one
  };
  std::vector<Trim> trims = {{0, 1.8, 0, {}}, {1.0, 2.1, 0, {}}, {2.5, 3.5, 0, {}}, {3.0, 4.0, 0, {}}};
  const auto trimmedName = [](const Trim& trim) { return "trim from " + std::to_string(trim.start) + " s.mp4"; };
  for (Trim& trim : trims) {
    const std::string name = trimmedName(trim);
    const Json edit = {{"trim_start", trim.start}, {"trim_end", trim.end}};
    trim.damaged = styled(source, "damaged " + name, edit);
    if (trim.end <= 2 || trim.start >= 3) trim.intact = styled(whole, "intact " + name, edit);
  }
  // A sample answers with the first frame in its window (0.12 s either side of its time).
  struct Samples {
    int count;
    std::size_t damaged = 0;
    std::optional<std::size_t> intact;  // asked only where no sample needs the loss
  };
  std::vector<Samples> inspections = {{1, 0, {}}, {2, 0, {}}, {3, 0, {}}, {5, 0, {}}, {13, 0, {}}};
  for (Samples& samples : inspections) {
    bool needsLoss = false;
    for (int j = 0; j < samples.count; ++j) {
      const double first = std::ceil(((j + 0.5) / samples.count * 4.0 - 0.12) * 30 - 1e-6);
      needsLoss = needsLoss || (first >= 60 && first < 90);
    }
    samples.damaged = inspected(source, samples.count);
    if (!needsLoss) samples.intact = inspected(whole, samples.count);
  }
  const std::vector<Json> answers = callAll(calls);

  failsAtTwo(answers[wholeStyled]);
  for (const Trim& trim : trims) {
    SCOPED_TRACE("a trim from " + std::to_string(trim.start) + " s");
    const Json& damaged = answers[trim.damaged];
    if (!trim.intact) {
      failsAtTwo(damaged);
      continue;
    }
    ASSERT_TRUE(damaged["ok"].get<bool>()) << damaged.dump(2);
    const Json& intact = answers[*trim.intact];
    ASSERT_TRUE(intact["ok"].get<bool>()) << intact.dump(2);
    EXPECT_EQ(fixtures::readFile(out / ("damaged " + trimmedName(trim))),
              fixtures::readFile(out / ("intact " + trimmedName(trim))));
  }
  for (const Samples& samples : inspections) {
    SCOPED_TRACE(std::to_string(samples.count) + " samples");
    const Json& damaged = answers[samples.damaged];
    if (!samples.intact) {
      failsAtTwo(damaged);
      continue;
    }
    ASSERT_TRUE(damaged["ok"].get<bool>()) << damaged.dump(2);
    const Json& intact = answers[*samples.intact];
    ASSERT_TRUE(intact["ok"].get<bool>()) << intact.dump(2);
    ASSERT_EQ(sampleTimes(damaged), sampleTimes(intact));
    for (std::size_t i = 0; i < sampleTimes(intact).size(); ++i) {
      EXPECT_EQ(fixtures::readFile(damaged["data"]["inspection"]["samples"][i]["path"].get<std::string>()),
                fixtures::readFile(intact["data"]["inspection"]["samples"][i]["path"].get<std::string>()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    DamagedSources, BytesCutFromOrCopiedIntoAKeyframeBlock,
    ::testing::Values(
        BrokenKeyframeBlock{"VP8 keyframe with bytes cut", ".webm", "libvpx", 0, cutFromBlock, "exceeds max length"},
        BrokenKeyframeBlock{"VP8 keyframe with bytes cut up to a zero", ".webm", "libvpx", 0, cutFromBlock,
                            "invalid as first byte"},
        // The demuxer misreads the cut block's tail up to a byte inside the block at 3 s, then resyncs back to
        // that block's start.
        BrokenKeyframeBlock{"VP8 keyframe with bytes cut, the demuxer resyncing back", ".webm", "libvpx", 0,
                            cutFromBlock, "exceeds max length", "vp8-keyframe-at-2s.webm", true},
        BrokenKeyframeBlock{"VP9 keyframe with bytes cut", ".webm", "libvpx-vp9", 0, cutFromBlock,
                            "exceeds max length"},
        BrokenKeyframeBlock{"H.264 keyframe with bytes copied again", ".mkv", "libx264", 2, copiedAgainIntoBlock,
                            "exceeds containing master element"}),
    [](const auto& info) { return testName(info.param.name); });

TEST_F(DamagedSources, ASampleAnswersWithTheFirstFrameInItsWindowWithOrWithoutTheIndex) {
  // Keyframes a second apart: the windows of some samples (±0.12 s) hold a keyframe after their first frame. A copy
  // that lost only its index (the Cues after the last cluster) is read forward; the original seeks through its
  // index. Both answer with the first frame in each window.
  struct Container {
    const char* extension;
    const char* encoder;
    int bFrames;
  };
  for (const Container container : {Container{".webm", "libvpx", 0}, Container{".mkv", "libx264", 2}}) {
    SCOPED_TRACE(container.extension);
    const fs::path whole = scratch / (std::string("indexed") + container.extension);
    fixtures::writeVideoFixture(whole, {.width = 288, .height = 624, .frameTimes = fixtures::regularFrameTimes(120, 30),
                                        .bFrames = container.bFrames, .encoder = container.encoder,
                                        .movingTexture = true});
    const std::string bytes = fixtures::readFile(whole);
    const std::size_t cues = bytes.rfind(std::string("\x1C\x53\xBB\x6B", 4));
    ASSERT_NE(cues, std::string::npos);
    ASSERT_GT(cues, clusterOffsets(bytes).back());
    const fs::path unindexed = scratch / (std::string("without its index") + container.extension);
    fixtures::writeFile(unindexed, bytes.substr(0, cues));
    for (const int count : {3, 5, 20}) {
      SCOPED_TRACE(count);
      const Json indexed = inspect(whole, count);
      ASSERT_TRUE(indexed["ok"].get<bool>()) << indexed.dump(2);
      const Json read = inspect(unindexed, count);
      ASSERT_TRUE(read["ok"].get<bool>()) << read.dump(2);
      EXPECT_EQ(sampleTimes(read), sampleTimes(indexed));
      const std::vector<double> times = sampleTimes(indexed);
      for (int j = 0; j < count; ++j) {
        const double asked = (j + 0.5) / count * 4.0;
        EXPECT_NEAR(times[static_cast<std::size_t>(j)], std::ceil((asked - 0.12) * 30 - 1e-6) / 30, 1e-3) << asked;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
