// style_video through the real executable: the server starts its own render worker for each call.
#include "TarnwickCore/video/video_render_coordinator.h"
#include "helpers/mcp_process.h"
#include "helpers/polling.h"
#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "helpers/video_probe.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::childrenOf;
using testing::McpProcess;

// A one-second source (ten frames at 10 fps) and a running server whose output, home and temporary
// folders lie in one scratch folder. Members are destroyed in reverse order, so the process goes
// before the folder it works in. The process is optional because it is created in the constructor
// body, once the source and `tmp` are there.
struct Server {
  fixtures::ScratchFolder scratch{"tarnwick-style-video-"};
  fs::path source = scratch / "raw.mp4";
  fs::path out = scratch / "out";
  std::optional<McpProcess> process;
  int nextId = 2;

  Server() {
    fixtures::VideoFixtureRecipe spec;
    spec.frameTimes = fixtures::regularFrameTimes(10, 10);
    fixtures::writeVideoFixture(source, spec);
    // Made up front because the tests iterate over `tmp` and ask whether it is empty, and both
    // calls throw on a missing folder. `out` is not made here; a test that puts files there first
    // has to create it.
    fs::create_directories(scratch / "tmp");
    process.emplace(std::vector<std::string>{"TARNWICK_MCP_OUTPUT_DIR=" + out.string(),
                                             "HOME=" + (scratch / "home").string(),
                                             "TMPDIR=" + (scratch / "tmp").string()});
    process->initialize();
  }
  // Waits up to 180 s for the answer and returns its envelope, successful or not. Each call takes
  // a new id, so an answer can be matched to its own request.
  Json call(Json arguments) {
    return McpProcess::envelopeOf(process->callTool(nextId++, "style_video", std::move(arguments),
                                                    std::chrono::seconds(180)));
  }
};

TEST(StyleVideoEndToEnd, OnlySourcePathRendersToTheAutomaticPath) {
  Server server;
  const Json envelope = server.call({{"source_path", server.source.string()}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  const Json& data = envelope["data"];
  // With no output path, the name is built from the source's stem, the preset and the aspect
  // ratio, with 1:1 written as 1x1.
  const fs::path styled = server.out / "raw Frost styled video 1x1.mp4";
  EXPECT_EQ(data["styledVideoPath"], styled.string());
  EXPECT_EQ(data["preset"], "Frost");
  EXPECT_EQ(data["maxDimension"], 1600);
  const auto facts = fixtures::probeVideo(styled);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, data["width"].get<int>());
  EXPECT_EQ(facts->height, data["height"].get<int>());
  // Counts the frames that really decode, so a frame count that is only claimed in the answer does
  // not pass.
  EXPECT_EQ(static_cast<std::int64_t>(fixtures::decodeVideoFrames(styled).size()), data["frameCount"].get<std::int64_t>());
  // Compared as a whole set: a staging file or commit marker left beside the video fails the test,
  // while the destination's lock file is expected to stay.
  std::set<std::string> beside;
  for (const auto& entry : fs::directory_iterator(server.out)) beside.insert(entry.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{styled.filename().string(),
                                           VideoRenderCoordinator::lockFileURL(styled).filename().string()}));
  // By the time the answer arrives, the render folder must be gone and the worker must have ended
  // and been reaped.
  EXPECT_TRUE(fs::is_empty(server.scratch / "tmp"));
  EXPECT_TRUE(childrenOf(server.process->pid()).empty());
  EXPECT_NE(server.process->standardError().find("published"), std::string::npos);

  // The same server goes on answering after a render. A missing source is retryable, as the file
  // may yet appear, unlike the sources that are not regular files further down.
  const Json missing = server.call({{"source_path", (server.scratch / "gone.mp4").string()}});
  ASSERT_FALSE(missing["ok"].get<bool>());
  EXPECT_EQ(missing["error"]["code"], "source_video_not_found");
  EXPECT_EQ(missing["error"]["retryable"], true);
}

