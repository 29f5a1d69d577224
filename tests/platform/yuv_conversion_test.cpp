/*
 * Checks the conversion of BGRA pictures to 4:2:0 planes from several sides: fixed BT.709 values,
 * swscale's output for the same picture, and the converter's own output when the thread count or
 * the column alignment changes. Two helpers build the source pictures, each conversion writes
 * through a plane set's view, and the tests read single samples or the whole buffer back.
 * Agreement with swscale allows small rounding differences, while comparisons of the converter
 * with itself are exact. Noisy pictures draw on the global std::rand sequence, so it is seeded
 * anew before each one.
 */
#include "platform/image/yuv_conversion.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/util/parallel_for.h"
#include "tests/helpers/yuv_planes.h"

using namespace tarnwick;
using namespace tarnwick::image;

namespace {

using Planes = fixtures::YUV420Planes;

Image filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      // Bytes are stored blue first, the reverse of the argument order, to match the BGRA layout.
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  return image;
}

// Smooth colour ramps with a little noise: what a styled frame looks like to the chroma filter.
Image ramps(int width, int height) {
  Image image(width, height);
  // Seeding on each call makes the noise repeat, so equal sizes give equal pictures within a run.
  std::srand(7);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>((x * 255) / width);
      p[1] = static_cast<std::uint8_t>((y * 255) / height);
      // Only the top is clamped, so y may exceed x by at most 515 before the value goes negative.
      // At 322 by 180 red stays between 84 and 212.
      p[2] = static_cast<std::uint8_t>(std::min(255, 128 + (x - y) / 4 + std::rand() % 5));
      p[3] = 255;
    }
  return image;
}

}  // namespace

TEST(YUVConversion, PrimariesGreysAndBlackLandOnTheLimitedRangeValues) {
  struct Case {
    std::uint8_t r, g, b;
    // Pure red, for example: y = 16 + 219 * 0.2126 = 62.6, so 63; u = 128 - 224 * 0.2126 / 1.8556
    // = 102.3, so 102; v = 128 + 224 / 2 = 240.
    int y, u, v;
  };
  // BT.709, limited range, rounded.
  const Case cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},   {128, 128, 128, 126, 128, 128},
                        {255, 0, 0, 63, 102, 240},      {0, 255, 0, 173, 42, 26},  {0, 0, 255, 32, 240, 118}};
  for (const Case& c : cases) {
    Planes out(4, 2);
    convertToYUV420(viewOf(filled(4, 2, c.r, c.g, c.b)), out.view);
    SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    // The last sample of each plane: 4 by 2 pixels leave chroma planes of 2 by 1.
    EXPECT_EQ(out.y(3, 1), c.y);
    EXPECT_EQ(out.u(1, 0), c.u);
    EXPECT_EQ(out.v(1, 0), c.v);
  }
}

TEST(YUVConversion, AgreesWithSwscaleAndIgnoresTheThreadCount) {
  // 322 leaves two columns over after steps of 4, 8, 16 or 32, so a row does not divide evenly
  // into vectors.
  const int width = 322, height = 180;
  const Image source = ramps(width, height);

  Planes reference(width, height);
  SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr);
  ASSERT_NE(scaler, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Full-range input (1), limited-range output (0), neutral brightness, and contrast and
  // saturation of 1.0 in 16.16 fixed point. Without this call swscale would use its default
  // coefficients instead of BT.709.
  sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  const std::uint8_t* in[4] = {source.data(), nullptr, nullptr, nullptr};
  const int inStride[4] = {source.stride(), 0, 0, 0};
  sws_scale(scaler, in, inStride, 0, height, reference.view.planes, reference.view.strides);
  sws_freeContext(scaler);

  Planes single(width, height);
  {
    const parallel::ScopedThreadLimit one(1);
    convertToYUV420(viewOf(source), single.view);
  }
  int worstLuma = 0, worstChroma = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) worstLuma = std::max(worstLuma, std::abs(single.y(x, y) - reference.y(x, y)));
  // Inner samples only: swscale's chroma filter reaches one sample further at the edges.
  for (int y = 1; y < height / 2 - 1; ++y)
    for (int x = 1; x < width / 2 - 1; ++x) {
      worstChroma = std::max({worstChroma, std::abs(single.u(x, y) - reference.u(x, y)),
                              std::abs(single.v(x, y) - reference.v(x, y))});
    }
  EXPECT_LE(worstLuma, 1);
  EXPECT_LE(worstChroma, 2);

  for (int threads : {2, 3, 8}) {
    const parallel::ScopedThreadLimit limit(threads);
    Planes split(width, height);
    convertToYUV420(viewOf(source), split.view);
    // No tolerance here: a split between threads must not change a single byte.
    EXPECT_EQ(split.bytes, single.bytes) << threads << " threads";
  }
}

