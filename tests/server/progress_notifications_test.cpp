// notifications/progress through the real executable, read by a raw JSON-RPC client: sent only for a request that
// carries a progress token, with that token, strictly increasing, never after the answer nor after a cancellation.
#include "TarnwickCore/video/render_lifecycle.h"
#include "helpers/mcp_process.h"
#include "helpers/polling.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::McpProcess;
using namespace std::chrono_literals;

bool isProgress(const Json& message) { return message.value("method", "") == "notifications/progress"; }

// The position of the response with this id among the received messages.
std::size_t responseIndex(const McpProcess& server, int id) {
  const auto& received = server.received();
  for (std::size_t i = 0; i < received.size(); ++i)
    if (received[i].contains("id") && received[i]["id"] == id && !isProgress(received[i])) return i;
  ADD_FAILURE() << "no response " << id;
  return received.size();
}

// The progress notifications among the first `end` messages.
std::vector<Json> progressBefore(const McpProcess& server, std::size_t end) {
  std::vector<Json> notifications;
  for (std::size_t i = 0; i < end && i < server.received().size(); ++i)
    if (isProgress(server.received()[i])) notifications.push_back(server.received()[i]["params"]);
  return notifications;
}

std::size_t progressCount(const McpProcess& server) { return progressBefore(server, server.received().size()).size(); }

Json callRequest(int id, const std::string& tool, const Json& arguments, std::optional<Json> token) {
  Json params{{"name", tool}, {"arguments", arguments}};
  if (token) params["_meta"] = {{"progressToken", *token}};
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}};
}

// Every notification carries the token, progress strictly increases and stays within a known total.
void expectWellFormed(const std::vector<Json>& notifications, const Json& token) {
  double last = -1;
  for (const auto& params : notifications) {
    EXPECT_EQ(params["progressToken"], token);
    const double progress = params["progress"].get<double>();
    EXPECT_GT(progress, last) << params.dump();
    last = progress;
    if (params.contains("total")) {
      EXPECT_LE(progress, params["total"].get<double>()) << params.dump();
    }
    EXPECT_FALSE(params.value("message", "").empty()) << params.dump();
  }
}

class ProgressNotificationsTest : public ::testing::Test {
 protected:
  ProgressNotificationsTest()
      : server_({"HOME=" + (scratch_ / "home").string(), "TMPDIR=" + scratch_.path().string()}) {
    server_.initialize();
  }

  fs::path video(const std::string& name, int frames) {
    const fs::path path = scratch_ / name;
    fixtures::writeVideoFixture(path, {.width = 402, .height = 874,
                                       .frameTimes = fixtures::regularFrameTimes(frames, 30)});
    return path;
  }

  Json styleArguments(const fs::path& source, const std::string& output) {
    return {{"source_path", source.string()}, {"output_path", (scratch_ / output).string()},
            {"max_dimension", 480}, {"aspect_ratio", "9:16"}};
  }

  // Waits for a response; then a ping answered after it shows that nothing more was queued before it.
  Json answer(int id) {
    auto response = server_.waitForResponse(id, 180s);
    EXPECT_TRUE(response.has_value()) << id;
    server_.request(1000 + id, "ping");
    return response.value_or(Json());
  }

  fixtures::ScratchFolder scratch_{"tarnwick-progress-"};
  McpProcess server_;
};

TEST_F(ProgressNotificationsTest, StyleVideoReportsFramesOnlyWhenAskedAndNeverAfterItsAnswer) {
  // Long enough that its frames keep completing well past the notifications' 250 ms spacing, on a fast machine too.
  const fs::path source = video("clip.mp4", 600);
  server_.send(callRequest(2, "style_video", styleArguments(source, "asked.mp4"), Json("render-1")));
  const Json response = answer(2);
  const Json envelope = McpProcess::envelopeOf(response["result"]);
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  const std::int64_t frames = envelope["data"]["frameCount"].get<std::int64_t>();

  const std::size_t answeredAt = responseIndex(server_, 2);
  const auto notifications = progressBefore(server_, answeredAt);
  ASSERT_FALSE(notifications.empty());
  expectWellFormed(notifications, Json("render-1"));
  bool sawFrames = false;
  for (const auto& params : notifications) {
    if (!params.contains("total")) continue;
    sawFrames = true;
    EXPECT_EQ(params["total"], frames);
    EXPECT_NE(params["message"].get<std::string>().find(" of " + std::to_string(frames) + " frames"),
              std::string::npos);
  }
  EXPECT_TRUE(sawFrames);
  EXPECT_EQ(progressCount(server_), notifications.size());  // none after the answer

  // The worker's lines still reach the server's standard error, whole.
  EXPECT_NE(server_.standardError().find("\"phase\":\"complete\""), std::string::npos);
  EXPECT_NE(server_.standardError().find("\"phase\":\"encoding_progress\""), std::string::npos);
  // Of the render's progress, its log holds the quarter events alone: the heartbeats that kept the worker's client
  // listening went no further.
  std::istringstream lines(server_.standardError());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("tarnwick.video_render_heartbeat"), std::string::npos) << line;
    const Json event = Json::parse(line, nullptr, false);
    if (!event.is_object() || event.value("phase", "") != "encoding_progress") continue;
    EXPECT_TRUE(isEncodingProgressReported(event["frames_completed"].get<std::int64_t>(),
                                           event["frames_total"].get<std::int64_t>()))
        << line;
  }

  // The same call without a token: no notification at all.
  const std::size_t before = progressCount(server_);
  server_.send(callRequest(3, "style_video", styleArguments(source, "unasked.mp4"), std::nullopt));
  const Json quiet = answer(3);
  EXPECT_TRUE(McpProcess::envelopeOf(quiet["result"])["ok"].get<bool>());
  EXPECT_EQ(progressCount(server_), before);
}

