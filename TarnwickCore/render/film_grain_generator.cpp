#include "TarnwickCore/render/film_grain_generator.h"

#include <algorithm>
#include <cmath>

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "platform/image/gradient.h"

namespace tarnwick::FilmGrainGenerator {
namespace {

constexpr std::uint32_t kGreySeed = 0x6A09E667u;
constexpr std::uint32_t kAlphaSeed = 0xBB67AE85u;

inline double unit(std::uint32_t h) { return (h >> 8) * (1.0 / 16777215.0); }

}  // namespace

double GrainTexture::grey(std::int64_t column, std::int64_t row) {
  return unit(image::hashCoordinates(column, row, kGreySeed));
}

double GrainTexture::alpha(std::int64_t column, std::int64_t row) {
  return unit(image::hashCoordinates(column, row, kAlphaSeed));
}

std::optional<GrainTexture> grainTexture(const CGRect& rect, double s) {
  const double w = rect.width(), h = rect.height();
  if (!(s > 0) || !std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) return std::nullopt;
  GrainTexture t;
  t.rect = rect.standardized();
  t.columns = static_cast<std::int64_t>(std::ceil(w / s));
  t.rows = static_cast<std::int64_t>(std::ceil(h / s));
  t.cellWidth = w / static_cast<double>(t.columns);
  t.cellHeight = h / static_cast<double>(t.rows);
  return t;
}

CGSize canvasSize(CGSize contentSize, double padding, AspectRatioPreset aspectRatio) {
  return CIImageExportRenderer::calculateCanvasSize(contentSize, padding, aspectRatio);
}

void render(const GrainTexture& t, double opacity, const CGAffineTransform& canvasToPixel, Image& target) {
  const CGAffineTransform toCanvas = canvasToPixel.inverted();
  const int w = target.width(), h = target.height();
  // How many cells one pixel covers; below one the grain is sampled per pixel with a narrower spread.
  const double pixelW = std::hypot(toCanvas.a, toCanvas.b), pixelH = std::hypot(toCanvas.c, toCanvas.d);
  const double cellsPerPixel = (pixelW / t.cellWidth) * (pixelH / t.cellHeight);
  const bool fine = cellsPerPixel > 1;
  const double spread = fine ? 1 / std::sqrt(cellsPerPixel) : 1.0;
  const double a = std::clamp(opacity, 0.0, 1.0);
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = target.row(y);
    for (int x = 0; x < w; ++x, p += 4) {
      const CGPoint c = toCanvas.apply(CGPoint{x + 0.5, y + 0.5});
      std::int64_t col, row;
      if (fine) {
        col = x, row = y;  // per-pixel noise, independent of the cell grid
      } else {
        col = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((c.x - t.rect.minX()) / t.cellWidth)), 0,
                                       t.columns - 1);
        row = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((c.y - t.rect.minY()) / t.cellHeight)),
                                       0, t.rows - 1);
      }
      const double g = 0.5 + (GrainTexture::grey(col, row) - 0.5) * spread;
      const double alpha = a * (0.5 + (GrainTexture::alpha(col, row) - 0.5) * spread);
      const auto a8 = static_cast<std::uint8_t>(alpha * 255 + 0.5);
      const auto g8 = static_cast<std::uint8_t>(std::min(g * alpha * 255 + 0.5, static_cast<double>(a8)));
      p[0] = p[1] = p[2] = g8;
      p[3] = a8;
    }
  }
}

}  // namespace tarnwick::FilmGrainGenerator
