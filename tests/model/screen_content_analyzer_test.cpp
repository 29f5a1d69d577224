/*
 * Checks the brightness, busyness, tone and accent colours worked out from screen pixels. Most
 * tests build a list of four-byte pixels from runs of colour and analyse it directly, usually as a
 * single row, so that the expected figures can be computed by hand. The last test starts from an
 * Image instead, which is shrunk and drawn over black before the same analysis.
 */
#include "TarnwickCore/model/screen_content_analyzer.h"

#include "platform/image/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarnwick;
namespace SCA = ScreenContentAnalyzer;

namespace {

struct RGB {
  std::uint8_t r, g, b;
};

// A byte list of `count` copies of each colour, in order.
std::vector<std::uint8_t> pixels(std::initializer_list<std::pair<RGB, int>> runs) {
  std::vector<std::uint8_t> bytes;
  for (const auto& [colour, count] : runs) {
    // The fourth byte is padding. It stays 0 and yet white still measures as fully bright, so the
    // analysis does not treat it as opacity.
    for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), {colour.r, colour.g, colour.b, 0});
  }
  return bytes;
}

// A height of 1 leaves only left and right neighbours for busyness. ASSERT macros cannot be used
// in a function that returns a value, so a failed analysis is recorded and an empty one returned
// to let the caller go on.
SCA::Analysis analyzeRow(const std::vector<std::uint8_t>& bytes) {
  const auto analysis = SCA::analyze(bytes, static_cast<std::int64_t>(bytes.size() / 4), 1);
  EXPECT_TRUE(analysis);
  return analysis.value_or(SCA::Analysis{});
}

// An RGB colour of full value and saturation at the given hue.
RGB hueColour(double hue) {
  // The colour circle has six sectors of 60 degrees, and within each one a single channel rises or
  // falls. Hue 320 gives 5.33, so sector 5 with up 85 and down 170, which is {255, 0, 170}.
  const double h = hue / 60;
  const int sector = static_cast<int>(h);
  const auto up = static_cast<std::uint8_t>(std::lround((h - sector) * 255));
  const auto down = static_cast<std::uint8_t>(255 - up);
  switch (sector % 6) {
    case 0: return {255, up, 0};
    case 1: return {down, 255, 0};
    case 2: return {0, 255, up};
    case 3: return {0, down, 255};
    case 4: return {up, 0, 255};
    default: return {255, 0, down};
  }
}

}  // namespace

TEST(ScreenContentAnalyzer, UniformColours) {
  struct Case {
    RGB colour;
    double luminance;
    const char* tone;
    size_t accents;
  };
  // Pure red has a luminance of 0.2126, the weight of the red channel, so it counts as dark
  // although its channel is at full value.
  const Case cases[] = {
      {{255, 255, 255}, 1.0, "light", 0},
      {{0, 0, 0}, 0.0, "dark", 0},
      {{255, 0, 0}, 0.2126, "dark", 1},
  };
  for (const auto& c : cases) {
    const auto analysis = analyzeRow(pixels({{c.colour, 6}}));
    EXPECT_NEAR(analysis.meanLuminance, c.luminance, 1e-12);
    EXPECT_EQ(analysis.busyness, 0.0);
    EXPECT_EQ(analysis.tone(), c.tone);
    EXPECT_EQ(analysis.accents.size(), c.accents);
  }
}

TEST(ScreenContentAnalyzer, OneRedPixelIsARedAccentAtZeroDegrees) {
  const auto analysis = SCA::analyze(pixels({{{255, 0, 0}, 1}}), 1, 1);
  ASSERT_TRUE(analysis);
  EXPECT_EQ(analysis->busyness, 0.0);
  ASSERT_EQ(analysis->accents.size(), 1u);
  EXPECT_EQ(analysis->accents[0], (SCA::Accent{"red", 0, 1}));
  EXPECT_TRUE(analysis->isDark());
  EXPECT_FALSE(analysis->isBusy());
}

