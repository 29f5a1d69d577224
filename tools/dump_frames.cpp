// Developer command: composes a styled still and styled video frames through the renderer, as the screenshot and
// video tools do, and writes them as PNGs so a person can look at them. Usage:
//   dump_frames OUTPUT_DIR [--screenshot PNG] [--assets DIR] [--no-bezel] [--time SECONDS]
// Writes still.png (1:1 at 1600 px, bezel and shadow, two arrows and a highlight placed on the content),
// frame.png (9:16 at 900 × 1600, no zoom, a tap indicator), frame_zoom.png (zoomed 2× on the tap) and
// frame_zoom_blur.png (the same with zoom blur). Without --screenshot, a sample app screen is drawn.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "TarnwickCore/render/annotation_placement.h"
#include "TarnwickCore/render/frame_compositor.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/image_io.h"
#include "tarnwick_mcp/assets/shared_assets.h"

using namespace tarnwick;
using R = CIImageExportRenderer;

namespace {

// Returns the status instead of exiting, so main can write return usage(). Status 2 means the
// arguments were wrong; status 1 is kept for an unreadable screenshot or an exception.
int usage() {
  std::fprintf(stderr,
               "usage: dump_frames OUTPUT_DIR [--screenshot PNG] [--assets DIR] [--no-bezel] [--time SECONDS]\n");
  return 2;
}

// The point (x, y) is the left end of the text's baseline, not its top corner, and size is in
// canvas pixels because the context isn't scaled. Font face, size and colour are set on each call
// since cairo keeps them as context state from one call to the next.
void text(cairo_t* cr, double x, double y, double size, const char* s, image::Rgba c, bool bold = false) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s);
}

// A plausible app screen at the iPhone 17 Pro's pixel size: status bar, title, a summary card, a list, a tab bar.
Image sampleScreen() {
  Image screen(1206, 2622);
  image::Canvas canvas(screen);
  cairo_t* cr = canvas.cairo();
  canvas.paint({0.96, 0.96, 0.98, 1});
  text(cr, 90, 110, 44, "9:41", {0, 0, 0, 1}, true);
  text(cr, 64, 330, 96, "Activity", {0.05, 0.05, 0.08, 1}, true);
  text(cr, 66, 400, 40, "Thursday, 12 June", {0.45, 0.45, 0.5, 1});
  // The card spans x 48 to 1158, which leaves the same 48 pixel margin on both sides of the 1206
  // pixel screen. The still's highlight rectangle is placed around this card, so moving it means
  // changing those fractions too.
  canvas.fillRoundedRect({48, 460, 1110, 560}, 48, {0.36, 0.32, 0.94, 1});
  text(cr, 110, 580, 46, "Move", {1, 1, 1, 0.85}, true);
  text(cr, 110, 720, 120, "642", {1, 1, 1, 1}, true);
  text(cr, 380, 720, 48, "/ 700 kcal", {1, 1, 1, 0.8});
  canvas.fillRoundedRect({110, 800, 980, 36}, 18, {1, 1, 1, 0.25});
  // The white bar lies over the full-length translucent track: 900 of 980 pixels is about 92%,
  // which agrees with 642 of 700 and with the caption below. The three are separate literals and
  // have to be changed together.
  canvas.fillRoundedRect({110, 800, 900, 36}, 18, {1, 1, 1, 1});
  text(cr, 110, 940, 40, "92% of your goal", {1, 1, 1, 0.9});
  const char* items[] = {"Morning run", "Yoga flow", "Evening walk", "Cycling", "Swim"};
  const char* details[] = {"5.2 km  ·  28 min", "45 min", "3.1 km  ·  36 min", "18.4 km  ·  52 min", "1.2 km"};
  const image::Rgba colors[] = {{1, 0.42, 0.29, 1}, {0.2, 0.74, 0.52, 1}, {0.98, 0.7, 0.18, 1},
                                {0.18, 0.56, 0.98, 1}, {0.1, 0.78, 0.86, 1}};
  for (int i = 0; i < 5; ++i) {
    // Rows are 210 pixels tall at a pitch of 240, leaving gaps of 30. The fifth starts at 1100 + 4
    // * 240 = 2060 and ends at 2270, above the tab bar at 2370. items, details and colors are
    // indexed in parallel, so all three need five entries.
    const double y = 1100 + i * 240;
    canvas.fillRoundedRect({48, y, 1110, 210}, 40, {1, 1, 1, 1});
    canvas.fillRoundedRect({90, y + 45, 120, 120}, 30, colors[i]);
    text(cr, 250, y + 98, 50, items[i], {0.05, 0.05, 0.08, 1}, true);
    text(cr, 250, y + 158, 38, details[i], {0.45, 0.45, 0.5, 1});
    text(cr, 1040, y + 125, 56, ">", {0.7, 0.7, 0.75, 1});
  }
  // Starts at 2370 and is 252 tall, so it ends exactly at the screen's bottom edge, 2622.
  canvas.fillRoundedRect({0, 2370, 1206, 252}, 0, {1, 1, 1, 0.96});
  for (int i = 0; i < 4; ++i)
    canvas.fillRoundedRect({130 + i * 265.0, 2420, 90, 90}, 26,
                           i == 0 ? image::Rgba{0.36, 0.32, 0.94, 1} : image::Rgba{0.75, 0.75, 0.8, 1});
  canvas.fillRoundedRect({403, 2580, 400, 14}, 7, {0, 0, 0, 1});
  return screen;
}

