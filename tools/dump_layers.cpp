// Developer command: builds a renderer's layers for one configuration and writes each as a PNG, so a person can
// look at them. Usage:
//   dump_layers OUTPUT_DIR [--ratio 1:1] [--pixels 1600] [--background gradient|color|transparent|<wallpaper>]
//               [--no-bezel] [--device iphone_17_pro|iphone_air|...] [--color <bezel colour id>]
//               [--shadow RADIUS] [--grain INTENSITY] [--halftone INTENSITY] [--white-dots] [--blur RADIUS]
//               [--assets DIR]
// Writes background.png, shadow.png, frame.png, underlay.png, island.png, mask.png and stack.png (the layers
// over one another, with the screen window left dark), each at the output's pixel size.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/image_io.h"
#include "tarnwick_mcp/assets/shared_assets.h"

using namespace tarnwick;
using R = CIImageExportRenderer;

namespace {

int usage() {
  std::fprintf(stderr, "usage: dump_layers OUTPUT_DIR [--ratio R] [--pixels N] [--background KIND] [--no-bezel] "
                       "[--device ID] [--color ID] [--shadow R] [--grain I] [--halftone I] [--white-dots] "
                       "[--blur R] [--assets DIR]\n");
  return 2;
}

// Takes an optional because a configuration may lack a layer, in which case nothing is drawn. The
// layer is moved to its position without scaling, and nearest filtering keeps its pixels
// unsmoothed, so the PNG shows what the renderer built.
void drawPlaced(image::Canvas& canvas, const std::optional<PlacedImage>& layer) {
  if (layer)
    canvas.drawImage(layer->image, CGAffineTransform::makeTranslation(layer->x, layer->y), image::Filter::nearest,
                     image::Extend::none);
}

// Puts a layer, which may be smaller than the output, at its place on an image of the full output
// size, so the written PNGs line up when viewed one over another. An absent layer still yields an
// image, so its file is written as well.
Image placedOnCanvas(const std::optional<PlacedImage>& layer, PixelSize size) {
  Image out(size.width, size.height);
  image::Canvas canvas(out);
  drawPlaced(canvas, layer);
  return out;
}

// Turns coverage into an opaque grey picture: 0 becomes black, 255 white, and a half-covered edge
// pixel of 128 mid grey.
Image maskAsImage(const Mask& mask) {
  Image out(mask.width(), mask.height());
  for (int y = 0; y < mask.height(); ++y)
    for (int x = 0; x < mask.width(); ++x) {
      std::uint8_t* p = out.pixel(x, y);
      // The three colour bytes are equal, so their channel order doesn't matter here.
      p[0] = p[1] = p[2] = mask.at(x, y);
      p[3] = 255;
    }
  return out;
}

}  // namespace

