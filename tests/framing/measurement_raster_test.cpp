/*
 * Checks how a picture is shrunk to a small byte raster: how the target size is chosen, how source
 * pixels are averaged, and how crops, rectangles and row ranges are clipped or refused. Canvases
 * painted with known colours go through toImage into rasterize, and the tests then read single
 * bytes of the result. Where nothing can be measured the functions hand back an empty optional, so
 * the tests assert the result before they dereference it. The last test ties the partial path to
 * the full one by comparing bytes.
 */
#include "TarnwickCore/framing/measurement_raster.h"

#include "helpers/synthetic_screens.h"
#include "platform/image/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace tarnwick;
using namespace tarnwick::measurement;
using fixtures::RgbaCanvas;

TEST(MeasurementRaster, SizeKeepsTheAspectWithinTheLimits) {
  struct Case {
    int width, height, maxWidth, maxHeight;
    RasterSize expected;
  };
  // The width limit sets the scale: 1179 to 96 gives 2556 * 96 / 1179 = 208.1. The height is then
  // capped by itself, so 100 x 1000 becomes 96 x 256 and no longer has the source's aspect.
  const Case cases[] = {
      {1179, 2556, 96, 256, {96, 208}},   // 208.1 rounds down
      {100, 1000, 96, 256, {96, 256}},    // height capped
      {1000, 1, 96, 256, {96, 1}},        // 0.096 raised to 1
      {40, 30, 96, 256, {40, 30}},        // never enlarged
      {1320, 2868, 128, 512, {128, 278}},
      {256, 3, 128, 512, {128, 2}},       // 1.5 rounds away from zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rasterSize(c.width, c.height, c.maxWidth, c.maxHeight), c.expected) << c.width << "x" << c.height;
  }
  EXPECT_FALSE(rasterSize(0, 10, 96, 256));
  EXPECT_FALSE(rasterSize(10, 0, 96, 256));
}

// Eight source columns go into four, so one output pixel averages a 2 x 2 block. The white source
// columns 2 and 3 fill output column 1 exactly, without mixing into the red beside them.
TEST(MeasurementRaster, AveragesAreasAndKeepsRowsTopFirst) {
  // Top half red, bottom half blue; a 2-pixel-wide checker column in the middle of the top half.
  RgbaCanvas canvas(8, 8, {0, 0, 255});
  canvas.fill(0, 0, 8, 4, {255, 0, 0});
  canvas.fill(2, 0, 2, 4, {255, 255, 255});
  const auto raster = rasterize(canvas.toImage(), 4, 100);
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->width, 4);
  EXPECT_EQ(raster->height, 4);
  // Fatal on purpose: the lambda below indexes the buffer unchecked and needs all 64 bytes.
  ASSERT_EQ(raster->rgba.size(), 4u * 4 * 4);
  const auto at = [&](int x, int y) {
    const std::uint8_t* p = raster->rgba.data() + (y * 4 + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // The fourth byte is expected to be 0 at the sampled pixels, so it must not be read as opacity.
  EXPECT_EQ(at(0, 0), (std::array<int, 4>{255, 0, 0, 0}));
  EXPECT_EQ(at(1, 1), (std::array<int, 4>{255, 255, 255, 0}));
  EXPECT_EQ(at(3, 3), (std::array<int, 4>{0, 0, 255, 0}));

  // Black and white side by side average to 127.5, which rounds up.
  RgbaCanvas pair(2, 1, fixtures::kBlack);
  pair.set(1, 0, fixtures::kWhite);
  const auto grey = rasterize(pair.toImage(), 1, 1);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->rgba[0], 128);
}

TEST(MeasurementRaster, TransparentPixelsComeOutBlack) {
  Image image(4, 4);  // fully transparent
  // The colour bytes are already multiplied by the opacity, so laying them over black leaves 128.
  // Dividing by the opacity first would give 255.
  std::uint8_t* half = image.pixel(0, 0);  // premultiplied white at half opacity
  half[0] = half[1] = half[2] = half[3] = 128;
  const auto raster = rasterize(image, 4, 4);
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->rgba[0], 128);
  EXPECT_EQ(raster->rgba[4], 0);
  EXPECT_EQ(raster->rgba[4 * 15 + 2], 0);
}