// Settings shared by the still and the video frames, so the two differ just in aspect ratio and in
// the annotations or taps that main adds afterwards. The content size is in pixels.
R::Config baseConfig(bool bezel, AspectRatioPreset ratio, CGSize content) {
  R::Config c;
  c.showBezel = bezel;
  c.device = DeviceMockup::iPhone17Pro();
  c.background = BackgroundSelection::gradient(CustomGradient::defaultGradient());
  // A tenth of the frame's longer side, so the margin keeps its proportion if another device is
  // put here.
  c.padding = 0.1 * std::max(c.device.frameSize.width, c.device.frameSize.height);
  c.shadowRadius = 24;
  c.shadowOpacity = 0.35;
  c.aspectRatio = ratio;
  // Computed from the device, bezel, background, padding and ratio, so it has to follow their
  // assignments. Changing one of them later would leave a canvas size that no longer fits the
  // configuration.
  c.outputSize = R::calculateOutputCanvasSize(c.device, c.showBezel, c.background, false, c.padding, ratio);
  c.videoSize = content;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::filesystem::path outDir = argv[1];
  std::string screenshotPath, assetsDir;
  bool bezel = true;
  double time = 1.1;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Takes the option's value by advancing the loop's own i, so the loop doesn't then read the
    // value as an option. The bound check keeps a flag in last place from reaching argv[argc],
    // which is a null pointer.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--screenshot") {
      screenshotPath = next();
    } else if (a == "--assets") {
      assetsDir = next();
    } else if (a == "--no-bezel") {
      bezel = false;
    } else if (a == "--time") {
      // atof reports no error: text that doesn't start with a number gives 0, so the frames are
      // then composed for time 0.
      time = std::atof(next().c_str());
    } else {
      return usage();
    }
  }

  try {
    std::optional<Image> read;
    // The read happens inside the condition and is skipped when no path was given. An empty result
    // therefore counts as a failure just when a screenshot was asked for; otherwise read stays
    // empty and the sample screen is drawn below.
    if (!screenshotPath.empty() && !(read = readImageFile(screenshotPath))) {
      std::fprintf(stderr, "dump_frames: cannot read \"%s\"\n", screenshotPath.c_str());
      return 1;
    }
    const Image screen = read ? std::move(*read) : sampleScreen();
    const CGSize content{double(screen.width()), double(screen.height())};
    // Owns the provider made for --assets. It is declared before the reference and both renderers,
    // so it is destroyed after them; moving it into a narrower scope would leave assets dangling.
    std::unique_ptr<AssetProviding> own;
    if (!assetsDir.empty()) own = std::make_unique<DirectoryAssetProvider>(assetsDir);
    const AssetProviding& assets = own ? *own : sharedAssetProvider();

    // The still: annotations placed on the content, mapped onto the canvas as the screenshot styler does.
    R::Config still = baseConfig(bezel, AspectRatioPreset::square, content);
    ScreenshotStyler::ContentAnnotations annotations;
    // Positions are fractions of the content's width and height, not pixels, so they hold for a
    // screenshot of another size.
    annotations.arrows.emplace_back(UUID::random(), CGPoint{0.16, 0.12}, CGPoint{0.3, 0.2},
                                    CodableColor::fromHex("FF5A36"), 9, ScreenshotArrowTipStyle::filled);
    annotations.arrows.emplace_back(UUID::random(), CGPoint{0.86, 0.66}, CGPoint{0.72, 0.56},
                                    ScreenshotArrowAnnotation::defaultColor(), 7, ScreenshotArrowTipStyle::open);
    // On the 1206 by 2622 sample this covers x 36 to 1170 and y 446 to 1023, just outside the
    // summary card at 48 to 1158 and 460 to 1020.
    annotations.highlights.push_back({UUID::random(), {0.03, 0.17, 0.94, 0.22}});
    // The mapping reads the still's configuration, so it has to run after baseConfig has filled it
    // in, and its results must be stored before the renderer is built from that configuration.
    // Warnings are printed but don't stop the run.
    const auto mapped = ScreenshotStyler::mapAnnotationsToCanvas(annotations, still, std::nullopt);
    for (const auto& w : mapped.warnings) std::fprintf(stderr, "dump_frames: %s\n", w.c_str());
    still.arrowAnnotations = mapped.arrows;
    still.highlightMasks = mapped.highlights;
    const CGSize stillPixels = R::scaleToFit(still.outputSize, {1600, 1600});
    // The casts drop any fraction left by the fit, so a side can come out up to one pixel shorter
    // than the exact ratio gives.
    const R stillRenderer(still, assets, PixelSize{int(stillPixels.width), int(stillPixels.height)});
    writePNG(stillRenderer.renderScreenshot(screen, std::nullopt), outDir / "still.png");

    // Frames: a 9:16 video canvas with a tap on the first list row.
    R::Config video = baseConfig(bezel, AspectRatioPreset::nineSixteen, content);
    // On the sample screen this is about (482, 1206), inside the first list row, which spans y
    // 1100 to 1310. The same point serves as the focus of the zoomed frames, so the tap stays in
    // view there.
    const CGPoint tap{0.4, 0.46};
    // The tap is at 1.0 s and the default --time is 1.1, so the frames are taken 0.1 s into its
    // indicator. A --time far from 1.0 can give frames without it.
    video.tapEvents.emplace_back(UUID::random(), 1.0, tap);
    // 900 / 1600 is 0.5625, the same as 9 / 16, so the fixed pixel size agrees with the ratio set
    // in the configuration.
    const R videoRenderer(video, assets, PixelSize{900, 1600});
    FrameCompositor frames(videoRenderer);
    const image::ConstPixelsView view = image::viewOf(screen);
    writePNG(frames.renderFrame(view, {}, content, std::nullopt, time), outDir / "frame.png");
    writePNG(frames.renderFrame(view, {}, content, ZoomState(2, tap, 2, 1, 0), time), outDir / "frame_zoom.png");
    // Differs from the call above in the last argument alone, 0.8 instead of 0, so comparing the
    // two PNGs shows the effect of the blur by itself.
    writePNG(frames.renderFrame(view, {}, content, ZoomState(2, tap, 2, 1, 0.8), time),
             outDir / "frame_zoom_blur.png");
    std::fprintf(stderr, "dump_frames: wrote still.png (%dx%d) and three 900x1600 frames to %s\n",
                 stillRenderer.pixelSize().width, stillRenderer.pixelSize().height, outDir.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dump_frames: %s\n", e.what());
    return 1;
  }
  return 0;
}
