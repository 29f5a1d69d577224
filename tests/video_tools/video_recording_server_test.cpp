// The recording tools through the real executable with the stand-in xcrun: their envelopes, and a recording that
// outlives its server still ends as a finished MP4.
#include "helpers/mcp_process.h"
#include "helpers/polling.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_probe.h"
#include "platform/subprocess/pinned_process.h"
#include "simulator/simulator_fixtures.h"
#include "tarnwick_mcp/video_tools/recording_files.h"

#include <signal.h>

#include <thread>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::ScratchFolder;
using json::Json;

class RecordingToolsServer : public ::testing::Test {
 protected:
  RecordingToolsServer() { xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}}); }

  std::vector<std::string> environment() const {
    return {"TARNWICK_XCRUN=" + xcrun.executable(), "TMPDIR=" + temporary.path().string()};
  }

  std::vector<Json> recorderRuns() const {
    std::vector<Json> runs;
    for (const auto& entry : xcrun.logEntries()) {
      const auto argv = entry["argv"].get<std::vector<std::string>>();
      if (std::find(argv.begin(), argv.end(), "recordVideo") != argv.end()) runs.push_back(entry);
    }
    return runs;
  }

  // Returns the first log found, so it is only meaningful while the folder holds one recording's
  // log at most. The text is empty when there is none.
  std::string logText() const {
    for (const auto& entry : fs::recursive_directory_iterator(temporary.path())) {
      if (entry.path().extension() == ".stderr") return recordingLogText(entry.path());
    }
    return {};
  }

  // Matches any staging file by its prefix, so it needs no recording id. Empty files do not count,
  // because the recorder is ready for an interrupt only once it writes.
  bool stagedBytes() const {
    for (const auto& entry : fs::directory_iterator(movies.path())) {
      if (entry.path().filename().string().rfind(".tarnwick-recording-", 0) == 0 &&
          fileSizeBytes(entry.path()).value_or(0) > 0) {
        return true;
      }
    }
    return false;
  }

  void expectNoProcessLeft() const {
    for (const auto& run : recorderRuns()) {
      const pid_t pid = run["pid"].get<pid_t>(), wrapper = run["ppid"].get<pid_t>();
      EXPECT_TRUE(eventually([&] { return processGone(pid); })) << "recorder " << pid;
      EXPECT_TRUE(eventually([&] { return processGone(wrapper); })) << "wrapper " << wrapper;
    }
  }

  // Asks a newly started server, which must begin with an empty list: a recording of an earlier
  // server is not taken over.
  void expectNoRecordingListed() {
    McpProcess server(environment());
    server.initialize();
    const Json listed = McpProcess::envelopeOf(server.callTool(2, "list_active_video_recordings", Json::object()));
    EXPECT_EQ(listed["data"], (Json{{"count", 0}, {"recordings", Json::array()}}));
  }

  StandInXcrun xcrun;
  ScratchFolder movies{"tarnwick-movies-"};
  ScratchFolder temporary{"tarnwick-recording-tmp-"};
};

