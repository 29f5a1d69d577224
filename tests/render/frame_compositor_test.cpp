#include "TarnwickCore/render/frame_compositor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "helpers/drawn_artwork.h"
#include "helpers/image_fixtures.h"
#include "helpers/scratch_folder.h"
#include "helpers/yuv_planes.h"
#include "platform/image/gradient.h"
#include "platform/settings/user_defaults.h"
#include "platform/util/parallel_for.h"

using namespace tarnwick;
using R = CIImageExportRenderer;
using fixtures::ScratchFolder;

namespace {

class NoAssets : public AssetProviding {
 public:
  std::optional<Image> image(std::string_view) const override { return std::nullopt; }
};

// A grey frame with a transparent screen opening, at a tenth of the mockup's size.
class FrameAssets : public fixtures::NamedArtwork {
 public:
  FrameAssets() {
    const DeviceMockup& d = DeviceMockup::iPhone17Pro();
    add(d.frameImageName, fixtures::drawnDeviceFrame(d, 0.1, {0.1, 0.1, 0.12, 1}));
  }
};

constexpr int kSide = 400;
const CodableColor kBackground{0.2, 0.4, 0.8, 1};

R::Config baseConfig() {
  R::Config c;
  c.device = DeviceMockup::iPhone17Pro();
  c.background = BackgroundSelection::color(kBackground);
  c.padding = 0.1 * 3624;
  c.outputSize = R::calculateCanvasSize(c.device.frameSize, c.padding, AspectRatioPreset::square);
  c.videoSize = {603, 1311};
  return c;
}

// Content: red, with a blue square of a tenth of the width around the content point `marker`.
Image markedContent(CGPoint marker, int w = 603, int h = 1311) {
  Image content(w, h);
  image::fillColor(content, {1, 0, 0, 1});
  image::Canvas canvas(content);
  canvas.fillRoundedRect({marker.x * w - w / 20.0, marker.y * h - w / 20.0, w / 10.0, w / 10.0}, 0, {0, 0, 1, 1});
  return content;
}

// A fine black and white checkerboard (2-pixel cells).
Image checkerContent(int w = 603, int h = 1311) {
  Image content(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = content.pixel(x, y);
      const std::uint8_t v = ((x / 2 + y / 2) % 2) ? 255 : 0;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return content;
}

struct Rgb {
  int r, g, b;
};
Rgb at(const Image& image, int x, int y) {
  const std::uint8_t* p = image.pixel(x, y);
  return {p[2], p[1], p[0]};
}
bool isRed(Rgb c) { return c.r > 200 && c.g < 40 && c.b < 40; }
bool isBackground(Rgb c) {
  return std::abs(c.r - 51) <= 2 && std::abs(c.g - 102) <= 2 && std::abs(c.b - 204) <= 2;
}

// Top-down pixel of a canvas point (canvas space, y up).
std::pair<int, int> pixelOf(const R& renderer, CGPoint canvasPoint) {
  const CGPoint p = renderer.canvasToPixel().apply(canvasPoint);
  return {static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y))};
}

// The mean position of pure blue pixels.
std::optional<CGPoint> blueCentroid(const Image& image) {
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const Rgb c = at(image, x, y);
      if (c.b > 200 && c.r < 40 && c.g < 40) sx += x + 0.5, sy += y + 0.5, ++n;
    }
  if (n == 0) return std::nullopt;
  return CGPoint{sx / n, sy / n};
}

// Mean absolute difference between horizontal neighbours in a square around (x, y): the local detail.
double detail(const Image& image, int cx, int cy, int half = 8) {
  double sum = 0;
  int n = 0;
  for (int y = cy - half; y <= cy + half; ++y)
    for (int x = cx - half; x < cx + half; ++x) sum += std::abs(at(image, x, y).r - at(image, x + 1, y).r), ++n;
  return sum / n;
}

struct TuningFixture {
  ScratchFolder folder;
  ZoomBlurTuning tuning{*settings::UserDefaults::suite("frame-compositor-test", folder.path())};
};

image::ConstPixelsView viewOf(const Image& image) { return image::viewOf(image); }

}  // namespace

