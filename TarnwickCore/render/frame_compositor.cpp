/*
 * Draws finished frames for a recording or a screenshot: background, under layers, screen content
 * seen through the screen mask, island, then tap indicators and annotations on top. The public
 * render calls turn their input into a Content with a transform to frame pixels and hand it to
 * compose, which picks a path. Unblurred video is drawn in parallel bands of rows, and an unzoomed
 * frame bound for a YUV buffer may redraw just the box that changes; stills and blurred zooms are
 * drawn over the whole frame. The paths share frame_ and caches of the flattened layers, and
 * frameOutsideIsBase_ tells the quick path whether frame_ still holds the base around that box.
 * The renderer's own screenshot call and its trimming of zoom effects close the code.
 */
#include "TarnwickCore/render/frame_compositor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "TarnwickCore/render/annotation_overlay.h"
#include "platform/image/resample.h"
#include "platform/settings/user_defaults.h"
#include "platform/util/parallel_for.h"

namespace tarnwick {
namespace {

using image::PixelRect;

// Rows per band of a video frame: enough work per band to outweigh handing it out, and small enough to spread
// a frame evenly over the cores.
constexpr int kBandRows = 32;

CGRect rectOf(const PlacedImage& layer) {
  return {double(layer.x), double(layer.y), double(layer.image.width()), double(layer.image.height())};
}

CGRect rectOf(const PixelRect& r) { return {double(r.x0), double(r.y0), double(r.width()), double(r.height())}; }

// An empty rect has no say in the result, so a union can be grown from an empty box without its
// zero corner pulling the bounds to the origin. For example, {10, 10, 20, 20} and {30, 5, 40, 15}
// give {10, 5, 40, 20}.
PixelRect unite(const PixelRect& a, const PixelRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The pixels of an image that are not fully transparent.
PixelRect paintedBox(const Image& image) {
  // Chunks run on several threads, so each one gathers a box of its own and takes the lock once at
  // its end to merge it, not once per pixel.
  std::mutex mutex;
  PixelRect box;
  parallel::forChunks(image.height(), 0, [&](int first, int last, int) {
    // The bounds start inside out, so the first painted pixel sets all four, and a chunk without
    // one stays empty and is dropped below.
    int x0 = image.width(), y0 = image.height(), x1 = 0, y1 = 0;
    for (int y = first; y < last; ++y) {
      const std::uint8_t* row = image.row(y);
      for (int x = 0; x < image.width(); ++x) {
        std::uint32_t p;
        // Reads the four channels in one go; memcpy makes that valid whatever the alignment of the
        // row.
        std::memcpy(&p, row + x * 4, 4);
        if (p == 0) continue;
        // The far edges are exclusive: a lone painted pixel at (5, 7) gives {5, 7, 6, 8}.
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1), y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
      }
    }
    const PixelRect found{x0, y0, x1, y1};
    if (found.empty()) return;
    const std::lock_guard lock(mutex);
    box = unite(box, found);
  });
  return box;
}

void clearPixels(Image& image) {
  parallel::forEach(image.height(), 0, [&](int y) {
    std::memset(image.row(y), 0, static_cast<std::size_t>(image.width()) * 4);
  });
}

// Rects that don't meet come out with an end before their start: rows 0 to 20 against a band of
// rows 32 to 64 give y0 = 32 and y1 = 20. Callers must test for empty before they use the size.
PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

PixelRect wholeOf(image::PixelsView target) { return {0, 0, target.width, target.height}; }

// Every pixel a warp writes depends on its own position only, so a layer drawn band by band comes out the same.
void warpLayer(image::PixelsView target, const PlacedImage& layer, const CGAffineTransform& zoom,
               const image::WarpMask& mask = {}, std::optional<PixelRect> band = std::nullopt) {
  // The layer's own pixels are first moved to its place in the frame and then zoomed; the other
  // way round, its offset would not be scaled with it.
  const image::WarpSource source{image::viewOf(layer.image),
                                 CGAffineTransform::makeTranslation(layer.x, layer.y).concatenating(zoom)};
  // The region is worked out from the whole layer and then cut to the band, so the mapping from
  // source to target is the same whichever band is drawn.
  const PixelRect region = image::coveringPixels(zoom.apply(rectOf(layer)), target.width, target.height);
  const PixelRect clipped = band ? intersect(region, *band) : region;
  if (!clipped.empty()) image::warpOver(target, clipped, source, mask);
}

// Scans the alpha byte of the pixels row by row. An image without rows counts as opaque.
bool isOpaque(const Image& image) {
  std::atomic<bool> opaque{true};
  parallel::forEach(image.height(), 0, [&](int y) {
    const std::uint8_t* row = image.row(y);
    bool rowOpaque = true;
    for (int x = 0; x < image.width(); ++x) rowOpaque = rowOpaque && row[x * 4 + 3] == 255;
    // The flag goes from true to false and not back, so it doesn't matter in which order the rows
    // store to it.
    if (!rowOpaque) opaque.store(false, std::memory_order_relaxed);
  });
  return opaque.load();
}

}  // namespace

// Works out once what depends on the renderer alone and not on the frame: the inverse transform,
// the pixel box of the screen window, the fully open run of each mask row and the annotation
// overlay. The per-frame code reads these from several threads, so they must not change while a
// frame is drawn.
FrameCompositor::FrameCompositor(const CIImageExportRenderer& renderer, const ZoomBlurTuning& tuning)
    : renderer_(renderer), tuning_(tuning), pixelSize_(renderer.pixelSize()) {
  const CGAffineTransform& canvasToPixel = renderer.canvasToPixel();
  pixelToCanvas_ = canvasToPixel.inverted();
  screenBox_ =
      image::coveringPixels(canvasToPixel.apply(renderer.screenRectInCanvas()), pixelSize_.width, pixelSize_.height);
  image::fullCoverageRuns(renderer.screenMask(), maskRunStart_, maskRunEnd_);
  annotationOverlay_ = AnnotationOverlay::render(renderer.config(), pixelSize_, canvasToPixel);
  // The overlay is as large as the frame, but blending is limited to the box that has something
  // painted in it.
  if (annotationOverlay_) annotationBox_ = paintedBox(*annotationOverlay_);
  // The offsets are read from the user defaults here and kept, so a setting changed later doesn't
  // reach this compositor.
  if (!renderer.config().tapEvents.empty())
    tapOffsets_ = TapIndicatorOverlay::Offsets::fromUserDefaults(settings::UserDefaults::standard());
}

// Makes the frame and its cairo context on first use, and again after renderScreenshot has given
// the frame away; otherwise the same pixels are drawn over frame after frame.
void FrameCompositor::ensureFrame() {
  if (frame_.width() == pixelSize_.width && frame_.height() == pixelSize_.height && frameContext_) return;
  // New pixels don't hold the base yet, so the next quick pass has to fill in the part outside the
  // changing box.
  frameOutsideIsBase_ = false;
  // The context draws to the surface and the surface points into the pixels of frame_, so they are
  // let go in that order before the pixels are replaced.
  frameContext_.reset();
  frameSurface_.reset();
  frame_ = Image(pixelSize_.width, pixelSize_.height);
  frameSurface_ = image::surfaceFor(frame_);
  frameContext_.reset(cairo_create(frameSurface_.get()));
}

// Merges shadow, device frame and screen underlay into one image placed at the corner of their
// common box, so that a video frame warps one layer instead of three. Returns null when there is
// nothing to draw.
const PlacedImage* FrameCompositor::flattenedUnderLayers() {
  if (!underLayersMade_) {
    // Set before the work, so that finding no layers is remembered too and not tried again for the
    // next frame.
    underLayersMade_ = true;
    const std::optional<PlacedImage>* under[] = {&renderer_.shadowLayer(), &renderer_.deviceFrameLayer(),
                                                 &renderer_.screenUnderlayLayer()};
    PixelRect box;
    for (const auto* layer : under)
      if (*layer && !(*layer)->image.empty())
        box = unite(box, {(*layer)->x, (*layer)->y, (*layer)->x + (*layer)->image.width(),
                          (*layer)->y + (*layer)->image.height()});
    if (!box.empty()) {
      // The flat image has its own origin at the corner of the box. If the shadow starts at column
      // 100 and the device frame at 140, column 0 of the image is frame column 100 and the device
      // frame begins at column 40.
      PlacedImage flat{Image(box.width(), box.height()), box.x0, box.y0};
      // The order of the array is the stacking order: later layers are blended over earlier ones.
      for (const auto* layer : under)
        if (*layer)
          warpLayer(image::viewOf(flat.image), **layer, CGAffineTransform::makeTranslation(-box.x0, -box.y0));
      underLayers_ = std::move(flat);
    }
  }
  return underLayers_ ? &*underLayers_ : nullptr;
}

// The background with the under layers drawn in, used when no transform moves those layers. It is
// made on a clone, as the zoomed paths still need the renderer's background without them. Without
// a background the result stays empty.
const Image& FrameCompositor::flattenedBase() {
  if (base_.empty() && !renderer_.backgroundLayer().empty()) {
    base_ = renderer_.backgroundLayer().clone();
    if (const PlacedImage* under = flattenedUnderLayers())
      warpLayer(image::viewOf(base_), *under, CGAffineTransform::identity());
  }
  return base_;
}

// Gives the turn of a track matrix in y-up space, plus the shift that brings the turned picture
// back to the origin; videoSize must therefore be the size after the turn. For a 1920 × 1080 frame
// turned clockwise it is 1080 × 1920: (x, y) goes to (y, 1920 - x), so the top left corner (0,
// 1080) lands at the top right, (1080, 1920). Matrices other than the three turns tested give the
// identity.
CGAffineTransform FrameCompositor::orientationTransform(const CGAffineTransform& t, CGSize videoSize) {
  // The track matrix works in the file's top-down pixel space, where (0, 1, -1, 0) turns the picture clockwise;
  // this content space runs y up, so the same turn is the matrix with b and c negated.
  if (t.a == 0 && t.d == 0 && t.b == 1 && t.c == -1) return {0, -1, 1, 0, 0, videoSize.height};
  if (t.a == 0 && t.d == 0 && t.b == -1 && t.c == 1) return {0, 1, -1, 0, videoSize.width, 0};
  if (t.a == -1 && t.d == -1) return {-1, 0, 0, -1, videoSize.width, videoSize.height};
  return CGAffineTransform::identity();
}

FrameCompositor::Content FrameCompositor::videoContent(image::ConstPixelsView frame,
                                                       const CGAffineTransform& preferredTransform,
                                                       CGSize videoSize) const {
  // Decoded rows run top-down; the content's own space runs y up.
  const CGAffineTransform flip{1, 0, 0, -1, 0, double(frame.height)};
  // The leftmost transform acts first: rows are flipped, the frame is turned and fitted to the
  // track, then scaled and placed on the canvas, and last taken to pixels. The offset is in canvas
  // units, so it has to come after the scale and before canvasToPixel.
  const CGAffineTransform toPixel = flip.concatenating(frameFit(frame, preferredTransform, videoSize))
                                        .concatenating(renderer_.videoScaleTransform())
                                        .concatenating(CGAffineTransform::makeTranslation(
                                            renderer_.videoDrawOffset().x, renderer_.videoDrawOffset().y))
                                        .concatenating(renderer_.canvasToPixel());
  const bool letterboxed = !isTrackSized(frame, preferredTransform, videoSize);
  // Video is declared opaque without looking at its alpha, which lets the later steps leave out
  // what lies under it.
  return {frame, toPixel, true, false, letterboxed};
}

// The reference is to the shared frame, so its pixels last until the next render call on this
// compositor.
const Image& FrameCompositor::renderFrame(image::ConstPixelsView frame, const CGAffineTransform& preferredTransform,
                                          CGSize videoSize, const std::optional<ZoomState>& zoomState,
                                          double currentTime) {
  compose(videoContent(frame, preferredTransform, videoSize), zoomState, currentTime);
  return frame_;
}

void FrameCompositor::renderFrameInto(const image::YUV420View& buffer, image::ConstPixelsView frame,
                                      const CGAffineTransform& preferredTransform, CGSize videoSize,
                                      const std::optional<ZoomState>& zoomState, double currentTime) {
  // A true result means the bands have already written the buffer. Otherwise, as with a blur or
  // tap indicators, the finished frame is converted here in one go.
  if (!compose(videoContent(frame, preferredTransform, videoSize), zoomState, currentTime, &buffer)) {
    renderToFrameBuffer(frame_, buffer);
  }
}

// Compares the size after the turn, as the track size is given upright: a 1920 × 1080 frame with a
// quarter turn matches a track of 1080 × 1920. Less than half a pixel of difference per side
// counts as equal.
bool FrameCompositor::isTrackSized(image::ConstPixelsView frame, const CGAffineTransform& preferredTransform,
                                   CGSize videoSize) {
  const bool quarterTurn = preferredTransform.a == 0 && preferredTransform.d == 0;
  const double width = quarterTurn ? frame.height : frame.width, height = quarterTurn ? frame.width : frame.height;
  return std::abs(width - videoSize.width) < 0.5 && std::abs(height - videoSize.height) < 0.5;
}

CGAffineTransform FrameCompositor::frameFit(image::ConstPixelsView frame, const CGAffineTransform& preferredTransform,
                                            CGSize videoSize) {
  // A frame without area also leaves here, before its sides are used as divisors below.
  if (isTrackSized(frame, preferredTransform, videoSize) || frame.width <= 0 || frame.height <= 0) {
    return orientationTransform(preferredTransform, videoSize);
  }
  // A recording that changed size mid-stream: the frame is turned upright at its own size, then scaled to fit the
  // track's rectangle, centred, keeping its aspect ratio.
  const bool quarterTurn = preferredTransform.a == 0 && preferredTransform.d == 0;
  const CGSize upright = quarterTurn ? CGSize{double(frame.height), double(frame.width)}
                                     : CGSize{double(frame.width), double(frame.height)};
  // The smaller ratio makes both sides fit. An upright 1920 × 1080 frame in a 1080 × 1920 track
  // gets k = min(0.5625, 1.78) = 0.5625, so it is 607.5 high with 656.25 left free above and
  // below.
  const double k = std::min(videoSize.width / upright.width, videoSize.height / upright.height);
  const CGAffineTransform fit{k, 0, 0, k, (videoSize.width - upright.width * k) / 2,
                              (videoSize.height - upright.height * k) / 2};
  // The turn is given the frame's own upright size, not the track's, because its shift has to
  // match the picture before scaling.
  return orientationTransform(preferredTransform, upright).concatenating(fit);
}

// A screenshot has no track, so it is neither turned nor fitted, and passing no time leaves tap
// indicators out. Its opacity is measured, unlike that of video.
Image FrameCompositor::renderScreenshot(const Image& screenshot, const std::optional<ZoomState>& zoomState) {
  const CGAffineTransform flip{1, 0, 0, -1, 0, double(screenshot.height())};
  const CGAffineTransform toPixel = flip.concatenating(renderer_.videoScaleTransform())
                                        .concatenating(CGAffineTransform::makeTranslation(
                                            renderer_.videoDrawOffset().x, renderer_.videoDrawOffset().y))
                                        .concatenating(renderer_.canvasToPixel());
  compose({image::viewOf(screenshot), toPixel, isOpaque(screenshot), true}, zoomState, std::nullopt);
  // The context and surface point into the pixels about to be moved to the caller, so they go
  // first. Their absence also makes ensureFrame build a new frame for the next call.
  frameContext_.reset();
  frameSurface_.reset();
  return std::move(frame_);
}

void FrameCompositor::renderToFrameBuffer(const Image& image, const image::YUV420View& buffer) {
  image::convertToYUV420(image::viewOf(image), buffer);
}

// Draws one frame into frame_. Returns true when the YUV output was written along the way; on
// false the caller has to convert the frame itself.
bool FrameCompositor::compose(const Content& content, const std::optional<ZoomState>& zoomState,
                              std::optional<double> tapTime, const image::YUV420View* converted) {
  ensureFrame();
  if (frame_.empty()) return false;
  const CIImageExportRenderer::Config& config = renderer_.config();
  // A scale of up to 1.01 counts as no zoom. Unless the edge breathing transform moves the
  // content, such a frame takes the untransformed path.
  const bool zoomed = zoomState && zoomState->scale > 1.01;
  const CGAffineTransform zoomCanvas = CIImageExportRenderer::contentZoomTransform(config, zoomState);
  const bool transformed = zoomed || !config.edgeBreathingTransform.isIdentity();
  // The zoom is defined on the canvas but applied to layers already placed in pixels, so it is
  // wrapped: pixels to canvas, zoom, canvas to pixels.
  const CGAffineTransform zoomPixel =
      transformed ? pixelToCanvas_.concatenating(zoomCanvas).concatenating(renderer_.canvasToPixel())
                  : CGAffineTransform::identity();
  const image::ConstPixelsView background = image::viewOf(renderer_.backgroundLayer());

  const image::PixelsView whole = image::viewOf(frame_);
  // Blur needs a zoom as well, so a blurred frame is also a transformed one.
  const bool blurred = zoomed && zoomState->blurAmount > 0.01;
  // Indicators go over the whole frame once it is drawn, so only a frame that shows one is drawn that way.
  const CGRect tapWindow = zoomCanvas.apply(renderer_.screenRectInCanvas());
  // Also fills indicators_, which drawTaps reads later in the same frame.
  const bool tapsDrawn = tapTime && !config.tapEvents.empty() && prepareTaps(*tapTime, tapWindow);
  const bool annotated = annotationOverlay_ && !annotationBox_.empty();
  if (!content.still && !blurred) {
    // Video frames: one loop over bands of rows takes each band from the copied base to the last layer, so the
    // whole frame is spread over the cores and a band stays in cache while its layers are drawn.
    const image::ConstPixelsView base = transformed ? background : image::viewOf(flattenedBase());
    flattenedUnderLayers();  // made once, before the bands share it
    // Indicators are painted after the bands, so rows converted inside a band would lack them. The
    // sizes must match because frame rows are written to the same rows of the buffer.
    const bool convertBands = converted && !tapsDrawn && converted->width == frame_.width() &&
                              converted->height == frame_.height();
    if (convertBands && !transformed && composeChangingPart(content, *converted, annotated)) return true;
    // From here on the frame gets content that may lie outside the changing box, so the quick path
    // can't count on finding the base there next time.
    frameOutsideIsBase_ = false;
    // Opaque content replaces the zoomed window's fully open runs: the background is not copied there.
    const bool covers = transformed && content.opaque && content.pixels.width > 0 && content.pixels.height > 0 &&
                        base.width == frame_.width();
    const image::WarpMask window{&renderer_.screenMask(), zoomPixel, image::WarpMask::Mode::multiply, &maskRunStart_,
                                 &maskRunEnd_};
    const PixelRect windowBox = image::coveringPixels(zoomPixel.apply(rectOf(screenBox_)), frame_.width(), frame_.height());
    parallel::forChunks(frame_.height(), kBandRows, [&](int first, int last, int) {
      const PixelRect band{0, first, frame_.width(), last};
      if (covers) {
        for (int y = std::max(first, 0); y < std::min(last, base.height); ++y) {
          // Base pixels are copied up to `from` and again from `to` onwards. In a frame 1000
          // pixels wide with an open run from 200 to 800, columns 0 to 199 and 800 to 999 are
          // copied, and the content fills the gap.
          const auto [from, to] = image::fullyCoveredColumns(window, y, windowBox.x0, windowBox.x1);
          std::uint8_t* out = frame_.row(y);
          const std::uint8_t* in = base.data + static_cast<std::ptrdiff_t>(y) * base.stride;
          std::memcpy(out, in, static_cast<std::size_t>(from) * 4);
          std::memcpy(out + static_cast<std::ptrdiff_t>(to) * 4, in + static_cast<std::ptrdiff_t>(to) * 4,
                      static_cast<std::size_t>(frame_.width() - to) * 4);
        }
      } else {
        image::copyPixels(image::rowsOf(whole, first, last), image::rowsOf(base, first, last));
      }
      if (transformed) drawUnderLayers(whole, content, zoomPixel, band);
      drawContent(whole, content, zoomPixel, transformed, band);
      // Annotations belong above the indicators, so when indicators are shown they wait until
      // after the bands.
      if (annotated && !tapsDrawn) drawAnnotations(band);
      // Must be the last step of the band, as it reads the finished rows. Bands of 32 rows start
      // on an even row, so no pair of rows sharing chroma is split between two threads.
      if (convertBands) image::convertRowsToYUV420(whole, *converted, first, last);
    });
    // Indicators go through the one cairo context of the frame, which threads must not share, so
    // this waits for the bands to end.
    if (tapsDrawn) {
      drawTaps(tapWindow);
      if (annotated) drawAnnotations(wholeOf(whole));
    }
    return convertBands;
  }
  frameOutsideIsBase_ = false;
  if (!blurred) {
    image::copyPixels(whole, background);
    drawUnderLayers(whole, content, zoomPixel, wholeOf(whole));
    drawContent(whole, content, zoomPixel, transformed, wholeOf(whole));
  } else {
    // Holds the zoomed layers on a transparent ground, without the background, so that the blur
    // can be laid over a background that stays sharp. A reused image is cleared first, or the
    // previous frame would show through.
    if (sharp_.width() != frame_.width() || sharp_.height() != frame_.height()) {
      sharp_ = Image(frame_.width(), frame_.height());
    } else {
      clearPixels(sharp_);
    }
    const PixelRect sharpWhole{0, 0, sharp_.width(), sharp_.height()};
    drawUnderLayers(image::viewOf(sharp_), content, zoomPixel, sharpWhole);
    drawContent(image::viewOf(sharp_), content, zoomPixel, true, sharpWhole);
    // The background must be in the frame before the blur, which is composed over it.
    image::copyPixels(whole, background);
    applyZoomBlur(*zoomState);
  }

  // Drawn after the blur, so indicators and annotations stay sharp.
  if (tapsDrawn) drawTaps(tapWindow);
  if (annotated) drawAnnotations(wholeOf(whole));
  return false;
}

// Quick path for video without a transform: outside one box the picture is the same from frame to
// frame, so its YUV form is made once and copied, and just the box is drawn and converted. Returns
// false, with nothing drawn, when the base doesn't have the frame's size.
bool FrameCompositor::composeChangingPart(const Content& content, const image::YUV420View& converted,
                                          bool annotated) {
  const Image& base = flattenedBase();
  if (base.width() != frame_.width() || base.height() != frame_.height()) return false;
  const int width = frame_.width(), height = frame_.height();
  // The planes and the box are kept for later frames. That holds because base, mask, island and
  // annotations don't change after they are first made.
  if (baseYUV_.empty()) {
    // One byte of luma per pixel and a quarter of that for each chroma plane: 1920 × 1080 takes
    // 2073600 + 2 × 518400 = 3110400 bytes. The halved sizes rely on an even width and height.
    const std::size_t luma = static_cast<std::size_t>(width) * height, chroma = luma / 4;
    baseYUV_.resize(luma + 2 * chroma);
    baseYUVView_ = {{baseYUV_.data(), baseYUV_.data() + luma, baseYUV_.data() + luma + chroma},
                    {width, width / 2, width / 2},
                    width,
                    height};
    image::convertToYUV420(image::viewOf(base), baseYUVView_);
    // The box has to take in whatever differs from the base: the screen window, the island drawn
    // over the content, and the annotations, which the base lacks.
    PixelRect box = screenBox_;
    if (const auto& island = renderer_.dynamicIslandLayer(); island && !island->image.empty())
      box = unite(box, image::coveringPixels(rectOf(*island), width, height));
    if (annotated) box = unite(box, annotationBox_);
    // Whole 2 x 2 blocks, so that every chroma sample lies wholly inside or wholly outside.
    changingBox_ = {std::max(0, box.x0 & ~1), std::max(0, box.y0 & ~1), std::min(width, (box.x1 + 1) & ~1),
                    std::min(height, (box.y1 + 1) & ~1)};
  }
  // Its edges are even: columns 101 to 501 were widened to 100 to 502.
  const PixelRect box = changingBox_;
  // If the last frame also came through here, frame_ still holds the base outside the box and that
  // copy can be skipped.
  const bool fill = !frameOutsideIsBase_;
  // Opaque content overwrites every pixel of a row's fully open run of the window: the base is not needed there.
  const bool covers = content.opaque && content.pixels.width > 0 && content.pixels.height > 0 &&
                      maskRunStart_.size() == static_cast<std::size_t>(height);
  const image::PixelsView whole = image::viewOf(frame_);
  // Copies row by row, since the stride of the output may differ from that of the cached planes.
  auto copyPlaneRows = [&](int plane, int first, int last, int planeWidth) {
    for (int y = first; y < last; ++y)
      std::memcpy(converted.planes[plane] + static_cast<std::ptrdiff_t>(y) * converted.strides[plane],
                  baseYUVView_.planes[plane] + static_cast<std::ptrdiff_t>(y) * baseYUVView_.strides[plane],
                  static_cast<std::size_t>(planeWidth));
  };
  parallel::forChunks(height, kBandRows, [&](int first, int last, int) {
    // Bands start on even rows, and the last ends at the even height.
    copyPlaneRows(0, first, last, width);
    // Chroma has half the rows: the band of rows 32 to 64 copies chroma rows 16 to 32.
    copyPlaneRows(1, first / 2, last / 2, width / 2);
    copyPlaneRows(2, first / 2, last / 2, width / 2);
    // The band's share of the box; y0 is not below y1 when the band misses it.
    const int y0 = std::max(first, box.y0), y1 = std::min(last, box.y1);
    auto copyBase = [&](int y, int x0, int x1) {
      if (x1 > x0)
        std::memcpy(frame_.row(y) + static_cast<std::ptrdiff_t>(x0) * 4,
                    base.row(y) + static_cast<std::ptrdiff_t>(x0) * 4, static_cast<std::size_t>(x1 - x0) * 4);
    };
    for (int y = first; y < last; ++y) {
      const bool changing = y >= y0 && y < y1;
      if (!changing) {
        if (fill) copyBase(y, 0, width);
        continue;
      }
      if (fill) copyBase(y, 0, box.x0), copyBase(y, box.x1, width);
      const auto row = static_cast<std::size_t>(y);
      // Without covering content both ends sit at box.x1, so the first copy below restores the
      // whole row of the box. Otherwise the run is cut to the box: with a box from 100 to 600, a
      // run from 80 to 620 becomes 100 to 600 and nothing is copied. The base must be restored
      // elsewhere because content and annotations are blended over it, and last frame's pixels
      // would build up.
      const int runFrom = covers ? std::clamp(maskRunStart_[row], box.x0, box.x1) : box.x1;
      const int runTo = covers ? std::clamp(maskRunEnd_[row], runFrom, box.x1) : box.x1;
      copyBase(y, box.x0, runFrom);
      copyBase(y, runTo, box.x1);
    }
    if (y0 >= y1 || box.empty()) return;
    const PixelRect band{box.x0, y0, box.x1, y1};
    drawContent(whole, content, CGAffineTransform::identity(), false, band);
    if (annotated) drawAnnotations(band);
    // A view of the box's rows in this band that keeps the stride of the full frame, so the
    // conversion reads the drawn pixels in place.
    const image::ConstPixelsView drawn{frame_.row(y0) + static_cast<std::ptrdiff_t>(box.x0) * 4, box.width(),
                                       y1 - y0, frame_.stride()};
    image::YUV420View target = converted;
    // Moves the plane pointers to the corner of the same area in the output. Since box.x0 and y0
    // are even, halving them for chroma loses nothing.
    target.planes[0] += static_cast<std::ptrdiff_t>(y0) * converted.strides[0] + box.x0;
    for (int plane : {1, 2})
      target.planes[plane] += static_cast<std::ptrdiff_t>(y0 / 2) * converted.strides[plane] + box.x0 / 2;
    target.width = box.width();
    target.height = y1 - y0;
    image::convertRowsToYUV420(drawn, target, 0, target.height);
  });
  // Set once the bands are done: the frame now equals the base outside the box.
  frameOutsideIsBase_ = true;
  return true;
}

// The overlay was rendered at frame size in pixel space, so it goes on without a transform, even
// when the content below is zoomed.
void FrameCompositor::drawAnnotations(const PixelRect& band) {
  const PixelRect region = intersect(annotationBox_, band);
  if (!region.empty())
    image::warpOver(image::viewOf(frame_), region, {image::viewOf(*annotationOverlay_), CGAffineTransform::identity()});
}

void FrameCompositor::drawUnderLayers(image::PixelsView target, const Content& content, const CGAffineTransform& zoom,
                                      const PixelRect& band) {
  // Opaque content hides what lies under the fully open part of the screen window: skip drawing it there.
  image::WarpMask knockout;
  if (content.opaque && content.pixels.width > 0 && content.pixels.height > 0)
    knockout = {&renderer_.screenMask(), zoom, image::WarpMask::Mode::knockout, &maskRunStart_, &maskRunEnd_};
  // Video warps the merged image, while a still warps the same layers one after another in the
  // same stacking order.
  if (!content.still) {
    if (const PlacedImage* under = flattenedUnderLayers()) warpLayer(target, *under, zoom, knockout, band);
    return;
  }
  for (const auto* layer : {&renderer_.shadowLayer(), &renderer_.deviceFrameLayer(), &renderer_.screenUnderlayLayer()})
    if (*layer && !(*layer)->image.empty()) warpLayer(target, **layer, zoom, knockout, band);
}

// Draws the content through the screen mask, then the island above it. The mask moves with the
// zoom, so the window and what shows in it stay together.
void FrameCompositor::drawContent(image::PixelsView target, const Content& content, const CGAffineTransform& zoom,
                                  bool transformed, const PixelRect& band) {
  const image::WarpMask mask{&renderer_.screenMask(), zoom, image::WarpMask::Mode::multiply, &maskRunStart_,
                             &maskRunEnd_};
  const PixelRect region =
      transformed ? image::coveringPixels(zoom.apply(rectOf(screenBox_)), target.width, target.height) : screenBox_;
  const PixelRect drawn = intersect(region, band);
  // Content pixels go to their unzoomed place in the frame first and are zoomed from there.
  const CGAffineTransform toTarget = content.toPixel.concatenating(zoom);
  if (!region.empty() && content.pixels.width > 0 && content.pixels.height > 0) {
    if (content.still) {
      // Resample once, straight from the source, with a filter that averages what a downscale skips.
      if (prewarped_.width() != region.width() || prewarped_.height() != region.height())
        prewarped_ = Image(region.width(), region.height());
      // Fills the entire region whatever the band, so a still has to be drawn in a single call
      // with the whole target as its band.
      prewarp(content, toTarget, region);
      image::warpOver(target, region,
                      {image::viewOf(prewarped_), CGAffineTransform::makeTranslation(region.x0, region.y0),
                       image::WarpSource::Edge::pad, content.opaque},
                      mask);
    } else if (!drawn.empty()) {
      // Letterbox bars: beyond a refitted frame's edges, an opaque source reads as black.
      const auto edge = content.letterboxed ? image::WarpSource::Edge::transparent : image::WarpSource::Edge::pad;
      image::warpOver(target, drawn, {content.pixels, toTarget, edge, content.opaque}, mask);
    }
  }
  // Drawn after the content and without the screen mask, so the content can't cover it.
  if (const auto& island = renderer_.dynamicIslandLayer(); island && !island->image.empty())
    warpLayer(target, *island, zoom, {}, band);
}

// Resamples the content into prewarped_, whose pixel (0, 0) stands for the corner of the region;
// hence the shift by the region's origin in both methods below.
void FrameCompositor::prewarp(const Content& content, const CGAffineTransform& toTarget, const PixelRect& region) {
  // A plain downscale, the usual still, averages the covered source area directly.
  if (image::resampleArea(image::viewOf(prewarped_), content.pixels,
                          toTarget.concatenating(CGAffineTransform::makeTranslation(-region.x0, -region.y0)),
                          image::ResampleEdge::pad))
    return;
  // Bands of rows on all cores, each through its own cairo surfaces; every pixel is computed on its own, so the
  // bands join seamlessly.
  const int bandHeight = 64;
  // Rounds up so that a partial last band is counted: 150 rows give (150 + 63) / 64 = 3 bands of
  // 64, 64 and 22 rows.
  const int bands = (region.height() + bandHeight - 1) / bandHeight;
  parallel::forEach(bands, 1, [&](int band) {
    const int y0 = band * bandHeight, rows = std::min(bandHeight, region.height() - y0);
    // Cairo asks for a writable pointer, but this surface serves as a source and is just read, so
    // the const pixels stay as they are.
    image::SurfacePtr source(cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(content.pixels.data),
                                                                 CAIRO_FORMAT_ARGB32, content.pixels.width,
                                                                 content.pixels.height, content.pixels.stride));
    image::SurfacePtr target(cairo_image_surface_create_for_data(prewarped_.row(y0), CAIRO_FORMAT_ARGB32,
                                                                 prewarped_.width(), rows, prewarped_.stride()));
    image::ContextPtr cr(cairo_create(target.get()));
    // The band's surface starts at its own row 0, so the picture is moved up by y0 as well;
    // without that, the bands would all show the top of the region.
    const cairo_matrix_t m = image::toCairo(
        toTarget.concatenating(CGAffineTransform::makeTranslation(-region.x0, -region.y0 - y0)));
    cairo_transform(cr.get(), &m);
    cairo_set_source_surface(cr.get(), source.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
    // Repeats the edge pixels outwards, so the filter doesn't mix transparency into the border of
    // the picture.
    cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
    cairo_paint(cr.get());
    // The context is released before the flush, which makes sure that the drawing has reached
    // prewarped_ when warpOver reads it directly.
    cr.reset();
    cairo_surface_flush(target.get());
  });
}

// Lays the sharp zoomed layers over the background, blurred by distance from the focus point.
// Radius and stops are worked out in canvas units and converted with the scales sx and sy.
void FrameCompositor::applyZoomBlur(const ZoomState& zoomState) {
  const CIImageExportRenderer::Config& config = renderer_.config();
  const CGSize F = config.device.frameSize;
  const CGPoint O = renderer_.contentOrigin();
  // Canvas y runs up and pixel rows run down, so d is negative and its sign is turned to get a
  // scale. With a = 2 and d = -2 both scales are 2, and a radius of 12 units becomes 24 pixels.
  const double sx = renderer_.canvasToPixel().a, sy = -renderer_.canvasToPixel().d;
  const double radius = zoomState.blurAmount * F.width * tuning_.radiusK();
  const ZoomBlurTuning::MaskStops stops = tuning_.maskStops();
  // Half the longer side of the device frame is the unit of the mask stops: for 400 × 800, R is
  // 400 and a stop of 0.5 lies 200 units from the centre.
  const double R = std::max(F.width, F.height) / 2;
  // The focus point is a fraction measured from the top, while the canvas runs up, hence 1 - y: a
  // y of 0.25 in a height of 800 lies 600 units above the content origin.
  const CGPoint centre = renderer_.canvasToPixel().apply(
      CGPoint{zoomState.focusPoint.x * F.width + O.x, (1 - zoomState.focusPoint.y) * F.height + O.y});
  const bool usable = std::isfinite(radius) && radius > 0 && std::isfinite(centre.x) && std::isfinite(centre.y) &&
                      std::isfinite(R) && sx > 0 && sy > 0;
  if (!usable) {
    // No blur can be made: the sharp zoom stands.
    image::warpOver(image::viewOf(frame_), {0, 0, frame_.width(), frame_.height()}, {image::viewOf(sharp_), CGAffineTransform::identity()});
    return;
  }
  zoomBlur_.composeOver(frame_, sharp_, radius * sx, radius * sy,
                        {centre, stops.clearEnd * R, stops.featherEnd * R, sx, sy});
}

// Reports the first failure and keeps quiet afterwards, so a long recording doesn't print a line
// per frame.
void FrameCompositor::reportTapFailure(const char* why) {
  if (tapFailureReported_) return;
  tapFailureReported_ = true;
  std::fprintf(stderr, "tarnwick-mcp: tap indicators are left out: %s\n", why);
}

// Collects the indicators visible at this time into indicators_ and tells whether there are any.
// On failure the list is emptied, so the frame is drawn without them and the export goes on.
bool FrameCompositor::prepareTaps(double time, const CGRect& window) {
  if (!TapIndicatorOverlay::indicators(renderer_.config().tapEvents, time, window, tapOffsets_, indicators_)) {
    reportTapFailure("the screen window has no drawable area.");
    indicators_.clear();
  }
  return !indicators_.empty();
}

void FrameCompositor::drawTaps(const CGRect& window) {
  // The frame's pixels were written directly, behind cairo's back, so cairo is told to drop what
  // it may have cached. The flush below does the reverse, before the pixels are read directly
  // again.
  cairo_surface_mark_dirty(frameSurface_.get());
  TapIndicatorOverlay::draw(frameContext_.get(), indicators_, window, renderer_.canvasToPixel());
  cairo_surface_flush(frameSurface_.get());
  // An error sticks to a cairo context, so one failed drawing would otherwise silence the
  // indicators in the frames that follow.
  if (cairo_status(frameContext_.get()) != CAIRO_STATUS_SUCCESS) {
    reportTapFailure(cairo_status_to_string(cairo_status(frameContext_.get())));
    frameContext_.reset(cairo_create(frameSurface_.get()));  // a context in error draws nothing more
  }
}

Image CIImageExportRenderer::renderScreenshot(const Image& screenshotImage,
                                              const std::optional<ZoomState>& zoomState) const {
  // The compositor lives for this one call, so its caches are built anew for each screenshot and
  // nothing carries over between calls.
  return FrameCompositor(*this).renderScreenshot(screenshotImage, zoomState);
}

// Cuts the effects to the trimmed range and moves their times so that the trim start becomes 0.
// With a trim from 10 to 30, an effect from 8 to 14 becomes 0 to 4, and one from 30 to 35 is
// dropped as nothing of it is left.
std::vector<ZoomEffect> CIImageExportRenderer::prepareZoomEffects(const std::vector<ZoomEffect>& effects,
                                                                  double trimStart, double trimEnd) {
  std::vector<ZoomEffect> kept;
  for (const ZoomEffect& effect : effects) {
    const double start = std::max(effect.startTime, trimStart), end = std::min(effect.endTime, trimEnd);
    // Written as a negation so that a time that is not a number, which fails the comparison, drops
    // the effect too.
    if (!(end > start)) continue;
    ZoomEffect clipped = effect;
    // The copy gets an id of its own, so results can't be matched to the input effects by id.
    clipped.id = UUID::random();
    clipped.startTime = start - trimStart;
    clipped.endTime = end - trimStart;
    kept.push_back(clipped);
  }
  // Effects that began before the trim all start at 0 now; the stable sort keeps such ties in
  // their input order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ZoomEffect& a, const ZoomEffect& b) { return a.startTime < b.startTime; });
  return kept;
}

}  // namespace tarnwick
