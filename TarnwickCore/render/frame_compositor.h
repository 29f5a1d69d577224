#pragma once
// Composes stills and video frames from a renderer's prepared layers, bottom-up: shadow, frame, underlay, the
// content cut to the rounded screen window, island; then the zoom (with zoom blur) and the edge-breathing
// transform; tap indicators (frames only) inside the zoomed screen window; all of it over the background; the
// annotation overlay on top, never zoomed.
//
// One compositor per renderer and render loop: it renders the annotation overlay once, reads the tap offsets once,
// flattens the layers that never change once (at the first frame that needs them: background and device layers for
// the unzoomed case, the device layers alone for the zoomed one), and reuses its frame, blur and indicator buffers,
// so a frame allocates nothing once the first frames of each kind have run. The renderer must outlive it. Not for
// concurrent use; each frame's pixel work runs on all cores.
#include <optional>
#include <vector>

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "TarnwickCore/render/tap_indicator_overlay.h"
#include "TarnwickCore/render/zoom_blur_composer.h"
#include "TarnwickCore/render/zoom_blur_tuning.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/warp.h"
#include "platform/image/yuv_conversion.h"

namespace tarnwick {

class FrameCompositor {
 public:
  // `tuning` is read at every zoom-blurred frame, so a change of its settings affects the next frame.
  explicit FrameCompositor(const CIImageExportRenderer& renderer,
                           const ZoomBlurTuning& tuning = ZoomBlurTuning::shared());
  FrameCompositor(const FrameCompositor&) = delete;
  FrameCompositor& operator=(const FrameCompositor&) = delete;

  // One video frame: `frame` as decoded (top row first, opaque: its fourth byte is not read), turned upright by
  // `preferredTransform` into `videoSize`, at `currentTime` on the tap events' time line. A frame of another size
  // than the track's (a recording that changed size) is fitted into the same rectangle, letterboxed in black. The
  // result has the renderer's pixel size and stays valid until the next call.
  const Image& renderFrame(image::ConstPixelsView frame, const CGAffineTransform& preferredTransform,
                           CGSize videoSize, const std::optional<ZoomState>& zoomState, double currentTime);

  // The same frame, converted into an encoder's 4:2:0 buffer of any even size (beyond the frame's right and bottom
  // edges its edge pixels repeat). Where the frame is drawn band by band, each band is converted while it is still
  // in cache. The composed frame stays readable until the next call, as with renderFrame.
  void renderFrameInto(const image::YUV420View& buffer, image::ConstPixelsView frame,
                       const CGAffineTransform& preferredTransform, CGSize videoSize,
                       const std::optional<ZoomState>& zoomState, double currentTime);

  // A still from a screenshot (top row first), its content resampled with a high-quality filter. A fresh image (the
  // compositor hands over its frame buffer).
  Image renderScreenshot(const Image& screenshot, const std::optional<ZoomState>& zoomState);

  // Converts a composed image into an encoder's 4:2:0 frame buffer of any even size; beyond the image's right and
  // bottom edges its edge pixels repeat.
  static void renderToFrameBuffer(const Image& image, const image::YUV420View& buffer);

  // The upright placement of a decoded frame in the content's own space (y up, extent videoSize): a quarter turn
  // either way or a half turn, recognised from exact values of the track's transform; anything else leaves it.
  static CGAffineTransform orientationTransform(const CGAffineTransform& preferredTransform, CGSize videoSize);

  // A decoded frame into the track's upright rectangle (y up, extent videoSize): the orientation transform for a
  // frame of the track's size; a frame of another size turned upright at its own size and fitted, centred.
  static CGAffineTransform frameFit(image::ConstPixelsView frame, const CGAffineTransform& preferredTransform,
                                    CGSize videoSize);
  static bool isTrackSized(image::ConstPixelsView frame, const CGAffineTransform& preferredTransform,
                           CGSize videoSize);