TEST(ScreenContentAnalyzer, RedHuesOnBothSidesOfZeroAverageNearZero) {
  // 255,0,43 lies at about 350 degrees and 255,43,0 at about 10.
  const auto analysis = analyzeRow(pixels({{{255, 0, 43}, 5}, {{255, 43, 0}, 5}}));
  // Both colours must land in one bin, since red spans the point where hue wraps from 360 to 0.
  ASSERT_EQ(analysis.accents.size(), 1u);
  EXPECT_EQ(analysis.accents[0].hueName, "red");
  const double hue = analysis.accents[0].hueDegrees;
  // A plain average of 350 and 10 would give 180, so the mean has to be taken around the circle.
  // Rounding may leave it just above 0 or just below 360, and both are accepted.
  EXPECT_TRUE(hue < 1e-9 || hue > 360 - 1e-9) << hue;
}

TEST(ScreenContentAnalyzer, BinBoundaries) {
  struct Case {
    RGB colour;
    const char* bin;
  };
  // (252, 63, 0) lies at exactly 15 degrees and (252, 0, 63) at exactly 345 (63 / 252 is 0.25 in doubles too).
  const Case cases[] = {
      {{255, 63, 0}, "red"},   {{252, 63, 0}, "orange"}, {{252, 0, 63}, "red"},
      {{252, 0, 64}, "pink"},  {{0, 255, 0}, "green"},   {{0, 0, 255}, "blue"},
      {{0, 255, 255}, "teal"}, {{255, 255, 0}, "yellow"},
  };
  // A bin includes its lower edge: 15 degrees is already orange and 345 already red. The near
  // misses are 255,63,0 at about 14.8, still red, and 252,0,64 at about 344.8, still pink.
  for (const auto& c : cases) {
    const auto analysis = analyzeRow(pixels({{c.colour, 1}}));
    ASSERT_EQ(analysis.accents.size(), 1u) << c.bin;
    EXPECT_EQ(analysis.accents[0].hueName, c.bin);
  }
}

TEST(ScreenContentAnalyzer, DarkAndGreyPixelsCountOnlyInTheDenominators) {
  // 10 dark-coloured (max < 0.15), 10 greyish (saturation < 0.25), 5 saturated blue.
  const auto analysis = analyzeRow(pixels({{{30, 0, 0}, 10}, {{200, 190, 180}, 10}, {{0, 0, 255}, 5}}));
  ASSERT_EQ(analysis.accents.size(), 1u);
  EXPECT_EQ(analysis.accents[0].hueName, "blue");
  // Blue is 5 of 25 pixels, hence 0.2. Dividing by the coloured pixels alone would give 1.
  EXPECT_DOUBLE_EQ(analysis.accents[0].fraction, 0.2);
}

TEST(ScreenContentAnalyzer, BusynessOfNeighbourPairs) {
  const auto pair = SCA::analyze(pixels({{{0, 0, 0}, 1}, {{255, 255, 255}, 1}}), 2, 1);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->busyness, 1.0);
  EXPECT_TRUE(pair->isBusy());
  // A 2 x 2 checkerboard of black and 25% grey: every pair differs by L(64/255); four pairs.
  const auto grid = SCA::analyze(pixels({{{0, 0, 0}, 1}, {{64, 64, 64}, 2}, {{0, 0, 0}, 1}}), 2, 2);
  ASSERT_TRUE(grid);
  // 4 * 64 / 255 is about 1.004, so this case also shows that busyness is capped at 1.
  EXPECT_NEAR(grid->busyness, std::min(1.0, 4 * 64 / 255.0), 1e-9);
}

TEST(ScreenContentAnalyzer, AccentThresholdAndTopThree) {
  // 100 pixels: exactly one orange pixel (1%) is an accent; the 200-pixel list with one violet pixel is not.
  const auto exact = analyzeRow(pixels({{{255, 128, 0}, 1}, {{255, 255, 255}, 99}}));
  ASSERT_EQ(exact.accents.size(), 1u);
  // One pixel in a hundred lies exactly on the limit and must count, whereas one in two hundred is
  // 0.5% and must not.
  EXPECT_EQ(exact.accents[0].fraction, 0.01);
  const auto below = analyzeRow(pixels({{{128, 0, 255}, 1}, {{255, 255, 255}, 199}}));
  EXPECT_TRUE(below.accents.empty());

  // Five bins: green 3, blue 3, yellow 2, teal 2, pink 1. Green before blue (table order) on a tie.
  const auto five = analyzeRow(pixels({{hueColour(240), 3}, {hueColour(120), 3}, {hueColour(180), 2},
                                        {hueColour(60), 2}, {hueColour(320), 1}}));
  ASSERT_EQ(five.accents.size(), 3u);
  EXPECT_EQ(five.accents[0].hueName, "green");
  EXPECT_EQ(five.accents[1].hueName, "blue");
  // Yellow and teal tie as well, and yellow wins although teal comes first in the pixels. Pink has
  // over 1% but, like teal, falls outside the top three.
  EXPECT_EQ(five.accents[2].hueName, "yellow");
}

