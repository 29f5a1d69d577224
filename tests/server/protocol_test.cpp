#include "helpers/mcp_process.h"
#include "helpers/stand_in_xcrun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace tarnwick {
namespace {

using json::Json;
using testing::McpProcess;
using namespace std::chrono_literals;

TEST(Protocol, HandshakeListAndUnknownTool) {
  McpProcess server;
  Json init = server.initialize();
  EXPECT_EQ(init["serverInfo"], (Json{{"name", "tarnwick"}, {"version", "0.3.0-alpha"}}));
  EXPECT_EQ(init["capabilities"], (Json{{"tools", {{"listChanged", false}}}}));
  EXPECT_EQ(init["protocolVersion"], "2025-06-18");

  // The cursor is ignored: the whole list comes in one page, without a nextCursor.
  Json list = server.request(1, "tools/list", Json{{"cursor", "anything"}});
  // The count and the first and last names pin the listing's size and order. A new tool changes
  // this number, the index 19 below and the count in DoesNotBlockALaterListing.
  ASSERT_EQ(list["result"]["tools"].size(), 20u);
  EXPECT_FALSE(list["result"].contains("nextCursor"));
  EXPECT_EQ(list["result"]["tools"][0]["name"], "health_check");
  EXPECT_EQ(list["result"]["tools"][19]["name"], "record_demo_video");

  // Letter case matters, and an unknown name wins over unknown arguments.
  Json call = server.callTool(2, "Health_Check", Json{{"bogus", 1}});
  // An unknown tool is reported inside a successful JSON-RPC result, flagged with isError, whereas
  // the unknown method further down gets a JSON-RPC error.
  EXPECT_EQ(call["isError"], true);
  EXPECT_FALSE(call.contains("structuredContent"));
  ASSERT_EQ(call["content"].size(), 1u);
  EXPECT_EQ(call["content"][0]["type"], "text");
  Json envelope = McpProcess::envelopeOf(call);
  EXPECT_EQ(envelope["error"]["code"], "unknown_tool");
  EXPECT_EQ(envelope["error"]["message"], "Unknown tool: Health_Check");

  EXPECT_EQ(server.request(3, "ping")["result"], Json::object());
  EXPECT_EQ(server.request(4, "resources/list")["error"]["code"], -32601);

  server.closeInput();
  EXPECT_EQ(server.waitForExit(10s), 0);
}

TEST(Protocol, MalformedInputGetsJsonRpcErrors) {
  McpProcess server;
  // No handshake comes first, so these errors do not depend on one. The three lines are text that
  // does not parse, a call without a tool name, and arguments given as an array.
  server.sendLine("{not json");
  server.sendLine(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"arguments":{}}})");
  server.sendLine(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"health_check","arguments":[1]}})");
  auto r7 = server.waitForResponse(7, 10s);
  auto r8 = server.waitForResponse(8, 10s);
  ASSERT_TRUE(r7 && r8);
  EXPECT_EQ((*r7)["error"]["code"], -32602);
  EXPECT_EQ((*r8)["error"]["code"], -32602);
  ASSERT_FALSE(server.received().empty());
  // A frame that does not parse has no id to wait for, so its error is found by position: it was
  // sent first and is expected first.
  EXPECT_EQ(server.received()[0]["error"]["code"], -32700);
  EXPECT_TRUE(server.received()[0]["id"].is_null());
  server.closeInput();
  EXPECT_EQ(server.waitForExit(10s), 0);
}