// Returns 2 for bad arguments or an unknown background, 1 if building or writing the layers
// throws, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::filesystem::path outDir = argv[1];
  AspectRatioPreset ratio = AspectRatioPreset::square;
  double pixels = 1600, shadow = 24, grain = 0, halftone = 0, blur = 0;
  std::string background = "gradient", deviceID = "iphone_17_pro", color, assetsDir;
  bool bezel = true, whiteDots = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Moves i past the value it returns, so "--pixels 800" uses up two arguments. It must be
    // called once per option; a second call would swallow the next option.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--ratio") {
      // A ratio that matches no preset ends the run here, unlike the numeric options, where atof
      // turns unreadable text into 0.
      const auto r = fromRawValue<AspectRatioPreset>(next());
      if (!r) return usage();
      ratio = *r;
    } else if (a == "--pixels") {
      pixels = std::atof(next().c_str());
    } else if (a == "--background") {
      background = next();
    } else if (a == "--no-bezel") {
      bezel = false;
    } else if (a == "--device") {
      deviceID = next();
    } else if (a == "--color") {
      color = next();
    } else if (a == "--shadow") {
      shadow = std::atof(next().c_str());
    } else if (a == "--grain") {
      grain = std::atof(next().c_str());
    } else if (a == "--halftone") {
      halftone = std::atof(next().c_str());
    } else if (a == "--white-dots") {
      whiteDots = true;
    } else if (a == "--blur") {
      blur = std::atof(next().c_str());
    } else if (a == "--assets") {
      assetsDir = next();
    } else {
      return usage();
    }
  }

  R::Config c;
  c.showBezel = bezel;
  c.device = DeviceMockup::detectDevice(deviceID);
  // Applied after the device is chosen, because the colour is looked up on that device. Without
  // --color the device keeps the colour it came with.
  if (!color.empty()) c.device = c.device.withColor(color);
  if (background == "gradient") {
    c.background = BackgroundSelection::gradient(CustomGradient::defaultGradient());
  } else if (background == "color") {
    c.background = BackgroundSelection::color(CodableColor::fromHex("D8D8D8"));
  } else if (background == "transparent") {
    c.background = BackgroundSelection::transparent();
  } else if (auto preset = ImageBackgroundPreset::preset(background)) {
    // Tried after the three fixed words, so those words can't be used as wallpaper names. A name
    // that no preset has falls through to the error below.
    c.background = BackgroundSelection::wallpaper(*preset);
  } else {
    std::fprintf(stderr, "dump_layers: unknown background \"%s\"\n", background.c_str());
    return 2;
  }
  // Uses the frame size of the device picked above, so it has to come after the device and colour
  // are settled.
  c.padding = 0.1 * std::max(c.device.frameSize.width, c.device.frameSize.height);
  c.shadowRadius = shadow;
  c.shadowOpacity = 0.35;
  c.aspectRatio = ratio;
  c.grainIntensity = grain;
  // The grain and dot sizes are fixed and set even when the matching intensity is left at its
  // default of 0; the command line varies the intensities alone.
  c.grainSize = 1.5;
  c.halftoneIntensity = halftone;
  c.halftoneDotSize = 6;
  c.halftoneColorMode = whiteDots ? HalftoneColorMode::white : HalftoneColorMode::black;
  c.backgroundBlur = blur;
  // Depends on the device, bezel, background, padding and ratio above, so it comes after them.
  c.outputSize = R::calculateOutputCanvasSize(c.device, c.showBezel, c.background, false, c.padding, ratio);
  // No screen content is drawn by this command, so a fixed size stands in for it, whichever
  // --device is given.
  c.videoSize = {1206, 2622};

  // Fits the canvas into a square box of --pixels, so the option bounds the longer side. A 9:16
  // canvas with the default 1600 comes out at about 900 by 1600.
  const CGSize target = R::scaleToFit(c.outputSize, {pixels, pixels});
  // Holds the --assets provider for the rest of main, since assets merely refers to it and the
  // renderer is built from that reference.
  std::unique_ptr<AssetProviding> own;
  if (!assetsDir.empty()) own = std::make_unique<DirectoryAssetProvider>(assetsDir);
  const AssetProviding& assets = own ? *own : sharedAssetProvider();
  try {
    const R renderer(c, assets, PixelSize{int(target.width), int(target.height)});
    // The size is taken back from the renderer instead of from target, so the placed layers and
    // the stack use the dimensions it works with.
    const PixelSize size = renderer.pixelSize();
    // Written as it is, without placedOnCanvas, because the background already covers the full
    // output.
    writePNG(renderer.backgroundLayer(), outDir / "background.png");
    writePNG(placedOnCanvas(renderer.shadowLayer(), size), outDir / "shadow.png");
    writePNG(placedOnCanvas(renderer.deviceFrameLayer(), size), outDir / "frame.png");
    writePNG(placedOnCanvas(renderer.screenUnderlayLayer(), size), outDir / "underlay.png");
    writePNG(placedOnCanvas(renderer.dynamicIslandLayer(), size), outDir / "island.png");
    writePNG(maskAsImage(renderer.screenMask()), outDir / "mask.png");

    // The stack: background, shadow, frame, underlay, the screen window in dark slate, island.
    Image stack = renderer.backgroundLayer().clone();
    Image slate(size.width, size.height);
    {
      // The inner block ends this canvas before a second surface is opened on the slate's pixels
      // further down.
      image::Canvas s(slate);
      s.paint({0.12, 0.13, 0.16, 1});
    }
    {
      // Layers go on from back to front. The block also ends the canvas before writePNG reads the
      // stack's pixels.
      image::Canvas canvas(stack);
      drawPlaced(canvas, renderer.shadowLayer());
      drawPlaced(canvas, renderer.deviceFrameLayer());
      drawPlaced(canvas, renderer.screenUnderlayLayer());
      image::SurfacePtr maskSurface = image::surfaceFor(renderer.screenMask());
      image::SurfacePtr slateSurface = image::surfaceFor(slate);
      cairo_set_source_surface(canvas.cairo(), slateSurface.get(), 0, 0);
      // Paints the slate through the mask's coverage: full where it is 255, nothing where it is 0,
      // and blended along the rounded edges. The source has to be set first, since cairo masks
      // whatever source is current.
      cairo_mask_surface(canvas.cairo(), maskSurface.get(), 0, 0);
      // Comes after the slate, which would otherwise cover the island inside the screen window.
      drawPlaced(canvas, renderer.dynamicIslandLayer());
    }
    writePNG(stack, outDir / "stack.png");
    std::fprintf(stderr, "dump_layers: wrote %dx%d layers to %s\n", size.width, size.height, outDir.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dump_layers: %s\n", e.what());
    return 1;
  }
  return 0;
}
