// The stand-in's `io <udid> recordVideo` writes a real H.264 MP4 and finishes it on SIGINT, as simctl does; it
// follows the screen image as a stand-in app replaces it, and its dying fault leaves an MP4 without an index.
#include "helpers/scratch_folder.h"
#include "helpers/video_probe.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/image_io.h"
#include "platform/subprocess/child_process.h"
#include "simulator/simulator_fixtures.h"

#include <signal.h>

#include <cstdlib>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using subprocess::Clock;

subprocess::SpawnOptions recordVideoOptions(const StandInXcrun& xcrun, const std::string& output) {
  subprocess::SpawnOptions options;
  options.executable = xcrun.executable();
  options.arguments = {"simctl", "io", kUDID1, "recordVideo", "--codec=h264", output};
  return options;
}

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  // The search resumes one character on, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

// Waits (at most 20 s) until the recorder's stderr says `line` `count` times; false when it ended or time ran out.
bool waitForLine(subprocess::ChildProcess& recorder, const std::string& line, std::size_t count = 1) {
  const auto deadline = Clock::now() + 20s;
  while (occurrences(recorder.standardError(), line) < count) {
    if (Clock::now() >= deadline) return false;
    // This wait is also the pause between polls: it ends after 20 ms, or sooner when the recorder
    // exits.
    if (recorder.wait(Clock::now() + 20ms) == subprocess::WaitResult::exited) {
      // The line may have arrived between the loop's check and the exit, so the output is counted
      // once more before giving up.
      return occurrences(recorder.standardError(), line) >= count;
    }
  }
  return true;
}

struct Rgb {
  int r, g, b;
};

void writeSolidScreen(const std::filesystem::path& path, int width, int height, Rgb colour) {
  Image screen(width, height);
  // The canvas takes channels from 0 to 1, so 220 becomes about 0.863.
  image::Canvas(screen).paint({colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, 1});
  writePNG(screen, path);
}

// The index of the listed colour nearest to the frame's centre pixel.
std::size_t nearestColour(const Image& frame, const std::vector<Rgb>& colours) {
  const std::uint8_t* p = frame.pixel(frame.width() / 2, frame.height() / 2);
  std::size_t best = 0;
  int bestDistance = INT32_MAX;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    // The pixel's bytes run blue, green, red, hence p[2] against r. A decoded (215, 45, 42) is 5 +
    // 5 + 2 = 12 from (220, 40, 40) and 175 + 15 + 178 = 368 from (40, 60, 220), so red wins.
    const int d = std::abs(p[2] - colours[i].r) + std::abs(p[1] - colours[i].g) + std::abs(p[0] - colours[i].b);
    // Strictly less keeps the earlier colour on a tie; an empty list leaves index 0.
    if (d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}

TEST(StandInRecorder, RecordsH264UntilInterrupted) {
  StandInXcrun xcrun;
  xcrun.setDevices({{kUDID1, "iPhone", "Booted"}});
  fixtures::ScratchFolder folder;
  const std::string output = (folder / "raw.mp4").string();

  subprocess::SpawnOptions options;
  options.executable = xcrun.executable();
  options.arguments = {"simctl", "io", kUDID1, "recordVideo", "--codec=h264", output};
  subprocess::ChildProcess recorder(options);
  // Interrupting before this line appears could stop the recorder before it has any video to
  // finish.
  while (recorder.standardError().find("Recording started") == std::string::npos) {
    // deadlineReached means still running; an early exit fails here with the recorder's own
    // message instead of polling on.
    ASSERT_EQ(recorder.wait(Clock::now() + 20ms), subprocess::WaitResult::deadlineReached)
        << recorder.standardError();
  }
  recorder.wait(Clock::now() + 500ms);  // let a few frames go by
  ASSERT_TRUE(recorder.sendSignal(SIGINT));
  // The file is finished between SIGINT and the exit, so it is probed only after the exit.
  ASSERT_EQ(recorder.wait(Clock::now() + 30s), subprocess::WaitResult::exited);
  EXPECT_TRUE(recorder.exitStatus()->succeeded()) << recorder.standardError();

  const auto facts = fixtures::probeVideo(output);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->codec, AV_CODEC_ID_H264);
  EXPECT_GT(facts->width, 0);
  // H.264 with the usual 4:2:0 chroma halves each dimension, which needs even sizes.
  EXPECT_EQ(facts->width % 2, 0);
  EXPECT_GT(facts->frames, 1);
}

