// The styled still as pixels: output sizes, backgrounds, where the screenshot, bezel and shadow land, the three
// placement paths, annotations and determinism. Positions are predicted from the canvas geometry and sampled in the
// rendered image, never compared against a golden picture.
#include "TarnwickCore/render/screenshot_styler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>

#include "TarnwickCore/model/asset_providing.h"
#include "helpers/image_fixtures.h"
#include "platform/util/parallel_for.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace ScreenshotStyler;
using R = CIImageExportRenderer;

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};

// Reorders the stored blue, green, red, alpha bytes. Colour values come back as stored, without
// dividing by alpha, and the coordinates are not checked here, so callers have to stay inside the
// image.
Rgba at(const Image& image, int x, int y) {
  const std::uint8_t* p = image.pixel(x, y);
  return {p[2], p[1], p[0], p[3]};
}

// Alpha is set to 255 whatever the colour says, so a comparison with this result also demands an
// opaque pixel.
Rgba rgbaOf(const CodableColor& c) {
  auto byte = [](double v) { return static_cast<int>(std::lround(v * 255)); };
  return {byte(c.red), byte(c.green), byte(c.blue), 255};
}

bool near(Rgba got, Rgba want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

std::string text(Rgba c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a) +
         ")";
}

// The weights add up to 1000, so a grey keeps its value: (232, 232, 232) gives 232. The integer
// division rounds down.
int luma(Rgba c) { return (c.r * 299 + c.g * 587 + c.b * 114) / 1000; }

// Opaque screenshots, small but with the phone's tall shape.
constexpr int kShotWidth = 120;
// 120 / 260 is about 0.462, close to the device's screen window at 1608 / 3496, about 0.460.
constexpr int kShotHeight = 260;
// The shot colour is (224, 64, 26) and the marker (26, 64, 224), one being the other with red and
// blue exchanged. The backdrop is (51, 102, 204). All three lie much further apart than the
// tolerances used to recognise them.
const CodableColor kShotColor = CodableColor::fromHex("E0401A");
const CodableColor kMarkerColor = CodableColor::fromHex("1A40E0");
const CodableColor kBackdrop = CodableColor::fromHex("3366CC");

Image solidShot(const CodableColor& color = kShotColor) {
  Image shot(kShotWidth, kShotHeight);
  const Rgba c = rgbaOf(color);
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      std::uint8_t* p = shot.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
      p[3] = 255;
    }
  return shot;
}

// The shot colour with its top-left quadrant in the marker colour.
Image quadrantShot() {
  Image shot = solidShot();
  const Rgba m = rgbaOf(kMarkerColor);
  // Covers rows 0 to 129 and columns 0 to 59, so the marker ends exactly at the content centre.
  // Alpha needs no write, because solidShot has already made it 255.
  for (int y = 0; y < kShotHeight / 2; ++y)
    for (int x = 0; x < kShotWidth / 2; ++x) {
      std::uint8_t* p = shot.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(m.b);
      p[1] = static_cast<std::uint8_t>(m.g);
      p[2] = static_cast<std::uint8_t>(m.r);
    }
  return shot;
}

CGSize shotSize() { return {double(kShotWidth), double(kShotHeight)}; }

// Finds no image for any name, so a test that needs the frame artwork has to pass bundleAssets
// instead.
class NoAssets final : public AssetProviding {
 public:
  std::optional<Image> image(std::string_view) const override { return std::nullopt; }
};

const AssetProviding& noAssets() {
  // Static, because Call keeps only a pointer to its provider and the object must outlive every
  // Call.
  static const NoAssets assets;
  return assets;
}

const AssetProviding& bundleAssets() {
  static const DirectoryAssetProvider provider(fs::path(TARNWICK_BUNDLE_DIR) / "Assets");
  return provider;
}

// A preset on a flat backdrop, so that "background" is one known colour.
PresetConfig flatPreset(const CodableColor& color = kBackdrop) {
  PresetConfig p;
  p.backgroundMode = BackgroundMode::color;
  p.customFlatColor = color;
  return p;
}

// One render call: a flat backdrop, 1:1, 400 px long side, nothing else, unless a setter says otherwise.
struct Call {
  std::optional<PresetConfig> preset_ = flatPreset();
  AspectRatioPreset ratio_ = AspectRatioPreset::square;
  std::optional<double> maxDimension_ = 400.0;
  std::optional<CGSize> exactSize_;
  std::optional<ContentAnnotations> annotations_;
  EdgeBreathingRequest edgeBreathing_ = EdgeBreathingRequest::off();
  std::optional<FramingSolver::Request> framing_;
  // Not owned: a provider passed to assets has to live until the render call is done.
  const AssetProviding* assets_ = &noAssets();

  // The comma expression assigns first and then yields *this, which lets setters be chained on a
  // temporary. The reference is good only until the end of the full expression, so a Call that is
  // kept must be copied from the chain, as the determinism tests do.
  Call& preset(std::optional<PresetConfig> v) { return preset_ = std::move(v), *this; }
  Call& ratio(AspectRatioPreset v) { return ratio_ = v, *this; }
  Call& maxDimension(std::optional<double> v) { return maxDimension_ = v, *this; }
  Call& exactSize(CGSize v) { return exactSize_ = v, *this; }
  Call& annotations(ContentAnnotations v) { return annotations_ = std::move(v), *this; }
  Call& edgeBreathing(EdgeBreathingRequest v) { return edgeBreathing_ = v, *this; }
  Call& framing(FramingSolver::Request v) { return framing_ = std::move(v), *this; }
  Call& assets(const AssetProviding& v) { return assets_ = &v, *this; }
};

// Throws when no image was made. GoogleTest reports the exception as a failure of the running
// test, so callers can use the result without checking it.
RenderOutput styled(const Image& shot, const Call& call) {
  auto out = render(shot, call.preset_, call.ratio_, call.maxDimension_, call.exactSize_, call.annotations_,
                    call.edgeBreathing_, call.framing_, *call.assets_);
  if (!out) throw std::runtime_error("the styler made no image");
  return std::move(*out);
}

bool sameBytes(const Image& a, const Image& b) { return fixtures::maxByteDifference(a, b) == 0; }

// Where canvas points (y up) and canvas-normalised points (y down) land in an output image of the canvas.
struct CanvasPixels {
  CGSize canvas;
  int width = 0;
  int height = 0;

  CanvasPixels(CGSize canvas, const Image& image) : canvas(canvas), width(image.width()), height(image.height()) {}

  // Canvas y points up, so the fraction is flipped here. ofNormalized takes points that already
  // have y pointing down and passes them on unchanged.
  std::pair<int, int> ofCanvas(CGPoint p) const { return clamp(p.x / canvas.width, 1 - p.y / canvas.height); }
  std::pair<int, int> ofNormalized(CGPoint n) const { return clamp(n.x, n.y); }

