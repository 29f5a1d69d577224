/*
 * Draws with cairo straight into the pixels of an Image or Mask, with no copy between them. The
 * surfaces only borrow the pixel memory, so an image must outlive every surface and Canvas made
 * from it. A Canvas holds a surface over its target and a context that carries the matrix, path
 * and source from call to call. Images are drawn by wrapping the source in a short-lived surface
 * and handing it to drawSurface. Read the target's pixels after the Canvas is destroyed, since
 * that is when drawing is flushed.
 */
#include "platform/image/cairo_canvas.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tarnwick::image {
namespace {

// Takes ownership before looking at the status, so the surface is released when this throws too.
// cairo reports failure through the surface's status, not through a null pointer.
SurfacePtr checked(cairo_surface_t* surface) {
  SurfacePtr owned(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("cairo could not wrap an image: ") +
                             cairo_status_to_string(cairo_surface_status(surface)));
  return owned;
}

SurfacePtr wrap(std::uint8_t* data, cairo_format_t format, int width, int height, int stride) {
  // cairo refuses zero-sized data surfaces with a null pointer; give it a valid one.
  static std::uint8_t dummy[4];
  if (data == nullptr) data = dummy;
  return checked(cairo_image_surface_create_for_data(data, format, width, height, stride));
}

cairo_filter_t cairoFilter(Filter f) {
  switch (f) {
    case Filter::nearest: return CAIRO_FILTER_NEAREST;
    case Filter::bilinear: return CAIRO_FILTER_BILINEAR;
    case Filter::good: return CAIRO_FILTER_GOOD;
  }
  return CAIRO_FILTER_GOOD;
}

}  // namespace

// Both sides list the x column, the y column, then the translation, so the fields pass in order: a
// = 2, d = 3, tx = 10, ty = 20 with b = c = 0 takes (1, 1) to (12, 23).
cairo_matrix_t toCairo(const CGAffineTransform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  return m;
}

// ARGB32 is a premultiplied 32-bit word in native byte order, which on a little-endian machine
// lies in memory as B, G, R, A.
SurfacePtr surfaceFor(Image& image) {
  return wrap(image.data(), CAIRO_FORMAT_ARGB32, image.width(), image.height(), image.stride());
}
// cairo's API takes non-const pixels; a surface made here is only ever used as a source.
SurfacePtr surfaceFor(const Image& image) { return surfaceFor(const_cast<Image&>(image)); }
SurfacePtr surfaceFor(Mask& mask) {
  return wrap(mask.data(), CAIRO_FORMAT_A8, mask.width(), mask.height(), mask.stride());
}
SurfacePtr surfaceFor(const Mask& mask) { return surfaceFor(const_cast<Mask&>(mask)); }

// Members initialise in declaration order, so surface_ must stay declared ahead of context_, which
// is created from it.
Canvas::Canvas(Image& target) : surface_(surfaceFor(target)), context_(cairo_create(surface_.get())) {}
Canvas::Canvas(Mask& target) : surface_(surfaceFor(target)), context_(cairo_create(surface_.get())) {}

// The context goes first, letting go of the surface; the flush then completes any pending drawing
// in the target's memory.
Canvas::~Canvas() {
  context_.reset();
  cairo_surface_flush(surface_.get());
}

// Replaces the current matrix, whereas drawSurface multiplies onto it.
void Canvas::setTransform(const CGAffineTransform& transform) {
  const cairo_matrix_t m = toCairo(transform);
  cairo_set_matrix(cairo(), &m);
}

void Canvas::resetTransform() { cairo_identity_matrix(cairo()); }

// The save and restore confine the CLEAR operator to this call; otherwise later drawing would
// erase as well.
void Canvas::clear() {
  cairo_save(cairo());
  cairo_set_operator(cairo(), CAIRO_OPERATOR_CLEAR);
  cairo_paint(cairo());
  cairo_restore(cairo());
}

