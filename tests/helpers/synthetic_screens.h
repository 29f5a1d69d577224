#pragma once
// Small synthetic "screens" for the pixel advisors' tests: a flat background, blocks of colour and striped rows of
// "text" (alternating ink and paper, one or more pixels wide), as an RGBA raster and as an opaque Image.
#include "platform/image/image.h"

#include <cstdint>
#include <vector>

namespace tarnwick::fixtures {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};

// Four bytes per pixel (red, green, blue, 0), rows top first, no gaps: the advisors' raster layout.
class RgbaCanvas {
 public:
  RgbaCanvas(int width, int height, Rgb background);

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  void set(int x, int y, Rgb colour);
  void fill(int x, int y, int width, int height, Rgb colour);
  // `count` bands of `bandHeight` rows, `gap` rows apart, starting at row `top`; inside a band the columns x..x+width
  // alternate ink and background every `stroke` pixels, starting with ink.
  void textRows(int x, int top, int width, int bandHeight, int gap, int count, Rgb ink, int stroke = 1);
  // Row y gets exactly `jumps` neighbouring pairs that differ (black and white), from the left edge.
  void rowWithJumps(int y, int jumps);

  // The same pixels as an opaque premultiplied BGRA image.
  Image toImage() const;

 private:
  int width_;
  int height_;
  Rgb background_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tarnwick::fixtures
