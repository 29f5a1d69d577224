// The real server sends its usage events to a loopback receiver, never on the protocol stream.
#include "tarnwick_mcp/analytics/analytics_probes.h"

#include "helpers/loopback_http_receiver.h"
#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

#include <regex>

namespace tarnwick {
namespace {

using fixtures::ScratchFolder;
using json::Json;
using testing::LoopbackHttpReceiver;
using testing::McpProcess;
using testing::ReceivedRequest;
using namespace std::chrono_literals;

// Points the server's home at the scratch folder, so its identity file and presets are the test's
// own, and sends its events to the loopback receiver. The tests pass "0" as `optOut` to leave the
// events switched on.
std::vector<std::string> analyticsEnvironment(const ScratchFolder& home, const LoopbackHttpReceiver& receiver,
                                              const std::string& optOut) {
  return {"HOME=" + home.path().string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "TARNWICK_MCP_NO_ANALYTICS=" + optOut,
          "TARNWICK_MCP_DEV=",
          "POSTHOG_HOST=" + receiver.baseURL(),
          "POSTHOG_PROJECT_TOKEN=test-project-key"};
}

// Every message on the protocol stream answers one of our requests.
void expectOnlyResponses(const McpProcess& server, const std::set<int>& ids) {
  // Each message takes one line, so a stray print on the protocol stream makes the line count
  // differ from the number of parsed messages.
  std::size_t lines = 0;
  for (char c : server.rawOutput()) lines += c == '\n';
  EXPECT_EQ(lines, server.received().size());
  for (const auto& message : server.received()) {
    // Stops before the lookup below, which needs the member to exist. A notification has no id and
    // fails here.
    ASSERT_TRUE(message.contains("id")) << message.dump();
    EXPECT_TRUE(ids.contains(message["id"].get<int>())) << message.dump();
  }
}

// Searches by name, so the order in which events arrive does not matter. The result points into
// `requests` and is valid only as long as that vector is; null means no such event.
const ReceivedRequest* findEvent(const std::vector<ReceivedRequest>& requests, const std::string& event) {
  for (const auto& request : requests)
    if (Json::parse(request.body)["event"] == event) return &request;
  return nullptr;
}

TEST(AnalyticsServer, SendsTheStartToolCallAndStopEvents) {
  LoopbackHttpReceiver receiver;
  ScratchFolder home;
  McpProcess server(analyticsEnvironment(home, receiver, "0"));
  server.initialize();
  // Each argument is treated differently in the event: the unknown preset becomes "custom", the
  // path is left out, the format is cut from 100 to 80 characters and the workflow is put in lower
  // case.
  const Json arguments{{"preset", "Mystery Preset"},
                       {"source_path", "/Users/me/Secret Screen.png"},
                       {"format", std::string(100, 'f')},
                       {"workflow", "Twitter"}};
  const Json call = server.callTool(1, "list_presets", arguments);
  const Json envelope = McpProcess::envelopeOf(call);
  ASSERT_EQ(call["isError"], true);  // no tool answers successfully in this test build yet
  // The end of input makes the server shut down, which the stop event needs; without it the third
  // request below would not come.
  server.closeInput();
  ASSERT_EQ(server.waitForExit(20s), 0) << server.standardError();

  const auto requests = receiver.waitForRequests(3, 5s);
  ASSERT_EQ(requests.size(), 3u);
  // The server made this file during the run; all three events must carry the identifier in it.
  const std::string identity = fixtures::readFile(analyticsInstallFilePath(home.path()));
  ASSERT_EQ(identity.size(), 36u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/capture/");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    const Json body = Json::parse(request.body);
    std::set<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.insert(key);
    // Compares the whole set, so an added field fails the test just as a missing one does.
    EXPECT_EQ(keys, (std::set<std::string>{"api_key", "distinct_id", "event", "properties", "timestamp"}));
    EXPECT_EQ(body["api_key"], "test-project-key");
    EXPECT_EQ(body["distinct_id"], identity);
    EXPECT_TRUE(std::regex_match(body["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    const Json& properties = body["properties"];
    EXPECT_EQ(properties["source"], "mcp");
    EXPECT_EQ(properties["mcp_version"], "0.3.0-alpha");
    // The server's parent is this test program, so renaming the test binary breaks this line.
    EXPECT_EQ(properties["parent_process"], "tarnwick_tests");
    EXPECT_EQ(properties["tarnwick_app_installed"], false);
    EXPECT_EQ(properties["is_dev_build"], false);
    // Searches the raw body of every event, so the file name is noticed in whichever field it
    // turns up.
    EXPECT_EQ(request.body.find("Secret Screen"), std::string::npos);
  }
  ASSERT_NE(findEvent(requests, "mcp_server_started"), nullptr);
  ASSERT_NE(findEvent(requests, "mcp_server_stopped"), nullptr);
  const ReceivedRequest* toolCall = findEvent(requests, "mcp_tool_called");
  ASSERT_NE(toolCall, nullptr);
  const Json properties = Json::parse(toolCall->body)["properties"];
  EXPECT_EQ(properties["tool"], "list_presets");
  EXPECT_EQ(properties["success"], false);
  EXPECT_TRUE(properties["duration_ms"].is_number_integer());
  // Counts all the arguments given, including the source path, which is otherwise not reported.
  EXPECT_EQ(properties["argument_count"], 4);
  EXPECT_EQ(properties["arg_preset"], "custom");
  EXPECT_EQ(properties["arg_format"], std::string(80, 'f'));
  EXPECT_EQ(properties["arg_workflow"], "twitter");
  EXPECT_FALSE(properties.contains("arg_source_path"));
  // The event must repeat the code and the retry flag that the client was given in its answer.
  EXPECT_EQ(properties["error_code"], envelope["error"]["code"]);
  EXPECT_EQ(properties["error_retryable"], envelope["error"]["retryable"]);

  expectOnlyResponses(server, {0, 1});
}

TEST(AnalyticsServer, BuiltInPresetNamesAreReportedByNameInLowerCase) {
  LoopbackHttpReceiver receiver;
  ScratchFolder home;
  // Stored before the server starts, so the preset is there whenever the server reads it. The call
  // below spells it "AURORA" and the event must say "aurora", where an unknown name would give
  // "custom".
  fixtures::writeFile(home / "Library/Application Support/Tarnwick/Presets/presets.json",
                      R"([{"id": "0C6F3A52-1B1E-4E8B-9E59-3D1A2B3C4D5E", "name": "Aurora", "isBuiltIn": true}])");
  McpProcess server(analyticsEnvironment(home, receiver, "0"));
  server.initialize();
  // The answer is ignored; only the event about the call matters here.
  server.callTool(1, "list_presets", Json{{"preset", "AURORA"}});
  server.closeInput();
  ASSERT_EQ(server.waitForExit(20s), 0) << server.standardError();
  const auto requests = receiver.waitForRequests(3, 5s);
  const ReceivedRequest* toolCall = findEvent(requests, "mcp_tool_called");
  ASSERT_NE(toolCall, nullptr);
  EXPECT_EQ(Json::parse(toolCall->body)["properties"]["arg_preset"], "aurora");
}

TEST(AnalyticsServer, OptingOutSendsNothingButStillCreatesTheIdentity) {
  // Each spelling gets its own receiver, home and server, so an event or identity file from one
  // cannot affect another.
  for (const char* optOut : {"1", "true", "yes"}) {
    LoopbackHttpReceiver receiver;
    ScratchFolder home;
    McpProcess server(analyticsEnvironment(home, receiver, optOut));
    server.initialize();
    server.callTool(1, "health_check");
    server.closeInput();
    ASSERT_EQ(server.waitForExit(20s), 0) << optOut;
    // Looked at once the server has ended, when it can send nothing more.
    EXPECT_TRUE(receiver.requests().empty()) << optOut;
    EXPECT_EQ(fixtures::readFile(analyticsInstallFilePath(home.path())).size(), 36u) << optOut;
    expectOnlyResponses(server, {0, 1});
  }
}

TEST(AnalyticsServer, AReceiverThatNeverAnswersDelaysNoAnswerAndTheExitIsBounded) {
  LoopbackHttpReceiver receiver(LoopbackHttpReceiver::Mode::neverAnswer);
  ScratchFolder home;
  McpProcess server(analyticsEnvironment(home, receiver, "0"));
  server.initialize();
  // Waits until the start event has reached the receiver, so the tool calls below really run while
  // a request is hanging.
  ASSERT_EQ(receiver.waitForRequests(1, 10s).size(), 1u);  // the start event now hangs on the receiver
  for (int id = 1; id <= 3; ++id) {
    const Json call = server.callTool(id, "health_check");
    EXPECT_TRUE(call.contains("content"));
  }
  // Four are the start event and one for each of the three calls. The result is not checked; the
  // wait lets them arrive before the input is closed, so that the shutdown meets several
  // unanswered requests.
  receiver.waitForRequests(4, 10s);

  server.closeInput();
  // The stop event's own request (3 s) and the flush (4 s) bound the wait; the receiver would hold it forever.
  ASSERT_EQ(server.waitForExit(60s), 0);
  expectOnlyResponses(server, {0, 1, 2, 3});
}

}  // namespace
}  // namespace tarnwick