 private:
  std::pair<int, int> clamp(double nx, double ny) const {
    // Each axis uses its own size, so the mapping also holds for an image stretched to another
    // shape. In a 400 pixel wide image 0.5 gives column 200, while 1.0 gives 400 and is pulled
    // back to 399. A point off the canvas silently becomes the nearest edge pixel, so a sample
    // proves something about a position only if that position is on the canvas.
    const int x = static_cast<int>(std::floor(nx * width));
    const int y = static_cast<int>(std::floor(ny * height));
    return {std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1)};
  }
};

Rgba atCanvas(const Image& image, const CanvasPixels& map, CGPoint p) {
  const auto [x, y] = map.ofCanvas(p);
  return at(image, x, y);
}

// Pixels of the middle row whose colour is the shot colour.
int shotPixelsOnMiddleRow(const Image& image) {
  const Rgba want = rgbaOf(kShotColor);
  int count = 0;
  // near yields a bool, which adds one per matching pixel. The tolerance of 6 excludes most
  // blended edge pixels from the count.
  for (int x = 0; x < image.width(); ++x) count += near(at(image, x, image.height() / 2), want, 6);
  return count;
}

// ---------------------------------------------------------------------------------------------------------------
// Output sizes

TEST(ScreenshotStylerRender, OutputSizeFollowsTheCanvasShapeAndTheLongSide) {
  PresetConfig cropWithBezel;
  cropWithBezel.backgroundMode = BackgroundMode::transparent;
  cropWithBezel.cropTransparentExportsToDevice = true;
  cropWithBezel.showBezel = true;
  PresetConfig cropWithoutBezel = cropWithBezel;
  cropWithoutBezel.showBezel = false;

  struct Case {
    AspectRatioPreset ratio;
    double maxDimension;
    int width, height;
    // Cases that list only four values get the flat preset. The last two rows replace it with a
    // cropped one.
    std::optional<PresetConfig> preset = flatPreset();
  };
  // The long side is met exactly and the other side rounds to the nearest pixel: 333 × 9 / 16 =
  // 187.3 gives 187, and 333 × 886 / 1920 = 153.7 gives 154. For the device shapes, 400 × 1760 /
  // 3624 = 194.3 gives 194, and 400 × 1608 / 3496 = 183.98 gives 184.
  const Case cases[] = {
      {AspectRatioPreset::square, 200, 200, 200},
      {AspectRatioPreset::square, 517, 517, 517},
      {AspectRatioPreset::nineSixteen, 400, 225, 400},
      {AspectRatioPreset::nineSixteen, 333, 187, 333},
      {AspectRatioPreset::sixteenNine, 400, 400, 225},
      {AspectRatioPreset::sixteenNine, 333, 333, 187},
      {AspectRatioPreset::portrait, 400, 320, 400},
      {AspectRatioPreset::portrait, 333, 266, 333},
      {AspectRatioPreset::appStoreIPhone, 600, 277, 600},  // 886 / 1920 x 600 = 276.875
      {AspectRatioPreset::appStoreIPhone, 333, 154, 333},
      // A transparent canvas cut to the device has the device's shape, whatever the aspect ratio says.
      {AspectRatioPreset::sixteenNine, 400, 194, 400, cropWithBezel},     // frame 1760 x 3624
      {AspectRatioPreset::sixteenNine, 400, 184, 400, cropWithoutBezel},  // screen 1608 x 3496
  };
  const Image shot = solidShot();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.ratio)) + " at " + std::to_string(int(c.maxDimension)));
    const RenderOutput out =
        styled(shot, Call().preset(c.preset).ratio(c.ratio).maxDimension(c.maxDimension).assets(bundleAssets()));
    EXPECT_EQ(out.image.width(), c.width);
    EXPECT_EQ(out.image.height(), c.height);
    EXPECT_EQ(std::max(out.image.width(), out.image.height()), int(c.maxDimension));
    const CGSize canvas = rendererConfig(c.preset, c.ratio, shotSize()).outputSize;
    // Compares the image's shape with the canvas it came from. One pixel of slack covers the
    // rounding of the short side.
    EXPECT_NEAR(out.image.width(), out.image.height() * canvas.width / canvas.height, 1.0);
  }
}

TEST(ScreenshotStylerRender, AppStoreExactSizeWinsOverMaxDimension) {
  PresetConfig p = flatPreset();
  p.showBezel = true;
  p.deviceShadowRadius = 20;
  // A long side of 400 and an exact size are both given, and the exact size has to decide. The
  // sampled point (660, 1434) is the middle of 1320 × 2868.
  const RenderOutput out = styled(solidShot(), Call()
                                                   .preset(p)
                                                   .ratio(AspectRatioPreset::appStoreIPhone)
                                                   .maxDimension(400.0)
                                                   .exactSize(CGSize{1320, 2868})
                                                   .assets(bundleAssets()));
  ASSERT_EQ(out.image.width(), 1320);
  ASSERT_EQ(out.image.height(), 2868);
  EXPECT_TRUE(near(at(out.image, 660, 1434), rgbaOf(kShotColor), 2)) << text(at(out.image, 660, 1434));
  for (const auto& [x, y] : {std::pair{0, 0}, {1319, 0}, {0, 2867}})
    EXPECT_TRUE(near(at(out.image, x, y), rgbaOf(kBackdrop), 1)) << x << "," << y << " " << text(at(out.image, x, y));
}

TEST(ScreenshotStylerRender, ExactSizeOfAnotherShapeStretchesTheCanvas) {
  const Image shot = solidShot();
  // The canvas is square but the output is twice as wide as high, so one canvas unit covers twice
  // as many pixels across as down.
  const RenderOutput out = styled(shot, Call().maxDimension(std::nullopt).exactSize(CGSize{300, 150}));
  ASSERT_EQ(out.image.width(), 300);
  ASSERT_EQ(out.image.height(), 150);
  const auto config = rendererConfig(flatPreset(), AspectRatioPreset::square, shotSize());
  const CGRect screen = R::contentPlacement(config).screenRectInCanvas;
  const CanvasPixels map(config.outputSize, out.image);
  // The screen window keeps its place relative to the canvas on both axes.
  EXPECT_TRUE(near(atCanvas(out.image, map, {screen.midX(), screen.midY()}), rgbaOf(kShotColor), 2));
  EXPECT_TRUE(
      near(atCanvas(out.image, map, {screen.minX() + 0.1 * screen.width(), screen.midY()}), rgbaOf(kShotColor), 2));
  // Half way between the canvas's left edge and the window. The next check takes the matching
  // point on the right.
  EXPECT_TRUE(near(atCanvas(out.image, map, {screen.minX() * 0.5, screen.midY()}), rgbaOf(kBackdrop), 1));
  EXPECT_TRUE(
      near(atCanvas(out.image, map, {screen.maxX() + 0.5 * (config.outputSize.width - screen.maxX()), screen.midY()}),
           rgbaOf(kBackdrop), 1));
}

// ---------------------------------------------------------------------------------------------------------------
// Backgrounds