TEST(YUVConversion, VectorAndScalarColumnsGiveTheSameBytes) {
  // The same pixels two columns further right fall into vector lanes instead of the scalar tail.
  const Image source = ramps(22, 4);
  // Columns 0 and 1 stay unfilled, so the comparisons below start at luma column 2 and chroma
  // column 1.
  Image shifted(24, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 22; ++x) std::copy_n(source.pixel(x, y), 4, shifted.pixel(x + 2, y));
  Planes a(22, 4), b(24, 4);
  convertToYUV420(viewOf(source), a.view);
  convertToYUV420(viewOf(shifted), b.view);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 22; ++x) ASSERT_EQ(a.y(x, y), b.y(x + 2, y)) << x << "," << y;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 11; ++x) {
      ASSERT_EQ(a.u(x, y), b.u(x + 1, y)) << x << "," << y;
      ASSERT_EQ(a.v(x, y), b.v(x + 1, y)) << x << "," << y;
    }
}

TEST(YUVConversion, ALargerFrameRepeatsTheLastColumnAndRowAndAnEmptySourceIsBlack) {
  // An odd-sized source: the block that straddles its right edge takes the edge column twice.
  Image source = filled(5, 3, 0, 0, 0);
  // Three bytes turn the last column white and leave its alpha at 255.
  for (int y = 0; y < 3; ++y) std::fill_n(source.pixel(4, y), 3, std::uint8_t{255});
  Planes out(8, 6);
  convertToYUV420(viewOf(source), out.view);
  for (int x = 4; x < 8; ++x) EXPECT_EQ(out.y(x, 5), 235) << x;
  EXPECT_EQ(out.y(3, 5), 16);
  EXPECT_EQ(out.u(2, 2), 128);  // columns 4 and 5: both the white edge
  EXPECT_EQ(out.y(4, 3), 235);  // rows beyond the source repeat its last one

  Planes black(4, 2);
  convertToYUV420(ConstPixelsView{}, black.view);
  EXPECT_EQ(black.y(3, 1), 16);
  EXPECT_EQ(black.u(1, 0), 128);
  EXPECT_EQ(black.v(1, 0), 128);
}

TEST(YUVConversion, EveryColumnOffsetGivesTheSameBytes) {
  // Wide vector steps, narrower ones and the scalar tail each take a share of a row; moving the same pixels right
  // by any even number of columns moves which of them converts a pixel, never its bytes.
  std::srand(11);
  const int width = 70, height = 6;
  Image source(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Independent noise in each channel makes neighbouring pixels differ, so a misplaced lane
      // shows up.
      std::uint8_t* p = source.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(std::rand()), p[1] = static_cast<std::uint8_t>(std::rand());
      p[2] = static_cast<std::uint8_t>(std::rand()), p[3] = 255;
    }
  Planes reference(width, height);
  convertToYUV420(viewOf(source), reference.view);
  // Even shifts keep each 2x2 block together; an odd one would regroup the pixels behind every
  // chroma sample.
  for (int shift = 2; shift <= 34; shift += 2) {
    Image shifted(width + shift, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < shift; ++x) std::copy_n(source.pixel(0, y), 4, shifted.pixel(x, y));
      // Copied row by row because the two pictures differ in width, so their rows start at
      // different offsets.
      std::copy_n(source.pixel(0, y), width * 4, shifted.pixel(shift, y));
    }
    Planes out(width + shift, height);
    convertToYUV420(viewOf(shifted), out.view);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(out.y(x + shift, y), reference.y(x, y)) << shift << ": " << x << "," << y;
    for (int y = 0; y < height / 2; ++y)
      for (int x = 0; x < width / 2; ++x) {
        // Chroma moves half as far: with a shift of 6, luma column 10 lands on 16 and chroma
        // column 5 on 8.
        ASSERT_EQ(out.u(x + shift / 2, y), reference.u(x, y)) << shift << ": " << x << "," << y;
        ASSERT_EQ(out.v(x + shift / 2, y), reference.v(x, y)) << shift << ": " << x << "," << y;
      }
  }
}