TEST(Protocol, UnknownInitializeVersionGetsOurLatest) {
  McpProcess server;
  Json r = server.request(1, "initialize", Json{{"protocolVersion", "1999-01-01"}, {"capabilities", Json::object()},
                                                {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
  EXPECT_EQ(r["result"]["protocolVersion"], "2025-11-25");
}

TEST(Protocol, CallsInFlightStillAnswerAfterEndOfInput) {
  McpProcess server;
  for (int id = 1; id <= 5; ++id)
    server.send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", "nope"}}}});
  // Input ends right after the fifth call is written, before any answer has been read.
  server.closeInput();
  for (int id = 1; id <= 5; ++id) EXPECT_TRUE(server.waitForResponse(id, 10s)) << id;
  EXPECT_EQ(server.waitForExit(10s), 0);
  // Only whole protocol lines on stdout.
  for (const auto& m : server.received()) EXPECT_EQ(m["jsonrpc"], "2.0");
}

TEST(Protocol, NoActiveRecordingsIsAnEmptyList) {
  McpProcess server;
  server.initialize();
  Json envelope = McpProcess::envelopeOf(server.callTool(1, "list_active_video_recordings"));
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["data"], Json::parse(R"({"count":0,"recordings":[]})"));
  // The argument check applies even to tools that read no arguments.
  Json extra = McpProcess::envelopeOf(server.callTool(2, "list_active_video_recordings", Json{{"verbose", true}}));
  EXPECT_EQ(extra["error"]["code"], "unknown_parameter");
}

// list_booted_simulators behind a stand-in xcrun that takes its time: a slow call.
class SlowCall : public ::testing::Test {
 protected:
  void SetUp() override {
    xcrun.setDevices({{"AAAAAAAA-0000-0000-0000-000000000001", "iPhone 16 Pro", "Booted"}});
    // The delay must outlast a tools/list round trip in one test and the 300 ms pause before the
    // cancellation in the other.
    xcrun.setFault("list", {.delaySeconds = 3});
  }
  testing::StandInXcrun xcrun;
};

TEST_F(SlowCall, DoesNotBlockALaterListing) {
  McpProcess server({"TARNWICK_XCRUN=" + xcrun.executable()});
  server.initialize();
  server.send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", "list_booted_simulators"}}}});
  Json list = server.request(2, "tools/list");
  EXPECT_EQ(list["result"]["tools"].size(), 20u);
  // The listing came back while the slow call was still running.
  ASSERT_FALSE(server.received().empty());
  // The listing is the newest message, and the one-millisecond wait below confirms that the
  // earlier call has no answer yet.
  EXPECT_EQ(server.received().back()["id"], 2);
  EXPECT_FALSE(server.waitForResponse(1, std::chrono::milliseconds(1)));
  auto slow = server.waitForResponse(1, 30s);
  ASSERT_TRUE(slow);
  // One device was set up, so a count of 1 shows that the slow call ran to its end and was not cut
  // short by the listing.
  EXPECT_EQ(McpProcess::envelopeOf((*slow)["result"])["data"]["count"], 1);
}

TEST_F(SlowCall, CancelledCallIsNeverAnswered) {
  McpProcess server({"TARNWICK_XCRUN=" + xcrun.executable()});
  server.initialize();
  server.send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", "list_booted_simulators"}}}});
  // Gives the call time to get under way, so that the cancellation meets a running call; the
  // listing's three seconds are far from over.
  std::this_thread::sleep_for(300ms);
  server.send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 1}}}});
  // Five seconds outlast the three-second delay, so an answer sent when the listing finished would
  // be caught here.
  EXPECT_FALSE(server.waitForResponse(1, 5s));
  EXPECT_EQ(server.request(2, "ping")["result"], Json::object());  // still serving
  server.closeInput();
  EXPECT_EQ(server.waitForExit(15s), 0);
  // Looks again after the exit, when the output is complete, in case an answer was written during
  // shutdown.
  for (const auto& m : server.received()) EXPECT_NE(m.value("id", Json()), Json(1));
}

TEST(Protocol, WorkerModeNeverSpeaksTheProtocol) {
  // The worker flag comes second, so it has to be recognised behind another argument. With its
  // input closed at once, the worker gets no request and is expected to report an error.
  McpProcess worker({}, {"--verbose", "--tarnwick-video-render-worker"});
  worker.closeInput();
  EXPECT_EQ(worker.waitForExit(10s), 0);
  // The whole output is parsed as a single JSON document, so any further line on stdout would fail
  // the parse.
  Json response = Json::parse(worker.rawOutput());
  EXPECT_FALSE(response.contains("jsonrpc"));
  EXPECT_TRUE(response.contains("error"));
}

}  // namespace
}  // namespace tarnwick
