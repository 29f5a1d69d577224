// Building a renderer's layers: everything that does not change from frame to frame, computed once at the
// renderer's pixel size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <string>

#include "TarnwickCore/framing/shadow_layer_policy.h"
#include "TarnwickCore/render/artwork_memo.h"
#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "TarnwickCore/render/film_grain_generator.h"
#include "TarnwickCore/render/grain_tuning.h"
#include "TarnwickCore/render/halftone_generator.h"
#include "TarnwickCore/render/image_background.h"
#include "platform/image/blend.h"
#include "platform/image/blur.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/color_matrix.h"
#include "platform/image/gradient.h"
#include "platform/image/resample.h"

namespace tarnwick {
namespace {

image::Rgba rgba(const CodableColor& c) { return {c.red, c.green, c.blue, c.alpha}; }

void diagnose(const std::string& line) { std::fprintf(stderr, "tarnwick-mcp: %s\n", line.c_str()); }

// The integer pixel box that covers a rect of pixel space, clipped to the canvas; empty when nothing is left.
struct PixelBox {
  // Half-open: x1 and y1 lie one past the last pixel, so width and height are plain differences.
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

// Rounds outward, so partly covered pixels are kept: 10.3 to 20.2 becomes 10 to 21. Clamping
// happens in double, before the cast, so a far-off coordinate cannot overflow int. A rect wholly
// beyond one edge has both its ends clamped to the same value, which makes the box empty.
PixelBox coveringBox(const CGRect& r, PixelSize canvas, double grow = 0) {
  auto clampTo = [](double v, int hi) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(hi))); };
  PixelBox b;
  b.x0 = clampTo(std::floor(r.minX() - grow), canvas.width);
  b.y0 = clampTo(std::floor(r.minY() - grow), canvas.height);
  b.x1 = clampTo(std::ceil(r.maxX() + grow), canvas.width);
  b.y1 = clampTo(std::ceil(r.maxY() + grow), canvas.height);
  return b;
}

// A transform that moves pixel space so that `box` starts at the origin.
CGAffineTransform shiftedTo(const PixelBox& box) { return CGAffineTransform::makeTranslation(-box.x0, -box.y0); }

// Row 0 of the table is Soft Light, so this yields softLight; the stored blendModeIndex setting
// has no influence. The other branches matter only if that row is changed, and a filter name not
// listed here also falls back to softLight.
image::BlendMode grainBlendMode() {
  const auto name = GrainTuning::ciBlendFilterName(0);
  if (!name) return image::BlendMode::normal;
  if (*name == "CIMultiplyBlendMode") return image::BlendMode::multiply;
  if (*name == "CIScreenBlendMode") return image::BlendMode::screen;
  return image::BlendMode::softLight;
}

}  // namespace

// The order of steps matters. The transform and the placement come first because the later steps
// read them; grain and halftone modify the finished background, in that order; the shadow comes
// last because it takes its outline from the device frame layer.
CIImageExportRenderer::CIImageExportRenderer(Config config, const AssetProviding& assets,
                                             std::optional<PixelSize> pixelSize)
    : config_(std::move(config)) {
  const double W = config_.outputSize.width, H = config_.outputSize.height;
  const PixelSize natural = defaultPixelSize(config_.outputSize);  // also refuses sizes that cannot be rendered
  pixelSize_ = pixelSize.value_or(natural);
  if (!Image::sizeIsAllowed(pixelSize_.width, pixelSize_.height))
    throw CanvasSizeError("An output of " + std::to_string(pixelSize_.width) + "x" +
                          std::to_string(pixelSize_.height) +
                          " pixels is larger than the renderer allows (at most 16384 pixels a side and 100 "
                          "megapixels).");
  outputRect_ = {0, 0, W, H};
  // A zero canvas side gets scale 1, which avoids a division by zero.
  const double sx = W > 0 ? pixelSize_.width / W : 1, sy = H > 0 ? pixelSize_.height / H : 1;
  // Flips y: canvas space has its origin at the bottom, pixels at the top. A 400 x 800 canvas on
  // 200 x 400 pixels has scale 0.5, so (0, 0) maps to (0, 400) and (0, 800) to (0, 0). Since d is
  // negative, later code gets the vertical scale as -canvasToPixel_.d.
  canvasToPixel_ = {sx, 0, 0, -sy, 0, H * sy};
  placement_ = contentPlacement(config_);

  // The frame artwork is the largest file a renderer reads; when it is not kept from an earlier still, decoding it
  // while the background is built hides most of that time. The task owns copies of what it reads, and the future
  // waits for it on every way out.
  std::future<std::shared_ptr<const Image>> frame;
  if (config_.showBezel) {
    const CGRect drawn = frameRectInPixels();
    // The provider is captured by reference, which holds because the future is waited for before
    // the constructor ends. It may be used here while buildBackground uses it too, so an
    // implementation has to bear concurrent calls.
    frame = std::async(std::launch::async, [&assets, name = config_.device.frameImageName, drawn] {
      return ArtworkMemo::image(assets, name, drawn.width(), drawn.height());
    });
  }
  buildBackground(assets);
  // A transparent background gets neither grain nor halftone, so the layer stays clear.
  if (config_.grainIntensity > 0 && !config_.background.isTransparent()) applyGrain();
  if (config_.halftoneIntensity > 0 && !config_.background.isTransparent()) applyHalftone(assets);
  buildScreenMask();
  if (config_.showBezel) {
    // get() also rethrows whatever the decoding threw. The shared pointer keeps the artwork alive
    // while the layers are built from it. Without the bezel this whole step is skipped, so there
    // is no frame, island or underlay.
    const std::shared_ptr<const Image> artwork = frame.get();
    buildDeviceLayers(assets, artwork.get());
  }
  buildShadow();
}

