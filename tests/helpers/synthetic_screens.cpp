/*
 * Paints test screens into a byte raster and converts them to an image. The constructor lays down
 * the background, the drawing methods overwrite pixels in place through set, and toImage copies
 * the result at that moment.
 */
#include "helpers/synthetic_screens.h"

#include <algorithm>

namespace tarnwick::fixtures {

// The fourth byte stays 0 for good, because set writes just the three colours.
RgbaCanvas::RgbaCanvas(int width, int height, Rgb background)
    : width_(width), height_(height), background_(background) {
  bytes_.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int i = 0; i < width * height; ++i) bytes_.insert(bytes_.end(), {background.r, background.g, background.b, 0});
}

// No bounds check: the caller keeps x and y inside the canvas, as fill does by clipping on all
// four sides.
void RgbaCanvas::set(int x, int y, Rgb colour) {
  std::uint8_t* p = bytes_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
}

void RgbaCanvas::fill(int x, int y, int width, int height, Rgb colour) {
  for (int row = std::max(y, 0); row < std::min(y + height, height_); ++row) {
    for (int column = std::max(x, 0); column < std::min(x + width, width_); ++column) set(column, row, colour);
  }
}

// Bands are clipped at the right and bottom edges only, so x and top must not be negative.
void RgbaCanvas::textRows(int x, int top, int width, int bandHeight, int gap, int count, Rgb ink, int stroke) {
  for (int band = 0; band < count; ++band) {
    const int y0 = top + band * (bandHeight + gap);
    for (int row = y0; row < std::min(y0 + bandHeight, height_); ++row) {
      for (int column = x; column < std::min(x + width, width_); ++column) {
        set(column, row, ((column - x) / stroke) % 2 == 0 ? ink : background_);
      }
    }
  }
}

// With jumps 3 the row runs white, black, white, black and then stays black; the width must exceed
// jumps.
void RgbaCanvas::rowWithJumps(int y, int jumps) {
  for (int x = 0; x < width_; ++x) set(x, y, std::min(x, jumps) % 2 == 1 ? kBlack : kWhite);
}

Image RgbaCanvas::toImage() const {
  Image image(width_, height_);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const std::uint8_t* source = bytes_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
      std::uint8_t* target = image.pixel(x, y);
      // Red and blue swap places here.
      target[0] = source[2];
      target[1] = source[1];
      target[2] = source[0];
      target[3] = 255;
    }
  }
  return image;
}

}  // namespace tarnwick::fixtures
