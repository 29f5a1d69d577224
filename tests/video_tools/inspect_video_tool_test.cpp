// inspect_video through the real executable over MCP, with a private default output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "TarnwickCore/video/video_inspector.h"
#include "helpers/mcp_process.h"
#include "helpers/polling.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Checks the tool's contract from outside: arguments go in as JSON, and the tests read back both
// the returned envelope and the files on disk. A fixture builds a small video in a scratch folder,
// and its helper starts a server, initializes it and returns the envelope of one call. Successful
// runs are checked for agreement between samples, artifacts and the frame folder; failing runs for
// the exact error and for what is left on disk. The cancellation and deadline tests drive the
// server process themselves, because they need extra environment settings or must send messages
// while a call is still running. The server has to be initialized before a tool call in either
// case.
const std::string kTimestamp = R"(\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.\d{3})";

class InspectVideoTool : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    // 90 frames at 30 per second give the 3.0 second duration expected later, with a keyframe each
    // second. `out` is deliberately not created here, so a test can tell whether a call made it.
    fixtures::writeVideoFixture(source, {.width = 320, .height = 240,
                                         .frameTimes = fixtures::regularFrameTimes(90, 30), .keyframeInterval = 30});
  }

  // Each call gets a new server process, so only files in the scratch folder carry over from one
  // call to the next. The environment keeps the default output and HOME inside that folder, and
  // the last argument makes it the server's working folder, which the relative path test depends
  // on.
  Json call(const Json& arguments) {
    McpProcess server({"TARNWICK_MCP_OUTPUT_DIR=" + out.string(), "HOME=" + home.string()}, {}, TARNWICK_MCP_EXECUTABLE,
                      scratch.path().string());
    server.initialize();
    return McpProcess::envelopeOf(server.callTool(2, "inspect_video", arguments));
  }

  // The single frame folder made inside `base`.
  static fs::path onlyFolderIn(const fs::path& base) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(base)) folders.push_back(entry.path());
    // A non-fatal check, since ASSERT macros need a function returning void. An empty folder
    // therefore yields an empty path below instead of reading the front of an empty vector.
    EXPECT_EQ(folders.size(), 1u) << base;
    return folders.empty() ? fs::path() : folders.front();
  }

  // Must stay declared before the paths below: members initialize in declaration order, and their
  // initializers read it.
  fixtures::ScratchFolder scratch;
  fs::path out = scratch / "out";
  fs::path home = scratch / "home";
  fs::path source = scratch / "demo.mp4";
};

TEST_F(InspectVideoTool, DefaultsSampleEightFramesIntoTheInspectionsFolder) {
  // The padding of spaces and a newline must be trimmed: the result has to report the plain path.
  const Json envelope = call({{"source_path", "  " + source.string() + "\n"}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  const Json& data = envelope["data"];
  const fs::path folder = onlyFolderIn(out / "Video Inspections");
  // regex_match must cover the whole name: the source's stem, a timestamp down to milliseconds,
  // and eight uppercase hex digits.
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("demo " + kTimestamp + " [0-9A-F]{8}")))
      << folder;

  // Reading the JSON back through the core library's own parser also checks that the tool's output
  // keeps the shape that parser accepts.
  const auto inspection = videoInspectorResultFromJSON(data["inspection"]);
  EXPECT_EQ(inspection.sourcePath, source.string());
  // The tolerance is a little more than one frame, which lasts about 0.033 seconds here.
  EXPECT_NEAR(inspection.duration, 3.0, 0.05);
  EXPECT_EQ(inspection.width, 320);
  EXPECT_EQ(inspection.codec, "avc1");
  ASSERT_EQ(inspection.samples.size(), 8u);
  EXPECT_EQ(data["device"], (Json{{"id", "iphone_17_pro"}, {"name", "iPhone 17 Pro"}})) << data["device"].dump();
  EXPECT_EQ(data["timeCoordinateSpace"],
            "All returned sample timestamps and style_video edit/zoom inputs use raw-source seconds.");
  EXPECT_EQ(data["recommendedWorkflow"].size(), 4u);
  EXPECT_EQ(data["recommendedWorkflow"][2], "Keep most UI zooms around 1.35\u20131.65 and avoid overlapping cues.");

  // One more artifact than samples, frames in sample order.
  const Json& artifacts = envelope["artifacts"];
  // Fatal, because the loop indexes by sample: 8 samples need 9 artifacts, with the source at 0
  // and the frames at 1 to 8.
  ASSERT_EQ(artifacts.size(), inspection.samples.size() + 1);
  EXPECT_EQ(artifacts[0], (Json{{"kind", "source_video"}, {"path", source.string()}, {"mimeType", "video/mp4"}}));
  for (std::size_t i = 0; i < inspection.samples.size(); ++i) {
    const auto& sample = inspection.samples[i];
    EXPECT_EQ(artifacts[i + 1],
              (Json{{"kind", "video_sample_frame"}, {"path", sample.path}, {"mimeType", "image/png"}}));
    EXPECT_EQ(fs::path(sample.path).parent_path(), folder);
    EXPECT_TRUE(fs::exists(sample.path));
  }
  EXPECT_EQ(envelope["warnings"], Json::array());
}

