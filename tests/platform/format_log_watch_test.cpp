// A log watch lives exactly as long as the open that made it: a file that fails to open leaves nothing behind for
// the next context that malloc places at the same address, and after any run of opens none is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/video/ffmpeg_support.h"
#include "platform/video/stream_damage.h"
#include "platform/video/video_frame_reader.h"
#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick::video {
namespace {

namespace fs = std::filesystem;

// Every frame of the file through the render's reader: true when it reads to the end without a failure.
bool readsThrough(const fs::path& path, std::string& failure) {
  VideoFrameReader reader(path.string(), 0, 2);
  if (!reader.startReading()) {
    failure = reader.errorText().value_or("no decoder");
    return false;
  }
  while (reader.copyNextSample()) {
  }
  failure = reader.errorText().value_or("");
  return reader.status() == VideoReaderStatus::completed;
}

TEST(FormatLogWatches, AFailedOpenTaintsNoLaterFileAndLeavesNoWatch) {
  fixtures::ScratchFolder scratch("tarnwick-log-watch-");
  const fs::path intactMp4 = scratch / "intact.mp4", intactMkv = scratch / "intact.mkv";
  fixtures::writeVideoFixture(intactMp4, {.frameTimes = fixtures::regularFrameTimes(30, 30)});
  fixtures::writeVideoFixture(intactMkv, {.frameTimes = fixtures::regularFrameTimes(30, 30)});
  // An MP4 whose recorder stopped before writing its index, a text file, and a file that is not there.
  const fs::path stoppedEarly = scratch / "stopped early.mp4";
  fixtures::writeUnfinishedRecording(intactMp4, stoppedEarly);
  const fs::path notes = scratch / "notes.mp4";
  fixtures::writeFile(notes, "these are notes, not a video\n");
  const fs::path missing = scratch / "missing.mkv";
  ASSERT_EQ(watchedFormatCount(), 0u);

  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const fs::path& failing : {stoppedEarly, notes, missing}) {
      EXPECT_ANY_THROW(openInputFile(failing.string()));
      EXPECT_ANY_THROW(VideoFrameSampler{failing});
    }
    const fs::path& intact = round % 2 ? intactMkv : intactMp4;
    VideoFrameSampler sampler(intact);
    ASSERT_TRUE(sampler.hasVideoTrack());
    for (const double time : {0.0, 0.5, 0.9}) {
      try {
        sampler.frameNear(time, 0.12);
      } catch (const std::exception& error) {
        ADD_FAILURE() << intact << " at " << time << " s: " << error.what();
      }
    }
    std::string failure;
    EXPECT_TRUE(readsThrough(intact, failure)) << failure;
  }
  EXPECT_EQ(watchedFormatCount(), 0u);
  EXPECT_EQ(watchedDecoderCount(), 0u);
}

}  // namespace
}  // namespace tarnwick::video
