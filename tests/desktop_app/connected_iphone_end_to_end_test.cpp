// The three connected-iPhone tools through the real executable, the stand-in opener and the stand-in desktop app.
// These tests start desktop apps or expect none to be running, so they share the running-app lock.
#include "desktop_app/desktop_fixtures.h"
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>
#include <thread>

// posix_spawn below takes its environment explicitly; passing environ gives the resident app the
// same variables as this test process.
extern char** environ;

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using fixtures::ScratchFolder;
using json::Json;
using testing::McpProcess;
using namespace std::chrono_literals;

const std::string kStandInApp = std::string(TARNWICK_SUPPORT_DIR) + "/tarnwick_app";

// A copy of the stand-in app binary as folder/"Tarnwick.app", so /proc/PID/exe names the bundle.
fs::path installStandInApp(const fs::path& folder) {
  const fs::path executable = folder / "Tarnwick.app/Contents/MacOS/Tarnwick";
  fs::create_directories(executable.parent_path());
  // Overwriting lets the same folder be installed into twice without copy_file reporting an error.
  fs::copy_file(kStandInApp, executable, fs::copy_options::overwrite_existing);
  // This replaces the whole mode instead of adding to it: owner everything, group read and
  // execute, others nothing. Without an execute bit the copy could not be started.
  fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return folder / "Tarnwick.app";
}

// Reads a log that holds one JSON value per line and skips blank lines. A file that cannot be
// opened gives an empty vector, so callers assert the size before they index.
std::vector<Json> jsonLines(const fs::path& file) {
  std::vector<Json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(Json::parse(line));
  return lines;
}

class EditorAppProcessesConnectedIPhone : public ::testing::Test {
 protected:
  fs::path requests() const { return home / "Library/Application Support/Tarnwick/MCP/Connected iPhone Requests"; }
  // The server's environment holds only the path of this file, so a test can rewrite the steps
  // between calls to a server that is already running.
  void scenario(const Json& steps) { fixtures::writeFile(home / "scenario.json", json::compactText(steps)); }

  // Without the app path the variable is still passed, but empty. The result is a fresh vector, so
  // a test can append or replace entries before it starts the server.
  std::vector<std::string> environment(bool withAppPath = true) const {
    std::vector<std::string> env = {"HOME=" + home.path().string(),
                                    "TARNWICK_MCP_OUTPUT_DIR=" + (home / "out").string(),
                                    "TARNWICK_OPEN_TOOL=" + testing::kStandInOpener,
                                    "STAND_IN_OPENER_LOG=" + (home / "opener.log").string(),
                                    "STAND_IN_APP_SCENARIO=" + (home / "scenario.json").string(),
                                    "STAND_IN_APP_LOG=" + (home / "app.log").string()};
    env.push_back(withAppPath ? "TARNWICK_APP_PATH=" + bundle.string() : "TARNWICK_APP_PATH=");
    return env;
  }

  // Calls a tool and checks that the command left nothing in the request folder.
  Json call(McpProcess& server, const std::string& tool, std::optional<Json> arguments = std::nullopt) {
    // Ids count up from 1 within a test, so requests to the same server stay distinct. The 60 s
    // limit leaves ample room for the timeout test, which waits at least 12 s for its answer.
    Json envelope = McpProcess::envelopeOf(server.callTool(++id, tool, std::move(arguments), 60s));
    std::size_t left = 0;
    std::error_code error;
    // The error code covers opening the folder. If the folder does not exist, the loop body never
    // runs and left stays 0, so a missing folder counts as empty.
    for (auto it = fs::directory_iterator(requests(), error); !error && it != fs::directory_iterator(); ++it) ++left;
    EXPECT_EQ(left, 0u) << tool;
    return envelope;
  }

  // Must stay declared before bundle: members are initialized in declaration order, and
  // installStandInApp needs the scratch folder to exist.
  ScratchFolder home{"tarnwick-bridge-"};
  fs::path bundle = installStandInApp(home / "Apps");
  int id = 0;
};