// Needs canvasToPixel_ and placement_ to be set. The constructor requests the artwork for this
// size and buildDeviceLayers draws it into the same rect, so both must go on using this one
// calculation.
CGRect CIImageExportRenderer::frameRectInPixels() const {
  const CGPoint O = placement_.contentOrigin;
  return canvasToPixel_.apply(CGRect{O.x, O.y, config_.device.frameSize.width, config_.device.frameSize.height});
}

// A transparent selection matches no branch and leaves the new layer clear.
void CIImageExportRenderer::buildBackground(const AssetProviding& assets) {
  backgroundLayer_ = Image(pixelSize_.width, pixelSize_.height);
  const double W = config_.outputSize.width, H = config_.outputSize.height;
  const BackgroundSelection& bg = config_.background;
  if (const CustomGradient* g = bg.customGradient()) {
    // Each axis uses its own half side, unlike the half diagonal in
    // HalftoneGenerator::backgroundImage. On a 400 x 800 canvas, angle 90 runs from (200, 0) to
    // (200, 800); y points up here, so the start colour is at the bottom.
    const double theta = g->angle * M_PI / 180;
    const CGPoint p0{W / 2 - std::cos(theta) * W / 2, H / 2 - std::sin(theta) * H / 2};
    const CGPoint p1{W / 2 + std::cos(theta) * W / 2, H / 2 + std::sin(theta) * H / 2};
    image::fillLinearGradient(backgroundLayer_, canvasToPixel_.apply(p0), canvasToPixel_.apply(p1), rgba(g->start),
                              rgba(g->end));
  } else if (const CodableColor* c = bg.flatColor()) {
    image::fillColor(backgroundLayer_, rgba(*c));
  } else if (const ImageBackgroundPreset* preset = bg.preset()) {
    const std::optional<Image> picture = preset->loadImage(assets);
    if (!picture) {
      diagnose("the background picture \"" + (preset->filePath ? *preset->filePath : preset->imageName) +
               "\" could not be read; the background is black.");
      // An unreadable picture does not stop the render: opaque black stands in, and the line on
      // stderr tells why.
      image::fillColor(backgroundLayer_, {0, 0, 0, 1});
    } else {
      backgroundLayer_ = fillCanvasWithPicture(*picture, config_.outputSize, config_.backgroundBlur,
                                               pixelSize_.width, pixelSize_.height);
    }
  }
}

void CIImageExportRenderer::applyGrain() {
  // The cell is in canvas units and never below 0.1: a grain size of 1 at effect scale 0.05 gives
  // 0.1, not 0.05.
  const double cell = std::max(config_.grainSize * config_.effectScale, 0.1);
  const auto texture = FilmGrainGenerator::grainTexture(outputRect_, cell);
  if (!texture || backgroundLayer_.empty()) return;
  FilmGrainGenerator::blendOnto(*texture, std::clamp(config_.grainIntensity, 0.0, 1.0), canvasToPixel_,
                                backgroundLayer_, grainBlendMode());
}

