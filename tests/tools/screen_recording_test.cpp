#include "tools/sample_screen/screen_recording.h"

#include "helpers/scratch_folder.h"
#include "helpers/video_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tarnwick::sample_screen {
namespace {

using fixtures::ScratchFolder;

// A rectangle of the 402 x 874 point screen layout.
struct PointRect {
  double x = 0, y = 0, width = 402, height = 874;
};

// Mean absolute difference of two equally sized opaque images within `area`, over the colour bytes, 0...255.
double meanDifference(const Image& a, const Image& b, PointRect area = {}) {
  const double sx = a.width() / 402.0, sy = a.height() / 874.0;
  const int x0 = int(area.x * sx), x1 = int((area.x + area.width) * sx);
  const int y0 = int(area.y * sy), y1 = int((area.y + area.height) * sy);
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      for (int c = 0; c < 3; ++c) sum += std::abs(int(a.pixel(x, y)[c]) - int(b.pixel(x, y)[c]));
    }
  }
  return sum / (3.0 * (x1 - x0) * (y1 - y0));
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
  // Scrolled down at 2.5 s, back at the top (the same screen, the new glass is below the fold) at the end; only
  // the encoder's losses differ then.
  const double scrolled = meanDifference(frames[0], frames[75]);
  EXPECT_GT(scrolled, 8.0);
  EXPECT_LT(meanDifference(frames[0], frames[209]), scrolled / 4);
  // Scrolled down, the "+" lies at (352, 546) on screen and the sixth glass at (177...196, 512...540). The finger
  // is down on "+" at 3.1 s and gone at 4.3 s; the glass is empty at 2.9 s and full from 3.6 s.
  const PointRect plus{330, 524, 44, 44}, sixthGlass{177, 512, 19, 28};
  const double afterTap = meanDifference(frames[87], frames[130], plus);  // the encoder's losses only
  EXPECT_GT(meanDifference(frames[87], frames[93], plus), 4 * afterTap + 10);
  EXPECT_GT(meanDifference(frames[87], frames[120], sixthGlass), 40.0);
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
