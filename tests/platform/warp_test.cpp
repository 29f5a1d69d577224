#include "platform/image/warp.h"

#include "platform/image/mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace tarnwick;
using namespace tarnwick::image;

namespace {

Image solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
  Image image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    }
  return image;
}

int channel(const Image& image, int x, int y, int c) { return image.pixel(x, y)[c]; }

}  // namespace

TEST(Warp, WholePixelMovesCopyExactly) {
  Image source(3, 2);
  for (int i = 0; i < 6; ++i) std::memset(source.pixel(i % 3, i / 3), 40 * i + 10, 4);
  Image target(6, 5);
  warpOver(viewOf(target), {0, 0, 6, 5}, {viewOf(source), CGAffineTransform::makeTranslation(2, 1)});
  EXPECT_EQ(channel(target, 2, 1, 0), 10);
  EXPECT_EQ(channel(target, 4, 2, 3), 210);
  EXPECT_EQ(channel(target, 1, 1, 3), 0);  // beyond the source: nothing
  EXPECT_EQ(channel(target, 5, 1, 3), 0);
}

TEST(Warp, BilinearScaleInterpolatesAndEdgesFollowTheMode) {
  // Two opaque pixels, black and white, doubled to four: the middle pixels blend. Without padding, the rows and
  // columns beyond the source (a quarter of each edge sample) are transparent.
  Image source = solid(2, 1, 0, 0, 0, 255);
  std::memset(source.pixel(1, 0), 255, 4);
  struct Case {
    WarpSource::Edge edge;
    int left, midLeft, midRight, right;  // blue channel across the row
    int leftAlpha;
  };
  const Case cases[] = {{WarpSource::Edge::pad, 0, 64, 191, 255, 255},
                        {WarpSource::Edge::transparent, 0, 48, 143, 143, 143}};
  for (const Case& c : cases) {
    Image target(4, 2);
    warpOver(viewOf(target), {0, 0, 4, 2}, {viewOf(source), CGAffineTransform::makeScale(2, 2), c.edge});
    EXPECT_NEAR(channel(target, 0, 0, 0), c.left, 1);
    EXPECT_NEAR(channel(target, 1, 0, 0), c.midLeft, 1);
    EXPECT_NEAR(channel(target, 2, 0, 0), c.midRight, 1);
    EXPECT_NEAR(channel(target, 3, 0, 0), c.right, 1);
    EXPECT_NEAR(channel(target, 0, 0, 3), c.leftAlpha, 1);
  }
}

TEST(Warp, MaskScalesOrKnocksOutAndSourceOverBlends) {
  const Image red = solid(4, 1, 0, 0, 255, 255);
  Mask mask(4, 1);
  const std::uint8_t coverage[] = {0, 128, 255, 255};
  std::memcpy(mask.row(0), coverage, 4);
  std::vector<std::int32_t> start, end;
  fullCoverageRuns(mask, start, end);
  EXPECT_EQ(start, std::vector<std::int32_t>{2});
  EXPECT_EQ(end, std::vector<std::int32_t>{4});

  Image multiplied = solid(4, 1, 255, 0, 0, 255);  // blue underneath
  warpOver(viewOf(multiplied), {0, 0, 4, 1}, {viewOf(red), CGAffineTransform::identity()},
           {&mask, CGAffineTransform::identity(), WarpMask::Mode::multiply, &start, &end});
  EXPECT_EQ(channel(multiplied, 0, 0, 2), 0);
  EXPECT_EQ(channel(multiplied, 0, 0, 0), 255);
  EXPECT_NEAR(channel(multiplied, 1, 0, 2), 128, 1);
  EXPECT_NEAR(channel(multiplied, 1, 0, 0), 127, 1);
  EXPECT_EQ(channel(multiplied, 3, 0, 2), 255);

  Image knocked = solid(4, 1, 255, 0, 0, 255);
  warpOver(viewOf(knocked), {0, 0, 4, 1}, {viewOf(red), CGAffineTransform::identity()},
           {&mask, CGAffineTransform::identity(), WarpMask::Mode::knockout});
  EXPECT_EQ(channel(knocked, 0, 0, 2), 255);
  EXPECT_EQ(channel(knocked, 1, 0, 2), 255);
  EXPECT_EQ(channel(knocked, 2, 0, 2), 0);
  EXPECT_EQ(channel(knocked, 3, 0, 0), 255);

  // Half-transparent grey over white, and a source read as opaque.
  Image white = solid(1, 1, 255, 255, 255, 255);
  const Image grey = solid(1, 1, 64, 64, 64, 128);
  warpOver(viewOf(white), {0, 0, 1, 1}, {viewOf(grey), CGAffineTransform::identity()});
  EXPECT_NEAR(channel(white, 0, 0, 0), 64 + 127, 1);
  Image opaque = solid(1, 1, 255, 255, 255, 255);
  warpOver(viewOf(opaque), {0, 0, 1, 1},
           {viewOf(grey), CGAffineTransform::identity(), WarpSource::Edge::transparent, true});
  EXPECT_EQ(channel(opaque, 0, 0, 0), 64);
  EXPECT_EQ(channel(opaque, 0, 0, 3), 255);
}

