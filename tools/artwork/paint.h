/*
 * Wraps cairo in owning types and adds colour arithmetic, seeded noise, soft-edged fills,
 * per-pixel passes and file encoders. Vector drawing goes through the context of a Canvas, while
 * grain and shading change the same surface's bytes between beginPixels() and endPixels(), which
 * keeps cairo and the direct writes in step. Noise comes from hashing coordinates with a seed, and
 * Random chains such hashes into a sequence, so equal seeds repeat equal values. A finished canvas
 * leaves through writePng() or writeJpeg(), which only read its pixels.
 */
#pragma once
// Drawing toolkit of the artwork generator: owning cairo wrappers, colours, deterministic noise, soft shapes, and
// writing a finished canvas as PNG or JPEG. Everything is seeded, so the artwork is the same on every build.
#include "platform/image/cairo_canvas.h"
#include "platform/image/gradient.h"
#include "platform/image/image.h"
#include "platform/image/image_io.h"

#include <cairo.h>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace artwork {

constexpr double kPi = 3.14159265358979323846;

// ---- cairo ownership ----

using Surface = tarnwick::image::SurfacePtr;
using Context = tarnwick::image::ContextPtr;
using Pattern = tarnwick::image::PatternPtr;

// An ARGB32 image surface with its drawing context.
class Canvas {
 public:
  // The context is built from surface_, so surface_ must stay declared before cr_: members are
  // initialised in declaration order. Cairo reports failure through a status rather than a null
  // pointer, so one check after both creations also catches a bad size.
  Canvas(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
        cr_(cairo_create(surface_.get())),
        width_(width),
        height_(height) {
    if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS || cairo_status(cr_.get()) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error("cairo could not make a " + std::to_string(width) + "x" + std::to_string(height) +
                               " canvas");
    cairo_set_antialias(cr_.get(), CAIRO_ANTIALIAS_BEST);
  }
  cairo_t* cr() const { return cr_.get(); }
  cairo_surface_t* surface() const { return surface_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }

  // Direct pixel access (premultiplied B, G, R, A); call begin/end around it.
  std::uint8_t* beginPixels() {
    // Makes cairo finish any pending drawing first, so that the bytes seen through the pointer are
    // current.
    cairo_surface_flush(surface_.get());
    return cairo_image_surface_get_data(surface_.get());
  }
  // Tells cairo that the bytes changed behind its back; without it later drawing could work from
  // stale contents. Callers that only read may leave it out.
  void endPixels() { cairo_surface_mark_dirty(surface_.get()); }
  int stride() const { return cairo_image_surface_get_stride(surface_.get()); }

  tarnwick::Image toImage() {
    tarnwick::Image image(width_, height_);
    const std::uint8_t* src = beginPixels();
    // Rows are copied one at a time because cairo's stride may be larger than width * 4.
    for (int y = 0; y < height_; ++y)
      std::memcpy(image.row(y), src + static_cast<std::size_t>(y) * stride(), static_cast<std::size_t>(width_) * 4);
    return image;
  }

 private:
  Surface surface_;
  Context cr_;
  int width_, height_;
};

// ---- colour ----

struct RGB {
  double r = 0, g = 0, b = 0;
};

// Takes 0xRRGGBB and ignores higher bits: 0xFF8000 gives r = 1, g = 128 / 255 = 0.502, b = 0.
inline RGB hex(std::uint32_t v) {
  return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
}
// t is not clamped, so values outside 0...1 go past the end colours.
inline RGB mix(const RGB& a, const RGB& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
inline RGB scale(const RGB& a, double k) { return {a.r * k, a.g * k, a.b * k}; }
inline double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
// Gives 0 below e0 and 1 above e1 with flat ends. The edges must differ, since their distance is
// the divisor.
inline double smoothstep(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Hue in degrees, saturation and lightness in 0...1.
inline RGB hsl(double h, double s, double l) {
  // The double fmod brings negative hues into range: -20 becomes 340, then 0.944 of a turn.
  h = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0) / 360.0;
  auto channel = [&](double t) {
    // q and p are the highest and lowest channel values. For hsl(120, 1, 0.5) they are 1 and 0;
    // red and blue land on p and green on q, giving pure green.
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    t = t - std::floor(t);
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  return {channel(h + 1.0 / 3), channel(h), channel(h - 1.0 / 3)};
}

inline void setColor(cairo_t* cr, const RGB& c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// ---- deterministic noise ----

inline std::uint32_t hash32(std::uint32_t x) { return tarnwick::image::mix32(x); }
// y and the seed are hashed before x is mixed in, so swapping x and y does not give the same
// value. Negative coordinates wrap to unsigned, which is well defined.
inline std::uint32_t hash2(int x, int y, std::uint32_t seed) {
  return hash32(static_cast<std::uint32_t>(x) * 0x9E3779B1U ^ hash32(static_cast<std::uint32_t>(y) + seed * 0x85EBCA77U));
}
// Uniform in [0, 1).
inline double random01(int x, int y, std::uint32_t seed) { return (hash2(x, y, seed) >> 8) * (1.0 / 16777216.0); }

// Smooth value noise in [0, 1].
inline double valueNoise(double x, double y, std::uint32_t seed) {
  // floor, not a plain cast, keeps cells even across zero: x = -0.3 lies in cell -1 with fx = 0.7,
  // where a cast would pick cell 0.
  const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  const double fx = x - xi, fy = y - yi;
  const double ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
  const double a = random01(xi, yi, seed), b = random01(xi + 1, yi, seed);
  const double c = random01(xi, yi + 1, seed), d = random01(xi + 1, yi + 1, seed);
  // Bilinear blend of the four corner values, multiplied out. With ux = uy = 1 it reduces to d, so
  // neighbouring cells meet without a seam.
  return a + (b - a) * ux + (c - a) * uy + (a - b - c + d) * ux * uy;
}

// Fractal sum of value noise, roughly in [0, 1].
inline double fbm(double x, double y, std::uint32_t seed, int octaves = 5, double gain = 0.5) {
  double sum = 0, amplitude = 0.5, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    // Each octave has its own seed, and the uneven 2.03 step and shifts keep the lattices of the
    // octaves from lining up.
    sum += amplitude * valueNoise(x, y, seed + static_cast<std::uint32_t>(i) * 131U);
    norm += amplitude;
    amplitude *= gain;
    x = x * 2.03 + 17.1;
    y = y * 2.03 - 9.7;
  }
  // Dividing by the summed weights (0.96875 for the defaults) keeps the range independent of
  // octaves and gain. At least one octave is needed, or this is 0 / 0.
  return sum / norm;
}

// A tiny seeded generator for placing things.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(hash32(seed + 0x51ED270BU)) {}
  double next() {
    // Each value depends on the state left by the one before, so adding or removing a draw shifts
    // everything placed after it.
    state_ = hash32(state_ + 0x9E3779B9U);
    // The top 24 bits over 2^24 give at most 16777215 / 16777216, so 1 is never returned; index
    // calculations rely on that.
    return (state_ >> 8) * (1.0 / 16777216.0);
  }
  double range(double a, double b) { return a + (b - a) * next(); }

 private:
  std::uint32_t state_;
};

// ---- shapes and gradients ----

inline void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Limiting r to half the shorter side keeps opposite corners from crossing. Only the path is
  // built; the caller fills or strokes it.
  r = std::min({r, w / 2, h / 2});
  // Starts afresh, so that no line joins an earlier current point to the first corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

struct Stop {
  double offset;
  RGB color;
  double alpha = 1.0;
};

// Fills the whole canvas with a linear gradient along the angle (degrees, 0 = left to right, 90 = top to bottom).
inline void fillLinear(Canvas& canvas, double angleDegrees, const std::vector<Stop>& stops) {
  const double w = canvas.width(), h = canvas.height();
  const double a = angleDegrees * kPi / 180, dx = std::cos(a), dy = std::sin(a);
  // Half the canvas's extent along the gradient direction, so offsets 0 and 1 fall on opposite
  // corners or edges. On a 2048 square this is 1024 at 0 degrees and about 1448 at 45.
  const double half = (std::abs(dx) * w + std::abs(dy) * h) / 2;
  Pattern p(cairo_pattern_create_linear(w / 2 - dx * half, h / 2 - dy * half, w / 2 + dx * half, h / 2 + dy * half));
  for (const auto& s : stops) cairo_pattern_add_color_stop_rgba(p.get(), s.offset, s.color.r, s.color.g, s.color.b, s.alpha);
  // Cairo takes its own reference to the pattern, so p may go out of scope while it is still the
  // source.
  cairo_set_source(canvas.cr(), p.get());
  cairo_paint(canvas.cr());
}

// A soft round glow with a Gaussian fall-off; `stretch` squashes it vertically (>1 taller).
inline void softBlob(cairo_t* cr, double x, double y, double radius, const RGB& c, double alpha, double stretch = 1.0,
                     double rotation = 0.0) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, rotation);
  cairo_scale(cr, 1.0, stretch);
  Pattern p(cairo_pattern_create_radial(0, 0, 0, 0, 0, radius));
  for (int i = 0; i <= 10; ++i) {
    const double t = i / 10.0;
    // The cubic factor forces the Gaussian to exactly 0 at the rim, where it alone would leave
    // about 1% and a visible edge. Halfway out, the opacity is about 0.28 of alpha.
    cairo_pattern_add_color_stop_rgba(p.get(), t, c.r, c.g, c.b, alpha * std::exp(-4.5 * t * t) * (1 - t * t * t));
  }
  cairo_set_source(cr, p.get());
  cairo_arc(cr, 0, 0, radius, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_restore(cr);
}

// A disc with a soft edge (bokeh, moon glow cores).
inline void softDisc(cairo_t* cr, double x, double y, double radius, const RGB& c, double alpha, double softness) {
  Pattern p(cairo_pattern_create_radial(x, y, 0, x, y, radius));
  // With softness 0.1 the disc peaks at 0.765 of the radius, is still at 0.9 of alpha at 0.9, and
  // fades to nothing at 1; the slightly dimmer middle gives the lens-like look.
  const double inner = clamp01(1 - softness);
  cairo_pattern_add_color_stop_rgba(p.get(), 0, c.r, c.g, c.b, alpha * 0.85);
  cairo_pattern_add_color_stop_rgba(p.get(), inner * 0.85, c.r, c.g, c.b, alpha);
  cairo_pattern_add_color_stop_rgba(p.get(), inner, c.r, c.g, c.b, alpha * 0.9);
  cairo_pattern_add_color_stop_rgba(p.get(), 1, c.r, c.g, c.b, 0);
  cairo_set_source(cr, p.get());
  cairo_arc(cr, x, y, radius, 0, 2 * kPi);
  cairo_fill(cr);
}

// Adds monochrome grain of the given strength (0...1 of full scale) to every opaque pixel; also hides banding.
inline void addGrain(Canvas& canvas, double strength, std::uint32_t seed) {
  std::uint8_t* data = canvas.beginPixels();
  const int w = canvas.width(), h = canvas.height(), stride = canvas.stride();
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = data + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x, p += 4) {
      // Two uniform draws minus 1 give a triangular spread around 0, so small changes are
      // commonest. Strength 0.018 moves an opaque pixel by at most about 4.6 levels.
      const double n = (random01(x, y, seed) + random01(x, y, seed + 7) - 1.0) * strength * 255.0;
      const int a = p[3];
      // Scaling by alpha and clamping to it keeps each colour byte within its alpha, as
      // premultiplied pixels require.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(p[c] + n * a / 255.0)), 0, a));
    }
  }
  canvas.endPixels();
}