TEST_F(EditorAppProcessesConnectedIPhone, StatusStartAndStopThroughTheApp) {
  McpProcess server(environment());
  server.initialize();

  // The pending step comes first, so the tool has to keep waiting past it; the envelope is
  // expected to reflect the completed step 100 ms later.
  scenario(Json::array({Json{{"delayMs", 0}, {"phase", "pending"}}, Json{{"delayMs", 100}, {"phase", "completed"}}}));
  Json status = call(server, "connected_iphone_status");
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["data"]["state"], "ready");
  EXPECT_EQ(status["data"]["action"], "status");
  EXPECT_EQ(status["data"]["nextSteps"],
            Json::array({"Call start_connected_iphone_recording, optionally with an exact device_id."}));
  EXPECT_EQ(status["data"]["status"]["devices"][0]["marketingName"], "iPhone 16 Pro");
  EXPECT_FALSE(status["data"].contains("rawVideoPath"));
  // regex_match must cover the whole string: an uppercase UUID in groups of 8, 4, 4, 4 and 12
  // digits, with nothing around it.
  EXPECT_TRUE(std::regex_match(status["data"]["requestId"].get<std::string>(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  auto seen = jsonLines(home / "app.log");
  // One status call must give exactly one app log line. ASSERT stops the test here, since the next
  // lines index seen[0].
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["tokenMatches"], true);
  // The literal is octal, so the logged number has to be 384: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(seen[0]["mode"], 0600);
  EXPECT_EQ(seen[0]["exe"], (bundle / "Contents/MacOS/Tarnwick").string());
  auto opened = testing::openerCalls(home / "opener.log");
  ASSERT_EQ(opened.size(), 1u);
  // Entry 0 comes before the arguments proper, so "-a", the bundle and the URL sit at 1, 2 and 3.
  // A plain open has only two entries, with the URL at 1.
  ASSERT_EQ(opened[0].size(), 4u);
  EXPECT_EQ(opened[0][1], "-a");
  EXPECT_EQ(opened[0][2], bundle.string());
  // The token never shows on our side of the stream.
  EXPECT_EQ(server.standardError().find(seen[0]["query"]["auth_token"].get<std::string>()), std::string::npos);

  scenario(Json::array({Json{{"phase", "completed"}, {"status", {{"canStop", true}, {"canStart", false}}}}}));
  // Only the outer spaces may go: " DEV 1 " has to arrive as "DEV 1", with its inner space kept.
  Json start = call(server, "start_connected_iphone_recording", Json{{"device_id", " DEV 1 "}});
  ASSERT_EQ(start["ok"], true) << start.dump();
  EXPECT_EQ(start["warnings"].size(), 1u);
  EXPECT_EQ(start["artifacts"], Json::array());
  // An id of nothing but spaces counts as no id at all, so the call succeeds and the field is left
  // out instead of being sent empty.
  Json blank = call(server, "start_connected_iphone_recording", Json{{"device_id", "   "}});
  ASSERT_EQ(blank["ok"], true) << blank.dump();
  seen = jsonLines(home / "app.log");
  ASSERT_EQ(seen.size(), 3u);
  // The device id travels twice, in the request and in the URL query, and both copies must agree.
  EXPECT_EQ(seen[1]["request"]["deviceID"], "DEV 1");
  EXPECT_EQ(seen[1]["query"]["device_id"], "DEV 1");
  EXPECT_FALSE(seen[2]["request"].contains("deviceID"));
  EXPECT_FALSE(seen[2]["query"].contains("device_id"));

  scenario(Json::array({Json{{"phase", "completed"}, {"status", {{"completedOutputPath", "/Movies/Take 1.mov"}}}}}));
  Json stop = call(server, "stop_connected_iphone_recording");
  ASSERT_EQ(stop["ok"], true) << stop.dump();
  EXPECT_EQ(stop["data"]["rawVideoPath"], "/Movies/Take 1.mov");
  EXPECT_EQ(stop["artifacts"], Json::parse(R"([{"kind":"raw_connected_iphone_video","mimeType":"video/quicktime","path":"/Movies/Take 1.mov"}])"));

  // A stop that completes without a usable path is still an error, whether the path is empty or
  // null. Unlike the failures in the next test, it is not retryable.
  for (const Json& path : {Json(""), Json(nullptr)}) {
    scenario(Json::array({Json{{"phase", "completed"}, {"status", {{"completedOutputPath", path}}}}}));
    Json missing = call(server, "stop_connected_iphone_recording");
    EXPECT_EQ(missing["error"]["code"], "connected_iphone_output_missing") << missing.dump();
    EXPECT_EQ(missing["error"]["retryable"], false);
  }
}

TEST_F(EditorAppProcessesConnectedIPhone, TheAppsFailuresBecomeRetryableErrors) {
  McpProcess server(environment());
  server.initialize();
  struct Case {
    Json steps;
    std::string code;
    std::string message;
  };
  // An empty code marks a case that must succeed. In the last one the first answer is JSON cut off
  // in the middle; the tool has to read again until the complete answer arrives 300 ms later, not
  // report the fragment as invalid.
  const std::vector<Case> cases = {
      {Json::array({Json{{"phase", "failed"},
                         {"error", {{"code", "iphone_locked"}, {"message", "Unlock the iPhone."}, {"suggestions", {"Unlock it."}}}}}}),
       "iphone_locked", "Unlock the iPhone."},
      {Json::array({Json{{"phase", "finished"}}}), "connected_iphone_bridge_invalid_response",
       "Tarnwick returned an unreadable connected iPhone response. Unknown response phase finished."},
      {Json::array({Json{{"phase", "completed"}, {"requestID", nullptr}}}), "connected_iphone_bridge_invalid_response",
       "Tarnwick returned an unreadable connected iPhone response. The response did not match this request."},
      {Json::array({Json{{"raw", "{\"requestID\":"}}, Json{{"delayMs", 300}, {"phase", "completed"}}}), "", ""},
  };
  for (const auto& c : cases) {
    // All cases share one server, so each also shows that the failure before it left the server
    // usable.
    scenario(c.steps);
    Json envelope = call(server, "connected_iphone_status");
    if (c.code.empty()) {
      EXPECT_EQ(envelope["ok"], true) << envelope.dump();
      continue;
    }
    EXPECT_EQ(envelope["error"]["code"], c.code) << envelope.dump();
    EXPECT_EQ(envelope["error"]["message"], c.message);
    EXPECT_EQ(envelope["error"]["retryable"], true);
  }
}

TEST_F(EditorAppProcessesConnectedIPhone, AnAppThatNeverAnswersTimesOut) {
  McpProcess server(environment());
  server.initialize();
  scenario(Json::array());
  const auto start = std::chrono::steady_clock::now();
  Json envelope = call(server, "connected_iphone_status");
  // The lower bound shows that the server really waited before giving up. call() has also checked
  // by now that a timed-out request leaves no file behind.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 12s);
  EXPECT_EQ(envelope["error"]["code"], "connected_iphone_bridge_timeout");
  EXPECT_EQ(envelope["error"]["message"], "Tarnwick did not answer the connected iPhone status command in time.");
}

TEST_F(EditorAppProcessesConnectedIPhone, WithoutAnAppAFailingOpenerAnswersAtOnce) {
  auto env = environment(false);
  env.push_back("STAND_IN_OPENER_EXIT=4");
  env.push_back("STAND_IN_OPENER_STDERR=no application knows tarnwick:");
  McpProcess server(env);
  server.initialize();
  // The scenario would succeed if an app ever ran, so the error can only come from the opener.
  scenario(Json::array({Json{{"phase", "completed"}}}));
  Json envelope = call(server, "connected_iphone_status");
  EXPECT_EQ(envelope["error"]["code"], "tarnwick_app_unavailable") << envelope.dump();
  EXPECT_EQ(envelope["error"]["message"],
            "Could not send the connected iPhone command to the Tarnwick app. no application knows tarnwick:");
  EXPECT_EQ(envelope["error"]["retryable"], true);
  // An opener that takes "-a APP" is set, so naming the app is what can help.
  EXPECT_EQ(envelope["error"]["suggestions"][1],
            "If using a development build, set TARNWICK_APP_PATH to the exact Tarnwick.app path.");
  auto opened = testing::openerCalls(home / "opener.log");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].size(), 2u);  // a plain open of the URL
}