TEST(ScreenshotStylerRender, FlatBackgroundsFillTheCorners) {
  // Magenta is set as the custom colour and the mode asks for a gradient, so either one winning
  // over the selection would show up in the corners.
  PresetConfig selection = flatPreset(CodableColor::fromHex("FF00FF"));
  selection.backgroundMode = BackgroundMode::gradient;
  selection.backgroundSelection = BackgroundSelection::color(CodableColor::fromHex("1F8F5A"));
  PresetConfig wallpaper;
  wallpaper.backgroundMode = BackgroundMode::wallpaper;
  PresetConfig colourWithoutColour;
  colourWithoutColour.backgroundMode = BackgroundMode::color;

  struct Case {
    const char* name;
    std::optional<PresetConfig> preset;
    CodableColor expected;
  };
  const CodableColor grey = CodableColor::fromHex("D8D8D8");
  const Case cases[] = {
      {"no preset", std::nullopt, grey},
      {"wallpaper mode", wallpaper, grey},
      {"colour mode without a colour", colourWithoutColour, grey},
      {"colour mode", flatPreset(kBackdrop), kBackdrop},
      {"a background selection wins over the mode", selection, CodableColor::fromHex("1F8F5A")},
  };
  const Image shot = solidShot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderOutput out = styled(shot, Call().preset(c.preset).ratio(AspectRatioPreset::nineSixteen));
    const int w = out.image.width(), h = out.image.height();
    // The fifth point, in the middle of the second row, is still above the device because of the
    // canvas padding.
    for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, 1}})
      EXPECT_TRUE(near(at(out.image, x, y), rgbaOf(c.expected), 1))
          << x << "," << y << " " << text(at(out.image, x, y));
  }
}

TEST(ScreenshotStylerRender, GradientRunsBetweenOppositeCorners) {
  const CodableColor red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  struct Case {
    const char* name;
    std::optional<CodableColor> start, end;
    std::optional<double> angle;
    std::pair<double, double> startAt, endAt;  // fractions of the image, top-down
  };
  // Angles turn anticlockwise from the x axis on a canvas with y up: 0 runs left to right, 135
  // towards the top-left and 225 towards the bottom-left. The first case sets nothing and so also
  // pins the default colours.
  const Case cases[] = {
      // 135 degrees (the default) runs from the bottom-right corner up to the top-left one.
      {"default colours and angle", std::nullopt, std::nullopt, std::nullopt, {1, 1}, {0, 0}},
      {"135 degrees", red, blue, 135.0, {1, 1}, {0, 0}},
      {"0 degrees", red, blue, 0.0, {0, 0.5}, {1, 0.5}},
      {"225 degrees", red, blue, 225.0, {1, 0}, {0, 1}},
  };
  const Image shot = solidShot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresetConfig p;
    p.backgroundMode = BackgroundMode::gradient;
    p.customGradientStart = c.start;
    p.customGradientEnd = c.end;
    p.customGradientAngle = c.angle;
    const RenderOutput out = styled(shot, Call().preset(p).maxDimension(300.0));
    auto sample = [&](std::pair<double, double> f) {
      // A fraction of 1 gives 300, one past the last pixel, hence the limit of 299.
      return at(out.image, std::min(int(f.first * 300), 299), std::min(int(f.second * 300), 299));
    };
    const Rgba wantStart = rgbaOf(c.start.value_or(CodableColor::fromHex("667EEA")));
    const Rgba wantEnd = rgbaOf(c.end.value_or(CodableColor::fromHex("764BA2")));
    EXPECT_TRUE(near(sample(c.startAt), wantStart, 4)) << text(sample(c.startAt));
    EXPECT_TRUE(near(sample(c.endAt), wantEnd, 4)) << text(sample(c.endAt));
  }
  // Half way along, both colours mix.
  PresetConfig p;
  p.backgroundMode = BackgroundMode::gradient;
  p.customGradientStart = red;
  p.customGradientEnd = blue;
  p.customGradientAngle = 0;
  const RenderOutput out = styled(shot, Call().preset(p).maxDimension(300.0));
  // Row 2 lies above the device, and at angle 0 every row has the same run. Half of red and half
  // of blue is about 127.5 in each channel.
  const Rgba middle = at(out.image, 150, 2);
  EXPECT_NEAR(middle.r, 128, 8) << text(middle);
  EXPECT_NEAR(middle.b, 128, 8) << text(middle);
}

TEST(ScreenshotStylerRender, GrainVariesNeighboursButKeepsTheLocalMean) {
  const CodableColor mid = CodableColor::fromHex("808080");
  PresetConfig p = flatPreset(mid);
  p.grainIntensity = 0.6;
  const RenderOutput plain = styled(solidShot(), Call().preset(flatPreset(mid)));
  const RenderOutput grainy = styled(solidShot(), Call().preset(p));
  // A background patch away from the device.
  int differing = 0, pairs = 0;
  double sum = 0;
  int n = 0;
  // A patch of 32 × 32 pixels, which makes 1024 neighbour pairs. More than 341 of them must
  // differ, while the mean brightness must stay within 6 of the original 128.
  for (int y = 4; y < 36; ++y)
    for (int x = 4; x < 36; ++x) {
      const Rgba c = at(grainy.image, x, y);
      EXPECT_EQ(c.a, 255);
      differing += c.r != at(grainy.image, x + 1, y).r;
      ++pairs;
      // The mean is taken over brightness, whereas the neighbour comparison looks at red alone.
      sum += luma(c), ++n;
      EXPECT_TRUE(near(at(plain.image, x, y), rgbaOf(mid), 1));
    }
  EXPECT_GT(differing, pairs / 3) << "grain should make neighbouring pixels differ";
  EXPECT_NEAR(sum / n, 128, 6);
  // The screenshot itself carries no grain.
  EXPECT_TRUE(near(at(grainy.image, 200, 200), rgbaOf(kShotColor), 1)) << text(at(grainy.image, 200, 200));
}

