/*
 * Renders a background at a reduced working size and turns an image into a dot screen. The caller
 * takes the size from workingPixelSize, passes it to backgroundImage and gives the resulting image
 * to dotPattern. Both image steps return nothing when they cannot work, so the caller has to
 * choose a fallback or skip the effect.
 */
#include "TarnwickCore/render/halftone_generator.h"

#include <cmath>

#include "TarnwickCore/render/image_background.h"
#include "platform/image/color_matrix.h"
#include "platform/image/dot_screen.h"
#include "platform/image/gradient.h"

namespace tarnwick::HalftoneGenerator {
namespace {

image::Rgba rgba(const CodableColor& c) { return {c.red, c.green, c.blue, c.alpha}; }

// Core Image's default dot-screen centre, (150, 150) from the bottom-left.
constexpr double kDotCentre = 150;

}  // namespace

// A 1600 x 900 canvas gives f = 0.5 and so 800 x 450; smaller canvases are scaled up. The negated
// comparisons also refuse NaN.
CGSize workingSize(CGSize size) {
  if (!(size.width > 0) || !(size.height > 0)) return {0, 0};
  const double f = workingMaxDimension / std::max(size.width, size.height);
  return {size.width * f, size.height * f};
}

CGSize workingPixelSize(CGSize size) {
  const CGSize w = workingSize(size);
  return {w.width * workingPixelScale, w.height * workingPixelScale};
}

double dotScreenWidth(double dotSize) { return dotSize * 2.5; }

std::optional<Image> backgroundImage(const BackgroundSelection& selection, CGSize size, double blurRadius,
                                     const AssetProviding& assets) {
  const int w = std::max(0, static_cast<int>(std::lround(size.width)));
  const int h = std::max(0, static_cast<int>(std::lround(size.height)));
  if (const CustomGradient* g = selection.customGradient()) {
    Image out(w, h);
    // t is half the diagonal on both axes, so the gradient's ends can lie outside the image: at
    // 1600 x 900 and angle 0, t is about 918 and p0.x about -118.
    const double theta = g->angle * M_PI / 180, t = std::hypot(size.width, size.height) / 2;
    // Points in the working image's y-up space, turned top-down for the fill.
    const CGPoint p0{size.width / 2 - std::cos(theta) * t, size.height / 2 - std::sin(theta) * t};
    const CGPoint p1{size.width / 2 + std::cos(theta) * t, size.height / 2 + std::sin(theta) * t};
    image::fillLinearGradient(out, {p0.x, size.height - p0.y}, {p1.x, size.height - p1.y}, rgba(g->start),
                              rgba(g->end));
    return out;
  }
  if (const CodableColor* c = selection.flatColor()) {
    Image out(w, h);
    image::fillColor(out, rgba(*c));
    return out;
  }
  if (selection.isTransparent()) return Image(w, h);
  const ImageBackgroundPreset* preset = selection.preset();
  if (!preset) return std::nullopt;
  const std::optional<Image> picture = preset->loadImage(assets);
  if (!picture) return std::nullopt;
  return fillCanvasWithPicture(*picture, size, blurRadius, w, h);
}

std::optional<Image> dotPattern(const Image& source, double dotSize, HalftoneColorMode colorMode) {
  const double width = dotScreenWidth(dotSize);
  if (source.empty() || !(width > 0) || !std::isfinite(width)) return std::nullopt;
  // The centre is given from the bottom but the image is top-down, so y becomes height - 150: 750
  // for a height of 900.
  Image dots = image::dotScreen(source, width, 0, 1, {kDotCentre, source.height() - kDotCentre});
  if (colorMode == HalftoneColorMode::white) image::invertColors(dots);
  return dots;
}

}  // namespace tarnwick::HalftoneGenerator
