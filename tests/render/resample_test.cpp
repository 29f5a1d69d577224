/*
 * Checks the area-averaging downscale on small images whose results can be worked out by hand:
 * whole blocks, partly covered edges in both edge modes, and transforms it must refuse. The
 * transform passed in maps source coordinates to target coordinates.
 */
#include "platform/image/resample.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/image/image.h"

namespace tarnwick {
namespace {

Image stripes(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      // The largest value is 200 + 40 = 240, so the sum fits a byte.
      const auto v = static_cast<std::uint8_t>((x % 2) * 200 + (y % 3) * 20);
      p[0] = v, p[1] = static_cast<std::uint8_t>(255 - v), p[2] = v, p[3] = 255;
    }
  return img;
}

TEST(ResampleArea, EachTargetPixelAveragesTheSourceAreaItCovers) {
  const Image source = stripes(12, 9);
  // Halving across and thirding down: each target pixel is the mean of a 2 × 3 block.
  Image target(6, 3);
  ASSERT_TRUE(image::resampleArea(image::viewOf(target), image::viewOf(source),
                                  CGAffineTransform::makeScale(0.5, 1.0 / 3), image::ResampleEdge::transparent));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 2; ++i) sum += source.pixel(2 * x + i, 3 * y + j)[c];
        // A block holds 0, 200, 20, 220, 40 and 240, which sum to 720 and average 120. The
        // tolerance allows for rounding to the nearest integer.
        EXPECT_NEAR(target.pixel(x, y)[c], sum / 6.0, 0.51) << x << "," << y << " channel " << c;
      }
}

TEST(ResampleArea, EdgesAreCoveredInPartOrPadded) {
  Image source(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      std::uint8_t* p = source.pixel(x, y);
      p[0] = p[1] = p[2] = p[3] = 255;
    }
  // The source, halved, lands at x = 1.5: the first pixel it touches is half covered, the one before is empty.
  const CGAffineTransform toTarget =
      CGAffineTransform::makeScale(0.5, 0.5).concatenating(CGAffineTransform::makeTranslation(1.5, 0));
  Image target(5, 2);
  ASSERT_TRUE(image::resampleArea(image::viewOf(target), image::viewOf(source), toTarget,
                                  image::ResampleEdge::transparent));
  EXPECT_EQ(target.pixel(0, 0)[3], 0);
  EXPECT_EQ(target.pixel(1, 0)[3], 128);
  EXPECT_EQ(target.pixel(2, 0)[3], 255);
  EXPECT_EQ(target.pixel(3, 0)[3], 128);
  EXPECT_EQ(target.pixel(4, 0)[3], 0);
  EXPECT_LE(target.pixel(1, 0)[0], target.pixel(1, 0)[3]);  // still premultiplied

  Image padded(5, 2);
  ASSERT_TRUE(image::resampleArea(image::viewOf(padded), image::viewOf(source), toTarget, image::ResampleEdge::pad));
  // Padding repeats the source's edge, so even pixels the source never reaches come out opaque.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(padded.pixel(x, 1)[3], 255) << x;
}

TEST(ResampleArea, RefusesWhatIsNotAPlainDownscale) {
  const Image source = stripes(8, 8);
  Image target(4, 4);
  // A marker value that shows whether a refused call wrote to the target.
  target.pixel(0, 0)[3] = 77;
  // In order: an upscale, a mirrored axis, a shear and a zero scale. The image sizes would suit a
  // plain halving, so the transform alone causes each refusal.
  const CGAffineTransform refused[] = {CGAffineTransform::makeScale(2, 2), CGAffineTransform::makeScale(-0.5, 0.5),
                                       CGAffineTransform{0.5, 0.1, 0, 0.5, 0, 0}, CGAffineTransform::makeScale(0, 0.5)};
  for (const auto& t : refused)
    EXPECT_FALSE(image::resampleArea(image::viewOf(target), image::viewOf(source), t, image::ResampleEdge::pad));
  EXPECT_EQ(target.pixel(0, 0)[3], 77);  // nothing written
}

}  // namespace
}  // namespace tarnwick
