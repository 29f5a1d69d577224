#pragma once
// Colour matrices applied to un-premultiplied colour, as Core Image's colour filters do: each pixel is
// un-premultiplied, its (r, g, b, a, 1) multiplied by a 4 × 5 matrix, clamped to 0...1 and premultiplied again.
// Builders give the hue rotation, saturation, brightness and contrast of the bezel tint and the colour vectors of
// the shadow silhouette; `then` chains matrices so that one pass applies several stages.
#include <array>

#include "platform/image/image.h"

namespace tarnwick::image {

struct ColorMatrix {
  // Rows R, G, B, A; columns r, g, b, a, bias.
  std::array<double, 20> m{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};

  static ColorMatrix identity() { return {}; }
  // Rows given as Core Image's vectors (each four weights) plus a bias vector.
  static ColorMatrix fromVectors(const std::array<double, 4>& r, const std::array<double, 4>& g,
                                 const std::array<double, 4>& b, const std::array<double, 4>& a,
                                 const std::array<double, 4>& bias);
  // Rotates hues about the grey axis, keeping luminance (positive angles turn red towards green).
  static ColorMatrix hueRotation(double radians);
  // 1 keeps the colour, 0 gives grey of the same luminance.
  static ColorMatrix saturation(double factor);
  static ColorMatrix brightness(double offset);  // added to red, green and blue
  static ColorMatrix contrast(double factor);    // about mid grey
  // Core Image's colour controls: saturation, then brightness, then contrast.
  static ColorMatrix colorControls(double saturation, double brightness, double contrast);

  // The matrix that applies this one first, then `next`.
  ColorMatrix then(const ColorMatrix& next) const;
  bool isIdentity() const { return m == identity().m; }
};

void applyColorMatrix(Image& image, const ColorMatrix& matrix);

// Inverts red, green and blue of the un-premultiplied colour, keeping alpha.
void invertColors(Image& image);

}  // namespace tarnwick::image
