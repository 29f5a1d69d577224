// Frames that once ended the whole process, batches, reused ids and the end of input, through the real executable.
#include "helpers/loopback_http_receiver.h"
#include "helpers/mcp_process.h"
#include "helpers/polling.h"
#include "helpers/scratch_folder.h"
#include "helpers/stand_in_xcrun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace tarnwick {
namespace {

using fixtures::ScratchFolder;
using json::Json;
using testing::LoopbackHttpReceiver;
using testing::McpProcess;
using namespace std::chrono_literals;

// Wraps the inner text in that many array brackets: nested(2, "1") gives [[1]]. With an empty
// inner text the innermost array is empty, so nested(2, "") gives [[]].
std::string nested(std::size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Pings and waits for the answer, so it also acts as a barrier: what the server wrote before that
// answer is in the received list afterwards. The id must not have been used before on this server,
// or an older response could be taken for this one.
void expectStillServing(McpProcess& server, int id) {
  EXPECT_EQ(server.request(id, "ping", Json::object(), 30s)["result"], Json::object()) << server.standardError();
}

TEST(ProtocolFaults, InitializeWithAVersionThatIsNotTextIsInvalidParams) {
  McpProcess server;
  // A number, null, an object and an array holding a valid version string: none of them is itself
  // a string.
  const std::vector<Json> versions = {Json(20250618), Json(nullptr), Json::object(), Json::array({"2025-06-18"})};
  int id = 1;
  for (const auto& version : versions) {
    Json r = server.request(id++, "initialize", Json{{"protocolVersion", version}, {"capabilities", Json::object()}});
    EXPECT_EQ(r["error"]["code"], -32602) << version.dump();
  }
  // Here the params as a whole have the wrong shape, an array in place of an object.
  EXPECT_EQ(server.request(id++, "initialize", Json::array())["error"]["code"], -32602);
  expectStillServing(server, id++);
  // A well-formed handshake still works afterwards, and an unknown version gets our latest.
  Json r = server.request(id++, "initialize", Json{{"protocolVersion", "1999-01-01"}, {"capabilities", Json::object()}});
  EXPECT_EQ(r["result"]["protocolVersion"], "2025-11-25");
  server.closeInput();
  EXPECT_EQ(server.waitForExit(10s), 0);
}

TEST(ProtocolFaults, DeeplyNestedFramesAreRefusedWithoutEndingTheProcess) {
  McpProcess server;
  server.initialize();
  struct Case {
    std::string name;
    std::string line;
    Json expectedId;
  };
  std::vector<Case> cases;
  for (std::size_t depth : {100'000u, 1'000'000u}) {
    const std::string d = std::to_string(depth);
    // The nesting sits in the id itself, so there is no usable id to echo and the refusal carries
    // null.
    cases.push_back({"id " + d, R"({"jsonrpc":"2.0","id":)" + nested(depth, "1") + R"(,"method":"ping"})", nullptr});
    cases.push_back({"params " + d, R"({"jsonrpc":"2.0","id":11,"method":"ping","params":{"x":)" + nested(depth, "") + "}}", 11});
    cases.push_back({"annotations " + d,
                     R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"render_styled_screenshot","arguments":{"source_path":"/nope.png","annotations":)" +
                         nested(depth, "{}") + "}}}",
                     12});
    cases.push_back({"workflow " + d,
                     R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"recommend_presets","arguments":{"workflow":)" +
                         nested(depth, "") + "}}}",
                     "w"});
    // A notification normally gets no answer, but a frame nested this deeply is refused all the
    // same, under a null id.
    cases.push_back({"cancel requestId " + d,
                     R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + nested(depth, "") + "}}",
                     nullptr});
    // The id 13 lies at the bottom of the arrays and does not belong to the frame, so null is
    // expected here too.
    cases.push_back({"batch " + d, nested(depth, R"({"jsonrpc":"2.0","id":13,"method":"ping"})"), nullptr});
  }
  int pingId = 100;
  for (const auto& c : cases) {
    // Remembers where the next message will land. The frame and the ping are sent in that order,
    // so the refusal is expected at this index and the ping's answer behind it.
    const std::size_t before = server.received().size();
    server.sendLine(c.line);
    expectStillServing(server, pingId++);
    // The refusal arrived before the ping's answer, with the id only when it could be trusted.
    ASSERT_GE(server.received().size(), before + 2) << c.name;
    const Json& refusal = server.received()[before];
    EXPECT_EQ(refusal["error"]["code"], -32600) << c.name;
    EXPECT_EQ(refusal["id"], c.expectedId) << c.name;
  }
  // Nesting well inside the limit is an ordinary frame.
  Json shallow = server.request(200, "ping", Json{{"x", Json::parse(nested(200, ""))}});
  EXPECT_EQ(shallow["result"], Json::object());
  server.closeInput();
  EXPECT_EQ(server.waitForExit(10s), 0) << server.standardError();
}

TEST(ProtocolFaults, BatchesGetOneArrayOfAnswers) {
  McpProcess server;
  server.initialize();
  server.sendLine(
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_active_video_recordings"}},)"
      R"(42,)"
      R"({"jsonrpc":"2.0","id":3,"method":"no/such"}])");
  // The answers come back as one JSON array, which has no id of its own, so the wait goes by the
  // message's type and not by id.
  auto batch = server.waitForMessage([](const Json& m) { return m.is_array(); }, 30s);
  ASSERT_TRUE(batch) << server.standardError();
  // Five entries give four answers: the notification gets none, while the bare 42 gets an error
  // with a null id.
  ASSERT_EQ(batch->size(), 4u) << batch->dump();
  // Keyed by the id's JSON text, so the order of the answers does not matter and the null id is
  // found under "null".
  std::map<std::string, Json> byId;
  for (const auto& answer : *batch) byId[answer["id"].dump()] = answer;
  EXPECT_EQ(byId["1"]["result"], Json::object());
  EXPECT_EQ(McpProcess::envelopeOf(byId["2"]["result"])["ok"], true);
  EXPECT_EQ(byId["null"]["error"]["code"], -32600);
  EXPECT_EQ(byId["3"]["error"]["code"], -32601);

  const std::size_t before = server.received().size();
  server.sendLine("[]");
  server.sendLine(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])");  // nothing to answer
  expectStillServing(server, 9);
  // Two messages in all: one error for the empty batch and the ping's answer. The batch holding
  // just a notification adds nothing, not even an empty array.
  ASSERT_EQ(server.received().size(), before + 2);
  EXPECT_EQ(server.received()[before]["error"]["code"], -32600);
  EXPECT_TRUE(server.received()[before]["id"].is_null());
  server.closeInput();
  EXPECT_EQ(server.waitForExit(10s), 0);
}

// list_booted_simulators behind a stand-in xcrun that takes its time: a slow call.
class SlowCalls : public ::testing::Test {
 protected:
  void SetUp() override { xcrun.setDevices({{"AAAAAAAA-0000-0000-0000-000000000001", "iPhone 16 Pro", "Booted"}}); }
  Json slowCall(int id) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", "list_booted_simulators"}}}};
  }
  // Processes whose command line names the stand-in's folder.
  std::size_t standInProcesses() const {
    // Each process has its arguments in /proc/<pid>/cmdline, separated by NUL bytes, which the
    // string keeps and the search passes over. Entries that are not processes, or that have ended
    // meanwhile, fail to open, read as empty and are not counted.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmdline.find(xcrun.root().string()) != std::string::npos) ++count;
    }
    return count;
  }
  testing::StandInXcrun xcrun;
};