void Canvas::paint(const Rgba& color) {
  cairo_set_source_rgba(cairo(), color.red, color.green, color.blue, color.alpha);
  cairo_paint(cairo());
}

// Only appends to the current path; nothing is drawn until fillPath.
void Canvas::addRoundedRect(const CGRect& rect, double radius) {
  const CGRect r = rect.standardized();
  // Limits the radius to half the shorter side: 100 × 20 with radius 30 gets 10, giving
  // semicircular ends.
  const double c = std::min({radius, r.width() / 2, r.height() / 2});
  cairo_t* cr = cairo();
  // Written as a negation so that a NaN radius also gives a plain rectangle.
  if (!(c > 0)) {
    cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
    return;
  }
  constexpr double kHalfPi = 1.5707963267948966;
  // Without a new sub-path, cairo would join the first arc to the current point with a line. The
  // straight sides come from that same joining between the arcs.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.maxX() - c, r.minY() + c, c, -kHalfPi, 0);
  cairo_arc(cr, r.maxX() - c, r.maxY() - c, c, 0, kHalfPi);
  cairo_arc(cr, r.minX() + c, r.maxY() - c, c, kHalfPi, 2 * kHalfPi);
  cairo_arc(cr, r.minX() + c, r.minY() + c, c, 2 * kHalfPi, 3 * kHalfPi);
  cairo_close_path(cr);
}

void Canvas::fillRoundedRect(const CGRect& rect, double radius, const Rgba& color) {
  addRoundedRect(rect, radius);
  fillPath(color);
}

void Canvas::fillPath(const Rgba& color) {
  cairo_set_source_rgba(cairo(), color.red, color.green, color.blue, color.alpha);
  cairo_set_fill_rule(cairo(), CAIRO_FILL_RULE_WINDING);
  // Filling also empties the path, so the next shape starts afresh.
  cairo_fill(cairo());
}

void Canvas::drawImage(const Image& source, const CGAffineTransform& sourceToUser, Filter filter, Extend extend,
                       double opacity) {
  if (source.empty()) return;
  SurfacePtr s = surfaceFor(source);
  drawSurface(s.get(), sourceToUser, filter, extend, opacity);
}

// A mask has only alpha, so on a colour target cairo paints it as black with that coverage.
void Canvas::drawImage(const Mask& source, const CGAffineTransform& sourceToUser, Filter filter, Extend extend,
                       double opacity) {
  if (source.empty()) return;
  SurfacePtr s = surfaceFor(source);
  drawSurface(s.get(), sourceToUser, filter, extend, opacity);
}

void Canvas::drawSurface(cairo_surface_t* surface, const CGAffineTransform& sourceToUser, Filter filter,
                         Extend extend, double opacity) {
  cairo_t* cr = cairo();
  cairo_save(cr);
  const cairo_matrix_t m = toCairo(sourceToUser);
  // Must precede setting the source, because cairo fixes a pattern to the matrix in force at that
  // moment. Source pixels pass through sourceToUser first, then the canvas transform.
  cairo_transform(cr, &m);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  cairo_pattern_set_filter(pattern, cairoFilter(filter));
  cairo_pattern_set_extend(pattern, extend == Extend::pad ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  if (opacity >= 1.0) {
    cairo_paint(cr);
  } else if (opacity > 0) {
    cairo_paint_with_alpha(cr, opacity);
  }
  // Also drops the context's hold on the source surface, whose pixels are the caller's.
  cairo_restore(cr);
}

void compositeOver(Image& destination, const Image& source) {
  if (destination.width() != source.width() || destination.height() != source.height())
    throw std::invalid_argument("compositeOver needs two images of the same size.");
  if (destination.empty()) return;
  Canvas canvas(destination);
  // With the identity transform pixels coincide one to one, so nearest sampling takes them
  // unchanged.
  canvas.drawImage(source, CGAffineTransform::identity(), Filter::nearest, Extend::none);
}

}  // namespace tarnwick::image
