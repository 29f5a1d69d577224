#include "TarnwickCore/render/image_background.h"

#include <algorithm>
#include <cmath>

#include "platform/image/blur.h"
#include "platform/image/cairo_canvas.h"

namespace tarnwick {

Image fillCanvasWithPicture(const Image& picture, CGSize canvas, double blurRadius, int pixelWidth,
                            int pixelHeight) {
  Image out(pixelWidth, pixelHeight);
  if (picture.empty() || out.empty() || !(canvas.width > 0) || !(canvas.height > 0)) return out;
  const double sx = pixelWidth / canvas.width, sy = pixelHeight / canvas.height;
  const double ew = picture.width(), eh = picture.height();
  const double f = std::max(canvas.width / ew, canvas.height / eh);  // canvas units per picture pixel
  const double fx = f * sx, fy = f * sy;                              // output pixels per picture pixel

  // Shrink first when the picture is drawn at under half its size: blurring and sampling then work on about as
  // many pixels as the output has.
  const Image* source = &picture;
  Image shrunk;
  double qx = 1, qy = 1;
  if (std::max(fx, fy) < 0.5) {
    const double q = std::max(fx, fy) * 1.5;
    const int w = std::max(1, static_cast<int>(std::ceil(ew * q)));
    const int h = std::max(1, static_cast<int>(std::ceil(eh * q)));
    shrunk = Image(w, h);
    {
      image::Canvas canvasOfShrunk(shrunk);
      canvasOfShrunk.drawImage(picture, CGAffineTransform::makeScale(w / ew, h / eh), image::Filter::good,
                               image::Extend::pad);
    }
    qx = w / ew, qy = h / eh;
    source = &shrunk;
  }
  Image blurred;
  if (blurRadius > 0) {
    blurred = source->clone();
    image::gaussianBlur(blurred, blurRadius * qx, blurRadius * qy, image::BlurEdge::clamp);
    source = &blurred;
  }
  const double ox = (canvas.width - ew * f) / 2 * sx, oy = (canvas.height - eh * f) / 2 * sy;
  const CGAffineTransform toPixels =
      CGAffineTransform::makeScale(fx / qx, fy / qy).concatenating(CGAffineTransform::makeTranslation(ox, oy));
  image::Canvas target(out);
  target.drawImage(*source, toPixels, image::Filter::good, image::Extend::pad);
  return out;
}

}  // namespace tarnwick
