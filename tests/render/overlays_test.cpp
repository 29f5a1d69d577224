/*
 * Checks the two vector overlays drawn over a canvas: tap indicators, and annotations made of
 * arrows and highlight masks. For taps, the timeline is tested first as plain numbers, through
 * indicators, and only then as pixels, through draw. Annotation tests render a whole overlay and
 * sample its alpha inside and outside the expected shapes. Input positions are fractions with y
 * pointing down, the canvas has y pointing up, and a transform such as {1, 0, 0, -1, 0, height}
 * turns canvas units into pixel rows.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TarnwickCore/render/annotation_overlay.h"
#include "TarnwickCore/render/tap_indicator_overlay.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/gradient.h"

using namespace tarnwick;
namespace taps = TapIndicatorOverlay;

namespace {

TapEvent tap(double at, CGPoint position, std::optional<double> release = std::nullopt,
             std::optional<std::vector<DragSample>> drag = std::nullopt) {
  return TapEvent(UUID::random(), at, position, release, std::move(drag));
}

// The default window has different sides, so mixing up the axes would change the expected numbers.
std::vector<taps::Indicator> at(const std::vector<TapEvent>& events, double t, CGRect window = {0, 0, 1000, 2000},
                                taps::Offsets offsets = {}) {
  std::vector<taps::Indicator> out;
  taps::indicators(events, t, window, offsets, out);
  return out;
}

}  // namespace

TEST(TapIndicators, RingAndDotFollowTheTimeline) {
  const std::vector<TapEvent> once{tap(1.0, {0.5, 0.5})};
  EXPECT_TRUE(at(once, 0.99).empty());
  // 0.2 s after the tap, the ring is half way through its 0.4 s. Progress 0.5 eases to 0.75, so
  // the radius is 46 + 0.75 × 28 = 67 and the opacity 0.45 × (1 - 0.75) = 0.1125, while the dot
  // still has its full 0.45.
  auto i = at(once, 1.2);
  ASSERT_EQ(i.size(), 1u);
  EXPECT_TRUE(i[0].hasRing);
  EXPECT_NEAR(i[0].ringRadius, 67, 1e-9);
  EXPECT_NEAR(i[0].ringOpacity, 0.1125, 1e-12);
  EXPECT_NEAR(i[0].dotOpacity, 0.45, 1e-12);
  EXPECT_NEAR(i[0].dotRadius, 46, 1e-9);
  EXPECT_NEAR(i[0].lineWidth, 3, 1e-12);
  EXPECT_NEAR(at(once, 1.36)[0].dotOpacity, 0.1125, 1e-9);
  EXPECT_TRUE(at(once, 1.4).empty());

  const std::vector<TapEvent> held{tap(1.0, {0.5, 0.5}, 3.0)};
  i = at(held, 2.0);
  // While the finger is down there is a dot at full opacity and no ring. The ring starts at the
  // release at 3.0, so 3.2 is again its half way point.
  ASSERT_EQ(i.size(), 1u);
  EXPECT_FALSE(i[0].hasRing);
  EXPECT_EQ(i[0].dotOpacity, 0.45);
  i = at(held, 3.2);
  ASSERT_EQ(i.size(), 1u);
  EXPECT_NEAR(i[0].ringRadius, 46 + 0.75 * 28, 1e-9);  // q = 0.5 eases to 0.75
  EXPECT_TRUE(at(held, 3.4).empty());
}

TEST(TapIndicators, PositionDragAndOffsets) {
  const std::vector<DragSample> drag{{1.0, {0.1, 0.1}}, {1.5, {0.2, 0.3}}, {2.0, {0.9, 0.9}}};
  const std::vector<TapEvent> events{tap(1.0, {0.5, 0.5}, 2.0, drag)};
  const CGRect window{100, 50, 1000, 2000};
  // At 1.7 the latest sample not after that time is the one at 1.5, so the point is (0.2, 0.3).
  // Neither the event's own (0.5, 0.5) nor a blend towards the sample at 2.0 is used. In the
  // window this gives x = 300 and y = 50 + 2000 × 0.7 = 1450.
  auto i = at(events, 1.7, window);
  ASSERT_EQ(i.size(), 1u);
  EXPECT_NEAR(i[0].centre.x, 100 + 1000 * 0.2, 1e-9);
  EXPECT_NEAR(i[0].centre.y, 50 + 2000 * (1 - 0.3), 1e-9);
  // Offsets are subtracted before the flip: y becomes 0.3 - 0.02 = 0.28, and 50 + 2000 × 0.72 =
  // 1490, which is 40 higher on the canvas.
  i = at(events, 1.7, window, {0.01, 0.02});
  EXPECT_NEAR(i[0].centre.x, 100 + 1000 * 0.2 - 10, 1e-9);
  EXPECT_NEAR(i[0].centre.y, 50 + 2000 * (1 - 0.3) + 40, 1e-9);
  // A window without a whole pixel to draw in shows nothing.
  EXPECT_TRUE(at(events, 1.7, {0, 0, std::nan(""), 10}).empty());
}

TEST(TapIndicators, DrawnAtTheTappedPoint) {
  Image frame(400, 400);
  image::fillColor(frame, {1, 1, 1, 1});
  const CGRect window{0, 0, 400, 400};
  const CGAffineTransform canvasToPixel{1, 0, 0, -1, 0, 400};
  const auto indicators = at({tap(0, {0.25, 0.25})}, 0.1, window);
  image::Canvas canvas(frame);
  taps::draw(canvas.cairo(), indicators, window, canvasToPixel);
  // Cairo may hold back drawing, so the surface must be flushed before the image bytes are read
  // directly.
  cairo_surface_flush(cairo_get_target(canvas.cairo()));
  // Top-down (0.25, 0.25) of the window is pixel (100, 100): grey there, untouched far away.
  EXPECT_LT(frame.pixel(100, 100)[2], 230);
  EXPECT_EQ(frame.pixel(300, 300)[2], 255);
  // The mark would land here if the vertical flip were missing.
  EXPECT_EQ(frame.pixel(100, 300)[2], 255);
}

TEST(AnnotationOverlay, NothingWithoutAnnotationsOrCanvas) {
  CIImageExportRendererConfig config;
  config.outputSize = {100, 100};
  EXPECT_FALSE(AnnotationOverlay::render(config, {100, 100}, {1, 0, 0, -1, 0, 100}));
  // With a highlight present, the only reason left for an empty result is the negative canvas
  // width.
  config.highlightMasks.push_back({UUID::random(), {0.1, 0.1, 0.2, 0.2}});
  config.outputSize = {-0.5, 100};
  EXPECT_FALSE(AnnotationOverlay::render(config, {1, 100}, {1, 0, 0, -1, 0, 100}));
}

TEST(AnnotationOverlay, HighlightDimsEverythingButItsHole) {
  struct Case {
    double opacity;
    int expectedAlpha;  // outside the hole
  };
  // Opacity is capped at 0.95: 0.98 gives 0.95 × 255 = 242, not 250. At 0 an overlay is still
  // returned, but it is clear.
  const Case cases[] = {{0.5, 128}, {0.98, 242}, {0, 0}};
  for (const Case& c : cases) {
    CIImageExportRendererConfig config;
    config.outputSize = {200, 100};
    config.highlightMaskOpacity = c.opacity;
    config.highlightCornerRadius = 0.1;  // 10 units
    // On the 200 × 100 canvas the hole spans x 50 to 150 and y 20 to 80. Its top-left arc is
    // centred on (60, 30) with radius 10, so pixel (55, 25) lies about 6.4 from that centre and is
    // inside, while (50, 20) lies about 13.4 away and is outside.
    config.highlightMasks.push_back({UUID::random(), {0.25, 0.2, 0.5, 0.6}});
    const auto overlay = AnnotationOverlay::render(config, {200, 100}, {1, 0, 0, -1, 0, 100});
    ASSERT_TRUE(overlay);
    EXPECT_NEAR(overlay->pixel(10, 50)[3], c.expectedAlpha, 1) << c.opacity;
    EXPECT_NEAR(overlay->pixel(190, 95)[3], c.expectedAlpha, 1) << c.opacity;
    EXPECT_EQ(overlay->pixel(100, 50)[3], 0) << c.opacity;  // the hole
    EXPECT_EQ(overlay->pixel(55, 25)[3], 0) << c.opacity;   // inside, near the top-left corner
    // The rounded corner leaves the hole's very corner dimmed.
    EXPECT_NEAR(overlay->pixel(50, 20)[3], c.expectedAlpha, 1) << c.opacity;
  }
}

TEST(AnnotationOverlay, ArrowPixelsLieAlongTheSegment) {
  for (const auto style : kAllArrowTipStyles) {
    CIImageExportRendererConfig config;
    config.outputSize = {400, 400};
    const CGPoint from{0.2, 0.8}, to{0.8, 0.3};  // top-down
    config.arrowAnnotations.emplace_back(UUID::random(), from, to, CodableColor{1, 0, 0, 1}, 6, style);
    const auto overlay = AnnotationOverlay::render(config, {400, 400}, {1, 0, 0, -1, 0, 400});
    ASSERT_TRUE(overlay);
    // Distance of a top-down pixel centre from the segment, in pixels.
    const double ax = from.x * 400, ay = from.y * 400, bx = to.x * 400, by = to.y * 400;
    auto distance = [&](double x, double y) {
      const double dx = bx - ax, dy = by - ay;
      // Clamping t makes pixels beyond either end measure their distance to that end point, so the
      // tip is covered by the same limit.
      const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
    };
    int painted = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x)
        if (overlay->pixel(x, y)[3] > 0) {
          ++painted;
          EXPECT_LT(distance(x + 0.5, y + 0.5), 30) << rawValue(style) << " " << x << "," << y;
          EXPECT_EQ(overlay->pixel(x, y)[0], 0);  // red only
        }
    EXPECT_GT(painted, 300) << rawValue(style);
    // Solid along the shaft.
    for (double t : {0.2, 0.5, 0.7}) {
      const auto* p = overlay->pixel(static_cast<int>(ax + t * (bx - ax)), static_cast<int>(ay + t * (by - ay)));
      EXPECT_EQ(p[3], 255) << rawValue(style) << " t=" << t;
    }
  }
}

TEST(AnnotationOverlay, ShortArrowsAreSkipped) {
  // Canvas 1520 (scale 2), thickness 6: 23 units is below the 12-point minimum, 24 is not.
  struct Case {
    double length;
    double thickness;
    bool drawn;
  };
  // At thickness 20 the limit lies between 32 and 32.3 units, above the 24 that is enough at
  // thickness 6, so the minimum length grows with thick arrows.
  const Case cases[] = {{23, 6, false}, {24, 6, true}, {32, 20, false}, {32.3, 20, true}};
  for (const Case& c : cases) {
    ScreenshotArrowAnnotation a(UUID::random(), {0.5, 0.5}, {0.5 + c.length / 1520, 0.5}, {0, 0, 0, 1}, 6,
                                ScreenshotArrowTipStyle::none);
    a.thickness = c.thickness;
    EXPECT_EQ(AnnotationOverlay::arrowStroke(a, {1520, 1520}).has_value(), c.drawn) << c.length;
  }
}
