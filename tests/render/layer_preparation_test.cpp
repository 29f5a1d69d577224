/*
 * Builds renderers from a small configuration and checks the layers they hold once constructed:
 * background, screen mask, bezel, island, underlay and shadow. A test starts from smallConfig,
 * alters the fields it is about and reads single pixels of the resulting layers, mostly at 300 ×
 * 300 pixels. Canvas points have y pointing up and pixels have y pointing down, so positions go
 * through canvasToPixel first, and layerPixel then subtracts the layer's own offset. Pixel bytes
 * are stored blue, green, red, alpha, with the colour premultiplied by alpha.
 */
#include <gtest/gtest.h>

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "helpers/drawn_artwork.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/gradient.h"

using namespace tarnwick;
using R = CIImageExportRenderer;

namespace {

// Artwork made in the test: a grey frame with rounded outer corners and a transparent screen opening, drawn at a
// tenth of the mockup's size (the renderer stretches it), and a black island.
class FakeAssets : public fixtures::NamedArtwork {
 public:
  FakeAssets() {
    const DeviceMockup& d = DeviceMockup::iPhone17Pro();
    add(d.frameImageName, fixtures::drawnDeviceFrame(d, 0.1, {0.55, 0.55, 0.6, 1}));
    Image island(50, 14);
    image::fillColor(island, {0, 0, 0, 1});
    add("dynamic_island", std::move(island));
  }
};

R::Config smallConfig() {
  R::Config c;
  c.showBezel = true;
  c.device = DeviceMockup::iPhone17Pro();
  c.background = BackgroundSelection::color(CodableColor::fromHex("D8D8D8"));
  // One tenth of the frame height of 3624 units, so 362.4 units. The canvas size on the next line
  // is derived from the device and this padding, so both must be set before it.
  c.padding = 0.1 * 3624;
  c.outputSize = R::calculateCanvasSize(c.device.frameSize, c.padding, AspectRatioPreset::square);
  c.videoSize = {1206, 2622};
  c.shadowRadius = 30;
  c.shadowOpacity = 0.6;
  c.shadowColor = {0, 0, 0, 1};
  return c;
}

constexpr PixelSize kPixels{300, 300};

// The pixel of a placed layer at a canvas pixel, transparent outside it.
const std::uint8_t* layerPixel(const PlacedImage& layer, int x, int y) {
  // Static, so the returned pointer stays valid after the call. For a point inside the layer the
  // pointer leads into the layer's own image and lasts only as long as the renderer that owns it.
  static const std::uint8_t clear[4] = {0, 0, 0, 0};
  const int lx = x - layer.x, ly = y - layer.y;
  if (lx < 0 || ly < 0 || lx >= layer.image.width() || ly >= layer.image.height()) return clear;
  return layer.image.pixel(lx, ly);
}

CGPoint toPixel(const R& r, CGPoint canvas) { return r.canvasToPixel().apply(canvas); }

}  // namespace

