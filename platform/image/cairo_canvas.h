#pragma once
// cairo over our own pixels: a Canvas draws vector shapes and warped images into an Image (premultiplied ARGB32) or
// a Mask (A8) that it does not own; the target must outlive the Canvas. Every cairo object lives in an owning
// wrapper. Coordinates are pixels, x right and y down, unless a transform is set.
#include <cairo.h>

#include <memory>

#include "platform/geometry/affine_transform.h"
#include "platform/geometry/geometry.h"
#include "platform/image/image.h"
#include "platform/image/mask.h"

namespace tarnwick::image {

// A straight (not premultiplied) colour, each component 0...1.
struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const Rgba&) const = default;
};

enum class Filter { nearest, bilinear, good };
// How a warped image is sampled outside its own bounds: transparent, or its edge pixels repeated.
enum class Extend { none, pad };

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternDeleter {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// A cairo surface over the pixels of an image or mask. cairo only reads through a surface made from a const image.
SurfacePtr surfaceFor(Image& image);
SurfacePtr surfaceFor(const Image& image);
SurfacePtr surfaceFor(Mask& mask);
SurfacePtr surfaceFor(const Mask& mask);

class Canvas {
 public:
  explicit Canvas(Image& target);
  explicit Canvas(Mask& target);
  ~Canvas();  // flushes the drawing into the target's pixels
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cairo() { return context_.get(); }

  // The user-space to pixel transform for later drawing (identity: pixels).
  void setTransform(const CGAffineTransform& transform);
  void resetTransform();

  void clear();
  void paint(const Rgba& color);  // source-over over the whole target
  // A rounded rect path; the radius is clamped to half the shorter side, 0 or less gives a plain rect.
  void addRoundedRect(const CGRect& rect, double radius);
  void fillRoundedRect(const CGRect& rect, double radius, const Rgba& color);
  void fillPath(const Rgba& color);  // non-zero winding, then the path is cleared

  // Draws `source` mapped into user space by `sourceToUser` (source pixels, y down), source-over.
  void drawImage(const Image& source, const CGAffineTransform& sourceToUser, Filter filter, Extend extend,
                 double opacity = 1.0);
  void drawImage(const Mask& source, const CGAffineTransform& sourceToUser, Filter filter, Extend extend,
                 double opacity = 1.0);

 private:
  void drawSurface(cairo_surface_t* surface, const CGAffineTransform& sourceToUser, Filter filter, Extend extend,
                   double opacity);

  SurfacePtr surface_;
  ContextPtr context_;
};

cairo_matrix_t toCairo(const CGAffineTransform& t);

// Source-over of two images of the same size: dst = src over dst.
void compositeOver(Image& destination, const Image& source);

}  // namespace tarnwick::image
