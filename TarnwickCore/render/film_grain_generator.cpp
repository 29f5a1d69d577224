/*
 * Lays film grain over an image without storing any noise. grainTexture divides a canvas rect into
 * cells, and blendOnto builds one Painter for it and has each backdrop row painted and blended in
 * turn. Every grain value is computed from its row, column and a seed, so rows can be painted in
 * any order with the same result. Where a pixel covers more than one cell, the Painter switches to
 * per-pixel noise with lower contrast in place of averaging cells.
 */
#include "TarnwickCore/render/film_grain_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "platform/image/blend.h"
#include "platform/image/gradient.h"
#include "platform/image/pixel_kernel.h"

namespace tarnwick::FilmGrainGenerator {
namespace {

// Separate seeds keep grey and alpha independent; with one seed a cell's brightness would always
// follow its opacity.
constexpr std::uint32_t kGreySeed = 0x6A09E667u;
constexpr std::uint32_t kAlphaSeed = 0xBB67AE85u;

// Keeps the top 24 bits and divides by their largest value, giving 0 to 1 with both ends
// reachable.
inline double unit(std::uint32_t h) { return (h >> 8) * (1.0 / 16777215.0); }

}  // namespace

// The column is cut to 32 bits just as in paintRow, so both read the same noise for a cell.
double GrainTexture::grey(std::int64_t column, std::int64_t row) {
  return unit(image::noiseInRow(image::noiseRowKey(row, kGreySeed), static_cast<std::uint32_t>(column)));
}

double GrainTexture::alpha(std::int64_t column, std::int64_t row) {
  return unit(image::noiseInRow(image::noiseRowKey(row, kAlphaSeed), static_cast<std::uint32_t>(column)));
}

std::optional<GrainTexture> grainTexture(const CGRect& rect, double s) {
  const double w = rect.width(), h = rect.height();
  // Written as negated comparisons so that NaN is rejected too.
  if (!(s > 0) || !std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) return std::nullopt;
  GrainTexture t;
  t.rect = rect.standardized();
  // Rounding the count up and then shrinking the cells makes whole cells fill the rect: a width of
  // 10 with s = 3 gives 4 columns of 2.5.
  t.columns = static_cast<std::int64_t>(std::ceil(w / s));
  t.rows = static_cast<std::int64_t>(std::ceil(h / s));
  t.cellWidth = w / static_cast<double>(t.columns);
  t.cellHeight = h / static_cast<double>(t.rows);
  return t;
}

CGSize canvasSize(CGSize contentSize, double padding, AspectRatioPreset aspectRatio) {
  return CIImageExportRenderer::calculateCanvasSize(contentSize, padding, aspectRatio);
}

namespace {

// Paints rows of one texture at one opacity and pixel mapping; safe to share between threads.
class Painter {
 public:
  Painter(const GrainTexture& texture, double opacity, const CGAffineTransform& canvasToPixel);
  // Row y of the grain, `width` premultiplied BGRA pixels.
  void paintRow(int y, int width, std::uint8_t* row) const;