TEST(MeasurementRaster, CropsAreClippedToTheImage) {
  RgbaCanvas canvas(10, 10, fixtures::kWhite);
  canvas.fill(8, 8, 2, 2, fixtures::kBlack);
  const Image image = canvas.toImage();
  // Only columns and rows 8 and 9 exist, so the 5 x 5 crop shrinks to 2 x 2. White in the result
  // would mean that pixels outside the crop had been averaged in.
  const auto corner = rasterize(image, PixelRect{8, 8, 5, 5}, 96, 256);
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->width, 2);
  EXPECT_EQ(corner->height, 2);
  for (std::size_t i = 0; i < corner->rgba.size(); i += 4) EXPECT_EQ(corner->rgba[i], 0);

  // Both rectangles merely touch the image: one starts at column 10, just past the last, and the
  // other ends where column 0 begins.
  EXPECT_FALSE(rasterize(image, PixelRect{10, 0, 3, 3}, 96, 256));
  EXPECT_FALSE(rasterize(image, PixelRect{-4, 2, 4, 3}, 96, 256));
  EXPECT_FALSE(rasterize(Image(), 96, 256));
}

TEST(MeasurementRaster, UnitSquareClipping) {
  const auto corner = clippedToUnitSquare({0.9, 0.9, 0.5, 0.5});
  ASSERT_TRUE(corner);
  EXPECT_DOUBLE_EQ(corner->origin.x, 0.9);
  EXPECT_DOUBLE_EQ(corner->size.width, 0.1);
  EXPECT_DOUBLE_EQ(corner->size.height, 0.1);

  // A width of -0.7 from x = 0.5 spans -0.2 to 0.5, and clipping leaves 0 to 0.5.
  const auto flipped = clippedToUnitSquare({0.5, 0.5, -0.7, 0.2});  // standardized first
  ASSERT_TRUE(flipped);
  EXPECT_EQ(flipped->origin, (CGPoint{0, 0.5}));
  EXPECT_EQ(flipped->size.width, 0.5);
  EXPECT_DOUBLE_EQ(flipped->size.height, 0.2);

  // A rectangle that starts on the edge still yields a result, of zero width. Only one wholly
  // outside, such as x = 1.2, or one with a value that is not finite yields none.
  const auto touching = clippedToUnitSquare({1, 0.2, 0.3, 0.3});
  ASSERT_TRUE(touching);
  EXPECT_EQ(touching->size.width, 0.0);

  EXPECT_FALSE(clippedToUnitSquare({1.2, 0, 0.1, 1}));
  EXPECT_FALSE(clippedToUnitSquare({std::nan(""), 0, 0.1, 1}));
  EXPECT_FALSE(clippedToUnitSquare({0, 0, std::numeric_limits<double>::infinity(), 1}));
}

TEST(MeasurementRaster, ABandOfRowsMatchesTheWholeRaster) {
  // 301 columns into 40 makes about 7.5 source columns per output pixel, so the averaging has to
  // split source pixels, and the band must split them just as the whole raster does.
  RgbaCanvas canvas(301, 157, fixtures::kWhite);
  canvas.textRows(5, 3, 290, 5, 3, 19, {20, 90, 200}, 3);
  const Image image = canvas.toImage();
  const auto whole = rasterize(image, 40, 100);
  ASSERT_TRUE(whole);
  const RasterSize size{whole->width, whole->height};
  // Both row numbers are inclusive: 7 to 12 makes six rows, found in the whole raster from byte 7
  // * rowBytes on.
  const auto band = rasterizeRows(image, size, 7, 12);
  ASSERT_TRUE(band);
  EXPECT_EQ(band->width, whole->width);
  EXPECT_EQ(band->height, 6);
  const std::size_t rowBytes = static_cast<std::size_t>(whole->width) * 4;
  EXPECT_TRUE(std::equal(band->rgba.begin(), band->rgba.end(), whole->rgba.begin() + 7 * rowBytes));

  // Refused are a reversed range, a last row equal to the height (one past the end) and an empty
  // image.
  EXPECT_FALSE(rasterizeRows(image, size, 12, 7));
  EXPECT_FALSE(rasterizeRows(image, size, 0, size.height));
  EXPECT_FALSE(rasterizeRows(Image(), size, 0, 0));
}
