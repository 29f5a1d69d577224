/*
 * Checks how mapAnnotationsToCanvas turns arrows and highlights given as fractions of the content
 * into fractions of the canvas, and which warnings it adds on the way. The tests share one setup,
 * a phone centred on a square canvas, and hold the results against the renderer's own point and
 * rectangle mapping or against fixed warning texts. A warning is only advice: the annotation that
 * caused it still comes back. The length test swaps the phone for a plain square so that lengths
 * read directly in canvas units.
 */
#include <gtest/gtest.h>

#include "TarnwickCore/render/annotation_placement.h"
#include "TarnwickCore/render/ci_image_export_renderer.h"

using namespace tarnwick;
using R = CIImageExportRenderer;
using ScreenshotStyler::ContentAnnotations;
using ScreenshotStyler::mapAnnotationsToCanvas;

namespace {

// The padding is a tenth of the 3624-unit frame height, so the square canvas has sides of 3624 + 2
// × 362.4 = 4348.8 units. The canvas size is computed from the device and padding, so both have to
// be set before it.
R::Config squareConfig() {
  R::Config c;
  c.device = DeviceMockup::iPhone17Pro();
  c.background = BackgroundSelection::color(CodableColor::fromHex("D8D8D8"));
  c.padding = 0.1 * 3624;
  c.outputSize = R::calculateCanvasSize(c.device.frameSize, c.padding, AspectRatioPreset::square);
  c.videoSize = {1206, 2622};
  return c;
}

ScreenshotArrowAnnotation arrow(CGPoint from, CGPoint to, double thickness = 9) {
  return {UUID::random(), from, to, ScreenshotArrowAnnotation::defaultColor(), thickness,
          ScreenshotArrowTipStyle::filled};
}

ScreenshotHighlightMask highlight(CGRect rect) { return {UUID::random(), rect}; }

}  // namespace

TEST(AnnotationPlacement, AbsentOrEmptyAnnotationsGiveNothing) {
  const R::Config config = squareConfig();
  // An absent optional and a present but empty set are different inputs with the same answer.
  for (const auto& annotations : {std::optional<ContentAnnotations>{}, std::optional(ContentAnnotations{})}) {
    const auto out = mapAnnotationsToCanvas(annotations, config, std::nullopt);
    EXPECT_TRUE(out.arrows.empty());
    EXPECT_TRUE(out.highlights.empty());
    EXPECT_TRUE(out.warnings.empty());
  }
}

TEST(AnnotationPlacement, PointsFollowTheContentMapping) {
  const R::Config config = squareConfig();
  const std::optional<ZoomState> zoom = ZoomState(2, {0.3, 0.2}, 2, 1, 0);
  for (const auto& z : {std::optional<ZoomState>{}, zoom}) {
    ContentAnnotations a;
    a.arrows.push_back(arrow({0.3, 0.25}, {0.4, 0.35}, 20));
    a.highlights.push_back(highlight({0.25, 0.2, 0.1, 0.1}));
    const auto out = mapAnnotationsToCanvas(a, config, z);
    ASSERT_EQ(out.arrows.size(), 1u);
    EXPECT_EQ(out.arrows[0].id, a.arrows[0].id);
    EXPECT_EQ(out.arrows[0].start, R::canvasNormalizedPoint({0.3, 0.25}, config, z));
    EXPECT_EQ(out.arrows[0].end, R::canvasNormalizedPoint({0.4, 0.35}, config, z));
    // The requested 20 comes back as 14 with and without the 2× zoom, so thickness is neither
    // passed through as given nor multiplied by the zoom.
    EXPECT_EQ(out.arrows[0].thickness, 14);
    EXPECT_EQ(out.arrows[0].tipStyle, ScreenshotArrowTipStyle::filled);
    ASSERT_EQ(out.highlights.size(), 1u);
    EXPECT_EQ(out.highlights[0].id, a.highlights[0].id);
    EXPECT_EQ(out.highlights[0].rect, R::canvasNormalizedRect({0.25, 0.2, 0.1, 0.1}, config, z));
    EXPECT_TRUE(out.warnings.empty()) << (out.warnings.empty() ? "" : out.warnings[0]);
  }
  // Without zoom the screen centre lands on the canvas centre of a centred device.
  ContentAnnotations centre;
  centre.arrows.push_back(arrow({0.5, 0.5}, {0.5, 0.6}));
  const auto out = mapAnnotationsToCanvas(centre, config, std::nullopt);
  // The placement rectangle counts y from the bottom of the canvas, normalized points count it
  // from the top, hence the flip on y alone.
  const CGPoint expected{(R::contentPlacement(config).screenRectInCanvas.midX()) / config.outputSize.width,
                         1 - R::contentPlacement(config).screenRectInCanvas.midY() / config.outputSize.height};
  EXPECT_NEAR(out.arrows[0].start.x, expected.x, 1e-12);
  EXPECT_NEAR(out.arrows[0].start.y, expected.y, 1e-12);
}