TEST(Warp, SingularTransformsAndEmptyRegionsChangeNothing) {
  const Image red = solid(2, 2, 0, 0, 255, 255);
  Image target(2, 2);
  warpOver(viewOf(target), {0, 0, 2, 2}, {viewOf(red), CGAffineTransform::makeScale(0, 1)});
  warpOver(viewOf(target), {1, 1, 1, 5}, {viewOf(red), CGAffineTransform::identity()});
  warpOver(viewOf(target), {-5, -5, 0, 0}, {viewOf(red), CGAffineTransform::identity()});
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(channel(target, x, y, 3), 0);
  EXPECT_TRUE(coveringPixels({0, 0, std::nan(""), 1}, 10, 10).empty());
  EXPECT_EQ(coveringPixels({-1.5, 2.2, 4, 20}, 10, 10), (PixelRect{0, 2, 3, 10}));
}

TEST(Warp, EveryAlphaOverAnOpaqueBackdropStaysOpaque) {
  // One source pixel per alpha value (colour at most the alpha, as premultiplied colour must be), laid over an
  // opaque backdrop through each path of the warp: whole-pixel rows (four at a time and the remainder), a masked
  // copy, and a bilinear move.
  Image source(256, 1);
  for (int a = 0; a < 256; ++a) {
    std::uint8_t* p = source.pixel(a, 0);
    p[0] = static_cast<std::uint8_t>(a), p[1] = static_cast<std::uint8_t>(a / 2), p[2] = 0, p[3] = static_cast<std::uint8_t>(a);
  }
  Mask partial(256, 1);
  partial.fill(200);
  struct Case {
    const char* name;
    CGAffineTransform toTarget;
    const Mask* mask;
  };
  const Case cases[] = {{"whole pixels", CGAffineTransform::identity(), nullptr},
                        {"masked", CGAffineTransform::identity(), &partial},
                        {"bilinear", CGAffineTransform::makeTranslation(0.5, 0), nullptr}};
  for (const Case& c : cases) {
    Image backdrop = solid(256, 1, 255, 90, 3, 255);
    warpOver(viewOf(backdrop), {0, 0, 256, 1}, {viewOf(source), c.toTarget},
             {c.mask, CGAffineTransform::identity(), WarpMask::Mode::multiply});
    for (int x = 0; x < 256; ++x) ASSERT_EQ(channel(backdrop, x, 0, 3), 255) << c.name << " at alpha " << x;
  }
  // Unmasked whole pixels: the backdrop keeps exactly its rounded share, (255 − α) / 255 of each channel.
  Image backdrop = solid(256, 1, 255, 90, 3, 255);
  warpOver(viewOf(backdrop), {0, 0, 256, 1}, {viewOf(source), CGAffineTransform::identity()});
  for (int a = 0; a < 256; ++a) {
    const auto kept = [a](int d) { return static_cast<int>(std::lround(d * (255 - a) / 255.0)); };
    EXPECT_EQ(channel(backdrop, a, 0, 0), a + kept(255)) << a;
    EXPECT_EQ(channel(backdrop, a, 0, 1), a / 2 + kept(90)) << a;
    EXPECT_EQ(channel(backdrop, a, 0, 2), kept(3)) << a;
  }
}