void CIImageExportRenderer::applyHalftone(const AssetProviding& assets) {
  const double W = config_.outputSize.width, H = config_.outputSize.height;
  const CGSize P = HalftoneGenerator::workingPixelSize(config_.outputSize);
  // A very narrow canvas is skipped too: 4000 x 1 has a working size of 1600 x 0.4, under one
  // pixel high.
  if (!(W > 0) || !(H > 0) || !(P.width >= 1) || !(P.height >= 1) || backgroundLayer_.empty()) return;
  // The dots are made from a fresh rendering of the configured background, so grain already in
  // backgroundLayer_ does not disturb their shapes. Only the fallback below samples the layer
  // itself, grain included.
  std::optional<Image> source =
      HalftoneGenerator::backgroundImage(config_.background, P, config_.backgroundBlur, assets);
  if (!source) {
    // The background as it stands, brought to the working size.
    source = Image(static_cast<int>(std::lround(P.width)), static_cast<int>(std::lround(P.height)));
    image::Canvas canvas(*source);
    canvas.drawImage(backgroundLayer_,
                     CGAffineTransform::makeScale(P.width / pixelSize_.width, P.height / pixelSize_.height),
                     image::Filter::good, image::Extend::pad);
  }
  const auto dots = HalftoneGenerator::dotPattern(*source, config_.halftoneDotSize, config_.halftoneColorMode);
  if (!dots) return;
  // Scaled by W / Pw on both axes into canvas units, then into pixels.
  const double f = W / P.width;
  Image placed(pixelSize_.width, pixelSize_.height);
  {
    image::Canvas canvas(placed);
    // Both images are top-down, so the flip in d is undone here. For a 400 x 800 canvas the dots
    // are 800 x 1600 and f is 0.5; at two pixels per unit they are then drawn at scale 1.
    const double sx = canvasToPixel_.a, sy = -canvasToPixel_.d;
    canvas.drawImage(*dots, CGAffineTransform::makeScale(f * sx, f * sy), image::Filter::good, image::Extend::pad);
  }
  // Blended on a copy, because a partial intensity still needs the untouched layer to mix with.
  Image blended = backgroundLayer_.clone();
  // Each mode leaves the area between the dots unchanged: multiplying by white and screening with
  // black both keep the background.
  image::blendOnto(blended, placed, config_.halftoneColorMode == HalftoneColorMode::black
                                        ? image::BlendMode::multiply
                                        : image::BlendMode::screen);
  if (config_.halftoneIntensity >= 1) {
    backgroundLayer_ = std::move(blended);
  } else {
    image::dissolve(backgroundLayer_, blended, config_.halftoneIntensity);
  }
}

void CIImageExportRenderer::buildScreenMask() {
  screenMask_ = Mask(pixelSize_.width, pixelSize_.height);
  if (screenMask_.empty() || !(config_.outputSize.width > 0) || !(config_.outputSize.height > 0)) {
    // With no usable canvas the mask is fully open, so it cuts nothing away.
    screenMask_.fill(255);
    return;
  }
  image::Canvas canvas(screenMask_);
  // The rect and its corner radius are in canvas units; the transform scales both to pixels.
  canvas.setTransform(canvasToPixel_);
  canvas.fillRoundedRect(placement_.screenRectInCanvas, config_.device.screenCornerRadius, {1, 1, 1, 1});
}