TEST(AnnotationPlacement, WarningsInArrowThenHighlightOrder) {
  const R::Config config = squareConfig();
  struct Case {
    const char* name;
    std::vector<ScreenshotArrowAnnotation> arrows;
    std::vector<ScreenshotHighlightMask> highlights;
    std::optional<ZoomState> zoom;
    std::vector<std::string> warnings;
  };
  // Range checks look at content fractions, landing checks at the canvas after zoom. An end at 1.5
  // lies 3496 units below the screen's centre, past the half canvas of 2174.4, and gets both
  // warnings; a start at -0.1 is 160.8 units left of the screen, still on the canvas, and gets
  // one. A target off the canvas silences the tail warning.
  const std::vector<Case> cases = {
      {"bounds are inclusive", {arrow({0.5, 0.5}, {1.0, 1.0})}, {highlight({0, 0, 1, 1})}, std::nullopt, {}},
      {"start out of range",
       {arrow({-0.1, 0.5}, {0.5, 0.5})},
       {},
       std::nullopt,
       {"annotations[arrow 0].from is outside 0...1 content coordinates."}},
      {"both ends out of range and off the canvas",
       {arrow({-2, 0.5}, {0.5, 1.5})},
       {},
       std::nullopt,
       {"annotations[arrow 0].from is outside 0...1 content coordinates.",
        "annotations[arrow 0].to is outside 0...1 content coordinates.",
        "Arrow 0 target lands outside the canvas after composition; the arrow tip is cropped out."}},
      {"zoom pushes both ends off: only the target warning",
       {arrow({0.02, 0.02}, {0.98, 0.98})},
       {},
       ZoomState(4, {0.5, 0.5}, 4, 1, 0),
       {"Arrow 0 target lands outside the canvas after composition; the arrow tip is cropped out."}},
      {"zoom pushes the tail off",
       {arrow({0.02, 0.02}, {0.5, 0.5})},
       {},
       ZoomState(4, {0.5, 0.5}, 4, 1, 0),
       {"Arrow 0 tail starts outside the canvas after composition; only part of the arrow is visible."}},
      {"too short, then a highlight out of range and off the canvas",
       {arrow({0.5, 0.5}, {0.5, 0.5}), arrow({0.5, 0.5}, {0.5, 0.501})},
       {highlight({0.9, 0.9, 0.2, 0.2}), highlight({5, 5, 1, 1})},
       std::nullopt,
       {"Arrow 0 is shorter than the minimum commit length after composition and may not render.",
        "Arrow 1 is shorter than the minimum commit length after composition and may not render.",
        "annotations[highlight 0].rect extends outside 0...1 content coordinates.",
        "annotations[highlight 1].rect extends outside 0...1 content coordinates.",
        "Highlight 1 lands entirely outside the canvas after composition; it is cropped out."}},
  };
  for (const Case& c : cases) {
    ContentAnnotations a{c.arrows, c.highlights, 0.6, 0.03};
    const auto out = mapAnnotationsToCanvas(a, config, c.zoom);
    // The whole list is compared, so an extra warning or a changed order fails too.
    EXPECT_EQ(out.warnings, c.warnings) << c.name;
    EXPECT_EQ(out.arrows.size(), c.arrows.size()) << c.name;
    EXPECT_EQ(out.highlights.size(), c.highlights.size()) << c.name;
  }
}

TEST(AnnotationPlacement, CommitLengthUsesTheAnnotationScale) {
  // A 1520 × 1520 canvas has annotation scale 2; the commit length of thickness 9 is 18 points (36 canvas units).
  R::Config config = squareConfig();
  // Frame, screen, video and canvas share one size, so a content step of 1/1520 is one canvas
  // unit.
  config.device.frameSize = {1520, 1520};
  config.device.screenRect = {0, 0, 1520, 1520};
  config.padding = 0;
  config.outputSize = {1520, 1520};
  config.videoSize = {1520, 1520};
  struct Case {
    double lengthUnits;
    double thickness;
    bool warned;
  };
  // At scale 2, thickness 9 warns at 15 points and passes at 18.25. Thickness 20 still warns at 25
  // points and passes at 25.5, so the minimum grows with thickness, but not in proportion.
  const Case cases[] = {{30, 9, true}, {36.5, 9, false}, {50, 20, true}, {51, 20, false}};
  for (const Case& c : cases) {
    ContentAnnotations a;
    a.arrows.push_back(arrow({0.5, 0.5}, {0.5 + c.lengthUnits / 1520, 0.5}, c.thickness));
    const auto out = mapAnnotationsToCanvas(a, config, std::nullopt);
    EXPECT_EQ(out.warnings.size(), c.warned ? 1u : 0u) << c.lengthUnits << " " << c.thickness;
  }
}