TEST_F(RecordingToolsServer, StartListStopEnvelopes) {
  McpProcess server(environment());
  server.initialize();
  const Json none = McpProcess::envelopeOf(server.callTool(2, "list_active_video_recordings", Json::object()));
  EXPECT_EQ(none, (Json{{"ok", true},
                        {"data", {{"count", 0}, {"recordings", Json::array()}}},
                        {"artifacts", Json::array()},
                        {"warnings", Json::array()}}));

  // The output_path of two blanks counts as not given, so the server builds the file name itself
  // from the simulator and the feature, inside output_dir.
  const Json start = server.callTool(
      3, "start_video_recording",
      Json{{"feature", "onboarding"}, {"output_dir", movies.path().string()}, {"output_path", "  "}});
  EXPECT_FALSE(start.value("isError", false));
  const Json started = McpProcess::envelopeOf(start);
  ASSERT_EQ(started["ok"], true) << started.dump(2);
  const Json& data = started["data"];
  const std::string path = data["rawVideoPath"].get<std::string>();
  EXPECT_EQ(fs::path(path).parent_path(), movies.path());
  // Only the beginning is fixed; the rest of the name is left open.
  EXPECT_EQ(fs::path(path).filename().string().rfind("iPhone 16 Pro onboarding raw video ", 0), 0u) << path;
  EXPECT_EQ(fs::path(path).extension(), ".mp4");
  EXPECT_EQ(data["simulator"], "iPhone 16 Pro");
  EXPECT_EQ(data["udid"], kUDID1);
  EXPECT_EQ(data["command"].get<std::string>().rfind(std::string("xcrun simctl io ") + kUDID1 +
                                                       " recordVideo --codec=h264 ", 0),
            0u);
  EXPECT_EQ(started["artifacts"], Json::array());
  EXPECT_EQ(started["warnings"],
            (Json{"Recording is now running. Drive the simulator flow with another tool, then call "
                  "stop_video_recording to finalize the MP4."}));
  const std::string id = data["recordingId"].get<std::string>();

  const Json listed = McpProcess::envelopeOf(server.callTool(4, "list_active_video_recordings", Json::object()));
  // Stops the test here if the list is empty, before the lines below index its first entry.
  ASSERT_EQ(listed["data"]["count"], 1);
  EXPECT_EQ(listed["data"]["recordings"][0]["recordingId"], id);
  EXPECT_EQ(listed["data"]["recordings"][0]["startedAt"], data["startedAt"]);
  EXPECT_TRUE(listed["data"]["recordings"][0]["elapsedSeconds"].is_number());

  // Gives no output at all, yet the answer must be about the active recording. It is marked not
  // retryable, because the same call keeps failing until that recording is stopped.
  const Json again = server.callTool(5, "start_video_recording", Json{{"udid", kUDID1}});
  EXPECT_TRUE(again.value("isError", false));
  const Json refused = McpProcess::envelopeOf(again);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"],
            (Json{{"code", "video_recording_already_active"},
                  {"message", "A video recording is already active for iPhone 16 Pro."},
                  {"suggestions",
                   {std::string("Call stop_video_recording with udid=") + kUDID1 +
                    ", or call list_active_video_recordings."}},
                  {"retryable", false}}));
  EXPECT_EQ(recorderRuns().size(), 1u);

  EXPECT_TRUE(eventually([&] { return stagedBytes(); }));
  const Json stopped = McpProcess::envelopeOf(server.callTool(6, "stop_video_recording", Json{{"recording_id", id}}));
  ASSERT_EQ(stopped["ok"], true) << stopped.dump(2);
  EXPECT_EQ(stopped["data"]["recordingId"], id);
  EXPECT_EQ(stopped["data"]["rawVideoPath"], path);
  EXPECT_GT(stopped["data"]["fileSizeBytes"].get<std::int64_t>(), 0);
  EXPECT_TRUE(stopped["data"]["duration"].is_number());
  EXPECT_TRUE(stopped["data"]["stoppedAt"].is_string());
  EXPECT_EQ(stopped["artifacts"], (Json{{{"kind", "raw_video"}, {"path", path}, {"mimeType", "video/mp4"}}}));
  EXPECT_EQ(stopped["warnings"],
            (Json{"Call style_video with source_path set to rawVideoPath to export a polished Tarnwick-styled MP4."}));
  const auto facts = probeVideo(path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->codec, AV_CODEC_ID_H264);

  // With no ids and nothing registered, the stop has its own code, distinct from the
  // video_recording_not_found given for an id or udid that matches nothing.
  const Json after = McpProcess::envelopeOf(server.callTool(7, "stop_video_recording", Json::object()));
  EXPECT_EQ(after["error"]["code"], "no_active_video_recordings");
  EXPECT_EQ(McpProcess::envelopeOf(server.callTool(8, "list_active_video_recordings", Json::object()))["data"]["count"],
            0);
  expectNoProcessLeft();
}