TEST(StyleVideoEndToEnd, StylingInPlaceReplacesTheSourceOnlyWhenTheRenderSucceeds) {
  Server server;
  const std::string original = fixtures::readFile(server.source);
  const Json arguments = {{"source_path", server.source.string()}, {"output_path", server.source.string()},
                          {"max_dimension", 320}};
  {
    // The holder lives in the test's process and the render in the server's, so the claim on the
    // destination has to work between processes.
    VideoRenderCoordinator holder;  // another render holds the destination
    holder.acquireRenderDestination(server.source);
    const Json busy = server.call(arguments);
    // Released before the assertions: a failing ASSERT returns from the test at once and would
    // skip a release placed after it.
    holder.releaseRenderDestination(server.source);
    ASSERT_FALSE(busy["ok"].get<bool>());
    EXPECT_EQ(busy["error"]["code"], "video_output_busy");
    // A refused call must leave the source byte for byte as it was, though it is also the
    // destination.
    EXPECT_EQ(fixtures::readFile(server.source), original);
  }
  const Json styled = server.call(arguments);
  ASSERT_TRUE(styled["ok"].get<bool>()) << styled.dump(2);
  const auto facts = fixtures::probeVideo(server.source);
  ASSERT_TRUE(facts);
  // The default frame is square, so max_dimension 320 is also its width.
  EXPECT_EQ(facts->width, 320);
  EXPECT_NE(fixtures::readFile(server.source), original);
}