// Fills up to three optional layers, each cropped to its own box. The island is handled inside the
// artwork branch, so it is left out when the frame artwork is missing or empty; the underlay does
// not depend on the artwork.
void CIImageExportRenderer::buildDeviceLayers(const AssetProviding& assets, const Image* frame) {
  const DeviceMockup& device = config_.device;
  const CGSize F = device.frameSize;
  const CGPoint O = placement_.contentOrigin;
  if (!frame) {
    diagnose("the frame artwork \"" + device.frameImageName + "\" was not found; the device is drawn without it.");
  } else if (!frame->empty()) {
    // The artwork is stretched to the frame rect on each axis.
    const CGRect rect = frameRectInPixels();
    // The box is clipped to whole canvas pixels while rect keeps its fractions, so the translation
    // below carries the difference: a left edge at 10.3 gives box.x0 = 10 and an offset of 0.3,
    // and one at -20.5 gives box.x0 = 0 and an offset of -20.5.
    const PixelBox box = coveringBox(rect, pixelSize_);
    if (!box.empty()) {
      PlacedImage layer{Image(box.width(), box.height()), box.x0, box.y0};
      {
        const CGAffineTransform toPixels =
            CGAffineTransform::makeScale(rect.width() / frame->width(), rect.height() / frame->height())
                .concatenating(CGAffineTransform::makeTranslation(rect.minX() - box.x0, rect.minY() - box.y0));
        // A false result means the area resampler did not do the drawing, so cairo draws the
        // artwork instead.
        if (!image::resampleArea(image::viewOf(layer.image), image::viewOf(*frame), toPixels,
                                 image::ResampleEdge::transparent)) {
          image::Canvas canvas(layer.image);
          canvas.drawImage(*frame, toPixels, image::Filter::good, image::Extend::none);
        }
      }
      // The hue setting is absolute, so only its distance from the device's base hue is turned:
      // 200 against a base of 180 rotates by 20 degrees. Rotation comes before saturation and
      // brightness. The island has its own layer and stays untinted.
      const double delta = config_.bezelHue - device.customHueBaseHue();
      image::ColorMatrix tint;
      if (delta != 0) tint = tint.then(image::ColorMatrix::hueRotation(static_cast<float>(delta * M_PI / 180)));
      if (config_.bezelSaturation != 1 || config_.bezelBrightness != 0)
        tint = tint.then(image::ColorMatrix::colorControls(static_cast<float>(config_.bezelSaturation),
                                                           static_cast<float>(config_.bezelBrightness), 1));
      image::applyColorMatrix(layer.image, tint);
      deviceFrameLayer_ = std::move(layer);
    }

    // The island, placed top-down from the screen window's top-left corner.
    if (device.dynamicIslandImageName) {
      const auto r = device.sensorOverlayRect(config_.videoSize);
      std::optional<Image> island;
      // Looked up only when the device gives an overlay rect for this video size, so a size
      // without one causes no message about missing artwork.
      if (r) island = assets.image(*device.dynamicIslandImageName);
      if (r && !island)
        diagnose("the island artwork \"" + *device.dynamicIslandImageName + "\" was not found; it is left out.");
      if (r && island && !island->empty()) {
        // Converts from top-down to y-up, where a rect's origin is its bottom edge. With a frame
        // height of 900, a window 20 below the frame's top and an island 10 further down and 30
        // high, y is O.y + 840.
        const CGRect canvasRect{O.x + device.screenRect.origin.x + r->minX(),
                                O.y + F.height - device.screenRect.origin.y - r->minY() - r->height(), r->width(),
                                r->height()};
        const CGRect rect = canvasToPixel_.apply(canvasRect);
        const PixelBox box = coveringBox(rect, pixelSize_);
        if (!box.empty()) {
          PlacedImage layer{Image(box.width(), box.height()), box.x0, box.y0};
          image::Canvas canvas(layer.image);
          canvas.drawImage(*island,
                           CGAffineTransform::makeScale(rect.width() / island->width(),
                                                        rect.height() / island->height())
                               .concatenating(CGAffineTransform::makeTranslation(rect.minX() - box.x0,
                                                                                 rect.minY() - box.y0)),
                           image::Filter::good, image::Extend::none);
          dynamicIslandLayer_ = std::move(layer);
        }
      }
    }
  }

  if (device.id == DeviceMockup::iPhoneAir().id) {
    const CGRect s = placement_.screenRectInCanvas;
    // The black plate reaches 3 canvas units beyond the screen window on every side, and the
    // radius below grows by the same 3 so that the corners stay concentric. A 300 x 600 window
    // gets a 306 x 606 plate.
    const CGRect plate{s.minX() - 3, s.minY() - 3, s.width() + 6, s.height() + 6};
    const PixelBox box = coveringBox(canvasToPixel_.apply(plate), pixelSize_);
    if (!box.empty()) {
      PlacedImage layer{Image(box.width(), box.height()), box.x0, box.y0};
      image::Canvas canvas(layer.image);
      // The shift must follow the scaling, because the box is measured in pixels.
      canvas.setTransform(canvasToPixel_.concatenating(shiftedTo(box)));
      canvas.fillRoundedRect(plate, device.screenCornerRadius + 3, {0, 0, 0, 1});
      screenUnderlayLayer_ = std::move(layer);
    }
  }
}

