// The renderer's static canvas geometry.
#include <algorithm>
#include <cmath>

#include "TarnwickCore/render/ci_image_export_renderer.h"

namespace tarnwick {
namespace {

// Bounds the pan in contentZoomTransform: the device centre may pass a canvas edge by at most this
// share of the zoomed frame's side, about 0.276, which leaves roughly 0.224 of that side still
// inside that edge.
constexpr double kPanLimitFactor = 0.27639320225002106;  // (1 − 1/√5) / 2

// Both conditions are needed: with any other background the flag has no effect and the padded
// layout applies.
bool cropsToDevice(const CIImageExportRenderer::Config& config) {
  return config.cropTransparentOutputToDevice && config.background == BackgroundSelection::transparent();
}

}  // namespace

// r is width over height and must be above 0. The side that r favours takes the larger of its own
// need and the other side's need converted by r, so content and padding fit on both axes. Content
// 400x800 with p = 50 and r = 2 gives max(500, 1800) = 1800 by 900; with r = 0.5 the height is
// max(900, 1000) = 1000 and the width 500.
CGSize CIImageExportRenderer::calculateCanvasSize(CGSize content, double p, double r) {
  if (r > 1) {
    const double width = std::max(content.width + 2 * p, (content.height + 2 * p) * r);
    return {width, width / r};
  }
  const double height = std::max(content.height + 2 * p, (content.width + 2 * p) / r);
  return {height * r, height};
}

CGSize CIImageExportRenderer::calculateCanvasSize(CGSize content, double p, AspectRatioPreset aspectRatio) {
  return calculateCanvasSize(content, p, ratio(aspectRatio));
}

CGSize CIImageExportRenderer::transparentCropContentSize(const DeviceMockup& device, bool showBezel) {
  return showBezel ? device.frameSize : device.screenRect.size;
}

CGSize CIImageExportRenderer::calculateOutputCanvasSize(const DeviceMockup& device, bool showBezel,
                                                        const BackgroundSelection& background, bool crop,
                                                        double padding, AspectRatioPreset aspectRatio) {
  // Padding and aspect ratio play no part here. The test must stay the same as cropsToDevice,
  // because contentPlacement positions the device on the assumption that outputSize came from this
  // branch.
  if (crop && background == BackgroundSelection::transparent()) return transparentCropContentSize(device, showBezel);
  return calculateCanvasSize(device.frameSize, padding, aspectRatio);
}

CGSize CIImageExportRenderer::scaleToFit(CGSize size, CGSize maxSize) {
  // The 1.0 keeps a small size from being enlarged. 3000x2000 into 1500x1500 gives min(0.5, 0.75,
  // 1) = 0.5, so 1500x1000.
  const double f = std::min({maxSize.width / size.width, maxSize.height / size.height, 1.0});
  return {std::round(size.width * f), std::round(size.height * f)};
}

CGPoint CIImageExportRenderer::calculateContentOrigin(CGSize content, CGSize canvas, double p,
                                                      ContentAlignment alignment) {
  // Canvas y points up, so top is the larger value. Padding shifts only the edge alignments;
  // centred ones ignore it. With canvas height 1000, content height 800 and p = 50, top is 150,
  // centreY 100 and bottom 50.
  const double left = p, centreX = (canvas.width - content.width) / 2, right = canvas.width - content.width - p;
  const double top = canvas.height - content.height - p, centreY = (canvas.height - content.height) / 2,
               bottom = p;
  switch (alignment) {
    case ContentAlignment::topLeading: return {left, top};
    case ContentAlignment::top: return {centreX, top};
    case ContentAlignment::topTrailing: return {right, top};
    case ContentAlignment::leading: return {left, centreY};
    case ContentAlignment::center: return {centreX, centreY};
    case ContentAlignment::trailing: return {right, centreY};
    case ContentAlignment::bottomLeading: return {left, bottom};
    case ContentAlignment::bottom: return {centreX, bottom};
    case ContentAlignment::bottomTrailing: return {right, bottom};
  }
  return {centreX, centreY};
}

CIImageExportRenderer::ContentPlacement CIImageExportRenderer::contentPlacement(const Config& config) {
  const CGSize F = config.device.frameSize;
  const CGRect S = config.device.screenRect;
  const CGSize V = config.videoSize;
  CGPoint o;
  if (cropsToDevice(config)) {
    // Without the bezel the canvas is just the screen, so the frame is pushed off it until the
    // window's corner lands on (0, 0). With frame height 1000, screen y 20 and screen height 900,
    // o.y is -80 and windowY below comes out as 0.
    o = config.showBezel ? CGPoint{0, 0} : CGPoint{-S.origin.x, S.origin.y + S.size.height - F.height};
  } else {
    o = calculateContentOrigin(F, config.outputSize, config.padding, config.alignment);
  }
  ContentPlacement placement;
  placement.contentOrigin = o;
  // screenRect is measured down from the frame's top while the canvas runs up, hence the flip.
  const double windowY = o.y + F.height - S.origin.y - S.size.height;
  placement.screenRectInCanvas = {o.x + S.origin.x, windowY, S.size.width, S.size.height};
  // The larger ratio makes the content cover the window on both axes; what overflows is split
  // evenly by the offset. A 400x900 video in a 400x800 window gets k = 1 and a vertical shift of
  // -50.
  const double k = std::max(S.size.width / V.width, S.size.height / V.height);
  placement.videoScaleTransform = CGAffineTransform::makeScale(k, k);
  placement.videoDrawOffset = {o.x + S.origin.x + (S.size.width - V.width * k) / 2,
                               windowY + (S.size.height - V.height * k) / 2};
  return placement;
}

CGAffineTransform CIImageExportRenderer::contentZoomTransform(const Config& config,
                                                              const std::optional<ZoomState>& zoomState) {
  // A scale up to 1.01, or NaN, counts as no zoom, so the focus point and pan are ignored.
  if (!zoomState || !(zoomState->scale > 1.01)) return config.edgeBreathingTransform;
  const double s = zoomState->scale, T = std::max(zoomState->targetScale, 1.0), q = zoomState->rampT;
  const double fx = zoomState->focusPoint.x, fy = zoomState->focusPoint.y;
  const double W = config.outputSize.width, H = config.outputSize.height, p = config.padding;
  const CGSize F = config.device.frameSize;
  const CGPoint O = contentPlacement(config).contentOrigin;
  const double Aw = std::max(0.0, W - 2 * p), Ah = std::max(0.0, H - 2 * p);
  // The pan is worked out for the target scale, not the current one, so it aims at one place while
  // the zoom ramps. A focus of 0.5 gives none; with Aw = 900, T = 2 and a frame width of 800, a
  // focus of 1 gives (900 - 1600) * 0.5 = -350. Focus y runs down the screen, so its sign is
  // reversed.
  const double dx = (Aw - T * F.width) * (fx - 0.5), dy = (Ah - T * F.height) * (0.5 - fy);
  auto limit = [&](double wanted, double frame, double canvas, double deviceCentre) {
    const double centreAfter = canvas / 2 + T * (deviceCentre - canvas / 2);
    const double e1 = kPanLimitFactor * T * frame + canvas - centreAfter;
    const double e2 = -kPanLimitFactor * T * frame - centreAfter;
    // The ramp factor is applied after clamping, so the pan grows in proportion to q instead of
    // reaching the limit early and stopping.
    return std::min(std::max(wanted, std::min(e1, e2)), std::max(e1, e2)) * q;
  };
  const double panX = limit(dx, F.width, W, O.x + F.width / 2);
  const double panY = limit(dy, F.height, H, O.y + F.height / 2);
  // The (1 - s) / 2 terms keep the canvas centre fixed while scaling: W / 2 maps to s * W / 2 + (1
  // - s) * W / 2 = W / 2, before the pan is added.
  const CGAffineTransform zoom{s, 0, 0, s, (1 - s) * W / 2 + panX, (1 - s) * H / 2 + panY};
  return zoom.concatenating(config.edgeBreathingTransform);
}

CGPoint CIImageExportRenderer::canvasNormalizedPoint(CGPoint c, const Config& config,
                                                     const std::optional<ZoomState>& zoomState) {
  const ContentPlacement placement = contentPlacement(config);
  // Content y runs down and canvas y up, so y is flipped here and again on return. The draw offset
  // is in canvas units and must be added after the scale.
  CGPoint p{c.x * config.videoSize.width, (1 - c.y) * config.videoSize.height};
  p = placement.videoScaleTransform.apply(p);
  p = {p.x + placement.videoDrawOffset.x, p.y + placement.videoDrawOffset.y};
  p = contentZoomTransform(config, zoomState).apply(p);
  return {p.x / config.outputSize.width, 1 - p.y / config.outputSize.height};
}

CGRect CIImageExportRenderer::canvasNormalizedRect(const CGRect& r, const Config& config,
                                                   const std::optional<ZoomState>& zoomState) {
  // Two opposite corners are enough only while the whole mapping scales and translates; an edge
  // breathing transform that rotated or sheared would need all four.
  const CGPoint a = canvasNormalizedPoint({r.minX(), r.minY()}, config, zoomState);
  const CGPoint b = canvasNormalizedPoint({r.maxX(), r.maxY()}, config, zoomState);
  return {a.x, a.y, b.x - a.x, b.y - a.y};
}

double CIImageExportRenderer::annotationScaleFactor(CGSize outputSize) {
  // A short side of 760 gives 1 and 1520 gives 2; 380 gives 0.75 rather than 0.5, so marks on
  // small canvases stay legible.
  return std::max(std::min(outputSize.width, outputSize.height) / 760, 0.75);
}

PixelSize CIImageExportRenderer::defaultPixelSize(CGSize outputSize) {
  // This must come first: NaN would pass the size comparisons below and reach the integer casts.
  if (!std::isfinite(outputSize.width) || !std::isfinite(outputSize.height))
    throw CanvasSizeError("The output canvas size is not a finite number.");
  // The small tolerance absorbs floating-point error: 1000.0000000001 stays 1000, while 1000.2
  // becomes 1001.
  auto side = [](double v) { return v <= 0 ? 0.0 : std::ceil(v - 1e-9); };
  const double w = side(outputSize.width), h = side(outputSize.height);
  // Limits are checked on doubles, before the casts, because converting an out-of-range double to
  // int is undefined. A 16384x16384 canvas passes the side test but fails the pixel count.
  if (w > Image::kMaxSide || h > Image::kMaxSide || w * h > static_cast<double>(Image::kMaxPixels))
    throw CanvasSizeError("An output canvas of " + std::to_string(static_cast<long long>(w)) + "x" +
                          std::to_string(static_cast<long long>(h)) +
                          " pixels is larger than the renderer allows (at most 16384 pixels a side and 100 "
                          "megapixels).");
  return {static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace tarnwick