TEST(FrameCompositor, ContentFillsTheScreenWindowAndNothingElse) {
  const R::Config config = baseConfig();
  const R renderer(config, NoAssets{}, PixelSize{kSide, kSide});
  const Image content = markedContent({0.5, 0.5});
  TuningFixture t;
  FrameCompositor compositor(renderer, t.tuning);
  const Image still = compositor.renderScreenshot(content, std::nullopt);
  const Image frame = compositor.renderFrame(viewOf(content), {}, config.videoSize, std::nullopt, 0).clone();
  const CGRect s = renderer.screenRectInCanvas();
  const double corner = config.device.screenCornerRadius;
  for (const Image* image : {&still, &frame}) {
    ASSERT_EQ(image->width(), kSide);
    // Inside the window, away from the marker: content.
    for (const CGPoint p : {CGPoint{s.minX() + 200, s.minY() + 400}, CGPoint{s.maxX() - 200, s.maxY() - 400},
                            CGPoint{s.midX(), s.minY() + 20}}) {
      const auto [x, y] = pixelOf(renderer, p);
      EXPECT_TRUE(isRed(at(*image, x, y))) << x << "," << y;
    }
    // Outside the window, and in its rounded-off corners: background.
    for (const CGPoint p : {CGPoint{s.minX() - 40, s.midY()}, CGPoint{s.maxX() + 40, s.midY()},
                            CGPoint{s.midX(), s.maxY() + 40}, CGPoint{s.minX() + 0.1 * corner, s.maxY() - 0.1 * corner},
                            CGPoint{s.maxX() - 0.1 * corner, s.minY() + 0.1 * corner}}) {
      const auto [x, y] = pixelOf(renderer, p);
      EXPECT_TRUE(isBackground(at(*image, x, y))) << x << "," << y;
    }
    // The marker sits at the centre of the window.
    const auto centroid = blueCentroid(*image);
    ASSERT_TRUE(centroid);
    const auto [mx, my] = pixelOf(renderer, {s.midX(), s.midY()});
    EXPECT_NEAR(centroid->x, mx + 0.5, 1.5);
    EXPECT_NEAR(centroid->y, my + 0.5, 1.5);
  }
}

TEST(FrameCompositor, BezelSurroundsTheContent) {
  R::Config config = baseConfig();
  config.showBezel = true;
  config.shadowRadius = 20;
  config.shadowOpacity = 0.5;
  const R renderer(config, FrameAssets{}, PixelSize{kSide, kSide});
  TuningFixture t;
  const Image still = FrameCompositor(renderer, t.tuning).renderScreenshot(markedContent({0.5, 0.5}), std::nullopt);
  const CGPoint O = renderer.contentOrigin();
  const CGRect s = renderer.screenRectInCanvas();
  const auto [bx, by] = pixelOf(renderer, {O.x + 30, s.midY()});  // on the bezel, left of the screen
  const Rgb bezel = at(still, bx, by);
  EXPECT_LT(bezel.r, 40);
  EXPECT_LT(bezel.b, 60);
  const auto [cx, cy] = pixelOf(renderer, {s.minX() + 200, s.midY() + 500});
  EXPECT_TRUE(isRed(at(still, cx, cy)));
  // The shadow darkens the background below the device more than above it.
  const auto [ux, uy] = pixelOf(renderer, {s.midX(), O.y + config.device.frameSize.height + 60});
  const auto [lx, ly] = pixelOf(renderer, {s.midX(), O.y - 60});
  EXPECT_LT(at(still, lx, ly).b, at(still, ux, uy).b);
}