// Runs f(x, y, rgb&) over every pixel of an opaque canvas, letting it change the colour (0...1 floats).
template <typename F>
void shadePixels(Canvas& canvas, F&& f) {
  std::uint8_t* data = canvas.beginPixels();
  const int w = canvas.width(), h = canvas.height(), stride = canvas.stride();
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = data + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x, p += 4) {
      // Bytes are read as plain colour with no division by alpha, which is why the canvas must be
      // opaque.
      RGB c{p[2] / 255.0, p[1] / 255.0, p[0] / 255.0};
      f(x, y, c);
      p[2] = static_cast<std::uint8_t>(std::lround(clamp01(c.r) * 255));
      p[1] = static_cast<std::uint8_t>(std::lround(clamp01(c.g) * 255));
      p[0] = static_cast<std::uint8_t>(std::lround(clamp01(c.b) * 255));
      p[3] = 255;
    }
  }
  canvas.endPixels();
}

// ---- output ----

namespace detail {
// pub must stay the first member: the library passes back a pointer to it, which jpegFail casts to
// the whole struct.
struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
// libjpeg does not allow error_exit to return, so this jumps back into encodeJpeg.
extern "C" inline void jpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// Lives in the caller of encodeJpeg, so its destructor runs normally even after a longjmp. The
// library allocates the buffer with malloc, hence free.
struct JpegOutput {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  ~JpegOutput() { std::free(buffer); }
};

// Returns false on an encoder error; holds no C++ objects across the setjmp.
inline bool encodeJpeg(const std::uint8_t* bgra, int width, int height, int stride, int quality, JpegOutput* out) {
  jpeg_compress_struct info;
  JpegErrors errors;
  // Zeroed so that jpeg_destroy_compress finds no memory manager if creation itself fails. The
  // jump target must likewise be set before jpeg_create_compress.
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = jpegFail;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out->buffer, &out->size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRA;
  // Needs the input colour space set above, and must precede the quality and sampling settings,
  // which it would otherwise reset.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // Full-resolution colour keeps soft hues free of blocky fringes.
  info.comp_info[0].h_samp_factor = 1;
  info.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(bgra + static_cast<std::size_t>(info.next_scanline) * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}
}  // namespace detail

inline void writeJpeg(Canvas& canvas, const std::filesystem::path& destination, int quality = 90) {
  detail::JpegOutput out;
  if (!detail::encodeJpeg(canvas.beginPixels(), canvas.width(), canvas.height(), canvas.stride(), quality, &out))
    throw std::runtime_error("JPEG encoding failed for " + destination.string());
  // Written under a temporary name first, so a failed write leaves an existing destination
  // untouched. The inner block closes the stream before the rename.
  const std::filesystem::path temporary = destination.string() + ".partial";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.buffer), static_cast<std::streamsize>(out.size));
    if (!file) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, destination);
}

inline void writePng(Canvas& canvas, const std::filesystem::path& destination) {
  tarnwick::writePNG(canvas.toImage(), destination);
}

}  // namespace artwork