TEST_F(InspectVideoTool, NoSamplesStillMakesTheFolder) {
  // Not created beforehand, so the call has to make this folder as well as the frame folder in it.
  const fs::path base = scratch / "my inspections";
  const Json envelope = call({{"source_path", source.string()}, {"sample_count", 0}, {"output_dir", base.string()}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  // Directly inside output_dir, without a "Video Inspections" level.
  const fs::path folder = onlyFolderIn(base);
  EXPECT_TRUE(fs::is_empty(folder));
  // An explicit output_dir replaces the default entirely; not even an empty default folder may
  // appear.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(envelope["data"]["inspection"]["samples"], Json::array());
  EXPECT_EQ(envelope["artifacts"].size(), 1u);
  EXPECT_EQ(envelope["warnings"],
            Json::array({"No preview frames were requested; choose edit timestamps from another source."}));
}

TEST_F(InspectVideoTool, AFailedInspectionRemovesTheFramesItWrote) {
  // The index in front and the data cut at two thirds: the first samples decode, a later one runs past the cut.
  const fs::path whole = scratch / "whole.mp4";
  // With the index at the front it survives the cut, so the file still opens and the failure comes
  // only when frame data runs out.
  fixtures::writeVideoFixture(whole, {.width = 320, .height = 240, .frameTimes = fixtures::regularFrameTimes(90, 30),
                                      .moovFirst = true, .movingTexture = true});
  const std::string bytes = fixtures::readFile(whole);
  const fs::path cut = scratch / "cut.mp4";
  // Multiplying before dividing keeps the integer arithmetic meaningful: 1000 bytes would be cut
  // to 666.
  fixtures::writeFile(cut, bytes.substr(0, bytes.size() * 2 / 3));
  const fs::path base = scratch / "frames";
  fs::create_directories(base);
  // A file that was there before the call. Cleanup may remove the inspection's own folder, but
  // neither output_dir nor anything else in it.
  fixtures::writeFile(base / "notes.txt", "not the inspection's");

  const Json envelope = call({{"source_path", cut.string()}, {"sample_count", 8}, {"output_dir", base.string()}});
  ASSERT_FALSE(envelope["ok"].get<bool>()) << envelope.dump(2);
  EXPECT_EQ(envelope["error"]["code"], "video_inspection_failed");
  // Accepts a missing artifacts key as well as an empty list; only a listed artifact would be
  // wrong, since its file is gone.
  EXPECT_FALSE(envelope.contains("artifacts") && !envelope["artifacts"].empty()) << envelope.dump(2);
  std::vector<std::string> left;
  // The recursive walk lists folders too, so an emptied but undeleted frame folder would also fail
  // the comparison.
  for (const auto& entry : fs::recursive_directory_iterator(base)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
}

TEST_F(InspectVideoTool, ArgumentsAndTheirErrorOrder) {
  struct Case {
    Json arguments;
    const char* code;  // nullptr: success
    // Left null when a row checks only the code.
    const char* message = nullptr;
  };
  const std::string path = source.string();
  // Rows with several bad arguments pin which one is reported: source_path comes first,
  // sample_count before sample_max_dimension, and device_model before the file is looked for. The
  // numeric rows pin the conversions: 2.5 is refused, while the string "12" and the number 12.0
  // both count as 12. 239 falls just below the lower limit and 240 is accepted.
  const Case cases[] = {
      {{{"sample_count", 99}, {"device_model", "Nokia"}}, "missing_source_path", "inspect_video requires source_path."},
      {{{"source_path", "   "}}, "missing_source_path"},
      {{{"source_path", path}, {"sample_count", 21}}, "invalid_sample_count",
       "sample_count must be an integer from 0 to 20."},
      {{{"source_path", path}, {"sample_max_dimension", 239}}, "invalid_sample_max_dimension",
       "sample_max_dimension must be an integer from 240 to 1600."},
      {{{"source_path", path}, {"sample_count", 2.5}, {"sample_max_dimension", 239}}, "invalid_sample_count"},
      {{{"source_path", (scratch / "missing.mp4").string()}, {"device_model", "Nokia 3310"}}, "invalid_device_model"},
      {{{"source_path", (scratch / "missing.mp4").string()}}, "video_inspection_failed",
       nullptr},
      {{{"source_path", path}, {"sample_count", "12"}, {"sample_max_dimension", 240}}, nullptr},
      {{{"source_path", path}, {"sample_count", 12.0}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const Json envelope = call(c.arguments);
    if (!c.code) {
      ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
      // Holds for every success row because each asks for 12 samples; a row with another count
      // would need its own expected value.
      EXPECT_EQ(envelope["data"]["inspection"]["samples"].size(), 12u);
      continue;
    }
    ASSERT_FALSE(envelope["ok"].get<bool>());
    EXPECT_EQ(envelope["error"]["code"], c.code);
    if (c.message) {
      EXPECT_EQ(envelope["error"]["message"], c.message);
    }
    // Of the codes in the table, only the failed inspection may be retried unchanged; the argument
    // errors may not.
    EXPECT_EQ(envelope["error"]["retryable"], std::string(c.code) == "video_inspection_failed");
  }
}

TEST_F(InspectVideoTool, MissingSourceIsARetryableInspectionFailure) {
  const fs::path missing = scratch / "gone.mov";
  const Json envelope = call({{"source_path", missing.string()}});
  ASSERT_FALSE(envelope["ok"].get<bool>());
  // Compares the whole error object, so an added or missing field fails as well as a changed text.
  EXPECT_EQ(envelope["error"],
            (Json{{"code", "video_inspection_failed"},
                  {"message", "Source video does not exist at " + missing.string() + "."},
                  {"suggestions", {"Pass an existing local MP4/MOV with a readable video track."}},
                  {"retryable", true}}));
  EXPECT_FALSE(fs::exists(out / "Video Inspections"));
}

TEST_F(InspectVideoTool, SourceTypesAndStandardizedPaths) {
  struct Case {
    const char* name;
    const char* mimeType;
  };
  // Both files are copies of the same MP4, so the differing MIME types can come only from the
  // extension, whose case must not matter.
  for (const auto& c : {Case{"clip.MOV", "video/quicktime"}, Case{"clip.m4v", "video/mp4"}}) {
    const fs::path named = scratch / "sub" / c.name;
    // copy_file does not create parent folders, so this has to come first.
    fs::create_directories(named.parent_path());
    fs::copy_file(source, named, fs::copy_options::overwrite_existing);
    // Dot segments and a relative path (from the server's working folder, the scratch folder) are resolved.
    const std::string written = "sub/./../sub/" + std::string(c.name);
    // Selects the device by its display name, where the default was reported with an id such as
    // iphone_17_pro.
    const Json envelope = call({{"source_path", written}, {"sample_count", 1}, {"device_model", "iPhone Air"}});
    ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
    EXPECT_EQ(envelope["artifacts"][0]["path"], named.string());
    EXPECT_EQ(envelope["artifacts"][0]["mimeType"], c.mimeType);
    EXPECT_EQ(envelope["data"]["inspection"]["sourcePath"], named.string());
    EXPECT_EQ(envelope["data"]["device"]["name"], "iPhone Air");
  }
}

TEST_F(InspectVideoTool, MediaErrorsBecomeUnexpectedErrorsNamingTheFile) {
  // The file exists and is a regular file, so it passes the checks that give
  // video_inspection_failed and fails only on opening. The end of the expected message is FFmpeg's
  // own error text, so the test depends on that wording.
  fixtures::writeFile(scratch / "broken.mp4", "this is no video");
  const Json envelope = call({{"source_path", (scratch / "broken.mp4").string()}});
  ASSERT_FALSE(envelope["ok"].get<bool>());
  EXPECT_EQ(envelope["error"]["code"], "unexpected_error");
  EXPECT_EQ(envelope["error"]["message"], "Could not open " + (scratch / "broken.mp4").string() +
                                             " as a video: Invalid data found when processing input.");
  EXPECT_EQ(envelope["error"]["suggestions"],
            Json::array({"Pass an existing local MP4/MOV with a readable video track."}));
}

TEST_F(InspectVideoTool, SourcesThatAreNotRegularFilesAnswerAtOnce) {
  const fs::path fifo = scratch / "pipe.mp4";
  // Opening a FIFO for reading blocks until a writer appears, and none does here. The call can
  // answer only if the file type is checked before the source is opened.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = scratch / "folder.mov";
  fs::create_directories(folder);
  const fs::path frames = scratch / "frames";
  // /dev/zero never reaches an end, so reading it as a video could go on without limit.
  for (const fs::path& path : {fifo, folder, fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    const Json envelope = call({{"source_path", path.string()}, {"output_dir", frames.string()}});
    ASSERT_FALSE(envelope["ok"].get<bool>()) << envelope.dump(2);
    EXPECT_EQ(envelope["error"]["code"], "video_inspection_failed");
    EXPECT_EQ(envelope["error"]["message"], "Source video at " + path.string() +
                                                " is not a regular file; a folder, FIFO, socket or device cannot "
                                                "be inspected.");
    // The refusal must leave no output folder behind; all three sources share this path, so a
    // leftover from one would show up in the next.
    EXPECT_FALSE(fs::exists(frames));
  }
}

// A frame folder holding at least one PNG inside `base`.
bool framesWrittenIn(const fs::path& base) {
  // The error_code overload reports a failed lookup as false instead of throwing, which suits
  // polling before the folder exists.
  std::error_code error;
  if (!fs::exists(base, error)) return false;
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    if (entry.path().extension() == ".png") return true;
  }
  return false;
}

// Builds the raw request for send(), which lets the test go on while the call runs; callTool hands
// back the response and so cannot be used for a call to be cancelled.
Json inspectionCall(int id, const Json& arguments) {
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", "inspect_video"}, {"arguments", arguments}}}};
}

TEST_F(InspectVideoTool, ACancelledInspectionFreesTheCallAndLeavesNoFrameFolder) {
  // The pause after each frame keeps the inspection running long enough to be cancelled half way.
  McpProcess server({"TARNWICK_MCP_OUTPUT_DIR=" + out.string(), "HOME=" + home.string(),
                     "TARNWICK_VIDEO_INSPECTION_FRAME_PAUSE_MS=500"});
  server.initialize();
  const fs::path base = scratch / "frames";
  // 20 samples with 500 ms after each make about 10 seconds of pauses, ample time to cancel.
  server.send(inspectionCall(2, {{"source_path", source.string()}, {"sample_count", 20}, {"output_dir", base.string()}}));
  // Waiting for a first PNG proves the inspection is under way and that there is something to
  // clean up.
  ASSERT_TRUE(eventually([&] { return framesWrittenIn(base); }));
  server.send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 2}}}});
  // An answer to the ping shows that the cancelled call no longer holds up the server.
  EXPECT_EQ(server.request(3, "ping")["result"], Json::object());
  // Polled, because cleanup may finish after the ping is answered. The base folder itself must
  // remain: is_empty throws on a missing path.
  EXPECT_TRUE(eventually([&] { return fs::is_empty(base); }, std::chrono::seconds(20)));
  // A cancelled request gets no response, not even an error.
  EXPECT_FALSE(server.waitForResponse(2, std::chrono::seconds(1)));

  // Asking for no samples keeps this call short while showing that the same process can still
  // inspect after a cancellation.
  const Json later = McpProcess::envelopeOf(server.callTool(
      4, "inspect_video", Json{{"source_path", source.string()}, {"sample_count", 0}, {"output_dir", base.string()}}));
  EXPECT_TRUE(later["ok"].get<bool>()) << later.dump(2);
  server.closeInput();
  // Exit code 0 after the input closes shows an orderly shutdown, with no leftover inspection
  // keeping the process alive.
  EXPECT_EQ(server.waitForExit(std::chrono::seconds(15)), 0);
}