TEST(FrameCompositor, ZoomMovesTheFocusTowardsTheCentre) {
  // A portrait video canvas, where the zoomed device overflows both axes and pans its focused side into view.
  R::Config config = baseConfig();
  config.outputSize = R::calculateCanvasSize(config.device.frameSize, config.padding, AspectRatioPreset::nineSixteen);
  const R renderer(config, NoAssets{}, PixelSize{kSide * 9 / 16, kSide});
  const CGPoint focus{0.25, 0.3};
  const Image content = markedContent(focus);
  TuningFixture t;
  FrameCompositor compositor(renderer, t.tuning);
  const auto plain = blueCentroid(compositor.renderFrame(viewOf(content), {}, config.videoSize, std::nullopt, 0));
  const ZoomState zoom(2, focus, 2, 1, 0);
  const auto zoomed = blueCentroid(compositor.renderFrame(viewOf(content), {}, config.videoSize, zoom, 0));
  ASSERT_TRUE(plain && zoomed);
  const CGPoint centre{kSide * 9 / 32.0, kSide / 2.0};
  EXPECT_LT(std::abs(zoomed->x - centre.x), std::abs(plain->x - centre.x));
  EXPECT_LT(std::abs(zoomed->y - centre.y), std::abs(plain->y - centre.y));
  // The marker lands where the geometry maps the focus.
  const CGPoint expected = R::canvasNormalizedPoint(focus, config, zoom);
  EXPECT_NEAR(zoomed->x, expected.x * kSide * 9 / 16, 2);
  EXPECT_NEAR(zoomed->y, expected.y * kSide, 2);
  // The still path agrees.
  const auto still = blueCentroid(compositor.renderScreenshot(content, zoom));
  ASSERT_TRUE(still);
  EXPECT_NEAR(still->x, zoomed->x, 1);
  EXPECT_NEAR(still->y, zoomed->y, 1);
}

TEST(FrameCompositor, ZoomBlurKeepsTheFocusSharpAndBlursTheRim) {
  const R::Config config = baseConfig();
  const R renderer(config, NoAssets{}, PixelSize{kSide, kSide});
  const Image content = checkerContent();
  TuningFixture t;
  FrameCompositor compositor(renderer, t.tuning);
  const CGPoint focus{0.5, 0.5};
  auto render = [&](double blur) {
    return compositor.renderFrame(viewOf(content), {}, config.videoSize, ZoomState(2, focus, 2, 1, blur), 0).clone();
  };
  const Image sharp = render(0), blurred = render(1);
  // Where the focus lands, and the top of the canvas, which the zoomed screen still covers.
  const CGPoint f = R::canvasNormalizedPoint(focus, config, ZoomState(2, focus, 2, 1, 0));
  const int fx = static_cast<int>(f.x * kSide), fy = static_cast<int>(f.y * kSide);
  const int rx = kSide / 2, ry = 20;
  EXPECT_NEAR(detail(blurred, fx, fy), detail(sharp, fx, fy), 0.5);
  EXPECT_GT(detail(sharp, rx, ry), 20);
  EXPECT_LT(detail(blurred, rx, ry), 0.3 * detail(sharp, rx, ry));

  // 0.01 is no blur; just above it is (with a radius factor large enough to show). The tuning is read per frame.
  t.tuning.setRadiusK(2);
  EXPECT_EQ(fixtures::maxByteDifference(render(0.01), sharp), 0);
  EXPECT_GT(fixtures::maxByteDifference(render(0.0101), sharp), 0);
}

TEST(FrameCompositor, NoZoomIgnoresTheBlurTuning) {
  const R::Config config = baseConfig();
  const R renderer(config, NoAssets{}, PixelSize{kSide, kSide});
  const Image content = checkerContent();
  TuningFixture t;
  t.tuning.setRadiusK(5);
  FrameCompositor compositor(renderer, t.tuning);
  const Image plain = compositor.renderFrame(viewOf(content), {}, config.videoSize, std::nullopt, 0).clone();
  const Image flat =
      compositor.renderFrame(viewOf(content), {}, config.videoSize, ZoomState(1.01, {0.1, 0.1}, 3, 1, 4), 0).clone();
  EXPECT_EQ(fixtures::maxByteDifference(plain, flat), 0);
}