TEST(Warp, OpaqueContentComesOutAsThePerPixelSamplerDrawsIt) {
  // Opaque content takes a row-at-a-time sampler; the same pixels read as translucent take the per-pixel one. Both
  // must give the same bytes, with and without a mask, scaled down and up, near and away from the source's edges.
  Image source(121, 263);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) {
      std::uint8_t* p = source.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 7 + y), p[1] = static_cast<std::uint8_t>(y * 3 ^ x);
      p[2] = static_cast<std::uint8_t>((x * y) >> 3), p[3] = 255;
    }
  Mask window(90, 170);
  for (int y = 0; y < window.height(); ++y)
    for (int x = 0; x < window.width(); ++x) {
      const double dx = std::max({0.0, 12.0 - x, x - 77.0}), dy = std::max({0.0, 12.0 - y, y - 157.0});
      window.row(y)[x] = static_cast<std::uint8_t>(std::clamp(255.0 * (12.5 - std::hypot(dx, dy)), 0.0, 255.0));
    }
  std::vector<std::int32_t> runStart, runEnd;
  fullCoverageRuns(window, runStart, runEnd);

  struct Case {
    const char* name;
    CGAffineTransform toTarget;
    bool masked;
    WarpSource::Edge edge;
  };
  const Case cases[] = {
      {"down, masked", {0.6311, 0, 0, 0.6311, 4.37, 3.81}, true, WarpSource::Edge::transparent},
      {"down, bare", {0.7, 0, 0, 0.65, -2.2, 1.4}, false, WarpSource::Edge::transparent},
      {"up, masked", {1.73, 0, 0, 1.73, -40.5, -60.25}, true, WarpSource::Edge::pad},
      {"shifted, bare", {1, 0, 0, 1, 0.3, 0.6}, false, WarpSource::Edge::pad},
      {"flipped rows", {0.8, 0, 0, -0.8, 2.5, 205.3}, true, WarpSource::Edge::transparent},
  };
  for (const Case& c : cases) {
    Image fast = solid(100, 180, 10, 20, 30, 255), slow = solid(100, 180, 10, 20, 30, 255);
    WarpMask mask;
    const CGAffineTransform maskPlace = CGAffineTransform::makeTranslation(5, 4);
    if (c.masked) mask = {&window, maskPlace, WarpMask::Mode::multiply, &runStart, &runEnd};
    warpOver(viewOf(fast), {0, 0, 100, 180}, {viewOf(source), c.toTarget, c.edge, true}, mask);
    warpOver(viewOf(slow), {0, 0, 100, 180}, {viewOf(source), c.toTarget, c.edge, false}, mask);
    // Where a pixel's samples reach past the source's edge, the two readings differ by design (opaque content
    // reads the transparent beyond as black).
    const CGAffineTransform toSource = c.toTarget.inverted();
    int compared = 0;
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 100; ++x) {
        const CGPoint p = toSource.apply(CGPoint{x + 0.5, y + 0.5});
        if (p.x < 1 || p.y < 1 || p.x > source.width() - 1 || p.y > source.height() - 1) continue;
        ++compared;
        ASSERT_EQ(std::memcmp(fast.pixel(x, y), slow.pixel(x, y), 4), 0) << c.name << " at " << x << "," << y;
      }
    EXPECT_GT(compared, 5000) << c.name;
  }
}

TEST(Warp, AxisAlignedScalesOfOpaqueContentMatchThePerPixelSamplerAtEveryZoom) {
  // The scale and offset a zoom cue gives every frame, from a strong downscale to a close zoom, at fractional
  // offsets: opaque content takes the row sampler, the same pixels read as translucent the per-pixel one. Inside
  // the source they agree byte for byte, along the rounded window's soft corners too.
  Image source(347, 611);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) {
      std::uint8_t* p = source.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 13 + y * 5), p[1] = static_cast<std::uint8_t>((y * 7) ^ (x * 3));
      p[2] = static_cast<std::uint8_t>((x * y) >> 2), p[3] = 255;
    }
  const int side = 260;
  Mask window(side - 20, side - 10);
  const double radius = 31.5;
  for (int y = 0; y < window.height(); ++y)
    for (int x = 0; x < window.width(); ++x) {
      const double dx = std::max({0.0, radius - x, x - (window.width() - 1 - radius)});
      const double dy = std::max({0.0, radius - y, y - (window.height() - 1 - radius)});
      window.row(y)[x] = static_cast<std::uint8_t>(std::clamp(255.0 * (radius + 0.5 - std::hypot(dx, dy)), 0.0, 255.0));
    }
  std::vector<std::int32_t> runStart, runEnd;
  fullCoverageRuns(window, runStart, runEnd);
  const double scales[] = {0.31, 0.5, 0.7071, 0.75, 0.999, 1.0, 1.26, 1.8, 2.5};
  const CGPoint offsets[] = {{0, 0}, {0.25, 0.75}, {-17.6, -33.125}, {5.5, 2.0625}};
  for (double scale : scales)
    for (const CGPoint& offset : offsets)
      for (bool masked : {false, true}) {
        const CGAffineTransform toTarget{scale, 0, 0, scale, offset.x, offset.y};
        Image fast = solid(side, side, 40, 50, 60, 255), slow = solid(side, side, 40, 50, 60, 255);
        WarpMask mask;
        if (masked)
          mask = {&window, CGAffineTransform::makeTranslation(7, 3), WarpMask::Mode::multiply, &runStart, &runEnd};
        warpOver(viewOf(fast), {0, 0, side, side}, {viewOf(source), toTarget, WarpSource::Edge::pad, true}, mask);
        warpOver(viewOf(slow), {0, 0, side, side}, {viewOf(source), toTarget, WarpSource::Edge::pad, false}, mask);
        const CGAffineTransform toSource = toTarget.inverted();
        int compared = 0;
        for (int y = 0; y < side; ++y)
          for (int x = 0; x < side; ++x) {
            const CGPoint p = toSource.apply(CGPoint{x + 0.5, y + 0.5});
            if (p.x < 1 || p.y < 1 || p.x > source.width() - 1 || p.y > source.height() - 1) continue;
            ++compared;
            ASSERT_EQ(std::memcmp(fast.pixel(x, y), slow.pixel(x, y), 4), 0)
                << "scale " << scale << ", offset " << offset.x << "," << offset.y << (masked ? ", masked" : "")
                << " at " << x << "," << y;
          }
        EXPECT_GT(compared, 1000) << scale;
      }
}