TEST(ScreenshotStylerRender, TransparentBackgroundLeavesTheCornersClear) {
  PresetConfig clear;
  clear.backgroundMode = BackgroundMode::transparent;
  clear.grainIntensity = 0.6;  // grain never touches a transparent background
  clear.halftoneIntensity = 1;
  // Cut to the screen there is no padding left, so the corners are clear only because the window
  // itself is rounded.
  PresetConfig cropped = clear;
  cropped.cropTransparentExportsToDevice = true;
  for (const auto& [name, preset] : {std::pair{"padded canvas", clear}, {"canvas cut to the screen", cropped}}) {
    SCOPED_TRACE(name);
    const RenderOutput out = styled(solidShot(), Call().preset(preset).ratio(AspectRatioPreset::nineSixteen));
    const int w = out.image.width(), h = out.image.height();
    for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
      EXPECT_EQ(at(out.image, x, y).a, 0) << x << "," << y << " " << text(at(out.image, x, y));
    EXPECT_TRUE(near(at(out.image, w / 2, h / 2), rgbaOf(kShotColor), 1)) << text(at(out.image, w / 2, h / 2));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Content, bezel and shadow

TEST(ScreenshotStylerRender, ScreenshotFillsTheScreenWindowOnly) {
  const Image shot = solidShot();
  for (const AspectRatioPreset ratio :
       {AspectRatioPreset::square, AspectRatioPreset::nineSixteen, AspectRatioPreset::sixteenNine}) {
    SCOPED_TRACE(rawValue(ratio));
    const RenderOutput out = styled(shot, Call().ratio(ratio));
    // The configuration is computed again with the same inputs as the render, so the predicted
    // window matches the drawn one without reading it from the image.
    const auto config = rendererConfig(flatPreset(), ratio, shotSize());
    const CGRect s = R::contentPlacement(config).screenRectInCanvas;
    const CanvasPixels map(config.outputSize, out.image);
    const auto [cx, cy] = map.ofNormalized({0.5, 0.5});
    EXPECT_TRUE(near(at(out.image, cx, cy), rgbaOf(kShotColor), 1)) << text(at(out.image, cx, cy));
    // Inside the window near its straight edges: the screenshot.
    for (const CGPoint p :
         {CGPoint{s.minX() + 0.08 * s.width(), s.midY()}, CGPoint{s.maxX() - 0.08 * s.width(), s.midY()},
          CGPoint{s.midX(), s.minY() + 0.05 * s.height()}, CGPoint{s.midX(), s.maxY() - 0.05 * s.height()}})
      EXPECT_TRUE(near(atCanvas(out.image, map, p), rgbaOf(kShotColor), 1)) << text(atCanvas(out.image, map, p));
    // Well outside it, and in its rounded-off corners: the backdrop.
    const double gap = config.padding / 2;
    // The first four points lie half a padding outside each edge. The last two are 12 units inside
    // the window's rectangle, at its top-left and bottom-right, where the rounded corners let the
    // backdrop through.
    for (const CGPoint p : {CGPoint{s.minX() - gap, s.midY()}, CGPoint{s.maxX() + gap, s.midY()},
                            CGPoint{s.midX(), s.minY() - gap}, CGPoint{s.midX(), s.maxY() + gap},
                            CGPoint{s.minX() + 12, s.maxY() - 12}, CGPoint{s.maxX() - 12, s.minY() + 12}})
      EXPECT_TRUE(near(atCanvas(out.image, map, p), rgbaOf(kBackdrop), 1)) << text(atCanvas(out.image, map, p));
  }
}

TEST(ScreenshotStylerRender, AlignmentMovesTheDeviceToThePaddedEdge) {
  // A 16:9 canvas is far wider than the device, so the horizontal alignment shows.
  struct Case {
    ContentAlignment alignment;
    double frameMinX;  // in canvas units, for a canvas of width W and padding p
    bool centreIsScreen;
  };
  // The expected positions come from a centred configuration, as the alignment changes neither the
  // canvas width nor the padding.
  const auto wide = rendererConfig(flatPreset(), AspectRatioPreset::sixteenNine, shotSize());
  const double W = wide.outputSize.width, p = wide.padding, Fw = wide.device.frameSize.width;
  const Case cases[] = {
      {ContentAlignment::leading, p, false},
      {ContentAlignment::center, (W - Fw) / 2, true},
      {ContentAlignment::trailing, W - Fw - p, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.alignment));
    PresetConfig preset = flatPreset();
    preset.contentAlignment = c.alignment;
    const RenderOutput out = styled(solidShot(), Call().preset(preset).ratio(AspectRatioPreset::sixteenNine));
    const auto config = rendererConfig(preset, AspectRatioPreset::sixteenNine, shotSize());
    const CGRect s = R::contentPlacement(config).screenRectInCanvas;
    // The case gives the frame's left edge, and the window starts further right by its inset
    // within the frame.
    EXPECT_NEAR(s.minX(), c.frameMinX + config.device.screenRect.minX(), 1e-6);
    const CanvasPixels map(config.outputSize, out.image);
    EXPECT_TRUE(near(atCanvas(out.image, map, {s.minX() + 0.05 * s.width(), s.midY()}), rgbaOf(kShotColor), 1));
    EXPECT_TRUE(near(atCanvas(out.image, map, {s.maxX() - 0.05 * s.width(), s.midY()}), rgbaOf(kShotColor), 1));
    // With leading alignment the window begins at the padding plus its inset, so 0.6 of the
    // padding to its left is still on the canvas.
    EXPECT_TRUE(near(atCanvas(out.image, map, {s.minX() - 0.6 * p, s.midY()}), rgbaOf(kBackdrop), 1));
    EXPECT_TRUE(near(atCanvas(out.image, map, {s.maxX() + 0.6 * p, s.midY()}), rgbaOf(kBackdrop), 1));
    const Rgba centre = at(out.image, out.image.width() / 2, out.image.height() / 2);
    // The comparison works both ways: the centred device must cover the middle of the canvas, and
    // the other two must leave it free.
    EXPECT_EQ(near(centre, rgbaOf(kShotColor), 1), c.centreIsScreen) << text(centre);
  }
}

TEST(ScreenshotStylerRender, BezelSurroundsTheScreenWindow) {
  PresetConfig p = flatPreset();
  p.showBezel = true;
  const Image shot = solidShot();
  const RenderOutput out =
      styled(shot, Call().preset(p).ratio(AspectRatioPreset::nineSixteen).maxDimension(600.0).assets(bundleAssets()));
  // The same render without the bezel serves as the control. The device keeps its place, so the
  // sampled points must show the backdrop here, which proves that the other colour comes from the
  // frame artwork.
  const RenderOutput bare = styled(
      shot,
      Call().preset(flatPreset()).ratio(AspectRatioPreset::nineSixteen).maxDimension(600.0).assets(bundleAssets()));
  const auto config = rendererConfig(p, AspectRatioPreset::nineSixteen, shotSize());
  const auto placement = R::contentPlacement(config);
  const CGRect s = placement.screenRectInCanvas;
  const CGRect frame(placement.contentOrigin, config.device.frameSize);
  const CanvasPixels map(config.outputSize, out.image);
  // Just outside the screen window, inside the frame rect: the frame artwork, on all four sides.
  const double gapLeft = s.minX() - frame.minX();
  // The left and top gaps are also used for the right and bottom sides, so the points rely on the
  // window sitting evenly in its frame. A factor of 0.4 keeps each sample within the band of
  // artwork.
  const double gapTop = frame.maxY() - s.maxY();
  for (const CGPoint q :
       {CGPoint{s.minX() - gapLeft * 0.4, s.midY()}, CGPoint{s.maxX() + gapLeft * 0.4, s.midY()},
        CGPoint{s.midX() + s.width() * 0.3, s.maxY() + gapTop * 0.4}, CGPoint{s.midX(), s.minY() - gapTop * 0.4}}) {
    const Rgba c = atCanvas(out.image, map, q);
    // The artwork's own colour is not predicted. It only has to differ from both known colours by
    // more than 24 in some channel.
    EXPECT_FALSE(near(c, rgbaOf(kBackdrop), 24)) << text(c);
    EXPECT_FALSE(near(c, rgbaOf(kShotColor), 24)) << text(c);
    EXPECT_TRUE(near(atCanvas(bare.image, map, q), rgbaOf(kBackdrop), 1));
  }
  // The screenshot still fills the window, and the canvas outside the frame stays backdrop.
  EXPECT_TRUE(near(atCanvas(out.image, map, {s.midX(), s.midY()}), rgbaOf(kShotColor), 1));
  EXPECT_TRUE(near(atCanvas(out.image, map, {frame.minX() - config.padding / 2, frame.midY()}), rgbaOf(kBackdrop), 1));
  EXPECT_TRUE(near(atCanvas(out.image, map, {frame.midX(), frame.maxY() + config.padding / 2}), rgbaOf(kBackdrop), 1));
}

TEST(ScreenshotStylerRender, ShadowDarkensBelowTheDevice) {
  for (const bool bezel : {false, true}) {
    SCOPED_TRACE(bezel ? "with bezel" : "without bezel");
    PresetConfig lit = flatPreset(CodableColor::fromHex("E8E8E8"));
    lit.showBezel = bezel;
    PresetConfig shaded = lit;
    shaded.deviceShadowRadius = 30;
    shaded.shadowOpacity = 0.6;
    const Image shot = solidShot();
    const RenderOutput plain = styled(shot, Call().preset(lit).assets(bundleAssets()));
    const RenderOutput shadow = styled(shot, Call().preset(shaded).assets(bundleAssets()));
    const auto config = rendererConfig(shaded, AspectRatioPreset::square, shotSize());
    const auto placement = R::contentPlacement(config);
    // The shadow's outline depends on the bezel: with it the whole frame casts the shadow, without
    // it only the screen window. The samples must start from the matching edge, or they would land
    // on the frame or too far out.
    const CGRect device =
        bezel ? CGRect(placement.contentOrigin, config.device.frameSize) : placement.screenRectInCanvas;
    const CanvasPixels map(config.outputSize, plain.image);
    // With y up, minY is the bottom edge. Both points sit 15 percent of the padding away from the
    // device, so any difference between them comes from the shadow's direction.
    const CGPoint below{device.midX(), device.minY() - 0.15 * config.padding};
    const CGPoint above{device.midX(), device.maxY() + 0.15 * config.padding};
    const int plainBelow = luma(atCanvas(plain.image, map, below));
    const int shadowBelow = luma(atCanvas(shadow.image, map, below));
    const int shadowAbove = luma(atCanvas(shadow.image, map, above));
    EXPECT_NEAR(plainBelow, luma(rgbaOf(CodableColor::fromHex("E8E8E8"))), 1);
    EXPECT_LT(shadowBelow, plainBelow - 20) << "the shadow falls below the device";
    EXPECT_LT(shadowBelow, shadowAbove) << "the shadow is cast downwards";
    // Far from the device the canvas keeps its colour.
    EXPECT_NEAR(luma(at(shadow.image, 0, 0)), plainBelow, 1);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Placement paths

TEST(ScreenshotStylerRender, PresetZoomEnlargesTheScreenshotAndIsClamped) {
  const Image shot = solidShot();
  auto withZoom = [](std::optional<double> zoom) {
    PresetConfig p = flatPreset();
    p.zoomLevel = zoom;
    return p;
  };
  const RenderOutput one = styled(shot, Call().preset(withZoom(std::nullopt)));
  const RenderOutput two = styled(shot, Call().preset(withZoom(2)));
  const int plainRun = shotPixelsOnMiddleRow(one.image);
  const int zoomedRun = shotPixelsOnMiddleRow(two.image);
  // Makes sure that a real run was found before it is used as a divisor.
  ASSERT_GT(plainRun, 50);
  // Doubling the zoom doubles the width of the screenshot in pixels. The allowance of 0.06 covers
  // the blended pixels at both ends of each run.
  EXPECT_NEAR(double(zoomedRun) / plainRun, 2.0, 0.06) << plainRun << " -> " << zoomedRun;
  EXPECT_TRUE(two.framingWarnings.empty());
  EXPECT_FALSE(two.framingSolution);

  // At or below 1.01 there is no zoom; above 4 it acts as 4, where the screenshot covers the whole row.
  EXPECT_TRUE(sameBytes(styled(shot, Call().preset(withZoom(1.01))).image, one.image));
  EXPECT_TRUE(sameBytes(styled(shot, Call().preset(withZoom(0.5))).image, one.image));
  const RenderOutput four = styled(shot, Call().preset(withZoom(4)));
  EXPECT_TRUE(sameBytes(styled(shot, Call().preset(withZoom(9))).image, four.image));
  EXPECT_EQ(shotPixelsOnMiddleRow(four.image), four.image.width());
}

TEST(ScreenshotStylerRender, ZoomFocusBringsTheFocusedCornerIntoView) {
  PresetConfig p = flatPreset();
  p.zoomLevel = 3;
  // The preset gives the focus in percent from the top-left, so 10 corresponds to 0.1 in the
  // ZoomState below.
  p.focusX = 10;
  p.focusY = 10;
  const RenderOutput out = styled(quadrantShot(), Call().preset(p));
  const auto config = rendererConfig(p, AspectRatioPreset::square, shotSize());
  // Must describe the same zoom as the preset, because the expected pixel positions are derived
  // from it and not from the render.
  const ZoomState zoom(3, CGPoint{0.1, 0.1}, 3, 1, 0);
  const CanvasPixels map(config.outputSize, out.image);
  // The content point (0.15, 0.15) lies in the marker quadrant; it lands where the zoom geometry maps it.
  const auto [x, y] = map.ofNormalized(R::canvasNormalizedPoint({0.15, 0.15}, config, zoom));
  EXPECT_TRUE(near(at(out.image, x, y), rgbaOf(kMarkerColor), 1)) << x << "," << y << " " << text(at(out.image, x, y));
  const auto [cx, cy] = map.ofNormalized(R::canvasNormalizedPoint({0.7, 0.7}, config, zoom));
  EXPECT_TRUE(near(at(out.image, cx, cy), rgbaOf(kShotColor), 1)) << text(at(out.image, cx, cy));
}

TEST(ScreenshotStylerRender, EdgeBreathingMessagesPassThroughAndMoveTheDevice) {
  const Image shot = solidShot();
  struct Case {
    const char* name;
    AspectRatioPreset ratio;
    std::optional<double> zoom;
    double focusY;
    EdgeBreathingRequest request;
    // Null when no message is expected, which the test below turns into a check for an empty list.
    const char* messageStart;  // of the only message; none when the step says nothing
    bool changesPixels;
  };
  const Case cases[] = {
      {"deep zoom on a tall canvas, equal margins", AspectRatioPreset::nineSixteen, 2.5, 20,
       EdgeBreathingRequest::equidistant(), "edge_breathing auto", true},
      {"deep zoom on a tall canvas, fixed air", AspectRatioPreset::nineSixteen, 2.5, 20,
       EdgeBreathingRequest::fraction(0.1), nullptr, true},
      {"small zoom leaves the device whole", AspectRatioPreset::sixteenNine, 1.05, 50,
       EdgeBreathingRequest::fraction(0.1), "edge_breathing had no effect: the 1.05x zoom", false},
      {"no zoom at all", AspectRatioPreset::square, std::nullopt, 50, EdgeBreathingRequest::equidistant(),
       "edge_breathing had no effect: no zoom is active", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // focusX is left unset and counts as the middle, which is why the ZoomState below uses 0.5 for
    // x. A focusY of 20 becomes 0.2.
    PresetConfig p = flatPreset();
    p.zoomLevel = c.zoom;
    p.focusY = c.focusY;
    const RenderOutput breathing = styled(shot, Call().preset(p).ratio(c.ratio).edgeBreathing(c.request));
    const RenderOutput plain = styled(shot, Call().preset(p).ratio(c.ratio));

    // The messages are those of the edge-breathing step for the same configuration and zoom.
    auto config = rendererConfig(p, c.ratio, shotSize());
    std::optional<ZoomState> zoom;
    if (c.zoom) zoom = ZoomState(*c.zoom, CGPoint{0.5, c.focusY / 100}, *c.zoom, 1, 0);
    // Has to run before the points below are computed from config and zoom, since those
    // predictions need the state after the breathing step.
    const auto expected =
        applyEdgeBreathing(c.request, config, zoom, config.device, config.showBezel, config.outputSize, c.ratio);
    EXPECT_EQ(breathing.framingWarnings, expected);
    if (c.messageStart) {
      ASSERT_EQ(breathing.framingWarnings.size(), 1u);
      // rfind with position 0 can only match at the very start, so this is a starts-with test. A
      // result of 0 means that the message begins as expected.
      EXPECT_EQ(breathing.framingWarnings[0].rfind(c.messageStart, 0), 0u) << breathing.framingWarnings[0];
    } else {
      EXPECT_TRUE(breathing.framingWarnings.empty());
    }
    EXPECT_FALSE(breathing.framingSolution);
    EXPECT_TRUE(plain.framingWarnings.empty());
    EXPECT_EQ(!sameBytes(breathing.image, plain.image), c.changesPixels);
    // The pixel checks below describe the two deep zooms on a tall canvas. They do not apply to
    // cases where breathing changes nothing.
    if (!c.changesPixels) continue;

    // The zoomed device bleeds on every side at first; breathing keeps the deepest cut (the bottom, away from the
    // focus) and gives the sides and the top air.
    const Image& img = breathing.image;
    const int w = img.width(), h = img.height();
    // Samples sit 2 pixels in from the edges. The plain render shows the screenshot there, so
    // backdrop at the same places in the other image is air that breathing added.
    EXPECT_TRUE(near(at(plain.image, 2, h / 2), rgbaOf(kShotColor), 1));
    EXPECT_TRUE(near(at(plain.image, w / 2, 2), rgbaOf(kShotColor), 1));
    EXPECT_TRUE(near(at(img, 2, h / 2), rgbaOf(kBackdrop), 1)) << text(at(img, 2, h / 2));
    EXPECT_TRUE(near(at(img, w - 3, h / 2), rgbaOf(kBackdrop), 1)) << text(at(img, w - 3, h / 2));
    EXPECT_TRUE(near(at(img, w / 2, 2), rgbaOf(kBackdrop), 1)) << text(at(img, w / 2, 2));
    EXPECT_TRUE(near(at(img, w / 2, h - 1), rgbaOf(kShotColor), 1)) << text(at(img, w / 2, h - 1));

    // The screenshot lands where the step's transform and zoom put it: the content centre, and the screen's top
    // edge with air above it.
    const CanvasPixels map(config.outputSize, img);
    const auto [cx, cy] = map.ofNormalized(R::canvasNormalizedPoint({0.5, 0.5}, config, zoom));
    EXPECT_TRUE(near(at(img, cx, cy), rgbaOf(kShotColor), 1));
    const CGPoint topMid = R::canvasNormalizedPoint({0.5, 0.0}, config, zoom);
    // Stops here if the edge is too high, because the sample above it would otherwise be clamped
    // to the top row. On the 400 pixel high image the step of 0.02 is 8 rows.
    ASSERT_GT(topMid.y, 0.02) << "the screen's top edge is visible after breathing";
    const auto [tx, ty] = map.ofNormalized({topMid.x, topMid.y - 0.02});
    EXPECT_TRUE(near(at(img, tx, ty), rgbaOf(kBackdrop), 1)) << text(at(img, tx, ty));
    const auto [bx, by] = map.ofNormalized({topMid.x, topMid.y + 0.02});
    EXPECT_TRUE(near(at(img, bx, by), rgbaOf(kShotColor), 1)) << text(at(img, bx, by));
  }
}

TEST(ScreenshotStylerRender, FramingWinsOverZoomAndEdgeBreathing) {
  const Image shot = quadrantShot();
  // Asks for the whole device and leaves the two optional parts of the request open.
  const FramingSolver::Request full{FramingSolver::Show::fullDevice(), std::nullopt, std::nullopt};
  PresetConfig zoomed = flatPreset();
  zoomed.zoomLevel = 2.5;
  zoomed.focusY = 20;
  const RenderOutput framed = styled(shot, Call()
                                               .preset(zoomed)
                                               .ratio(AspectRatioPreset::nineSixteen)
                                               .edgeBreathing(EdgeBreathingRequest::equidistant())
                                               .framing(full));
  // The reference has no zoom, focus or edge breathing. Equal bytes therefore show that framing
  // discards all three.
  const RenderOutput reference =
      styled(shot, Call().preset(flatPreset()).ratio(AspectRatioPreset::nineSixteen).framing(full));
  ASSERT_TRUE(framed.framingSolution);
  EXPECT_TRUE(sameBytes(framed.image, reference.image));
  // Only the solver's messages may appear. One from the edge-breathing step would make the lists
  // differ.
  EXPECT_EQ(framed.framingWarnings, framed.framingSolution->warnings);

  // The solution is the solver's for this canvas and device, and the device is drawn where it says.
  const auto config = rendererConfig(zoomed, AspectRatioPreset::nineSixteen, shotSize());
  const auto solved =
      FramingSolver::solve(full, config.outputSize, FramingSolver::DeviceGeometry::from(config.device, false));
  const CGRect d = framed.framingSolution->deviceRect;  // canvas points, y down
  EXPECT_EQ(d, solved.deviceRect);
  const CanvasPixels map(config.outputSize, framed.image);
  // The solver's rectangle already has y pointing down, so the point is only divided by the canvas
  // size. Using ofCanvas here would flip it a second time.
  auto atTopDown = [&](double x, double y) {
    const auto [px, py] = map.ofNormalized({x / config.outputSize.width, y / config.outputSize.height});
    return at(framed.image, px, py);
  };
  EXPECT_TRUE(near(atTopDown(d.minX() + 0.25 * d.width(), d.minY() + 0.25 * d.height()), rgbaOf(kMarkerColor), 1));
  EXPECT_TRUE(near(atTopDown(d.minX() + 0.75 * d.width(), d.minY() + 0.75 * d.height()), rgbaOf(kShotColor), 1));
  // Close to the left edge at 30 percent of the height is still in the marker's upper half. The
  // mirrored point on the right is in the shot colour.
  EXPECT_TRUE(near(atTopDown(d.minX() + 0.04 * d.width(), d.minY() + 0.3 * d.height()), rgbaOf(kMarkerColor), 1));
  EXPECT_TRUE(near(atTopDown(d.maxX() - 0.04 * d.width(), d.maxY() - 0.3 * d.height()), rgbaOf(kShotColor), 1));
  // Half of the smaller margin, so both samples are off the device and still on the canvas.
  const double gap = 0.5 * std::min(d.minX(), d.minY());
  EXPECT_TRUE(near(atTopDown(d.minX() - gap, d.midY()), rgbaOf(kBackdrop), 1));
  EXPECT_TRUE(near(atTopDown(d.midX(), d.minY() - gap), rgbaOf(kBackdrop), 1));
}

TEST(ScreenshotStylerRender, FramingAShowRectBringsThatRegionToTheCanvasCentre) {
  const Image shot = quadrantShot();
  const RenderOutput plain = styled(shot, Call());
  const int px = plain.image.width() / 2, py = plain.image.height() / 2;
  // The marker quadrant ends at the content centre: just below and right of it, the shot colour.
  EXPECT_TRUE(near(at(plain.image, px + 10, py + 10), rgbaOf(kShotColor), 1));

  // The region spans 0.05 to 0.45 on both axes, wholly within the marker quadrant, which ends at
  // 0.5. Its middle (0.25, 0.25) moves to the canvas centre, so pixels 10 either way must also be
  // marker.
  const FramingSolver::Request quadrant{FramingSolver::Show::ofRect({0.05, 0.05, 0.4, 0.4}), std::nullopt,
                                        std::nullopt};
  const RenderOutput framed = styled(shot, Call().framing(quadrant));
  ASSERT_TRUE(framed.framingSolution);
  ASSERT_TRUE(framed.framingSolution->visibleContentRect);
  for (const auto& [x, y] : {std::pair{px, py}, {px + 10, py + 10}, {px - 10, py - 10}})
    EXPECT_TRUE(near(at(framed.image, x, y), rgbaOf(kMarkerColor), 1)) << text(at(framed.image, x, y));
  // The screenshot now covers the canvas centre row far wider than the unframed device does.
  auto coveredOnRow = [&](const Image& image) {
    int covered = 0;
    // Counts whatever is not backdrop, so both screenshot colours are included. The row taken from
    // the plain image is valid for both, as the two have the same size.
    for (int x = 0; x < image.width(); ++x) covered += !near(at(image, x, py), rgbaOf(kBackdrop), 4);
    return covered;
  };
  EXPECT_GT(coveredOnRow(framed.image), 2 * coveredOnRow(plain.image));
}

TEST(ScreenshotStylerRender, FramingHasNoEffectWhenTheCanvasIsTheDevice) {
  PresetConfig cut;
  cut.backgroundMode = BackgroundMode::transparent;
  cut.cropTransparentExportsToDevice = true;
  PresetConfig cutZoomed = cut;
  cutZoomed.zoomLevel = 2;
  const Image shot = quadrantShot();
  const RenderOutput framed = styled(shot, Call().preset(cutZoomed).framing(FramingSolver::Request{
                                               FramingSolver::Show::fullDevice(), 0.2, std::nullopt}));
  // The full text is compared, so rewording the message means changing it here as well.
  EXPECT_EQ(framed.framingWarnings,
            std::vector<std::string>{"framing has no effect with transparent crop-to-device output: the canvas IS the "
                                     "device, so there is no composition to solve."});
  EXPECT_FALSE(framed.framingSolution);
  // The preset's zoom is still dropped.
  EXPECT_TRUE(sameBytes(framed.image, styled(shot, Call().preset(cut)).image));
}

// ---------------------------------------------------------------------------------------------------------------
// Annotations

ContentAnnotations sampleAnnotations(double opacity) {
  // Positions are fractions of the screenshot with y pointing down. The highlight covers y 0.1 to
  // 0.35 and the arrow runs from 0.75 up to 0.45, so the two never overlap. Each call makes new
  // random ids, so a test that compares ids has to keep one object and use it for both sides.
  ContentAnnotations a;
  a.arrows.emplace_back(UUID::random(), CGPoint{0.2, 0.75}, CGPoint{0.8, 0.45}, CodableColor{0, 1, 0, 1}, 10,
                        ScreenshotArrowTipStyle::filled);
  a.highlights.push_back({UUID::random(), CGRect{0.1, 0.1, 0.8, 0.25}});
  a.highlightOpacity = opacity;
  return a;
}

TEST(ScreenshotStylerRender, AnnotationsAreMappedOntoTheCanvasAndDrawn) {
  const Image shot = solidShot();
  // Runs the same checks without a zoom and with one, since the annotations must follow the
  // screenshot when it is enlarged.
  for (const std::optional<double> zoomLevel : {std::optional<double>{}, std::optional<double>{1.6}}) {
    SCOPED_TRACE(zoomLevel ? "zoomed" : "unzoomed");
    PresetConfig p = flatPreset();
    p.zoomLevel = zoomLevel;
    const ContentAnnotations annotations = sampleAnnotations(0.6);
    const RenderOutput plain = styled(shot, Call().preset(p));
    const RenderOutput out = styled(shot, Call().preset(p).annotations(annotations));

    const auto config = rendererConfig(p, AspectRatioPreset::square, shotSize());
    std::optional<ZoomState> zoom;
    // The preset sets no focus, which means the centre.
    if (zoomLevel) zoom = ZoomState(*zoomLevel, CGPoint{0.5, 0.5}, *zoomLevel, 1, 0);
    ASSERT_EQ(out.canvasArrows.size(), 1u);
    ASSERT_EQ(out.canvasHighlights.size(), 1u);
    EXPECT_TRUE(out.annotationWarnings.empty());
    const auto& arrow = out.canvasArrows[0];
    EXPECT_EQ(arrow.id, annotations.arrows[0].id);
    // Only the positions are mapped. The thickness stays 10 even when the screenshot is zoomed.
    EXPECT_DOUBLE_EQ(arrow.thickness, 10);
    const CGPoint start = R::canvasNormalizedPoint(annotations.arrows[0].start, config, zoom);
    const CGPoint end = R::canvasNormalizedPoint(annotations.arrows[0].end, config, zoom);
    EXPECT_NEAR(arrow.start.x, start.x, 1e-9);
    EXPECT_NEAR(arrow.start.y, start.y, 1e-9);
    EXPECT_NEAR(arrow.end.x, end.x, 1e-9);
    EXPECT_NEAR(arrow.end.y, end.y, 1e-9);
    const CGRect hole = R::canvasNormalizedRect(annotations.highlights[0].rect, config, zoom);
    EXPECT_EQ(out.canvasHighlights[0].id, annotations.highlights[0].id);
    EXPECT_TRUE(out.canvasHighlights[0].rect.equalToRect(hole));

    const CanvasPixels map(config.outputSize, out.image);
    // Inside the highlight: untouched.
    const auto [ix, iy] = map.ofNormalized({hole.midX(), hole.midY()});
    EXPECT_TRUE(near(at(out.image, ix, iy), at(plain.image, ix, iy), 1)) << text(at(out.image, ix, iy));
    // Outside it, on the screenshot and on the backdrop: dimmed.
    const auto [ox, oy] = map.ofNormalized(R::canvasNormalizedPoint({0.5, 0.9}, config, zoom));
    EXPECT_LT(luma(at(out.image, ox, oy)), luma(at(plain.image, ox, oy)) - 20);
    EXPECT_LT(luma(at(out.image, 2, 2)), luma(at(plain.image, 2, 2)) - 20);
    // The arrow is drawn, in its colour, half way along its mapped segment.
    const auto [ax, ay] = map.ofNormalized({(start.x + end.x) / 2, (start.y + end.y) / 2});
    const Rgba mid = at(out.image, ax, ay);
    // The arrow has to lie on top of the dimming. Under a black dim of 0.6 its green of 255 would
    // drop to about 102 and miss this limit.
    EXPECT_GT(mid.g, 150) << text(mid);
    EXPECT_LT(mid.r, 100) << text(mid);
  }
}

TEST(ScreenshotStylerRender, HighlightOpacityComesFromTheAnnotations) {
  const Image shot = solidShot();
  const RenderOutput plain = styled(shot, Call());
  ContentAnnotations undimmed = sampleAnnotations(0);
  undimmed.arrows.clear();
  const RenderOutput clearMask = styled(shot, Call().annotations(undimmed));
  // An opacity of 0 must not alter a single byte, but the mapped highlight is still returned to
  // the caller.
  EXPECT_TRUE(sameBytes(clearMask.image, plain.image));
  EXPECT_EQ(clearMask.canvasHighlights.size(), 1u);

  const RenderOutput light = styled(shot, Call().annotations(sampleAnnotations(0.3)));
  const RenderOutput heavy = styled(shot, Call().annotations(sampleAnnotations(0.9)));
  // The backdrop's brightness is about 98. Black dims of 0.3 and 0.9 would leave about 69 and 10,
  // so the margins of 10 and 20 are met with room to spare.
  EXPECT_LT(luma(at(heavy.image, 2, 2)), luma(at(light.image, 2, 2)) - 20);
  EXPECT_LT(luma(at(light.image, 2, 2)), luma(at(plain.image, 2, 2)) - 10);

  // Present but empty: nothing is drawn and nothing comes back.
  ContentAnnotations empty;
  // An opacity without any highlight must not dim the picture.
  empty.highlightOpacity = 0.9;
  const RenderOutput none = styled(shot, Call().annotations(empty));
  EXPECT_TRUE(sameBytes(none.image, plain.image));
  EXPECT_TRUE(none.canvasArrows.empty() && none.canvasHighlights.empty() && none.annotationWarnings.empty());
}

TEST(ScreenshotStylerRender, AnnotationWarningsPassThrough) {
  ContentAnnotations a;
  // The start lies at x = -0.1 and the highlight below reaches 0.9 + 0.2 = 1.1. Both leave the
  // content range, and each is reported under its own index.
  a.arrows.emplace_back(UUID::random(), CGPoint{-0.1, 0.5}, CGPoint{0.5, 0.5}, CodableColor{0, 1, 0, 1}, 9,
                        ScreenshotArrowTipStyle::filled);
  a.highlights.push_back({UUID::random(), CGRect{0.9, 0.9, 0.2, 0.2}});
  const RenderOutput out = styled(solidShot(), Call().annotations(a));
  EXPECT_EQ(out.annotationWarnings,
            (std::vector<std::string>{"annotations[arrow 0].from is outside 0...1 content coordinates.",
                                      "annotations[highlight 0].rect extends outside 0...1 content coordinates."}));
  // A warning does not drop the annotation: both are still mapped and returned.
  EXPECT_EQ(out.canvasArrows.size(), 1u);
  EXPECT_EQ(out.canvasHighlights.size(), 1u);
  EXPECT_TRUE(out.framingWarnings.empty());
}

// ---------------------------------------------------------------------------------------------------------------
// Determinism

TEST(ScreenshotStylerRender, SameInputGivesTheSameBytes) {
  // Switches on many stages at once, among them grain, halftone, shadow, zoom and breathing, so
  // that a random or time-based value in any of them would show.
  PresetConfig p;
  p.showBezel = true;
  p.backgroundMode = BackgroundMode::gradient;
  p.grainIntensity = 0.5;
  p.halftoneIntensity = 0.4;
  p.deviceShadowRadius = 30;
  p.zoomLevel = 1.6;
  p.focusY = 30;
  const Image shot = quadrantShot();
  // One Call serves both renders, so the annotation ids are the same and the returned arrows and
  // highlights can be compared as a whole. Two calls of sampleAnnotations would give different
  // ids.
  const Call call = Call()
                        .preset(p)
                        .ratio(AspectRatioPreset::nineSixteen)
                        .maxDimension(500.0)
                        .annotations(sampleAnnotations(0.5))
                        .edgeBreathing(EdgeBreathingRequest::fraction(0.08))
                        .assets(bundleAssets());
  const RenderOutput first = styled(shot, call);
  const RenderOutput second = styled(shot, call);
  EXPECT_TRUE(sameBytes(first.image, second.image));
  EXPECT_EQ(first.framingWarnings, second.framingWarnings);
  EXPECT_EQ(first.canvasArrows, second.canvasArrows);
  EXPECT_EQ(first.canvasHighlights, second.canvasHighlights);
}

// The kernels split their work over however many threads there are; the bytes must not depend on the split.
TEST(ScreenshotStylerRender, ThreadCountDoesNotChangeTheBytes) {
  PresetConfig grainy;
  grainy.showBezel = true;
  grainy.backgroundMode = BackgroundMode::gradient;
  grainy.grainIntensity = 0.6;
  grainy.halftoneIntensity = 0.5;
  grainy.deviceShadowRadius = 40;
  grainy.zoomLevel = 1.4;
  grainy.focusY = 35;
  // Complements the first preset with background blur and a bezel hue, which grainy does not use.
  PresetConfig blurred;
  blurred.showBezel = true;
  blurred.backgroundMode = BackgroundMode::wallpaper;
  blurred.backgroundBlur = 25;
  blurred.deviceShadowRadius = 12;
  blurred.bezelHue = 120;
  const Image shot = quadrantShot();
  for (const PresetConfig& preset : {grainy, blurred}) {
    const Call call = Call()
                          .preset(preset)
                          .ratio(AspectRatioPreset::fourThree)
                          .maxDimension(900.0)
                          .annotations(sampleAnnotations(0.5))
                          .assets(bundleAssets());
    // Declared outside the block so that the result survives it, while the limit of one thread
    // ends at the closing brace.
    std::optional<RenderOutput> single;
    {
      const parallel::ScopedThreadLimit threads(1);
      single = styled(shot, call);
    }
    // Three threads do not split most image heights evenly, and 16 may be more than the machine
    // has cores. Each result is compared with the single-threaded one, which serves as the
    // reference.
    for (int threads : {2, 3, 16}) {
      const parallel::ScopedThreadLimit limit(threads);
      EXPECT_TRUE(sameBytes(styled(shot, call).image, single->image)) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace tarnwick