TEST(FrameCompositor, OrientationTurnsFramesUpright) {
  const CGAffineTransform quarter = FrameCompositor::orientationTransform({0, 1, -1, 0, 17, 5}, {1080, 1920});
  const CGRect placed = quarter.apply(CGRect{0, 0, 1920, 1080});
  EXPECT_NEAR(placed.minX(), 0, 1e-9);
  EXPECT_NEAR(placed.minY(), 0, 1e-9);
  EXPECT_NEAR(placed.width(), 1080, 1e-9);
  EXPECT_NEAR(placed.height(), 1920, 1e-9);
  EXPECT_TRUE(FrameCompositor::orientationTransform({0.999, 0, 0, 1, 0, 0}, {1080, 1920}).isIdentity());

  // A frame stored sideways renders like the upright one.
  const R::Config config = baseConfig();
  const R renderer(config, NoAssets{}, PixelSize{kSide, kSide});
  const Image upright = markedContent({0.3, 0.2});
  // Stored a quarter turn counter-clockwise, as a portrait phone recording is: its matrix (0, 1, -1, 0) turns it
  // clockwise for display.
  Image sideways(upright.height(), upright.width());
  for (int y = 0; y < upright.height(); ++y)
    for (int x = 0; x < upright.width(); ++x)
      std::memcpy(sideways.pixel(y, upright.width() - 1 - x), upright.pixel(x, y), 4);
  TuningFixture t;
  FrameCompositor compositor(renderer, t.tuning);
  const auto expected = blueCentroid(compositor.renderFrame(viewOf(upright), {}, config.videoSize, std::nullopt, 0));
  const auto turned =
      blueCentroid(compositor.renderFrame(viewOf(sideways), {0, 1, -1, 0, 0, 0}, config.videoSize, std::nullopt, 0));
  ASSERT_TRUE(expected && turned);
  EXPECT_NEAR(turned->x, expected->x, 1);
  EXPECT_NEAR(turned->y, expected->y, 1);
}

TEST(FrameCompositor, TapIndicatorShowsOnlyWhileActive) {
  R::Config config = baseConfig();
  const CGPoint tapPoint{0.3, 0.6};
  config.tapEvents.emplace_back(UUID::random(), 1.0, tapPoint);
  const R renderer(config, NoAssets{}, PixelSize{kSide, kSide});
  const Image content = markedContent({0.9, 0.05});
  TuningFixture t;
  FrameCompositor compositor(renderer, t.tuning);
  const CGPoint p = R::canvasNormalizedPoint(tapPoint, config, std::nullopt);
  const int x = static_cast<int>(p.x * kSide), y = static_cast<int>(p.y * kSide);
  auto red = [&](double time) {
    return at(compositor.renderFrame(viewOf(content), {}, config.videoSize, std::nullopt, time), x, y);
  };
  EXPECT_TRUE(isRed(red(0.9)));
  const Rgb during = red(1.0);
  EXPECT_LT(during.r, 220);  // grey laid over red
  EXPECT_GT(during.g, 40);
  EXPECT_TRUE(isRed(red(1.45)));
  // Stills never show taps.
  EXPECT_TRUE(isRed(at(compositor.renderScreenshot(content, std::nullopt), x, y)));
}

TEST(FrameCompositor, HighlightDimsAllButItsHoleAndArrowsDrawOnTop) {
  R::Config config = baseConfig();
  const Image content = markedContent({0.9, 0.05});
  TuningFixture t;
  const R plainRenderer(config, NoAssets{}, PixelSize{kSide, kSide});
  const Image plain = FrameCompositor(plainRenderer, t.tuning).renderScreenshot(content, std::nullopt);
  config.highlightMasks.push_back({UUID::random(), {0.4, 0.4, 0.2, 0.2}});
  config.highlightMaskOpacity = 0.6;
  config.arrowAnnotations.emplace_back(UUID::random(), CGPoint{0.1, 0.9}, CGPoint{0.35, 0.7}, CodableColor{0, 1, 0, 1},
                                       8, ScreenshotArrowTipStyle::filled);
  const R renderer(config, NoAssets{}, PixelSize{kSide, kSide});
  const Image annotated = FrameCompositor(renderer, t.tuning).renderScreenshot(content, std::nullopt);
  for (const auto& [x, y] : {std::pair{200, 200}, std::pair{170, 230}}) {  // inside the hole
    EXPECT_EQ(at(annotated, x, y).r, at(plain, x, y).r);
    EXPECT_EQ(at(annotated, x, y).b, at(plain, x, y).b);
  }
  for (const auto& [x, y] : {std::pair{20, 20}, std::pair{200, 100}, std::pair{300, 300}}) {  // outside
    EXPECT_NEAR(at(annotated, x, y).r, at(plain, x, y).r * 0.4, 2);
    EXPECT_NEAR(at(annotated, x, y).b, at(plain, x, y).b * 0.4, 2);
  }
  const Rgb arrow = at(annotated, static_cast<int>(0.2 * kSide), static_cast<int>(0.82 * kSide));
  EXPECT_GT(arrow.g, 200);
  EXPECT_LT(arrow.r, 40);
}