TEST(ScreenContentAnalyzer, RefusesBadSizesAndShortLists) {
  const auto bytes = pixels({{{255, 255, 255}, 4}});
  EXPECT_FALSE(SCA::analyze(bytes, 0, 4));
  EXPECT_FALSE(SCA::analyze(bytes, 4, 0));
  // The product of -1 and -4 is 4, which would match the four pixels, so the sign of each side has
  // to be checked and not just the product.
  EXPECT_FALSE(SCA::analyze(bytes, -1, -4));
  // Five pixels need 20 bytes and only 16 are given.
  EXPECT_FALSE(SCA::analyze(bytes, 5, 1));
  EXPECT_FALSE(SCA::analyze(bytes, std::numeric_limits<std::int64_t>::max(), 2));
  // Here the pixel count, 2 to the power of 62, still fits in 64 bits, but four bytes per pixel
  // would overflow. The row above overflows already when the sides are multiplied.
  EXPECT_FALSE(SCA::analyze(bytes, std::int64_t{1} << 31, std::int64_t{1} << 31));
  EXPECT_TRUE(SCA::analyze(bytes, 3, 1));  // extra bytes are ignored
}

TEST(ScreenContentAnalyzer, SampleSizes) {
  struct Case {
    int width, height;
    SCA::SampleSize expected;
  };
  // The sample is at most 64 wide and 128 high, and small images are not enlarged. Scaling 1320 x
  // 2868 to a width of 64 gives a height of about 139, which is cut to 128 without narrowing the
  // width. Heights are rounded but kept at 1 or more: 5 * 64 / 1000 is 0.32 and gives 1, while 3 *
  // 64 / 128 is 1.5 and gives 2.
  const Case cases[] = {
      {1320, 2868, {64, 128}}, {1000, 5, {64, 1}}, {10, 10, {10, 10}}, {64, 32, {64, 32}}, {128, 3, {64, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(SCA::sampleSize(c.width, c.height), c.expected) << c.width << "x" << c.height;
  EXPECT_FALSE(SCA::sampleSize(0, 10));
}

TEST(ScreenContentAnalyzer, ImagesAreShrunkAndDrawnOverBlack) {
  // An empty image has no size to sample, so there is no analysis.
  EXPECT_FALSE(SCA::analyze(Image()));

  // Left half white, right half transparent (black once drawn): half the luminance, one sharp edge.
  Image image(200, 100);
  for (int y = 0; y < image.height(); ++y) {
    // Only columns 0 to 99 are written; the rest rely on a new image being transparent. Shrunk to
    // 64 columns, the edge falls exactly at column 32, so no column mixes both halves and the mean
    // stays at 0.5.
    for (int x = 0; x < 100; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      p[0] = p[1] = p[2] = p[3] = 255;
    }
  }
  const auto analysis = SCA::analyze(image);
  ASSERT_TRUE(analysis);
  EXPECT_NEAR(analysis->meanLuminance, 0.5, 1e-9);
  EXPECT_GT(analysis->busyness, 0.0);
  EXPECT_TRUE(analysis->accents.empty());

  Image red(300, 300);
  for (int y = 0; y < red.height(); ++y) {
    for (int x = 0; x < red.width(); ++x) {
      std::uint8_t* p = red.pixel(x, y);
      // Bytes lie in the order blue, green, red, alpha, so setting index 2 gives red. The expected
      // red accent at 0 degrees would turn into blue if the channels were swapped.
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
    }
  }
  const auto redAnalysis = SCA::analyze(red);
  ASSERT_TRUE(redAnalysis);
  ASSERT_EQ(redAnalysis->accents.size(), 1u);
  EXPECT_EQ(redAnalysis->accents[0], (SCA::Accent{"red", 0, 1}));
}