TEST(StyleVideoEndToEnd, TheNextRenderOfADestinationRemovesWhatKilledRendersLeft) {
  Server server;
  const fs::path destination = server.out / "styled.mp4";
  fs::create_directories(server.out);
  // A killed render's staging file and marker (upper and lower case identifiers), and files that are not ours
  // to take: another destination's, and names that only look alike.
  const std::vector<std::string> stale = {".styled.tarnwick-render-0F6B1C42-9D1E-4A57-8C3B-2E7D5A901B44.mp4",
                                          ".styled.tarnwick-render-0F6B1C42-9D1E-4A57-8C3B-2E7D5A901B44.mp4.committed",
                                          ".styled.tarnwick-render-6d2e9f10-77a4-4c1b-9e0f-1a2b3c4d5e6f.mp4"};
  // Each name misses the pattern in one way: another destination's stem, a .mov extension, no
  // identifier after the prefix, and no leading dot. A sweep that matched on the prefix alone
  // would delete some of them.
  const std::vector<std::string> kept = {".clip.tarnwick-render-0F6B1C42-9D1E-4A57-8C3B-2E7D5A901B44.mp4",
                                         ".styled.tarnwick-render-0F6B1C42-9D1E-4A57-8C3B-2E7D5A901B44.mov",
                                         ".styled.tarnwick-render-notes.mp4", "styled.tarnwick-render-keep.txt"};
  for (const auto& name : stale) fixtures::writeFile(server.out / name, "partial");
  for (const auto& name : kept) fixtures::writeFile(server.out / name, "not ours");

  const Json envelope = server.call({{"source_path", server.source.string()},
                                     {"output_path", destination.string()},
                                     {"max_dimension", 240}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(server.out / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(server.out / name)) << name;
  // Sweeping must not cost the render its own result: the new video is published and readable.
  EXPECT_TRUE(fixtures::probeVideo(destination));
}


TEST(StyleVideoEndToEnd, SourcesThatAreNotRegularFilesAreRefusedBeforeAWorkerStarts) {
  Server server;
  const fs::path fifo = server.scratch / "pipe.mp4";
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends, so
  // these sources have to be told apart by file type and not by reading them.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = server.scratch / "folder.mov";
  fs::create_directories(folder);
  for (const fs::path& path : {fifo, folder, fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    const Json envelope = server.call({{"source_path", path.string()}, {"output_path", (server.out / "x.mp4").string()}});
    ASSERT_FALSE(envelope["ok"].get<bool>()) << envelope.dump(2);
    EXPECT_EQ(envelope["error"]["code"], "invalid_source_path");
    EXPECT_EQ(envelope["error"]["message"], "Source video at " + path.string() +
                                                " is not a regular file; a folder, FIFO, socket or device cannot "
                                                "be styled.");
    EXPECT_EQ(envelope["error"]["retryable"], false);
  }
  // No worker ran: it would have made a render folder.
  EXPECT_TRUE(fs::is_empty(server.scratch / "tmp"));
  // An empty folder could also come from a render that tidied up after itself, so the log must
  // show no requested render either.
  EXPECT_EQ(server.process->standardError().find("\"requested\""), std::string::npos);
}

// The render folders in a temporary folder.
std::set<std::string> renderFoldersIn(const fs::path& folder) {
  // Bare names, not paths, so the set can be compared with a folder name directly. Other entries
  // in the folder are ignored.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tarnwick-mcp-render-")) names.insert(name);
  }
  return names;
}

TEST(StyleVideoEndToEnd, RenderFoldersOfKilledServersAreSweptAndFoldersInUseKept) {
  Server server;
  const fs::path tmp = server.scratch / "tmp";
  // A server killed with its worker while a render runs leaves its render folder behind.
  std::string abandoned;
  {
    // Shares its temporary and output folders with `server`, whose later render is the one that
    // must find the leftovers.
    McpProcess doomed({"TARNWICK_MCP_OUTPUT_DIR=" + server.out.string(), "HOME=" + (server.scratch / "home").string(),
                       "TMPDIR=" + tmp.string()});
    doomed.initialize();
    // Sent without waiting for the answer, since the server has to be killed while the render is
    // still running.
    doomed.send(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                     {"params", {{"name", "style_video"},
                                 {"arguments", {{"source_path", server.source.string()},
                                                {"output_path", (server.out / "doomed.mp4").string()}}}}}});
    // Both are needed: without a folder there is nothing to leave behind, and without a child
    // there is no worker to kill.
    ASSERT_TRUE(testing::eventually(
        [&] { return !renderFoldersIn(tmp).empty() && !childrenOf(doomed.pid()).empty(); }));
    // Stopped first, so it cannot tidy its folder on seeing its worker die.
    ASSERT_EQ(::kill(doomed.pid(), SIGSTOP), 0);
    // kill() returns before the stop has necessarily taken effect, so wait for state T (stopped)
    // before touching the worker.
    ASSERT_TRUE(testing::eventually([&] {
      const auto stat = subprocess::readProcessStat(doomed.pid());
      return stat && stat->state == 'T';
    }, std::chrono::seconds(60)));
    // Listed while the server is stopped and can start no further child. Once it is dead its
    // children get a new parent and could no longer be found through its pid.
    const std::vector<pid_t> workers = childrenOf(doomed.pid());
    for (const pid_t worker : workers) ::kill(worker, SIGKILL);
    ::kill(doomed.pid(), SIGKILL);
    doomed.waitForExit(std::chrono::seconds(30));
    // A killed process lets go of its folder's lock only as it exits, which a busy machine may put off.
    for (const pid_t worker : workers) {
      // Until the worker is gone its lock may still mark the folder as in use, and the sweep below
      // would rightly keep it.
      ASSERT_TRUE(testing::eventually([&] { return testing::processGone(worker); }, std::chrono::seconds(60)));
    }
    // Exactly one folder must have survived the kill; otherwise the final check would prove
    // nothing about sweeping.
    ASSERT_EQ(renderFoldersIn(tmp).size(), 1u);
    abandoned = *renderFoldersIn(tmp).begin();
  }
  // One that a live process holds (as a running server or worker does) is in use.
  const std::string held = "tarnwick-mcp-render-00000000-0000-4000-8000-000000000000";
  fs::create_directories(tmp / held);
  // A flock belongs to the open file description, so the folder counts as held until `hold` is
  // closed at the end of the test.
  const int hold = ::open((tmp / held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  // A shared lock can coexist with other shared locks but blocks an exclusive one.
  ASSERT_EQ(::flock(hold, LOCK_SH), 0);

  // This render must sweep the abandoned folder, keep the held one and remove its own, which
  // leaves `held` alone in the set.
  const Json envelope = server.call({{"source_path", server.source.string()}, {"max_dimension", 240}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  EXPECT_EQ(renderFoldersIn(tmp), (std::set<std::string>{held})) << abandoned;
  ::close(hold);
}

}  // namespace
}  // namespace tarnwick
