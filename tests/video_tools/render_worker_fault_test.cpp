// Render workers killed at random moments through MCP: whatever the moment, the destination is absent, unchanged
// or a complete MP4, nothing of the render is left behind, and the server keeps answering.
#include "helpers/mcp_process.h"
#include "helpers/polling.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "helpers/video_probe.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::childrenOf;
using testing::McpProcess;
using namespace std::chrono_literals;

// Looks at direct children only, and the folder must exist, as the iterator throws otherwise. The
// extension is the last suffix alone, so a name ending in ".mp4.committed" matches.
bool anyMarker(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".committed") return true;
  return false;
}

constexpr int kKills = 50;

TEST(RenderWorkerFaults, KilledWorkersLeaveNoPartialOutput) {
  fixtures::ScratchFolder scratch("tarnwick-worker-fault-");
  const fs::path source = scratch / "raw.mp4";
  fixtures::VideoFixtureRecipe spec;
  spec.frameTimes = fixtures::regularFrameTimes(6, 10);
  fixtures::writeVideoFixture(source, spec);
  const fs::path out = scratch / "out";
  const fs::path destination = out / "styled.mp4";
  fs::create_directories(out);
  fs::create_directories(scratch / "tmp");
  // The pause holds a worker alive for 150 ms after it has made its marker, which gives the rounds
  // that wait for the marker time to see it and kill the worker before it answers.
  McpProcess server({"HOME=" + (scratch / "home").string(), "TMPDIR=" + (scratch / "tmp").string(),
                     "TARNWICK_VIDEO_WORKER_POST_PUBLISH_DELAY_MS=150"});
  server.initialize();
  const Json arguments = {{"source_path", source.string()}, {"output_path", destination.string()},
                          {"max_dimension", 240}, {"frame_rate", 10}};

  // One counter serves call() and the loop below, so no two requests share an id and each wait
  // picks up its own answer.
  int id = 2;
  auto call = [&] {
    const auto started = std::chrono::steady_clock::now();
    const Json envelope = McpProcess::envelopeOf(server.callTool(id++, "style_video", arguments, 180s));
    return std::make_pair(envelope, std::chrono::steady_clock::now() - started);
  };
  // One undisturbed render tells how long a worker lives here.
  const auto [first, took] = call();
  ASSERT_TRUE(first["ok"].get<bool>()) << first.dump(2);
  // The floor of 50 ms keeps the range of kill moments usable after a very quick render. A first
  // call of 1.2 s gives moments from 0 to 600 ms.
  const auto span = std::max<std::chrono::nanoseconds>(took, 50ms);

  // Printed and put in the trace, so a failing run's delays can be drawn again from the same seed.
  const auto seed = std::random_device{}();
  std::cerr << "render worker fault seed " << seed << "\n";
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, span.count() / 2);

  int hits = 0, misses = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    const std::string before = fs::exists(destination) ? fixtures::readFile(destination) : std::string();
    const int callId = id++;
    server.send({{"jsonrpc", "2.0"}, {"id", callId}, {"method", "tools/call"},
                 {"params", {{"name", "style_video"}, {"arguments", arguments}}}});
    // Rounds 4, 9 and so on up to 49, ten of the fifty, wait for the marker instead of a random
    // moment.
    const bool afterMarker = round % 5 == 4;
    // Drawn in every round, even where it goes unused, so a seed gives each round the same delay.
    const auto delay = std::chrono::nanoseconds(moment(random));
    std::optional<Json> response;
    bool killed = false;
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (!response && !killed && std::chrono::steady_clock::now() < limit) {
      const auto workers = childrenOf(server.pid());
      // No worker is running yet, or it has already gone. The 1 ms wait for the answer paces the
      // polling and also notices a render that ended unseen.
      if (workers.empty()) {
        response = server.waitForResponse(callId, 1ms);
        continue;
      }
      if (afterMarker) {
        // Stops on the marker, on the time limit or when the worker has gone, so a render that
        // fails early cannot hang the round.
        while (!anyMarker(out) && std::chrono::steady_clock::now() < limit && !childrenOf(server.pid()).empty())
          std::this_thread::sleep_for(1ms);
      } else {
        std::this_thread::sleep_for(delay);
      }
      // Success means only that the signal was sent. A worker that had already done its work can
      // still lead to an ok answer, so a hit below also needs a failed envelope.
      killed = ::kill(workers.front(), SIGKILL) == 0;
      break;
    }
    // After a kill the server itself has to answer the pending call.
    if (!response) response = server.waitForResponse(callId, 180s);
    ASSERT_TRUE(response);
    const Json envelope = McpProcess::envelopeOf((*response)["result"]);
    const bool ok = envelope["ok"].get<bool>();
    if (!ok) {
      EXPECT_EQ(envelope["error"]["code"], "video_worker_exited") << envelope.dump(2);
      // 9 is the number of SIGKILL, the signal sent above.
      EXPECT_EQ(envelope["error"]["message"], "The isolated video render process exited with status 9.");
    }
    (killed && !ok) ? ++hits : ++misses;

    if (fs::exists(destination)) {
      const std::string now = fixtures::readFile(destination);
      // Unchanged bytes need no probe. Changed ones must be a whole video: it opens, and as many
      // frames decode as it declares.
      if (now != before) {
        const auto facts = fixtures::probeVideo(destination);
        ASSERT_TRUE(facts) << "a partial destination";
        EXPECT_EQ(static_cast<int>(fixtures::decodeVideoFrames(destination).size()), facts->frames);
      }
    }
    // Staging files and markers both carry this text in their names, so one search finds either.
    for (const auto& entry : fs::directory_iterator(out))
      EXPECT_EQ(entry.path().filename().string().find(".tarnwick-render-"), std::string::npos) << entry.path();
    for (const auto& entry : fs::directory_iterator(scratch / "tmp"))
      EXPECT_EQ(entry.path().filename().string().find("tarnwick-mcp-render-"), std::string::npos) << entry.path();
    EXPECT_TRUE(childrenOf(server.pid()).empty());
    const Json pong = server.request(id++, "ping", Json::object(), 30s);
    EXPECT_TRUE(pong.contains("result")) << pong.dump();
  }
  std::cerr << "render worker faults: " << hits << " hits, " << misses << " misses\n";
  // At least 25 of the 50 rounds must be hits; otherwise the kills mostly came too late to prove
  // anything.
  EXPECT_GE(hits * 2, kKills);

  // The same server must still complete a full render after all the kills.
  const auto [last, lastTook] = call();
  ASSERT_TRUE(last["ok"].get<bool>()) << last.dump(2);
  const auto facts = fixtures::probeVideo(destination);
  ASSERT_TRUE(facts);
  EXPECT_EQ(static_cast<int>(fixtures::decodeVideoFrames(destination).size()), facts->frames);
}

}  // namespace
}  // namespace tarnwick
