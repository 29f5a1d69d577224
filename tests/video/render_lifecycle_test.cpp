/*
 * Checks the JSON lines a render writes to standard error as it passes through its phases.
 * renderLifecycleLine builds the text from a phase, extra keys and a lifecycle, and
 * renderLifecycleEvent calls the lifecycle's observer and then writes the line. The tests swap the
 * standard error descriptor for a temporary file and read the lines back from it. The final test
 * covers the rule that picks which finished frames are reported as progress.
 */
#include "TarnwickCore/video/render_lifecycle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace tarnwick;
using json::Json;

namespace {

// Points standard error at a file for the lifetime of the guard and returns what was written.
class CapturedStderr {
 public:
  CapturedStderr() {
    // The process id in the name keeps test processes running side by side out of each other's
    // file.
    path_ = std::filesystem::temp_directory_path() / ("tarnwick-lifecycle-test-" + std::to_string(::getpid()));
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Keeps a second descriptor for the real standard error; once dup2 has replaced it, this is
    // the way back.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd_, STDERR_FILENO);
  }
  ~CapturedStderr() {
    restore();
    std::filesystem::remove(path_);
  }
  // What has been written so far, standard error staying captured.
  std::vector<std::string> linesSoFar() const {
    // Opens the file anew by its path, so reading does not move the offset that captured writes
    // use.
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<std::string> lines() {
    // Ends the capture first, so nothing written to standard error after this call reaches the
    // file.
    restore();
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  void restore() {
    // Makes a second call do nothing: the destructor runs restore() again after lines(), when both
    // descriptors are already closed and their numbers may belong to other files.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fd_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace

TEST(RenderLifecycle, LineHasSortedBaseKeysAndExtras) {
  // The start is 1 s in nanoseconds and the line is made at 3.5 s, which gives the elapsed 2.5
  // seconds below.
  VideoRenderLifecycle lifecycle{"2F1C0A4E-0000-4000-8000-000000000001", "/in/raw.mov", "/out/styled.mp4", 1'000'000'000,
                                 nullptr};
  const std::string line =
      renderLifecycleLine("prepared", Json{{"frame_rate", 30}, {"source_duration_seconds", 4.25}}, lifecycle,
                          3'500'000'000);
  EXPECT_EQ(line,
            R"({"elapsed_seconds":2.5,"event":"tarnwick.video_render","frame_rate":30,)"
            R"("output_path":"\/out\/styled.mp4","phase":"prepared",)"
            R"("render_id":"2F1C0A4E-0000-4000-8000-000000000001","source_duration_seconds":4.25,)"
            R"("source_path":"\/in\/raw.mov"})");
  // An extra key equal to a base key replaces it; a value the encoder refuses drops the line.
  EXPECT_NE(renderLifecycleLine("failed", Json{{"phase", "other"}}, lifecycle, 1'000'000'000)
                .find(R"("phase":"other")"),
            std::string::npos);
  // NaN has no JSON form, so the whole line becomes an empty string instead of losing just that
  // key.
  EXPECT_EQ(renderLifecycleLine("failed", Json{{"error", std::nan("")}}, lifecycle, 1'000'000'000), "");
}

TEST(RenderLifecycle, ObserverRunsBeforeTheLineIsWritten) {
  CapturedStderr captured;
  std::vector<std::string> seen;
  std::vector<std::size_t> linesWhenObserved;
  const auto lifecycle = makeRenderLifecycle("/in/raw.mov", "/out/styled.mp4", [&](const std::string& phase) {
    seen.push_back(phase);
    // Counts the lines while the event is still under way. Had the line been written first, the
    // counts would be 1, 2, 2 instead of 0, 1, 2.
    linesWhenObserved.push_back(captured.linesSoFar().size());
  });
  EXPECT_EQ(lifecycle.renderID.size(), 36u);
  renderLifecycleEvent("requested", Json::object(), lifecycle);
  renderLifecycleEvent("published", Json::object(), lifecycle);
  // This line is dropped for its NaN, but the observer still hears the phase: three phases seen,
  // two lines written.
  renderLifecycleEvent("failed", Json{{"error", std::nan("")}}, lifecycle);
  const auto lines = captured.lines();
  EXPECT_EQ(seen, (std::vector<std::string>{"requested", "published", "failed"}));
  EXPECT_EQ(linesWhenObserved, (std::vector<std::size_t>{0, 1, 2}));
  ASSERT_EQ(lines.size(), 2u);
  const Json first = Json::parse(lines[0]);
  EXPECT_EQ(first["phase"], "requested");
  EXPECT_EQ(first["render_id"], lifecycle.renderID);
  EXPECT_GE(first["elapsed_seconds"].get<double>(), 0);
  EXPECT_LT(first["elapsed_seconds"].get<double>(), 60);
  EXPECT_EQ(Json::parse(lines[1])["phase"], "published");
}

TEST(RenderLifecycle, ConcurrentRendersNeverInterleaveWithinALine) {
  CapturedStderr captured;
  // Makes each line longer than 300 bytes, so a line written in several pieces is likely to be cut
  // by another thread.
  const std::string longPath = "/out/" + std::string(300, 'x') + ".mp4";
  std::vector<std::thread> renders;
  for (int r = 0; r < 4; ++r) {
    renders.emplace_back([&] {
      const auto lifecycle = makeRenderLifecycle("/in/raw.mov", longPath, nullptr);
      for (int i = 0; i < 200; ++i) {
        renderLifecycleEvent("encoding_progress", Json{{"frames_completed", i}, {"frames_total", 200}}, lifecycle);
      }
    });
  }
  // All threads must end before lines() restores standard error, or their remaining lines would
  // miss the file. 4 threads with 200 events each give the 800 lines.
  for (auto& t : renders) t.join();
  const auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) {
    const Json event = Json::parse(line);  // throws on a torn line
    EXPECT_EQ(event["output_path"], longPath);
  }
}

TEST(RenderLifecycle, ProgressIsReportedAtQuarters) {
  struct Case {
    std::int64_t total;
    std::vector<std::int64_t> reported;
  };
  // The expected frames fit a step of a quarter of the total, rounded down but at least 1, plus
  // the first and last frame. For 75 the step is 18: 18, 36, 54 and 72, with 1 and 75 added. For 3
  // a quarter rounds to 0, so every frame is reported.
  const Case cases[] = {
      {75, {1, 18, 36, 54, 72, 75}},
      {3, {1, 2, 3}},
      {1, {1}},
      {4, {1, 2, 3, 4}},
      {8, {1, 2, 4, 6, 8}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> reported;
    for (std::int64_t done = 1; done <= c.total; ++done) {
      if (isEncodingProgressReported(done, c.total)) reported.push_back(done);
    }
    EXPECT_EQ(reported, c.reported) << c.total;
  }
}
