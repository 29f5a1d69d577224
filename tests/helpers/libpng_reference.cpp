/*
 * Encodes an image through libpng into a string. The premultiplied rows are first converted to
 * straight colour in a separate buffer, then written through callbacks that append to a shared
 * state object, which also keeps the error text. libpng reports errors by longjmp, so the writing
 * runs in a small frame of its own and its failure is turned into an exception by the caller.
 */
#include "libpng_reference.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tarnwick::fixtures {
namespace {

struct WriteState {
  std::string bytes;
  char error[200] = "unknown error";
};

void onError(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  // The message is copied into the state, cut to fit, before the jump. libpng requires that this
  // handler does not return.
  std::snprintf(state->error, sizeof state->error, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void append(png_structp png, png_bytep data, std::size_t length) {
  static_cast<WriteState*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}

void flush(png_structp) {}

// Frees libpng's structures on return and on throw, including when only the first was created.
struct Guard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Guard() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

// Only trivially destructible values live in this frame, so a longjmp out of libpng skips no destructor.
bool write(png_structp png, png_infop info, WriteState* state, png_bytep* rows, int width, int height, int level,
           int filters) {
  // A libpng error in the calls below lands here a second time with a nonzero value.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, state, append, flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  // Rows hold B, G, R, A; libpng swaps them to RGBA as it writes.
  png_set_bgr(png);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::string encodeWithLibpng(const Image& image, int compressionLevel, int filters) {
  const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * 4;
  std::vector<std::uint8_t> straight(rowBytes * image.height());
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* src = image.row(y);
    std::uint8_t* dst = straight.data() + static_cast<std::size_t>(y) * rowBytes;
    for (int x = 0; x < image.width(); ++x, src += 4, dst += 4) {
      const unsigned a = src[3];
      if (a == 255) {
        std::memcpy(dst, src, 4);
      } else if (a == 0) {
        std::memset(dst, 0, 4);
      } else {
        for (int c = 0; c < 3; ++c) {
          // Half of alpha is added to round to nearest: 64 at alpha 128 gives 16384 / 128 = 128. A
          // colour larger than its alpha would pass 255, so it is capped.
          const unsigned v = (src[c] * 255u + a / 2) / a;
          dst[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
        }
        dst[3] = static_cast<std::uint8_t>(a);
      }
    }
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y) rows[y] = straight.data() + static_cast<std::size_t>(y) * rowBytes;
  WriteState state;
  Guard guard;
  guard.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
  if (guard.png) guard.info = png_create_info_struct(guard.png);
  if (!guard.png || !guard.info) throw std::runtime_error("libpng: out of memory");
  if (!write(guard.png, guard.info, &state, rows.data(), image.width(), image.height(), compressionLevel, filters))
    throw std::runtime_error(std::string("libpng: ") + state.error);
  // A member is not moved implicitly on return, so without std::move the whole file would be
  // copied.
  return std::move(state.bytes);
}

}  // namespace tarnwick::fixtures