TEST_F(EditorAppProcessesConnectedIPhone, WithTheAppPathButNoOpenToolTheFailureHidesTheTokenAndSaysWhatRoutesTheURL) {
  // xdg-open from PATH, which names the URL it could not open, token and all.
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  fs::copy_file(testing::kStandInOpener, bin / "xdg-open");
  std::vector<std::string> env = environment(true);
  // The entry is changed in place, not appended, so the variable appears once and its value is not
  // in doubt.
  for (auto& entry : env)
    if (entry.starts_with("TARNWICK_OPEN_TOOL=")) entry = "TARNWICK_OPEN_TOOL=";
  const char* path = std::getenv("PATH");
  // The scratch folder goes first so that the copy is found before any xdg-open installed on the
  // machine; the rest of PATH stays usable.
  env.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  env.push_back("STAND_IN_OPENER_EXIT=3");
  env.push_back("STAND_IN_OPENER_ECHO=1");
  McpProcess server(env);
  server.initialize();
  scenario(Json::array({Json{{"phase", "completed"}}}));
  Json envelope = call(server, "connected_iphone_status");
  ASSERT_EQ(envelope["error"]["code"], "tarnwick_app_unavailable") << envelope.dump();

  auto opened = testing::openerCalls(home / "opener.log");
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(opened[0].size(), 2u);  // xdg-open cannot name an app: a plain open
  // The match results point into this string, so it has to be a named variable that outlives them.
  const std::string url = opened[0][1];
  std::smatch token;
  ASSERT_TRUE(std::regex_search(url, token, std::regex("auth_token=([0-9A-F-]{36})"))) << url;
  const std::string message = envelope["error"]["message"];
  EXPECT_EQ(message.find(token[1].str()), std::string::npos) << message;
  // The token holds only hex digits and dashes, so it can serve as a regex pattern without
  // escaping. Everything else in the URL must come through unchanged.
  EXPECT_EQ(message, "Could not send the connected iPhone command to the Tarnwick app. xdg-open: no method available "
                     "for opening '" + std::regex_replace(url, std::regex(token[1].str()), "<redacted>") + "'");
  // The app path is already set here, so the advice is about getting the URL to the app, unlike
  // the previous test, which suggests setting TARNWICK_APP_PATH.
  EXPECT_EQ(envelope["error"]["suggestions"],
            Json::array({"Install or launch the latest Tarnwick app, then retry.",
                         "On Linux a tarnwick:// URL reaches the app through TARNWICK_OPEN_TOOL (an opener that takes "
                         "\"-a APP URL\" and starts the app at TARNWICK_APP_PATH) or through an xdg-open handler "
                         "registered for the tarnwick scheme (x-scheme-handler/tarnwick); set up one of them, then "
                         "retry."}));
}