void CIImageExportRenderer::buildShadow() {
  const auto layers = ShadowLayerPolicy::derive(config_.shadowRadius, config_.shadowOpacity);
  if (!layers || pixelSize_.width == 0 || pixelSize_.height == 0) return;
  const double W = config_.outputSize.width, H = config_.outputSize.height;
  // Shadow sizes are meant for a canvas whose longer side is 800 units. At 1600 k is 2, so a blur
  // radius of 10 becomes 20 canvas units.
  const double k = std::max(W, H) / 800;
  const double sx = canvasToPixel_.a, sy = -canvasToPixel_.d;
  // Only red, green and blue are used; the opacity comes from each shadow layer.
  const CodableColor& color = config_.shadowColor;

  // The silhouette's bounds, and the region the blurred, shifted layers can reach.
  CGRect silhouette = canvasToPixel_.apply(placement_.screenRectInCanvas);
  if (deviceFrameLayer_)
    silhouette = {double(deviceFrameLayer_->x), double(deviceFrameLayer_->y),
                  double(deviceFrameLayer_->image.width()), double(deviceFrameLayer_->image.height())};
  // Three sigmas plus two pixels of margin: blur radius 10, k = 2 and scale 0.5 reach 32 pixels.
  // Only the ambient layer sizes the box, so a contact layer with a wider blur or deeper drop
  // would be cut off at its edge.
  const double reach = 3 * layers->ambient.blurRadius * k * std::max(sx, sy) + 2;
  const double drop = layers->ambient.downwardOffset * k * sy;
  // The region grows downward by the drop but keeps its top, so it holds the silhouette both
  // before and after the move.
  const CGRect region{silhouette.minX(), silhouette.minY(), silhouette.width(), silhouette.height() + drop};
  const PixelBox box = coveringBox(region, pixelSize_, reach);
  if (box.empty()) return;

  // One layer: the silhouette in the shadow colour at opacity a, moved down, blurred. A wide blur is drawn
  // straight at the blur's reduced size, so no full-size silhouette is ever made.
  auto layer = [&](const ShadowLayerPolicy::Layer& spec) {
    Image img(box.width(), box.height());
    const double down = spec.downwardOffset * k * sy;
    const double a = spec.opacity;
    const double sigma = spec.blurRadius * k;
    const int fx = image::blurReduction(sigma * sx), fy = image::blurReduction(sigma * sy);
    const bool reduced = fx > 1 || fy > 1;
    Image small;
    // Rounds up so that the small image still covers the whole box: 101 pixels at a factor of 4
    // need 26, not 25.
    if (reduced) small = Image((box.width() + fx - 1) / fx, (box.height() + fy - 1) / fy);
    Image& target = reduced ? small : img;
    {
      image::Canvas canvas(target);
      const CGAffineTransform shrink = CGAffineTransform::makeScale(1.0 / fx, 1.0 / fy);
      if (deviceFrameLayer_) {
        // The move comes before the shrink, so the offsets stay in full-size pixels. With no
        // reduction both factors are 1 and the shrink changes nothing.
        canvas.drawImage(deviceFrameLayer_->image,
                         CGAffineTransform::makeTranslation(deviceFrameLayer_->x - box.x0,
                                                            deviceFrameLayer_->y - box.y0 + down)
                             .concatenating(shrink),
                         image::Filter::good, image::Extend::none);
      } else {
        // The drop is added after the y flip, so a positive value moves the shape down.
        canvas.setTransform(canvasToPixel_.concatenating(shiftedTo(box))
                                .concatenating(CGAffineTransform::makeTranslation(0, down))
                                .concatenating(shrink));
        canvas.fillRoundedRect(placement_.screenRectInCanvas, config_.device.screenCornerRadius,
                               {color.red, color.green, color.blue, a});
      }
    }
    if (deviceFrameLayer_) {
      // Only the artwork's alpha is used; its colours are dropped. An alpha of 0.5 at layer
      // opacity 0.4 gives 0.2. The rounded rect above is already filled with the shadow colour and
      // needs no such step.
      image::applyColorMatrix(target, image::ColorMatrix::fromVectors({0, 0, 0, color.red * a},
                                                                      {0, 0, 0, color.green * a},
                                                                      {0, 0, 0, color.blue * a}, {0, 0, 0, a},
                                                                      {0, 0, 0, 0}));
    }
    if (reduced) {
      // Sigmas are passed in full-size pixels along with the reduction factors, and the result
      // fills img at the box's full size.
      image::blurReducedInto(small, fx, fy, sigma * sx, sigma * sy, image::BlurEdge::transparent, img);
    } else {
      image::gaussianBlur(img, sigma * sx, sigma * sy, image::BlurEdge::transparent);
    }
    return img;
  };
  Image shadow = layer(layers->ambient);
  // Both layers were made over the same box, so they line up without an offset.
  image::compositeOver(shadow, layer(layers->contact));
  shadowLayer_ = PlacedImage{std::move(shadow), box.x0, box.y0};
}

}  // namespace tarnwick