// Video frames are drawn band by band over the threads there are: the bytes must not depend on how many there are,
// with or without zoom, zoom blur, taps, annotations and the bezel, and with a turned source.
TEST(FrameCompositor, ThreadCountDoesNotChangeVideoFrames) {
  R::Config config = baseConfig();
  config.showBezel = true;
  config.shadowRadius = 20;
  config.shadowOpacity = 0.5;
  config.tapEvents.emplace_back(UUID::random(), 0.5, CGPoint{0.3, 0.6});
  config.highlightMasks.push_back({UUID::random(), {0.4, 0.4, 0.2, 0.2}});
  config.highlightMaskOpacity = 0.6;
  config.arrowAnnotations.emplace_back(UUID::random(), CGPoint{0.1, 0.9}, CGPoint{0.35, 0.7}, CodableColor{0, 1, 0, 1},
                                       8, ScreenshotArrowTipStyle::filled);
  const R renderer(config, FrameAssets{}, PixelSize{kSide * 2, kSide * 2});
  const Image content = checkerContent();
  const Image turned = checkerContent(1311, 603);
  struct Frame {
    const Image* source;
    CGAffineTransform orientation;
    std::optional<ZoomState> zoom;
    double time;
  };
  const Frame frames[] = {
      {&content, {}, std::nullopt, 0},
      {&content, {}, std::nullopt, 0.55},                       // a tap showing
      {&content, {}, ZoomState(1.8, {0.3, 0.4}, 2, 1, 0), 0},   // zoomed
      {&content, {}, ZoomState(2, {0.5, 0.5}, 2, 1, 1), 0.6},   // zoom blur and a tap
      {&turned, {0, 1, -1, 0, 0, 0}, std::nullopt, 0},
  };
  TuningFixture t;
  std::vector<Image> single;
  {
    const parallel::ScopedThreadLimit one(1);
    FrameCompositor compositor(renderer, t.tuning);
    for (const Frame& f : frames)
      single.push_back(
          compositor.renderFrame(viewOf(*f.source), f.orientation, config.videoSize, f.zoom, f.time).clone());
  }
  for (int threads : {2, 5, 16}) {
    const parallel::ScopedThreadLimit limit(threads);
    FrameCompositor compositor(renderer, t.tuning);
    for (std::size_t i = 0; i < std::size(frames); ++i) {
      const Frame& f = frames[i];
      const Image& frame = compositor.renderFrame(viewOf(*f.source), f.orientation, config.videoSize, f.zoom, f.time);
      EXPECT_EQ(fixtures::maxByteDifference(frame, single[i]), 0) << "frame " << i << " on " << threads << " threads";
    }
  }

  // The encoder's copy, converted band by band as the frame is drawn where it can be, is the whole frame converted;
  // a buffer larger than the frame repeats its edges.
  const int side = kSide * 2;
  for (int threads : {1, 5}) {
    const parallel::ScopedThreadLimit limit(threads);
    FrameCompositor compositor(renderer, t.tuning);
    for (const int extra : {0, 2}) {
      for (std::size_t i = 0; i < std::size(frames); ++i) {
        const Frame& f = frames[i];
        fixtures::YUV420Planes drawn(side + extra, side + extra), whole(side + extra, side + extra);
        compositor.renderFrameInto(drawn.view, viewOf(*f.source), f.orientation, config.videoSize, f.zoom, f.time);
        image::convertToYUV420(viewOf(single[i]), whole.view);
        EXPECT_TRUE(drawn.bytes == whole.bytes)
            << "frame " << i << ", " << extra << " extra, " << threads << " threads";
      }
    }
  }
}