TEST(LayerPreparation, LayersOfASmallRenderer) {
  const FakeAssets assets;
  const R renderer(smallConfig(), assets, kPixels);
  ASSERT_EQ(renderer.backgroundLayer().width(), 300);

  // Background: the flat colour everywhere.
  EXPECT_EQ(renderer.backgroundLayer().pixel(5, 5)[2], 0xD8);
  EXPECT_EQ(renderer.backgroundLayer().pixel(150, 150)[3], 255);

  // Mask: opaque in the window's middle, clear outside it and in its rounded corners.
  const CGRect s = renderer.screenRectInCanvas();
  const CGPoint mid = toPixel(renderer, {s.midX(), s.midY()});
  // Canvas y points up, so maxY is the window's top edge. The point lies 8 units inside the
  // top-left corner of the bounding rectangle, which the rounding still cuts away.
  const CGPoint corner = toPixel(renderer, {s.minX() + 8, s.maxY() - 8});
  const CGPoint outside = toPixel(renderer, {s.minX() - 40, s.midY()});
  EXPECT_EQ(renderer.screenMask().at(int(mid.x), int(mid.y)), 255);
  EXPECT_EQ(renderer.screenMask().at(int(corner.x), int(corner.y)), 0);
  EXPECT_EQ(renderer.screenMask().at(int(outside.x), int(outside.y)), 0);
  EXPECT_EQ(renderer.screenMask().at(2, 2), 0);

  // Bezel: opaque where the frame is, clear in the screen opening and beyond the device.
  ASSERT_TRUE(renderer.deviceFrameLayer());
  const CGPoint o = renderer.contentOrigin();
  // 1812 is half of the frame height of 3624. 35 units in from the left edge lies on the metal,
  // because the frame is 1760 wide and the screen only 1608, which leaves 152 units for the two
  // sides.
  const CGPoint onBezel = toPixel(renderer, {o.x + 35, o.y + 1812});
  EXPECT_EQ(layerPixel(*renderer.deviceFrameLayer(), int(onBezel.x), int(onBezel.y))[3], 255);
  EXPECT_EQ(layerPixel(*renderer.deviceFrameLayer(), int(mid.x), int(mid.y))[3], 0);
  EXPECT_EQ(layerPixel(*renderer.deviceFrameLayer(), 2, 150)[3], 0);

  // Island: present for a 1206 × 2622 screenshot, near the top of the window.
  ASSERT_TRUE(renderer.dynamicIslandLayer());
  // Pixel rows count downwards, so a smaller y is higher up. The layer has to start above the row
  // that lies 300 units below the window's top.
  EXPECT_LT(renderer.dynamicIslandLayer()->y, int(toPixel(renderer, {0, s.maxY() - 300}).y));
  EXPECT_FALSE(renderer.screenUnderlayLayer());

  // Shadow: darker just below the device than just above it.
  ASSERT_TRUE(renderer.shadowLayer());
  const int cx = int(mid.x);
  // The frame's top edge is o.y + 3624 in canvas units and becomes the smaller row number. The
  // samples below step 4 pixels outwards from each edge, off the device itself.
  const int top = int(toPixel(renderer, {0, o.y + 3624}).y), bottom = int(toPixel(renderer, {0, o.y}).y);
  const int above = layerPixel(*renderer.shadowLayer(), cx, top - 4)[3];
  const int below = layerPixel(*renderer.shadowLayer(), cx, bottom + 4)[3];
  EXPECT_GT(below, above + 10);
  EXPECT_GT(below, 0);
}

TEST(LayerPreparation, MissingFrameArtworkFallsBackToTheScreenPlate) {
  const FakeAssets assets;
  R::Config c = smallConfig();
  c.device = DeviceMockup::iPhoneAir();
  c.device.frameImageName = "no_such_frame";
  // smallConfig sized the canvas for another device, so the size has to be computed again after
  // the device is replaced.
  c.outputSize = R::calculateCanvasSize(c.device.frameSize, c.padding, AspectRatioPreset::square);
  const R renderer(c, assets, kPixels);
  EXPECT_FALSE(renderer.deviceFrameLayer());
  // The provider does hold an island image and the video size is still 1206 × 2622, yet no island
  // layer is made for this device.
  EXPECT_FALSE(renderer.dynamicIslandLayer());
  ASSERT_TRUE(renderer.screenUnderlayLayer());  // the Air's black plate is still built
  ASSERT_TRUE(renderer.shadowLayer());
  const CGRect s = renderer.screenRectInCanvas();
  const CGPoint under = renderer.canvasToPixel().apply(CGPoint{s.midX(), s.minY() - 60});
  EXPECT_GT(layerPixel(*renderer.shadowLayer(), int(under.x), int(under.y))[3], 0);
}

TEST(LayerPreparation, NoShadowWithoutRadiusOrOpacity) {
  const FakeAssets assets;
  // Only the first element names std::pair. It settles the list's element type, and {10.0, 0.0} is
  // then converted to it.
  for (auto [radius, opacity] : {std::pair{0.0, 0.5}, {10.0, 0.0}}) {
    R::Config c = smallConfig();
    c.shadowRadius = radius;
    c.shadowOpacity = opacity;
    EXPECT_FALSE(R(c, assets, kPixels).shadowLayer());
  }
}

TEST(LayerPreparation, ShadowTakesTheColourButNotTheAlphaOfShadowColor) {
  const FakeAssets assets;
  R::Config c = smallConfig();
  c.showBezel = false;
  c.shadowOpacity = 1;
  // Alpha is 0 here while the opacity is 1. A shadow that multiplied in the colour's alpha would
  // be fully clear, and the check for p[3] > 0 would fail.
  c.shadowColor = {1, 0, 0, 0};
  const R renderer(c, assets, kPixels);
  ASSERT_TRUE(renderer.shadowLayer());
  const CGRect s = renderer.screenRectInCanvas();
  const CGPoint under = renderer.canvasToPixel().apply(CGPoint{s.midX(), s.minY() - 20});
  const std::uint8_t* p = layerPixel(*renderer.shadowLayer(), int(under.x), int(under.y));
  EXPECT_GT(p[3], 0);
  // Premultiplied red equals alpha: at alpha 90, full red is stored as 90, not 255.
  EXPECT_EQ(p[2], p[3]);  // pure red
  EXPECT_EQ(p[1], 0);
}

