#include "tools/sample_screen/screen_recording.h"

#include "helpers/scratch_folder.h"
#include "helpers/video_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tarnwick::sample_screen {
namespace {

using fixtures::ScratchFolder;

// Mean absolute difference of two equally sized opaque images, over the colour bytes, 0...255.
double meanDifference(const Image& a, const Image& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      for (int c = 0; c < 3; ++c) sum += std::abs(int(a.pixel(x, y)[c]) - int(b.pixel(x, y)[c]));
    }
  }
  return sum / (3.0 * a.width() * a.height());
}

TEST(SampleScreenRecording, WritesAnH264RecordingOfEveryFrameThatScrollsAndReturns) {
  ScratchFolder folder;
  const auto path = folder / "recording.mp4";
  RecordingSettings settings;
  settings.width = 268;
  settings.height = 582;
  writeSampleRecording(path, settings);

  const auto facts = fixtures::probeVideo(path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->codec, AV_CODEC_ID_H264);
  EXPECT_EQ(facts->width, 268);
  EXPECT_EQ(facts->height, 582);
  EXPECT_EQ(facts->pixelFormat, "yuv420p");
  EXPECT_EQ(facts->frames, 210);
  EXPECT_NEAR(facts->containerDuration, 7.0, 0.05);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".partial"));

  const std::vector<Image> frames = fixtures::decodeVideoFrames(path);
  ASSERT_EQ(frames.size(), 210u);
  // Scrolled down at 2.5 s, back at the top (the same screen, the new glass is below the fold) at the end.
  EXPECT_GT(meanDifference(frames[0], frames[75]), 8.0);
  EXPECT_LT(meanDifference(frames[0], frames[209]), 1.0);
  // The finger is down on "+" at 3.1 s and gone at 3.5 s; the glass has filled by then.
  EXPECT_GT(meanDifference(frames[87], frames[93]), 0.2);
  EXPECT_GT(meanDifference(frames[87], frames[105]), 0.2);
  EXPECT_LT(meanDifference(frames[105], frames[130]), 0.2);
}

TEST(SampleScreenRecording, LeavesNothingBehindWhenTheEncoderRefusesTheSize) {
  ScratchFolder folder;
  RecordingSettings settings;
  settings.width = 135;  // H.264 in 4:2:0 needs even sides
  settings.height = 290;
  EXPECT_ANY_THROW(writeSampleRecording(folder / "recording.mp4", settings));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace tarnwick::sample_screen