// Unzoomed frames draw only what changes (the screen window, the island, annotations) and take the rest of the
// encoder's copy from the base converted once: through a render that goes in and out of a zoom, shows a tap and
// changes content, every frame is the whole frame converted, on a gradient and grain background too.
TEST(FrameCompositor, FramesDrawnOnlyWhereTheyChangeAreTheWholeFrameConverted) {
  for (const bool annotated : {false, true}) {
    R::Config config = baseConfig();
    config.showBezel = true;
    config.shadowRadius = 30;
    config.shadowOpacity = 0.6;
    config.background = BackgroundSelection::gradient(CustomGradient::defaultGradient());
    config.grainIntensity = 0.4;
    config.tapEvents.emplace_back(UUID::random(), 1.0, CGPoint{0.6, 0.3});
    if (annotated)
      config.arrowAnnotations.emplace_back(UUID::random(), CGPoint{0.05, 0.05}, CGPoint{0.4, 0.3},
                                           CodableColor{1, 1, 0, 1}, 8, ScreenshotArrowTipStyle::filled);
    const R renderer(config, FrameAssets{}, PixelSize{kSide + 42, kSide * 2 - 6});
    const Image checker = checkerContent();
    const Image marked = markedContent({0.3, 0.7});
    struct Frame {
      const Image* source;
      std::optional<ZoomState> zoom;
      double time;
    };
    const Frame frames[] = {
        {&checker, std::nullopt, 0},
        {&marked, std::nullopt, 0.1},
        {&checker, ZoomState(1.6, {0.4, 0.6}, 2, 1, 0), 0.2},
        {&marked, std::nullopt, 0.3},
        {&checker, std::nullopt, 1.05},  // a tap showing
        {&marked, std::nullopt, 2},
        {&checker, ZoomState(1.6, {0.4, 0.6}, 2, 1, 0.5), 2.1},  // zoom blur
        {&checker, std::nullopt, 2.2},
    };
    TuningFixture t;
    FrameCompositor drawing(renderer, t.tuning), whole(renderer, t.tuning);
    const PixelSize size = renderer.pixelSize();
    for (std::size_t i = 0; i < std::size(frames); ++i) {
      const Frame& f = frames[i];
      fixtures::YUV420Planes drawn(size.width, size.height), expected(size.width, size.height);
      drawing.renderFrameInto(drawn.view, viewOf(*f.source), {}, config.videoSize, f.zoom, f.time);
      image::convertToYUV420(viewOf(whole.renderFrame(viewOf(*f.source), {}, config.videoSize, f.zoom, f.time)),
                             expected.view);
      EXPECT_TRUE(drawn.bytes == expected.bytes) << "frame " << i << (annotated ? ", annotated" : "");
    }
  }
}

TEST(FrameCompositor, PrepareZoomEffectsClipsToTheTrim) {
  auto effect = [](double start, double end) { return ZoomEffect{UUID::random(), start, end, 2, ZoomMode::manual, {0.4, 0.6}}; };
  const std::vector<ZoomEffect> effects{effect(5, 12), effect(1, 3), effect(0, 2), effect(5, 6)};
  const auto kept = R::prepareZoomEffects(effects, 2, 10);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].startTime, 0);
  EXPECT_EQ(kept[0].endTime, 1);
  EXPECT_NE(kept[0].id, effects[1].id);
  EXPECT_EQ(kept[1].startTime, 3);  // 5...12 becomes 3...8, ahead of 5...6 (3...4) by list order
  EXPECT_EQ(kept[1].endTime, 8);
  EXPECT_EQ(kept[2].endTime, 4);
  EXPECT_EQ(kept[1].scale, 2);
  EXPECT_EQ(kept[1].focusPoint, (CGPoint{0.4, 0.6}));
}

TEST(FrameCompositor, TransparentStillsShowWhatLiesBehindAndVideoFramesAreOpaque) {
  R::Config config = baseConfig();
  config.shadowRadius = 60;
  config.shadowOpacity = 1;
  config.shadowColor = {1, 0, 0, 1};
  const R renderer(config, NoAssets{}, PixelSize{kSide, kSide});
  TuningFixture t;
  FrameCompositor compositor(renderer, t.tuning);
  const Image clear(603, 1311);  // fully transparent
  const ZoomState zoom(1.5, {0.5, 0.5}, 1.5, 1, 0);
  const CGPoint centre = R::canvasNormalizedPoint({0.5, 0.5}, config, zoom);
  const int x = static_cast<int>(centre.x * kSide), y = static_cast<int>(centre.y * kSide);
  // The still lets the red shadow under the screen show through.
  const Rgb still = at(compositor.renderScreenshot(clear, zoom), x, y);
  EXPECT_GT(still.r, 150);
  EXPECT_LT(still.b, 100);
  // A decoded frame's fourth byte is not alpha: the same bytes show as opaque black.
  const Rgb frame = at(compositor.renderFrame(viewOf(clear), {}, config.videoSize, zoom, 0), x, y);
  EXPECT_EQ(frame.r + frame.g + frame.b, 0);
}
