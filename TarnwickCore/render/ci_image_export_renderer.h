#pragma once
// The composition renderer. Its static operations are the canvas geometry every caller shares: canvas size for a
// device, padding and aspect ratio, where the device frame, screen window and content go, the zoom transform and
// content-to-canvas mapping. A renderer object builds, once, every layer that does not change between frames
// (background with grain and halftone, screen mask, tinted frame, island, screen underlay, two-layer shadow) and
// never changes afterwards, so frames and stills compose from these images without rebuilding them.
//
// Layers are rendered at the renderer's pixel size: the canvas (outputSize, canvas units) scaled by
// pixelSize / outputSize on each axis, so a still is composed at its output resolution. Pixel space is top-down;
// `canvasToPixel()` maps canvas space (y up) onto it.
#include <optional>
#include <stdexcept>
#include <string>

#include "TarnwickCore/model/asset_providing.h"
#include "TarnwickCore/render/renderer_config.h"
#include "platform/image/image.h"
#include "platform/image/image_io.h"
#include "platform/image/mask.h"

namespace tarnwick {

// An image whose top-left pixel sits at (x, y) of the renderer's pixel space; it may cover only part of it.
struct PlacedImage {
  Image image;
  int x = 0;
  int y = 0;
};

// The canvas cannot be rendered: a side is not a finite number, or the pixel size passes Image's limits.
class CanvasSizeError : public std::length_error {
 public:
  using std::length_error::length_error;
};

class CIImageExportRenderer {
 public:
  using Config = CIImageExportRendererConfig;

  struct ContentPlacement {
    CGPoint contentOrigin;                  // bottom-left of the device frame rect (size frameSize), canvas space
    CGRect screenRectInCanvas;              // the screen window, canvas space
    CGAffineTransform videoScaleTransform;  // uniform scale that fills the window with content of videoSize
    CGPoint videoDrawOffset;                // translation after the scale, centring the content on the window
  };

  // Canvas geometry; all pure.
  static CGSize calculateCanvasSize(CGSize contentSize, double padding, double ratio);
  static CGSize calculateCanvasSize(CGSize contentSize, double padding, AspectRatioPreset aspectRatio);
  static CGSize transparentCropContentSize(const DeviceMockup& device, bool showBezel);
  static CGSize calculateOutputCanvasSize(const DeviceMockup& device, bool showBezel,
                                          const BackgroundSelection& background, bool cropTransparentOutputToDevice,
                                          double padding, AspectRatioPreset aspectRatio);
  static CGSize scaleToFit(CGSize size, CGSize maxSize);
  static CGPoint calculateContentOrigin(CGSize contentSize, CGSize canvasSize, double padding,
                                        ContentAlignment alignment);
  static ContentPlacement contentPlacement(const Config& config);
  static CGAffineTransform contentZoomTransform(const Config& config, const std::optional<ZoomState>& zoomState);
  static CGPoint canvasNormalizedPoint(CGPoint contentNormalized, const Config& config,
                                       const std::optional<ZoomState>& zoomState);
  static CGRect canvasNormalizedRect(const CGRect& contentNormalized, const Config& config,
                                     const std::optional<ZoomState>& zoomState);
  static double annotationScaleFactor(CGSize outputSize);

  // The pixel size a renderer uses when none is given: outputSize rounded up to whole pixels (0 for a side of 0 or
  // less). Throws CanvasSizeError for a size that cannot be rendered.
  static PixelSize defaultPixelSize(CGSize outputSize);

  // Builds every layer. `assets` is used only here. Missing artwork is left out as the rules say (with one line on
  // stderr naming it); throws CanvasSizeError only for a canvas that cannot be rendered.
  CIImageExportRenderer(Config config, const AssetProviding& assets, std::optional<PixelSize> pixelSize = {});

  // Composition (frame_compositor.h): a still from a screenshot at the renderer's pixel size, and the zoom effects
  // of a video clipped to a trimmed range, moved to start at the trim and sorted by start time.
  Image renderScreenshot(const Image& screenshotImage, const std::optional<ZoomState>& zoomState) const;
  static std::vector<ZoomEffect> prepareZoomEffects(const std::vector<ZoomEffect>& effects, double trimStart,
                                                    double trimEnd);

  const Config& config() const { return config_; }
  CGRect outputRect() const { return outputRect_; }
  PixelSize pixelSize() const { return pixelSize_; }
  // Canvas space (units, y up) to pixel space (top-down).
  const CGAffineTransform& canvasToPixel() const { return canvasToPixel_; }

  const Image& backgroundLayer() const { return backgroundLayer_; }
  const std::optional<PlacedImage>& deviceFrameLayer() const { return deviceFrameLayer_; }
  const std::optional<PlacedImage>& screenUnderlayLayer() const { return screenUnderlayLayer_; }
  const std::optional<PlacedImage>& shadowLayer() const { return shadowLayer_; }
  const std::optional<PlacedImage>& dynamicIslandLayer() const { return dynamicIslandLayer_; }
  // Full pixel size: 255 inside the rounded screen window, 0 elsewhere (all 255 when the canvas has no area).
  const Mask& screenMask() const { return screenMask_; }

  CGPoint contentOrigin() const { return placement_.contentOrigin; }
  CGRect screenRectInCanvas() const { return placement_.screenRectInCanvas; }
  const CGAffineTransform& videoScaleTransform() const { return placement_.videoScaleTransform; }
  CGPoint videoDrawOffset() const { return placement_.videoDrawOffset; }

 private:
  void buildBackground(const AssetProviding& assets);
  void applyGrain();
  void applyHalftone(const AssetProviding& assets);
  void buildScreenMask();
  void buildDeviceLayers(const AssetProviding& assets, const Image* frame);
  CGRect frameRectInPixels() const;  // top-down
  void buildShadow();

  Config config_;
  CGRect outputRect_;
  PixelSize pixelSize_;
  CGAffineTransform canvasToPixel_;
  ContentPlacement placement_;
  Image backgroundLayer_;
  std::optional<PlacedImage> deviceFrameLayer_;
  std::optional<PlacedImage> screenUnderlayLayer_;
  std::optional<PlacedImage> shadowLayer_;
  std::optional<PlacedImage> dynamicIslandLayer_;
  Mask screenMask_;
};

}  // namespace tarnwick
