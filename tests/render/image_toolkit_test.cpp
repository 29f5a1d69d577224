/*
 * Runs the image library's blur, colour matrix, blend, box reduce, dissolve, gradient, dot screen
 * and canvas operations on small synthetic images and checks the resulting bytes. Most operations
 * change their first argument in place, so tests clone an image when they need its earlier state;
 * boxReduce and dotScreen return a new image. Pixels are premultiplied and stored as blue, green,
 * red, alpha, so index 2 is red and index 3 is alpha. Tolerances of a level or so absorb 8-bit
 * rounding, while memcmp and EXPECT_EQ mark results that must match exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/image/blend.h"
#include "platform/image/blur.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/color_matrix.h"
#include "platform/image/dot_screen.h"
#include "platform/image/gradient.h"

using tarnwick::CGAffineTransform;
using tarnwick::CGPoint;
using tarnwick::CGRect;
using tarnwick::Image;
using tarnwick::Mask;
namespace image = tarnwick::image;

namespace {

// Stores the bytes as given, without premultiplying, so the caller must scale colour by alpha
// first: half-opaque pure red is (0, 0, 128, 128), not (0, 0, 255, 128).
void setPixel(Image& img, int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
  std::uint8_t* p = img.pixel(x, y);
  p[0] = b, p[1] = g, p[2] = r, p[3] = a;
}

// A premultiplied colour byte above its alpha would stand for a straight colour brighter than 1,
// so one such byte fails the whole image.
bool premultipliedIsValid(const Image& img) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const std::uint8_t* p = img.pixel(x, y);
      if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) return false;
    }
  return true;
}

double alphaSum(const Image& img) {
  double s = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) s += img.pixel(x, y)[3];
  return s;
}

}  // namespace

TEST(GaussianBlur, SpreadsADotWithTheRequestedDeviationAndKeepsItsMass) {
  for (double sigma : {1.5, 4.0, 9.3}) {
    Image img(201, 201);
    // The opaque 5 by 5 square is centred on (100, 100). Even at deviation 9.3 the border is over
    // ten deviations away, so practically no alpha is lost past the transparent edge.
    for (int y = 98; y <= 102; ++y)
      for (int x = 98; x <= 102; ++x) setPixel(img, x, y, 255, 255, 255, 255);
    const double before = alphaSum(img);
    image::gaussianBlur(img, sigma, image::BlurEdge::transparent);
    EXPECT_NEAR(alphaSum(img) / before, 1.0, 0.08) << sigma;  // 8-bit steps on a faint, wide spread
    // Variance along x of the centre row's alpha, against the 5-px square's own variance (2) plus sigma².
    double m0 = 0, m2 = 0;
    // Distances are taken from the known centre, 100, so m2 / m0 is the variance directly, with no
    // mean to subtract.
    for (int x = 0; x < 201; ++x) {
      const double a = img.pixel(x, 100)[3];
      m0 += a, m2 += a * (x - 100) * (x - 100);
    }
    // Variances add when a shape is blurred: for sigma 4 the expected deviation is sqrt(16 + 2),
    // about 4.24, with 0.6 allowed either way.
    EXPECT_NEAR(std::sqrt(m2 / m0), std::sqrt(sigma * sigma + 2.0), 0.15 * sigma) << sigma;
    // Equal values 7 px either side of the centre show that the blur does not shift the image,
    // first along x, then along y.
    EXPECT_NEAR(img.pixel(100 - 7, 100)[3], img.pixel(100 + 7, 100)[3], 3);
    EXPECT_NEAR(img.pixel(100, 100 - 7)[3], img.pixel(100, 100 + 7)[3], 3);
    EXPECT_TRUE(premultipliedIsValid(img));
  }
}

TEST(GaussianBlur, ClampedEdgesKeepAFlatImageFlatWhateverTheRadius) {
  for (double sigma : {0.5, 30.0, 5000.0}) {
    Image img(40, 30);
    image::fillColor(img, {0.2, 0.4, 0.6, 1});
    const Image before = img.clone();
    // Clamping repeats the border colour outside the image, so the blur averages equal values at
    // any radius, even 5000 on a 40 by 30 image.
    image::gaussianBlur(img, sigma, image::BlurEdge::clamp);
    for (int y = 0; y < 30; y += 7)
      for (int x = 0; x < 40; x += 7)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(img.pixel(x, y)[c], before.pixel(x, y)[c], 1) << sigma;
  }
}

TEST(GaussianBlur, TransparentEdgesFadeTowardsTheBorder) {
  Image img(60, 60);
  image::fillColor(img, {0, 0, 0, 1});
  // The two deviations are for x and y separately.
  image::gaussianBlur(img, 6.0, 0.0, image::BlurEdge::transparent);
  EXPECT_EQ(img.pixel(30, 30)[3], 255);
  // At the left border about half of the kernel lies over transparent space, so alpha falls to
  // roughly half of 255. The centre is five deviations from either side and stays full.
  EXPECT_LT(img.pixel(0, 30)[3], 170);
  EXPECT_GT(img.pixel(0, 30)[3], 100);
  EXPECT_EQ(img.pixel(30, 0)[3], 255);  // the y axis was not blurred
}

TEST(GaussianBlur, AHugeRadiusOnATinyImageStaysBounded) {
  Image img(3, 2);
  setPixel(img, 0, 0, 0, 0, 255, 255);
  image::BlurWorkspace ws;
  image::gaussianBlur(img, 1e9, image::BlurEdge::transparent, &ws);
  // Comparisons with NaN are false, so a plain upper limit on the deviation would not catch it.
  // The workspace is the one the huge blur has just used; only valid premultiplied output is
  // required, not a particular picture.
  image::gaussianBlur(img, std::nan(""), image::BlurEdge::transparent, &ws);
  EXPECT_TRUE(premultipliedIsValid(img));
}

TEST(ColorMatrix, StagesActOnStraightColour) {
  Image img(1, 1);
  setPixel(img, 0, 0, 0, 0, 128, 128);  // pure red at half opacity
  image::applyColorMatrix(img, image::ColorMatrix::saturation(0));
  const std::uint8_t* p = img.pixel(0, 0);
  EXPECT_EQ(p[3], 128);
  // The straight colour is red 1.0, whose grey is 0.2126; stored again at alpha 128 that is about
  // 27.
  EXPECT_NEAR(p[2], 0.2126 * 128, 1);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);

  Image full(1, 1);
  setPixel(full, 0, 0, 40, 90, 200, 255);
  const Image original = full.clone();
  image::applyColorMatrix(full, image::ColorMatrix::hueRotation(6.283185307179586));
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(full.pixel(0, 0)[c], original.pixel(0, 0)[c], 1);
  // This turns the pixel left by the full turn above, which is still within one level of the
  // original 200 red, 90 green, 40 blue.
  image::applyColorMatrix(full, image::ColorMatrix::hueRotation(2.0943951023931953));  // 120°: red turns green
  EXPECT_GT(full.pixel(0, 0)[1], full.pixel(0, 0)[2]);

  image::applyColorMatrix(full, image::ColorMatrix::brightness(1.0));
  EXPECT_EQ(full.pixel(0, 0)[0], 255);
}

TEST(ColorMatrix, ShadowVectorsPaintTheShapeInOneColour) {
  Image img(2, 1);
  setPixel(img, 0, 0, 10, 200, 30, 255);
  setPixel(img, 1, 0, 0, 0, 0, 0);
  const double a = 0.5;
  // Each vector holds one output channel's weights for input red, green, blue and alpha; the last
  // is the constant offset. Red and alpha read only the input alpha, so the pixel's own 10, 200,
  // 30 has no influence.
  image::applyColorMatrix(img, image::ColorMatrix::fromVectors({0, 0, 0, 1 * a}, {0, 0, 0, 0}, {0, 0, 0, 0},
                                                               {0, 0, 0, a}, {0, 0, 0, 0}));
  EXPECT_EQ(img.pixel(0, 0)[3], 128);
  EXPECT_NEAR(img.pixel(0, 0)[2], 64, 1);  // straight red 0.5 at alpha 0.5
  EXPECT_EQ(img.pixel(0, 0)[1], 0);
  // With a zero offset, a transparent pixel stays transparent and the colour does not spill
  // outside the shape.
  EXPECT_EQ(img.pixel(1, 0)[3], 0);
}

TEST(Blend, NeutralSourcesLeaveTheBackdrop) {
  struct Case {
    image::BlendMode mode;
    image::Rgba neutral;
  };
  const Case cases[] = {{image::BlendMode::multiply, {1, 1, 1, 1}},
                        {image::BlendMode::screen, {0, 0, 0, 1}},
                        {image::BlendMode::softLight, {0.5, 0.5, 0.5, 1}},
                        {image::BlendMode::softLight, {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    Image backdrop(4, 4), source(4, 4);
    image::fillLinearGradient(backdrop, {0, 0}, {4, 4}, {0.1, 0.3, 0.9, 1}, {0.9, 0.6, 0.1, 1});
    const Image before = backdrop.clone();
    image::fillColor(source, c.neutral);
    image::blendOnto(backdrop, source, c.mode);
    // The diagonal runs along the gradient, so four samples cover its dark and bright parts in
    // each channel.
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(backdrop.pixel(i, i)[k], before.pixel(i, i)[k], 1);
  }
}

TEST(Blend, MultiplyDarkensScreenLightensSoftLightBendsTowardsTheSource) {
  Image grey(1, 1), dark(1, 1), light(1, 1);
  image::fillColor(dark, {0.2, 0.2, 0.2, 1});
  image::fillColor(light, {0.8, 0.8, 0.8, 1});
  image::fillColor(grey, {0.5, 0.5, 0.5, 1});
  Image m = grey.clone(), s = grey.clone(), sl = grey.clone();
  image::blendOnto(m, dark, image::BlendMode::multiply);
  image::blendOnto(s, light, image::BlendMode::screen);
  image::blendOnto(sl, dark, image::BlendMode::softLight);
  // On a 0.5 backdrop, multiply gives 0.5 * 0.2 = 0.1 and screen gives 1 - 0.5 * 0.2 = 0.9. Soft
  // light gives 0.5 - 0.6 * 0.25 = 0.35, about 89, between the source's 51 and the backdrop's 128.
  EXPECT_NEAR(m.pixel(0, 0)[0], 0.1 * 255, 1);
  EXPECT_NEAR(s.pixel(0, 0)[0], 0.9 * 255, 1);
  EXPECT_LT(sl.pixel(0, 0)[0], 128);
  EXPECT_GT(sl.pixel(0, 0)[0], 51);
}

// A source made row by row blends exactly as the same source made whole; soft light over an opaque backdrop takes
// its own tabulated path, which must agree with the general blend (and over a translucent backdrop it falls back
// to the general one).
TEST(Blend, RowSourcesAndTheOpaqueSoftLightPathAgreeWithTheGeneralBlend) {
  const int w = 64, h = 48;
  Image source(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto a = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
      // The remainder by a + 1 keeps colour at or below alpha, so the pixel is valid
      // premultiplied. For x = 1, y = 0, alpha is 37 and the colour 13. The sum is done in int, so
      // alpha 255 does not wrap to zero.
      const auto g = static_cast<std::uint8_t>(a == 0 ? 0 : (x * 13 + y * 7) % (a + 1));
      setPixel(source, x, y, g, static_cast<std::uint8_t>(g / 2), g, a);
    }
  for (const std::uint8_t backdropAlpha : {std::uint8_t{255}, std::uint8_t{160}}) {
    Image backdrop(w, h);
    image::fillLinearGradient(backdrop, {0, 0}, {double(w), double(h)}, {0.05, 0.4, 0.9, backdropAlpha / 255.0},
                              {0.95, 0.7, 0.1, backdropAlpha / 255.0});
    for (const auto mode : {image::BlendMode::normal, image::BlendMode::multiply, image::BlendMode::screen,
                            image::BlendMode::softLight}) {
      Image whole = backdrop.clone(), rows = backdrop.clone();
      image::blendOnto(whole, source, mode);
      // The callback must fill w * 4 bytes for row y, in the same premultiplied layout as a whole
      // source.
      image::blendRowsOnto(
          rows, [&](int y, std::uint8_t* row) { std::copy_n(source.row(y), w * 4, row); }, mode);
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(std::memcmp(whole.row(y), rows.row(y), static_cast<std::size_t>(w) * 4), 0) << "row " << y;
    }
  }

  // The tabulated soft light against the formula, worked in double precision.
  auto softLight = [](double cb, double cs) {
    if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
    // The two branches meet at cb = 0.25, where both give 0.5, so the curve has no jump there.
    const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
    return cb + (2 * cs - 1) * (d - cb);
  };
  Image opaque(w, h);
  image::fillLinearGradient(opaque, {0, 0}, {double(w), double(h)}, {0, 0.3, 0.6, 1}, {1, 0.8, 0.2, 1});
  Image blended = opaque.clone();
  image::blendOnto(blended, source, image::BlendMode::softLight);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* s = source.pixel(x, y);
      const std::uint8_t* b = opaque.pixel(x, y);
      // A transparent source has no straight colour: sp / as below would divide zero by zero.
      if (s[3] == 0) continue;
      const double as = s[3] / 255.0;
      for (int c = 0; c < 3; ++c) {
        const double cb = b[c] / 255.0, sp = s[c] / 255.0;
        // Dividing by alpha recovers the straight source colour. With as = 0.5, sp = 0.1 and cb =
        // 0.5, the straight colour is 0.2, soft light gives 0.35, and the mix is 0.25 + 0.175 =
        // 0.425.
        const double expected = (1 - as) * cb + as * softLight(cb, sp / as);
        EXPECT_NEAR(blended.pixel(x, y)[c], expected * 255, 1.0) << x << "," << y;
      }
      EXPECT_EQ(blended.pixel(x, y)[3], 255);
    }
}

TEST(BoxReduce, AveragesBlocksAndKeepsPartialOnes) {
  Image img(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const auto v = static_cast<std::uint8_t>(10 * (x + 5 * y));
      setPixel(img, x, y, v, v, v, 255);
    }
  const Image half = image::boxReduce(img, 2, 2);
  // Sizes round up, 5 / 2 to 3 and 3 / 2 to 2, so the leftover column and row keep blocks of their
  // own.
  ASSERT_EQ(half.width(), 3);
  ASSERT_EQ(half.height(), 2);
  // Adding half the divisor rounds to nearest: 122 / 4 gives 30. Partial blocks divide by the
  // pixels they really hold, so the lone corner pixel keeps its 140.
  EXPECT_EQ(half.pixel(0, 0)[0], (0 + 10 + 50 + 60 + 2) / 4);
  EXPECT_EQ(half.pixel(1, 0)[0], (20 + 30 + 70 + 80 + 2) / 4);
  EXPECT_EQ(half.pixel(2, 0)[0], (40 + 90 + 1) / 2);  // the right column's blocks are one pixel wide
  EXPECT_EQ(half.pixel(0, 1)[0], (100 + 110 + 1) / 2);
  EXPECT_EQ(half.pixel(2, 1)[0], 140);
  EXPECT_EQ(half.pixel(2, 1)[3], 255);
  EXPECT_TRUE(image::boxReduce(Image(), 2, 2).empty());
}

TEST(Blend, DissolveMovesTheGivenFraction) {
  Image a(1, 1), b(1, 1);
  image::fillColor(a, {0, 0, 0, 1});
  image::fillColor(b, {1, 1, 1, 1});
  image::dissolve(a, b, 0.4);
  EXPECT_NEAR(a.pixel(0, 0)[0], 102, 1);
  // A fraction above 1 is clamped, so the result lands on b instead of overshooting.
  image::dissolve(a, b, 7);
  EXPECT_EQ(a.pixel(0, 0)[0], 255);
}

TEST(Gradient, HoldsItsEndColoursAndHasNoBands) {
  Image img(1000, 4);
  image::fillLinearGradient(img, {100, 0}, {900, 0}, {0, 0, 0, 1}, {0.1, 0.1, 0.1, 1});
  EXPECT_EQ(img.pixel(0, 0)[0], 0);
  EXPECT_NEAR(img.pixel(999, 0)[0], 25.5, 1);
  // A ramp of only 26 levels over 800 px: the dithered average follows the ideal ramp closely.
  for (int x = 150; x < 850; x += 100) {
    double sum = 0;
    for (int dx = -20; dx < 20; ++dx)
      for (int y = 0; y < 4; ++y) sum += img.pixel(x + dx, y)[0];
    // The window's columns average x - 0.5 and a pixel's centre adds 0.5, so the two cancel: at x
    // = 550 the ideal is 450 / 800 * 25.5, about 14.3. The divisor 160 is 40 columns by 4 rows.
    const double ideal = (x - 0.5 - 100 + 0.5) / 800.0 * 25.5;
    EXPECT_NEAR(sum / 160, ideal, 0.4) << x;
  }
}

TEST(DotScreen, DarknessBecomesDotArea) {
  struct Case {
    double grey;
    double low, high;  // share of white pixels
  };
  const Case cases[] = {{0.0, 0.0, 0.05}, {1.0, 0.99, 1.0}, {0.5, 0.35, 0.65}};
  for (const auto& c : cases) {
    Image src(120, 120);
    image::fillColor(src, {c.grey, c.grey, c.grey, 1});
    const Image dots = image::dotScreen(src, 15, 0, 1, {150, 150});
    double white = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x) white += dots.pixel(x, y)[0] / 255.0;
    EXPECT_GE(white / (120 * 120), c.low) << c.grey;
    EXPECT_LE(white / (120 * 120), c.high) << c.grey;
  }
}

TEST(Canvas, RoundedRectsCoverTheirInsideOnly) {
  Mask mask(100, 60);
  {
    // The inner scope destroys the canvas before the mask is read.
    image::Canvas canvas(mask);
    canvas.fillRoundedRect(CGRect(10, 10, 80, 40), 500, {1, 1, 1, 1});  // radius clamps to 20
  }
  EXPECT_EQ(mask.at(50, 30), 255);
  // The corner arc is centred on (30, 30) with radius 20; this pixel's centre is about 26 away, so
  // it lies outside the shape though inside the rectangle.
  EXPECT_EQ(mask.at(11, 11), 0);   // cut corner
  EXPECT_EQ(mask.at(5, 30), 0);    // outside
  EXPECT_EQ(mask.at(30, 11), 255);  // straight top edge past the corner

  Image img(20, 20);
  Image src(2, 2);
  image::fillColor(src, {1, 0, 0, 1});
  {
    image::Canvas canvas(img);
    // Scaled by 5, the 2 by 2 source covers only the first 10 by 10 pixels, so the corner read
    // below depends entirely on the padding.
    canvas.drawImage(src, CGAffineTransform::makeScale(5, 5), image::Filter::bilinear, image::Extend::pad);
  }
  EXPECT_EQ(img.pixel(19, 19)[2], 255);  // padding carries the edge colour beyond the scaled image
}