TEST_F(InspectVideoTool, AnInspectionPastItsDeadlineFailsAndLeavesNoFrameFolder) {
  // One 400 ms pause already outlasts the 300 ms limit, so the deadline passes by the first
  // frame's pause, whatever the machine's speed. The message gives the limit in seconds, as 0.3.
  McpProcess server({"TARNWICK_MCP_OUTPUT_DIR=" + out.string(), "HOME=" + home.string(),
                     "TARNWICK_VIDEO_INSPECTION_FRAME_PAUSE_MS=400", "TARNWICK_VIDEO_INSPECTION_TIMEOUT_MS=300"});
  server.initialize();
  const fs::path base = scratch / "frames";
  const Json envelope = McpProcess::envelopeOf(server.callTool(
      2, "inspect_video", Json{{"source_path", source.string()}, {"sample_count", 20}, {"output_dir", base.string()}}));
  ASSERT_FALSE(envelope["ok"].get<bool>()) << envelope.dump(2);
  EXPECT_EQ(envelope["error"],
            (Json{{"code", "video_inspection_failed"},
                  {"message", "The inspection of " + source.string() +
                                  " did not finish in time (within 0.3 seconds), so it was stopped."},
                  {"suggestions", {"Pass an existing local MP4/MOV with a readable video track."}},
                  {"retryable", true}}));
  // The deadline may pass before or after the folder is made, so both outcomes count. The
  // existence test comes first because is_empty throws on a missing path.
  EXPECT_TRUE(!fs::exists(base) || fs::is_empty(base));
}

}  // namespace
}  // namespace tarnwick::testing