TEST_F(ProgressNotificationsTest, InspectVideoCountsItsSamplesUnderAnIntegerToken) {
  const fs::path source = video("inspect.mp4", 60);
  const Json arguments = {{"source_path", source.string()}, {"sample_count", 6},
                          {"output_dir", (scratch_ / "frames").string()}};
  server_.send(callRequest(4, "inspect_video", arguments, Json(7)));
  const Json response = answer(4);
  ASSERT_TRUE(McpProcess::envelopeOf(response["result"])["ok"].get<bool>());
  const auto notifications = progressBefore(server_, responseIndex(server_, 4));
  ASSERT_FALSE(notifications.empty());
  expectWellFormed(notifications, Json(7));
  for (const auto& params : notifications) EXPECT_EQ(params["total"], 6);
  EXPECT_EQ(notifications.front()["progress"], 1);
  EXPECT_EQ(notifications.front()["message"], "Sampled 1 of 6 frames");
  EXPECT_EQ(progressCount(server_), notifications.size());
}

TEST_F(ProgressNotificationsTest, NothingFollowsACancellation) {
  const fs::path source = video("long.mp4", 1200);
  server_.send(callRequest(5, "style_video", styleArguments(source, "cancelled.mp4"), Json("doomed")));
  ASSERT_TRUE(server_.waitForMessage([](const Json& m) { return isProgress(m) && m["params"].contains("total"); },
                                     120s));
  server_.send({{"jsonrpc", "2.0"},
                {"method", "notifications/cancelled"},
                {"params", {{"requestId", 5}, {"reason", "test"}}}});
  server_.request(6, "ping");  // answered after the cancellation was handled
  const std::size_t cancelledBy = responseIndex(server_, 6);
  const std::size_t notifiedBefore = progressBefore(server_, cancelledBy).size();
  // Once the worker is gone the call has wound down; a last ping flushes anything it might still have written.
  ASSERT_TRUE(testing::eventually([&] { return testing::childrenOf(server_.pid()).empty(); }, 60s));
  server_.request(7, "ping");
  EXPECT_EQ(progressCount(server_), notifiedBefore);
  EXPECT_FALSE(server_.waitForResponse(5, 200ms).has_value());  // a cancelled call gets no answer
}

// Files anywhere under a folder that the server may be removing meanwhile; none when it is gone.
std::size_t filesUnder(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    count += it->is_regular_file(error) ? 1 : 0;
  return count;
}

// Cancels an inspection of 20 frames as soon as its first progress arrives, waits until the call has wound down
// and checks that nothing for its token follows the ping answered after the cancellation was read, whether the
// cancellation stopped the call or the call had just finished. Returns whether the call was answered.
bool cancelInspectionAtItsFirstProgress(McpProcess& server, int id, const fs::path& source, const fs::path& frames) {
  const Json token = Json("inspect-" + std::to_string(id));
  const Json arguments = {{"source_path", source.string()}, {"sample_count", 20}, {"output_dir", frames.string()}};
  server.send(callRequest(id, "inspect_video", arguments, token));
  if (!server.waitForMessage([&](const Json& m) { return isProgress(m) && m["params"]["progressToken"] == token; },
                             60s)) {
    ADD_FAILURE() << "no progress for " << token;
    return false;
  }
  server.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}});
  server.request(id + 1, "ping");  // answered after the cancellation was read
  const std::size_t cancelledBy = responseIndex(server, id + 1);
  auto tokenCount = [&](std::size_t end) {
    std::size_t count = 0;
    for (const auto& params : progressBefore(server, end)) count += params["progressToken"] == token ? 1 : 0;
    return count;
  };
  const std::size_t before = tokenCount(cancelledBy);
  // Wound down: stopped (its frames removed), answered, or done with all its frames as the cancellation came.
  bool answered = false;
  EXPECT_TRUE(testing::eventually([&] {
    answered = answered || server.waitForResponse(id, 50ms).has_value();
    const std::size_t files = filesUnder(frames);
    return answered || files == 0 || files == 20;
  }, 60s)) << token;
  server.request(id + 1000, "ping");  // flushes anything the call might still have written
  EXPECT_EQ(tokenCount(server.received().size()), before) << token;
  return answered || server.waitForResponse(id, 100ms).has_value();
}

TEST_F(ProgressNotificationsTest, NothingFollowsACancellationOfAnInspection) {
  const fs::path source = video("inspected.mp4", 90);
  {
    // A short pause after every frame keeps progress coming, so a notification races the cancellation now and then;
    // a busy machine may as well let an inspection finish before its cancellation is read, which is allowed here.
    McpProcess server({"HOME=" + (scratch_ / "home").string(), "TMPDIR=" + scratch_.path().string(),
                       "TARNWICK_VIDEO_INSPECTION_FRAME_PAUSE_MS=30"});
    server.initialize();
    for (int round = 0; round < 4; ++round) {
      const fs::path frames = scratch_ / ("frames-" + std::to_string(round));
      cancelInspectionAtItsFirstProgress(server, 10 + 2 * round, source, frames);
    }
  }
  // A long pause gives the cancellation nearly a minute to be read: the call stops unanswered, its frames gone.
  McpProcess server({"HOME=" + (scratch_ / "home").string(), "TMPDIR=" + scratch_.path().string(),
                     "TARNWICK_VIDEO_INSPECTION_FRAME_PAUSE_MS=3000"});
  server.initialize();
  const fs::path frames = scratch_ / "frames-slow";
  EXPECT_FALSE(cancelInspectionAtItsFirstProgress(server, 20, source, frames));  // a cancelled call gets no answer
  EXPECT_EQ(filesUnder(frames), 0u);
}

}  // namespace
}  // namespace tarnwick