// The destination turns into a folder while recording: the stop cannot publish, names where the finished take is
// kept and leaves the recording registered; once the folder is gone a second stop publishes the same take.
TEST_F(RecordingToolsServer, AFailedPublishKeepsTheTakeForASecondStop) {
  McpProcess server(environment());
  server.initialize();
  const fs::path output = movies / "take.mp4";
  const Json started = McpProcess::envelopeOf(
      server.callTool(2, "start_video_recording", Json{{"output_path", output.string()}}));
  ASSERT_EQ(started["ok"], true) << started.dump(2);
  const std::string id = started["data"]["recordingId"].get<std::string>();
  const fs::path staging = movies / (".tarnwick-recording-" + id + ".mp4");
  EXPECT_TRUE(eventually([&] { return stagedBytes(); }));
  // A file cannot take the place of a folder, so publishing is bound to fail although the
  // recording itself ends normally.
  fs::create_directories(output / "in the way");

  const Json failed = server.callTool(3, "stop_video_recording", Json{{"recording_id", id}});
  EXPECT_TRUE(failed.value("isError", false));
  const Json refused = McpProcess::envelopeOf(failed);
  ASSERT_EQ(refused["ok"], false) << refused.dump(2);
  EXPECT_EQ(refused["error"]["code"], "output_directory_unavailable");
  EXPECT_EQ(refused["error"]["retryable"], true);
  const std::string message = refused["error"]["message"].get<std::string>();
  // The message has to name both paths: where the finished take is now and where it could not go.
  EXPECT_NE(message.find(staging.string()), std::string::npos) << message;
  EXPECT_NE(message.find(output.string()), std::string::npos) << message;
  EXPECT_NE(refused["error"]["suggestions"][0].get<std::string>().find("recording_id=" + id), std::string::npos);
  // The take is already a readable video in its staging place, so the recorder finished it before
  // the publish failed.
  const auto kept = probeVideo(staging);
  ASSERT_TRUE(kept) << "the finished take is not at " << staging;
  // The frame count serves as a fingerprint: the same number after the second stop shows that the
  // kept take was published.
  const std::int64_t keptFrames = kept->frames;
  const Json listed = McpProcess::envelopeOf(server.callTool(4, "list_active_video_recordings", Json::object()));
  ASSERT_EQ(listed["data"]["count"], 1);
  EXPECT_EQ(listed["data"]["recordings"][0]["recordingId"], id);
  // The recording is still listed, but its processes are gone; what the second stop has left to do
  // is publish.
  expectNoProcessLeft();

  fs::remove_all(output);
  // No id is needed, because the failed stop left exactly one recording registered.
  const Json stopped = McpProcess::envelopeOf(server.callTool(5, "stop_video_recording", Json::object()));
  ASSERT_EQ(stopped["ok"], true) << stopped.dump(2);
  EXPECT_EQ(stopped["data"]["recordingId"], id);
  EXPECT_EQ(stopped["artifacts"][0]["path"], output.string());
  const auto published = probeVideo(output);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->frames, keptFrames);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(McpProcess::envelopeOf(server.callTool(6, "list_active_video_recordings", Json::object()))["data"]["count"],
            0);
}

// The server goes away while recording (its input closed, or killed): the wrapper notices, interrupts the
// recorder, and publishes the finished MP4 itself.
TEST_F(RecordingToolsServer, ARecordingOutlivesItsServer) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "server killed" : "server input closed");
    // Drops the previous round's runs, so the process check below looks only at this round's
    // recorder.
    xcrun.clearLog();
    std::string path;
    {
      // The block ends the test's hold on the server before the checks, so what happens afterwards
      // is the work of the wrapper alone.
      McpProcess server(environment());
      server.initialize();
      const Json started = McpProcess::envelopeOf(server.callTool(
          2, "start_video_recording", Json{{"output_path", (movies / (killed ? "killed" : "closed")).string()}}));
      ASSERT_EQ(started["ok"], true) << started.dump(2);
      // The requested path has no extension, so the checks use the path the server reports.
      path = started["data"]["rawVideoPath"].get<std::string>();
      EXPECT_TRUE(eventually([&] { return stagedBytes(); }));
      if (killed) {
        ::kill(server.pid(), SIGKILL);
      } else {
        // Closing the input lets the server end by itself, while SIGKILL gives it no chance to run
        // any code. The wrapper must cope with both.
        server.closeInput();
      }
      EXPECT_TRUE(server.waitForExit(30s));
    }
    std::string log;
    // The line has to be the last one in the log, and rc=0 shows that the recorder answered the
    // interrupt by finishing its file, not by being killed.
    EXPECT_TRUE(eventually([&] {
      log = logText();
      return log.ends_with("[wrapper] simctl exited after SIGINT rc=0");
    })) << log;
    // Polled separately, since the log line does not prove that the file has already been moved
    // into place.
    EXPECT_TRUE(eventually([&] { return fs::exists(path); })) << path;
    const auto facts = probeVideo(path);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->codec, AV_CODEC_ID_H264);
    EXPECT_FALSE(stagedBytes());
    expectNoProcessLeft();
    expectNoRecordingListed();
    // The log outlives the wrapper, and logText would find it at once in the next round and pass
    // too early. The folder is made again because the next server gets it as TMPDIR.
    fs::remove_all(temporary.path());
    fs::create_directories(temporary.path());
  }
}

}  // namespace
}  // namespace tarnwick::testing