TEST(Warp, FullyCoveredColumnsAreThoseOpaqueContentReplacesWhateverLayUnder) {
  // Opaque content through a rounded window, placed whole-pixel or scaled as a zoom places it, over two different
  // backdrops: inside the columns reported as fully covered, nothing of the backdrop shows; the span reaches to
  // within a few columns of where the backdrop starts to show.
  Image source(200, 300);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) {
      std::uint8_t* p = source.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x + y), p[1] = static_cast<std::uint8_t>(x * 3), p[2] = 90, p[3] = 255;
    }
  Mask window(160, 240);
  const double radius = 40.5;
  for (int y = 0; y < window.height(); ++y)
    for (int x = 0; x < window.width(); ++x) {
      const double dx = std::max({0.0, radius - x, x - (window.width() - 1 - radius)});
      const double dy = std::max({0.0, radius - y, y - (window.height() - 1 - radius)});
      const double coverage = 255.0 * (radius + 0.5 - std::hypot(dx, dy));
      window.row(y)[x] = static_cast<std::uint8_t>(std::clamp(coverage, 0.0, 255.0));
    }
  std::vector<std::int32_t> runStart, runEnd;
  fullCoverageRuns(window, runStart, runEnd);
  const CGAffineTransform zooms[] = {
      CGAffineTransform::makeTranslation(10, 6), {1.8, 0, 0, 1.8, -61.3, -40.7}, {1.27, 0, 0, 1.27, 3.5, -0.25}};
  const int side = 280;
  for (const CGAffineTransform& zoom : zooms) {
    const WarpMask mask{&window, zoom, WarpMask::Mode::multiply, &runStart, &runEnd};
    const CGAffineTransform toTarget = CGAffineTransform{0.8, 0, 0, 0.8, 0, 0}.concatenating(zoom);
    const PixelRect region = coveringPixels(zoom.apply(CGRect{0, 0, 160, 240}), side, side);
    Image red = solid(side, side, 0, 0, 255, 255), blue = solid(side, side, 255, 0, 0, 255);
    for (Image* backdrop : {&red, &blue})
      warpOver(viewOf(*backdrop), region, {viewOf(source), toTarget, WarpSource::Edge::pad, true}, mask);
    int covered = 0, openButUnreported = 0;
    for (int y = region.y0; y < region.y1; ++y) {
      const auto [from, to] = fullyCoveredColumns(mask, y, region.x0, region.x1);
      for (int x = from; x < to; ++x) {
        ASSERT_EQ(std::memcmp(red.pixel(x, y), blue.pixel(x, y), 4), 0) << zoom.a << " at " << x << "," << y;
        ++covered;
      }
      for (int x = region.x0; x < region.x1; ++x)
        if ((x < from || x >= to) && std::memcmp(red.pixel(x, y), blue.pixel(x, y), 4) == 0) ++openButUnreported;
    }
    EXPECT_GT(covered, region.width() * region.height() / 2) << zoom.a;
    // Only the window's soft edges, a column or two at each end of a row, go unreported.
    EXPECT_LT(openButUnreported, region.height() * 8) << zoom.a;
  }
}
