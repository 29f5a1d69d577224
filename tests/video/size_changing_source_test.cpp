// A recording whose picture size changes mid-stream, styled through the render's internal entry: every frame is
// scaled from its own size into the screen window the first size set, a new aspect ratio letterboxed in black.
#include "TarnwickCore/video/video_styler_render.h"
#include "helpers/drawn_artwork.h"
#include "helpers/scratch_folder.h"
#include "helpers/styled_video_window.h"
#include "helpers/video_fixtures.h"
#include "helpers/video_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using fixtures::PixelRegion;

constexpr double kMaxDimension = 640;

// Where a picture of `width` x `height` lands when fitted into the window, centred.
PixelRegion fitted(const PixelRegion& window, int width, int height) {
  const double k = std::min(double(window.width) / width, double(window.height) / height);
  const int w = static_cast<int>(std::lround(width * k)), h = static_cast<int>(std::lround(height * k));
  return {window.x + (window.width - w) / 2, window.y + (window.height - h) / 2, w, h};
}

TEST(SizeChangingSource, EachFrameIsScaledFromItsOwnSizeIntoTheSameWindow) {
  fixtures::ScratchFolder folder;
  const fs::path source = folder / "changing.mp4";
  fixtures::VideoFixtureRecipe spec;
  spec.width = 590;
  spec.height = 1278;
  spec.frameTimes = fixtures::regularFrameTimes(30, 10);
  spec.keyframeInterval = 10;
  spec.sizeChanges = {{10, 1206, 2622}, {20, 320, 240}};
  fixtures::writeVideoFixture(source, spec);

  fixtures::NamedArtwork assets;
  const VideoStyler::Options options(std::nullopt, DeviceMockup::iPhone17Pro(), AspectRatioPreset::nineSixteen,
                                     kMaxDimension, std::nullopt, {}, {}, VideoStyler::EditPlan::identity(),
                                     UUID::random(), nullptr);
  const VideoStyler::Result result = renderStyledVideo(source, folder / "styled.mp4", options, assets, {});
  EXPECT_EQ(result.sourceWidth, 590);
  EXPECT_EQ(result.sourceHeight, 1278);
  const std::vector<Image> frames = fixtures::decodeVideoFrames(result.outputURL);
  ASSERT_EQ(frames.size(), 30u);

  const PixelRegion window = fixtures::styledScreenWindow(result, kMaxDimension);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    const Image& frame = frames[static_cast<std::size_t>(i)];
    const PixelRegion picture = i < 10 ? window : i < 20 ? fitted(window, 1206, 2622) : fitted(window, 320, 240);
    EXPECT_EQ(fixtures::readFrameIndex(frame, picture), i);
    if (i < 20) continue;
    // Black bars above and below the landscape picture, across the window's width, never its edge rows repeated.
    const int barHeight = picture.y - window.y;
    for (const int y : {window.y + barHeight / 2, picture.y + picture.height + barHeight / 2}) {
      for (const int x : {window.x + window.width / 4, window.x + window.width / 2, window.x + 3 * window.width / 4}) {
        const std::uint8_t* p = frame.pixel(x, y);
        EXPECT_LT(std::max({p[0], p[1], p[2]}), 24) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
