// The stand-in's `io <udid> recordVideo` writes a real H.264 MP4 and finishes it on SIGINT, as simctl does.
#include "helpers/scratch_folder.h"
#include "helpers/video_probe.h"
#include "platform/subprocess/child_process.h"
#include "simulator/simulator_fixtures.h"

#include <signal.h>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using subprocess::Clock;

TEST(StandInRecorder, RecordsH264UntilInterrupted) {
  StandInXcrun xcrun;
  xcrun.setDevices({{kUDID1, "iPhone", "Booted"}});
  fixtures::ScratchFolder folder;
  const std::string output = (folder / "raw.mp4").string();

  subprocess::SpawnOptions options;
  options.executable = xcrun.executable();
  options.arguments = {"simctl", "io", kUDID1, "recordVideo", "--codec=h264", output};
  subprocess::ChildProcess recorder(options);
  while (recorder.standardError().find("Recording started") == std::string::npos) {
    ASSERT_EQ(recorder.wait(Clock::now() + 20ms), subprocess::WaitResult::deadlineReached)
        << recorder.standardError();
  }
  recorder.wait(Clock::now() + 500ms);  // let a few frames go by
  ASSERT_TRUE(recorder.sendSignal(SIGINT));
  ASSERT_EQ(recorder.wait(Clock::now() + 30s), subprocess::WaitResult::exited);
  EXPECT_TRUE(recorder.exitStatus()->succeeded()) << recorder.standardError();

  const auto facts = fixtures::probeVideo(output);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->codec, AV_CODEC_ID_H264);
  EXPECT_GT(facts->width, 0);
  EXPECT_EQ(facts->width % 2, 0);
  EXPECT_GT(facts->frames, 1);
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
  EXPECT_FALSE(std::filesystem::exists(folder / "raw.mp4"));
}

}  // namespace
}  // namespace tarnwick::testing