 private:
  struct Content {
    image::ConstPixelsView pixels;
    CGAffineTransform toPixel;  // source pixels (y down) to the renderer's pixels, before the zoom
    bool opaque = false;        // every pixel opaque (or to be read as opaque)
    bool still = false;         // resampled once with cairo's good filter; no flattened layers are kept
    bool letterboxed = false;   // smaller than the window on some side: black beyond its edges, not repeated ones
  };

  Content videoContent(image::ConstPixelsView frame, const CGAffineTransform& preferredTransform,
                       CGSize videoSize) const;
  // `converted`: a buffer to convert the frame into band by band, when the frame is drawn so; returns whether it was.
  bool compose(const Content& content, const std::optional<ZoomState>& zoomState, std::optional<double> tapTime,
               const image::YUV420View* converted = nullptr);
  // Shadow, frame and underlay through `zoom` over the `band` of `target`; skipped where opaque content will
  // cover them.
  void drawUnderLayers(image::PixelsView target, const Content& content, const CGAffineTransform& zoom,
                       const image::PixelRect& band);
  // The content cut to the screen window, then the island, through `zoom` over the `band` of `target`.
  void drawContent(image::PixelsView target, const Content& content, const CGAffineTransform& zoom,
                   bool transformed, const image::PixelRect& band);
  // Stills: the content resampled into prewarped_ over `region` with cairo's good filter.
  void prewarp(const Content& content, const CGAffineTransform& toTarget, const image::PixelRect& region);
  void applyZoomBlur(const ZoomState& zoomState);
  // The indicators showing at `time` inside the (zoomed) screen window; false when none is.
  bool prepareTaps(double time, const CGRect& window);
  // Draws the indicators prepared last.
  void drawTaps(const CGRect& window);
  void reportTapFailure(const char* why);
  // The annotation overlay over the `band` of the frame.
  void drawAnnotations(const image::PixelRect& band);
  void ensureFrame();
  const PlacedImage* flattenedUnderLayers();
  const Image& flattenedBase();
  // Unzoomed video frames straight into the encoder's buffer: the pixels that change from frame to frame (the
  // screen window, the island, the annotations) are drawn and converted; the rest is the base, converted once.
  // False when the frame has no flattened base.
  bool composeChangingPart(const Content& content, const image::YUV420View& converted, bool annotated);

  const CIImageExportRenderer& renderer_;
  const ZoomBlurTuning& tuning_;
  PixelSize pixelSize_;
  CGAffineTransform pixelToCanvas_;
  image::PixelRect screenBox_;              // pixels the screen window touches
  std::vector<std::int32_t> maskRunStart_;  // per row of the screen mask: its columns at full coverage
  std::vector<std::int32_t> maskRunEnd_;
  std::optional<Image> annotationOverlay_;
  image::PixelRect annotationBox_;          // pixels the overlay paints
  TapIndicatorOverlay::Offsets tapOffsets_;

  // Made on first use by video frames, then kept: the layers that never change, flattened.
  std::optional<PlacedImage> underLayers_;  // shadow, frame and underlay on clear, over their common box
  bool underLayersMade_ = false;
  Image base_;                              // the background with the under layers: the unzoomed base
  std::vector<std::uint8_t> baseYUV_;       // base_ in the encoder's 4:2:0 form, planes one after another
  image::YUV420View baseYUVView_;
  image::PixelRect changingBox_;            // what an unzoomed video frame draws over the base, on even pixels
  bool frameOutsideIsBase_ = false;         // frame_ holds the base outside changingBox_

  Image frame_;      // the composed frame, reused
  Image sharp_;      // the zoomed device before blurring (zoom blur only)
  Image prewarped_;  // resampled content (stills only)
  ZoomBlurComposer zoomBlur_;
  std::vector<TapIndicatorOverlay::Indicator> indicators_;
  image::SurfacePtr frameSurface_;  // cairo over frame_, for the tap indicators
  image::ContextPtr frameContext_;
  bool tapFailureReported_ = false;  // the reason indicators are left out goes to stderr once
};

}  // namespace tarnwick