TEST(LayerPreparation, GrainOnlyOverOpaqueBackgrounds) {
  const FakeAssets assets;
  R::Config c = smallConfig();
  c.grainIntensity = 0.5;
  c.grainSize = 8;
  const R grainy(c, assets, kPixels);
  int varied = 0;
  // Adds one for each pixel that left the flat value. Grain may leave some pixels at exactly 0xD8,
  // so more than 10 of 40 is enough.
  for (int x = 0; x < 40; ++x) varied += grainy.backgroundLayer().pixel(x, 3)[2] != 0xD8;
  EXPECT_GT(varied, 10);

  // The grain settings stay in c, so the clear row shows that they are ignored on a transparent
  // background.
  c.background = BackgroundSelection::transparent();
  const R clear(c, assets, kPixels);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(clear.backgroundLayer().pixel(x, 3)[3], 0);
}

TEST(LayerPreparation, HalftoneDissolvesBelowFullIntensity) {
  const FakeAssets assets;
  R::Config c = smallConfig();
  c.background = BackgroundSelection::gradient({UUID{}, {0.1, 0.2, 0.6, 1}, {0.9, 0.8, 0.4, 1}, 90});
  const R plain(c, assets, kPixels);
  c.halftoneIntensity = 1;
  c.halftoneDotSize = 6;
  const R full(c, assets, kPixels);
  c.halftoneIntensity = 2;
  const R beyond(c, assets, kPixels);
  c.halftoneIntensity = 0.4;
  const R partial(c, assets, kPixels);
  double sumPlain = 0, sumFull = 0, sumPartial = 0;
  for (int y = 0; y < 300; y += 3)
    for (int x = 0; x < 300; x += 3) {
      // An intensity of 2 has to act like 1.
      EXPECT_EQ(full.backgroundLayer().pixel(x, y)[1], beyond.backgroundLayer().pixel(x, y)[1]);
      sumPlain += plain.backgroundLayer().pixel(x, y)[1];
      sumFull += full.backgroundLayer().pixel(x, y)[1];
      sumPartial += partial.backgroundLayer().pixel(x, y)[1];
    }
  EXPECT_LT(sumFull, sumPlain);  // black dots darken
  // The darkening must be linear in the intensity. If plain summed to 100 and full to 50, an
  // intensity of 0.4 should give 80, since (100 - 80) / (100 - 50) = 0.4.
  EXPECT_NEAR((sumPlain - sumPartial) / (sumPlain - sumFull), 0.4, 0.02);
}

TEST(LayerPreparation, GradientRunsFromStartAtTheBottomToEndAtTheTopAt90Degrees) {
  const FakeAssets assets;
  R::Config c = smallConfig();
  c.background = BackgroundSelection::gradient({UUID{}, {1, 0, 0, 1}, {0, 0, 1, 1}, 90});
  const R r(c, assets, kPixels);
  // Row 297 has its centre 2.5 rows from the bottom, so a linear run over 300 rows is only about 2
  // levels short of 255 there.
  EXPECT_GT(r.backgroundLayer().pixel(150, 297)[2], 240);  // red at the bottom
  EXPECT_GT(r.backgroundLayer().pixel(150, 2)[0], 240);    // blue at the top
}

TEST(LayerPreparation, MissingWallpaperIsBlackAndAbsurdCanvasesAreRefused) {
  const FakeAssets assets;
  R::Config c = smallConfig();
  c.background = BackgroundSelection::image(ImageBackgroundPreset("Mine", "mine", "/nonexistent/picture.png"));
  const R r(c, assets, kPixels);
  EXPECT_EQ(r.backgroundLayer().pixel(10, 10)[2], 0);
  EXPECT_EQ(r.backgroundLayer().pixel(10, 10)[3], 255);

  c.outputSize = {40000, 40000};
  // No pixel size is passed here, unlike in the other tests. At four bytes a pixel, 40000 × 40000
  // would need 6.4 GB.
  EXPECT_THROW(R(c, assets), CanvasSizeError);
}
