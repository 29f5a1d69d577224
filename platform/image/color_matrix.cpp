/*
 * Builds 4 × 5 colour matrices and applies them to an image's pixels, row by row in parallel. The
 * builders start from the identity and overwrite just the entries they need, so alpha passes
 * through unchanged unless `fromVectors` gives it other weights. `then` folds several stages into
 * one matrix, and clamping waits until `applyColorMatrix` has run the whole product, so values
 * between stages may leave 0...1. Inversion needs no matrix and works straight on the
 * premultiplied bytes.
 */
#include "platform/image/color_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/util/parallel_for.h"

namespace tarnwick::image {
namespace {

// Rec. 709 luma weights, the ones used wherever this system measures or keeps luminance.
constexpr double kLr = 0.2126, kLg = 0.7152, kLb = 0.0722;

// Clamping first keeps the cast in range; the added 0.5 rounds to nearest, so 0.5 becomes 127.5 +
// 0.5 = 128.
inline std::uint8_t byteOf(double v) {
  v = std::clamp(v, 0.0, 1.0) * 255.0 + 0.5;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

ColorMatrix ColorMatrix::fromVectors(const std::array<double, 4>& r, const std::array<double, 4>& g,
                                     const std::array<double, 4>& b, const std::array<double, 4>& a,
                                     const std::array<double, 4>& bias) {
  ColorMatrix out;
  const std::array<double, 4>* rows[4] = {&r, &g, &b, &a};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out.m[i * 5 + j] = (*rows[i])[j];
    out.m[i * 5 + 4] = bias[i];
  }
  return out;
}

// Each row's weights sum to 1 at any angle, because the cosine and sine parts each sum to 0, so
// greys stay put. At 0 radians the luma terms cancel and leave the identity, up to rounding.
ColorMatrix ColorMatrix::hueRotation(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  ColorMatrix out;
  const double rows[3][3] = {
      {kLr + c * (1 - kLr) + s * (-kLr), kLg + c * (-kLg) + s * (-kLg), kLb + c * (-kLb) + s * (1 - kLb)},
      {kLr + c * (-kLr) + s * 0.143, kLg + c * (1 - kLg) + s * 0.140, kLb + c * (-kLb) + s * (-0.283)},
      {kLr + c * (-kLr) + s * (-(1 - kLr)), kLg + c * (-kLg) + s * kLg, kLb + c * (1 - kLb) + s * kLb},
  };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i * 5 + j] = rows[i][j];
  return out;
}

// Blends the luma row with the identity: f = 0.5 gives red the weights 0.6063, 0.3576, 0.0361.
// Above 1 the off-diagonal weights turn negative and push colours away from grey.
ColorMatrix ColorMatrix::saturation(double f) {
  ColorMatrix out;
  const double w[3] = {kLr, kLg, kLb};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i * 5 + j] = (1 - f) * w[j] + (i == j ? f : 0.0);
  return out;
}

ColorMatrix ColorMatrix::brightness(double offset) {
  ColorMatrix out;
  for (int i = 0; i < 3; ++i) out.m[i * 5 + 4] = offset;
  return out;
}

// The bias holds 0.5 fixed: with f = 2 it is -0.5, so 0.5 stays 0.5 and 0.75 becomes 1.
ColorMatrix ColorMatrix::contrast(double f) {
  ColorMatrix out;
  for (int i = 0; i < 3; ++i) {
    out.m[i * 5 + i] = f;
    out.m[i * 5 + 4] = 0.5 * (1 - f);
  }
  return out;
}

// Order matters, since contrast also scales the brightness offset: brightness 0.1 with contrast 2
// ends as a bias of 2 × 0.1 - 0.5 = -0.3.
ColorMatrix ColorMatrix::colorControls(double sat, double bright, double con) {
  return saturation(sat).then(brightness(bright)).then(contrast(con));
}

ColorMatrix ColorMatrix::then(const ColorMatrix& next) const {
  // In homogeneous form (5 × 5 with a last row 0 0 0 0 1): result = next · this.
  ColorMatrix out;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 5; ++j) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += next.m[i * 5 + k] * m[k * 5 + j];
      // The implied last row is 1 in the bias column alone, so `next`'s own bias is added there
      // and nowhere else.
      if (j == 4) v += next.m[i * 5 + 4];
      out.m[i * 5 + j] = v;
    }
  }
  return out;
}

void applyColorMatrix(Image& image, const ColorMatrix& matrix) {
  // Leaving early on an exact identity also spares the pixels a round trip through
  // un-premultiplying and rounding.
  if (image.empty() || matrix.isIdentity()) return;
  const int w = image.width(), h = image.height();
  float mf[20];
  for (int i = 0; i < 20; ++i) mf[i] = static_cast<float>(matrix.m[i]);
  parallel::forEach(h, 0, [&](int y) {
    std::uint8_t* p = image.row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      const float a = p[3] / 255.0f;
      float r = 0, g = 0, b = 0;
      // A fully transparent pixel would divide by zero, so it enters as black; an alpha bias can
      // still make it visible.
      if (p[3] != 0) {
        const float inv = 1.0f / (255.0f * a);
        r = p[2] * inv, g = p[1] * inv, b = p[0] * inv;
      }
      const float in[4] = {r, g, b, a};
      float out[4];
      for (int i = 0; i < 4; ++i)
        out[i] = mf[i * 5] * in[0] + mf[i * 5 + 1] * in[1] + mf[i * 5 + 2] * in[2] + mf[i * 5 + 3] * in[3] +
                 mf[i * 5 + 4];
      const double oa = std::clamp(out[3], 0.0f, 1.0f);
      // The new alpha is stored before the colours because they are capped at it, keeping each
      // colour no larger than alpha.
      p[3] = byteOf(oa);
      p[2] = std::min(byteOf(std::clamp(out[0], 0.0f, 1.0f) * oa), p[3]);
      p[1] = std::min(byteOf(std::clamp(out[1], 0.0f, 1.0f) * oa), p[3]);
      p[0] = std::min(byteOf(std::clamp(out[2], 0.0f, 1.0f) * oa), p[3]);
    }
  });
}

// Relies on colour ≤ alpha, or the subtraction would wrap. Blue 32 at alpha 128 becomes 96, and
// transparent pixels stay 0.
void invertColors(Image& image) {
  const int w = image.width(), h = image.height();
  parallel::forEach(h, 0, [&](int y) {
    std::uint8_t* p = image.row(y);
    // In premultiplied form, inverting the straight colour is a − c.
    for (int x = 0; x < w; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(p[3] - p[0]);
      p[1] = static_cast<std::uint8_t>(p[3] - p[1]);
      p[2] = static_cast<std::uint8_t>(p[3] - p[2]);
    }
  });
}

}  // namespace tarnwick::image