TEST(StandInRecorder, FollowsTheScreenImageAsItIsReplaced) {
  StandInXcrun xcrun;
  xcrun.setDevices({{kUDID1, "iPhone", "Booted"}});
  fixtures::ScratchFolder folder;
  const std::string output = (folder / "raw.mp4").string();
  const auto screen = xcrun.stateFolder() / "screens" / (std::string(kUDID1) + ".png");
  // Red first; then blue at the same size; then green at another size, which is scaled to the video's size.
  struct Step {
    Rgb colour;
    int width, height;
  };
  // The last step also has another shape, 2:3 against 1:2, yet the video must stay 200 x 400.
  const std::vector<Step> steps = {{{220, 40, 40}, 200, 400}, {{40, 60, 220}, 200, 400}, {{40, 200, 80}, 120, 180}};
  // Written before the recorder starts, so its first image is red and sets the video's size.
  writeSolidScreen(screen, steps[0].width, steps[0].height, steps[0].colour);

  subprocess::ChildProcess recorder(recordVideoOptions(xcrun, output));
  ASSERT_TRUE(waitForLine(recorder, "Recording started")) << recorder.standardError();
  for (std::size_t i = 1; i < steps.size(); ++i) {
    writeSolidScreen(screen, steps[i].width, steps[i].height, steps[i].colour);
    // The count is cumulative: one reload after blue, two after green. Without the wait, green
    // could replace blue before the recorder had read it.
    ASSERT_TRUE(waitForLine(recorder, "Screen image reloaded", i)) << recorder.standardError();
  }
  ASSERT_TRUE(recorder.sendSignal(SIGINT));
  ASSERT_EQ(recorder.wait(Clock::now() + 30s), subprocess::WaitResult::exited);
  EXPECT_TRUE(recorder.exitStatus()->succeeded()) << recorder.standardError();

  const auto facts = probeVideo(output);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, 200);
  EXPECT_EQ(facts->height, 400);
  std::vector<Rgb> colours;
  for (const Step& step : steps) colours.push_back(step.colour);
  std::vector<std::size_t> shown;  // the colours in the order the video shows them, repeats folded
  for (const Image& frame : fixtures::decodeVideoFrames(output)) {
    const std::size_t colour = nearestColour(frame, colours);
    // Frames judged 0, 0, 1, 1, 2 become 0, 1, 2; a return to an earlier colour would be added
    // again and fail the comparison.
    if (shown.empty() || shown.back() != colour) shown.push_back(colour);
  }
  EXPECT_EQ(shown, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(StandInRecorder, TheDyingFaultLeavesAnUnfinishedFile) {
  StandInXcrun xcrun;
  xcrun.setDevices({{kUDID1, "iPhone", "Booted"}});
  // The recorder quits by itself half a second in, with no SIGINT to make it finish the file.
  xcrun.setFault("io recordVideo", {.exitAfterSeconds = 0.5});
  fixtures::ScratchFolder folder;
  const std::string output = (folder / "raw.mp4").string();

  subprocess::ChildProcess recorder(recordVideoOptions(xcrun, output));
  ASSERT_EQ(recorder.wait(Clock::now() + 30s), subprocess::WaitResult::exited);
  EXPECT_NE(recorder.standardError().find("Recording started"), std::string::npos);
  EXPECT_FALSE(recorder.exitStatus()->succeeded());
  EXPECT_EQ(recorder.standardError().find("Wrote video to"), std::string::npos);

  const std::string bytes = fixtures::readFile(output);
  EXPECT_NE(bytes.find("ftyp"), std::string::npos);
  EXPECT_NE(bytes.find("mdat"), std::string::npos);
  EXPECT_EQ(bytes.find("moov"), std::string::npos);  // no index: the trailer was never written
  // moov holds the tables that locate the frames, so the probe cannot read the video without it.
  EXPECT_FALSE(probeVideo(output));
}

TEST(StandInRecorder, RefusesADeviceThatIsNotBooted) {
  StandInXcrun xcrun;
  xcrun.setDevices({{kUDID1, "iPhone", "Shutdown"}});
  fixtures::ScratchFolder folder;
  subprocess::SpawnOptions options;
  options.executable = xcrun.executable();
  options.arguments = {"simctl", "io", kUDID1, "recordVideo", (folder / "raw.mp4").string()};
  const auto result = subprocess::run(options, 30s);
  EXPECT_FALSE(result.status.succeeded());
  // The refusal has to come before the output file is created.
  EXPECT_FALSE(std::filesystem::exists(folder / "raw.mp4"));
}

}  // namespace
}  // namespace tarnwick::testing