TEST_F(EditorAppProcessesConnectedIPhone, ARunningAppUnderAFolderWithASpaceIsFound) {
  const fs::path resident = installStandInApp(home / "My Apps");
  const std::string executable = (resident / "Contents/MacOS/Tarnwick").string();
  // posix_spawn wants pointers to non-const char, hence the casts, and a null pointer at the end.
  // The first pointer borrows from executable, which must stay alive until the spawn.
  std::vector<char*> argv = {const_cast<char*>(executable.c_str()), const_cast<char*>("--resident"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Runs on every way out of the test, including a failed ASSERT. A resident app left behind would
  // be found by tests that expect none, and waitpid keeps the killed child from lingering as a
  // zombie.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  // Until the copy runs as itself, /proc names the bundle.
  for (int i = 0; i < 100; ++i) {
    std::error_code error;
    // A failed read gives an empty path, which never matches, so the loop just tries again. After
    // 100 rounds of 20 ms, about 2 s, the test goes on regardless and the checks below decide.
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == executable) break;
    std::this_thread::sleep_for(20ms);
  }

  McpProcess server(environment(false));
  server.initialize();
  scenario(Json::array({Json{{"phase", "completed"}}}));
  Json envelope = call(server, "connected_iphone_status");
  ASSERT_EQ(envelope["ok"], true) << envelope.dump();
  auto opened = testing::openerCalls(home / "opener.log");
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(opened[0].size(), 4u);
  // The server was given no app path, so it must have found this one from the running process, and
  // the space in "My Apps" must not split it into two arguments.
  EXPECT_EQ(opened[0][2], resident.string());
}

}  // namespace
}  // namespace tarnwick