 private:
  GrainTexture texture_;
  CGAffineTransform toCanvas_;
  double opacity_ = 0;
  bool fine_ = false;
  double spread_ = 1;
};

Painter::Painter(const GrainTexture& texture, double opacity, const CGAffineTransform& canvasToPixel)
    : texture_(texture), toCanvas_(canvasToPixel.inverted()), opacity_(std::clamp(opacity, 0.0, 1.0)) {
  // How many cells one pixel covers; below one the grain is sampled per pixel with a narrower spread.
  const double pixelW = std::hypot(toCanvas_.a, toCanvas_.b), pixelH = std::hypot(toCanvas_.c, toCanvas_.d);
  // Averaging n independent values divides their deviation by the square root of n, and spread_
  // imitates that. With 1x1 cells and a canvas drawn at half size, a pixel covers 4 cells and the
  // spread is 0.5.
  const double cellsPerPixel = (pixelW / texture.cellWidth) * (pixelH / texture.cellHeight);
  fine_ = cellsPerPixel > 1;
  spread_ = fine_ ? 1 / std::sqrt(cellsPerPixel) : 1.0;
}

// One grain pixel from its cell's two noise values, packed as B, G, R, A bytes in memory order.
inline std::uint32_t grainPixel(std::uint32_t greyNoise, std::uint32_t alphaNoise, float spread, float opacity) {
  constexpr float kUnit = 1.0f / 16777215.0f;
  // The spread squeezes noise around the middle: 0.5 turns the range 0 to 1 into 0.25 to 0.75,
  // leaving the mean unchanged.
  const float g = 0.5f + (static_cast<float>(greyNoise >> 8) * kUnit - 0.5f) * spread;
  const float alpha = opacity * (0.5f + (static_cast<float>(alphaNoise >> 8) * kUnit - 0.5f) * spread);
  const auto a8 = static_cast<std::int32_t>(alpha * 255 + 0.5f);
  // Colour is premultiplied and must not exceed alpha, which the min enforces. Grey 0.5 at alpha
  // 0.4 gives a8 = 102 and g8 = 51.
  const auto g8 = static_cast<std::int32_t>(std::min(g * alpha * 255 + 0.5f, static_cast<float>(a8)));
  // Alpha in the top bits becomes the fourth byte only on a little-endian machine, as store copies
  // the word unchanged.
  return static_cast<std::uint32_t>(g8 | g8 << 8 | g8 << 16 | a8 << 24);
}

inline void store(std::uint8_t* p, std::uint32_t pixel) { std::memcpy(p, &pixel, 4); }

TARNWICK_PIXEL_KERNEL
void Painter::paintRow(int y, int width, std::uint8_t* p) const {
  const GrainTexture& t = texture_;
  const auto spread = static_cast<float>(spread_), opacity = static_cast<float>(opacity_);
  if (fine_) {
    // Per-pixel noise, independent of the cell grid.
    const std::uint32_t greyKey = image::noiseRowKey(y, kGreySeed), alphaKey = image::noiseRowKey(y, kAlphaSeed);
    for (int x = 0; x < width; ++x, p += 4) {
      const auto column = static_cast<std::uint32_t>(x);
      store(p, grainPixel(image::noiseInRow(greyKey, column), image::noiseInRow(alphaKey, column), spread, opacity));
    }
    return;
  }
  // A clamped row is at least 0, so -1 forces the keys to be computed at the first pixel.
  std::int64_t keyedRow = -1;  // the cell row whose noise keys are at hand
  std::uint32_t greyKey = 0, alphaKey = 0;
  for (int x = 0; x < width; ++x, p += 4) {
    // Samples at the pixel's centre. The cell row is checked for each pixel because a rotated
    // mapping can cross cell rows within one pixel row.
    const CGPoint c = toCanvas_.apply(CGPoint{x + 0.5, y + 0.5});
    // Clamping gives pixels outside the rect the nearest edge cell and absorbs rounding at the far
    // edge, where the floor could equal the column count.
    const std::int64_t col = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor((c.x - t.rect.minX()) / t.cellWidth)), 0, t.columns - 1);
    const std::int64_t row = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::floor((c.y - t.rect.minY()) / t.cellHeight)), 0, t.rows - 1);
    if (row != keyedRow) {
      keyedRow = row;
      greyKey = image::noiseRowKey(row, kGreySeed), alphaKey = image::noiseRowKey(row, kAlphaSeed);
    }
    const auto column = static_cast<std::uint32_t>(col);
    store(p, grainPixel(image::noiseInRow(greyKey, column), image::noiseInRow(alphaKey, column), spread, opacity));
  }
}

}  // namespace

void blendOnto(const GrainTexture& t, double opacity, const CGAffineTransform& canvasToPixel, Image& backdrop,
               image::BlendMode mode) {
  // The Painter is set up once and paintRow only reads it, so the callback's output depends on y
  // alone.
  const Painter painter(t, opacity, canvasToPixel);
  const int w = backdrop.width();
  image::blendRowsOnto(backdrop, [&](int y, std::uint8_t* row) { painter.paintRow(y, w, row); }, mode);
}

}  // namespace tarnwick::FilmGrainGenerator