TEST_F(SlowCalls, AReusedIdNeverHoldsUpTheReader) {
  // Three seconds leave room for the ping to be answered before either call finishes, which the
  // zero count below depends on.
  xcrun.setFault("list", {.delaySeconds = 3});
  McpProcess server({"TARNWICK_XCRUN=" + xcrun.executable()});
  server.initialize();
  server.send(slowCall(1));
  server.send(slowCall(1));
  expectStillServing(server, 2);
  // The ping came back while both calls were still running, and each of them is answered.
  auto answersToOne = [&] {
    // The type is checked first because value() throws on anything but an object. A message
    // without an id yields null, which does not equal 1.
    return std::count_if(server.received().begin(), server.received().end(),
                         [](const Json& m) { return m.is_object() && m.value("id", Json()) == Json(1); });
  };
  EXPECT_EQ(answersToOne(), 0);
  int seen = 0;
  // The id is compared before the counter moves, so other messages do not count and the wait ends
  // at the second answer. The check after it counts afresh from the received list.
  server.waitForMessage([&](const Json& m) { return m.value("id", Json()) == Json(1) && ++seen == 2; }, 60s);
  EXPECT_EQ(answersToOne(), 2) << server.standardError();
  server.closeInput();
  EXPECT_EQ(server.waitForExit(10s), 0);
}

TEST_F(SlowCalls, EndOfInputStopsWithinTheFlushWindowWhateverStillRuns) {
  // Far longer than the flush window, so an exit at all shows the call was not waited for.
  xcrun.setFault("list", {.delaySeconds = 120});
  LoopbackHttpReceiver receiver;
  ScratchFolder home;
  // The PostHog host is the loopback receiver, so the events can be read back by the test, and the
  // home and config folders are scratch ones, away from the user's own.
  McpProcess server({"TARNWICK_XCRUN=" + xcrun.executable(), "HOME=" + home.path().string(),
                     "XDG_CONFIG_HOME=" + (home / "config").string(), "TARNWICK_MCP_NO_ANALYTICS=0", "TARNWICK_MCP_DEV=",
                     "POSTHOG_HOST=" + receiver.baseURL(), "POSTHOG_PROJECT_TOKEN=test-project-key"});
  server.initialize();
  server.send(slowCall(1));
  // A quick call sent just before the end is still answered.
  server.send(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "list_active_video_recordings"}}}});
  ASSERT_TRUE(testing::eventually([&] { return standInProcesses() > 0; }, 60s));  // the slow call's child runs
  server.closeInput();
  EXPECT_EQ(server.waitForExit(60s), 0) << server.standardError();
  EXPECT_TRUE(server.waitForResponse(2, 1s));
  // The process has already exited, so no answer can still be on its way and a token wait is
  // enough.
  EXPECT_FALSE(server.waitForResponse(1, 1ms));
  // The stop event went out although a call was still running.
  bool stopped = false;
  // Searches all the requests received, so the stop event may come at any place among them.
  for (const auto& request : receiver.waitForRequests(3, 5s))
    stopped = stopped || Json::parse(request.body)["event"] == "mcp_server_stopped";
  EXPECT_TRUE(stopped);
  // The abandoned call's child was told to stop.
  EXPECT_TRUE(testing::eventually([&] { return standInProcesses() == 0; }, 60s));
}

}  // namespace
}  // namespace tarnwick
