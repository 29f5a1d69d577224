#include "TarnwickCore/framing/measurement_raster.h"

#include "platform/image/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnwick::measurement {
namespace {

// The source cells under one sample cell: first..last, of which the two ends may be covered only in part. Every
// cell in between is covered whole, so the averaging loops add those without weights.
struct Span {
  int first = 0;
  int last = 0;
  float firstWeight = 1;  // covered share of the first cell (of the only cell when first == last)
  float lastWeight = 1;   // covered share of the last cell
};

std::vector<Span> spans(int sourceCount, int sampleCount) {
  std::vector<Span> result(static_cast<std::size_t>(sampleCount));
  const double step = static_cast<double>(sourceCount) / sampleCount;
  for (int s = 0; s < sampleCount; ++s) {
    const double begin = s * step;
    const double end = std::min<double>((s + 1) * step, sourceCount);
    Span& span = result[static_cast<std::size_t>(s)];
    span.first = std::min(static_cast<int>(std::floor(begin)), sourceCount - 1);
    span.last = std::clamp(static_cast<int>(std::ceil(end)) - 1, span.first, sourceCount - 1);
    if (span.first == span.last) {
      span.firstWeight = static_cast<float>(end - begin);
    } else {
      span.firstWeight = static_cast<float>(span.first + 1 - begin);
      span.lastWeight = static_cast<float>(end - span.last);
    }
  }
  return result;
}

}  // namespace

std::optional<RasterSize> rasterSize(int sourceWidth, int sourceHeight, int maxWidth, int maxHeight) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
  const int width = std::min(sourceWidth, maxWidth);
  const double height = std::round(static_cast<double>(sourceHeight) / sourceWidth * width);
  return RasterSize{width, static_cast<int>(std::clamp(height, 1.0, static_cast<double>(maxHeight)))};
}

namespace {

// Rows firstRow...lastRow of the `size` raster of the source pixels x0..x1, y0..y1 (ends excluded).
Raster averageRows(const Image& image, int x0, int y0, int x1, int y1, RasterSize size, int firstRow, int lastRow) {
  const std::vector<Span> columns = spans(x1 - x0, size.width);
  const std::vector<Span> rows = spans(y1 - y0, size.height);
  const auto w = static_cast<std::size_t>(size.width);
  // Both spans cover one sample cell's worth of source cells; dividing by that area makes the sum an average.
  const float scale = static_cast<float>(static_cast<double>(size.width) * size.height /
                                         (static_cast<double>(x1 - x0) * (y1 - y0)));

  const int rowCount = lastRow - firstRow + 1;
  Raster raster{size.width, rowCount, std::vector<std::uint8_t>(w * static_cast<std::size_t>(rowCount) * 4, 0)};
  std::vector<float> reduced(w * 3);  // one source row summed across each sample column: red, green, blue
  std::vector<float> sums(w * 3);
  int reducedRow = -1;

  // The image is premultiplied, so its colour bytes already are the picture drawn over black.
  const auto reduce = [&](int sourceRow) {
    if (sourceRow == reducedRow) return;  // consecutive sample rows share their boundary row
    const std::uint8_t* line = image.row(y0 + sourceRow) + static_cast<std::size_t>(x0) * 4;
    for (std::size_t sx = 0; sx < w; ++sx) {
      const Span& span = columns[sx];
      const std::uint8_t* first = line + static_cast<std::size_t>(span.first) * 4;
      float red = first[2] * span.firstWeight;
      float green = first[1] * span.firstWeight;
      float blue = first[0] * span.firstWeight;
      if (span.last != span.first) {
        // Whole pixels are added as 32-bit words, blue and red in the two 16-bit halves of one sum, green in
        // another; a half holds 256 bytes of 255 at most before it is emptied into the totals.
        std::uint32_t r = 0, g = 0, b = 0;
        const std::uint8_t* last = line + static_cast<std::size_t>(span.last) * 4;
        for (const std::uint8_t* p = first + 4; p < last;) {
          const std::uint8_t* chunkEnd = std::min(last, p + 256 * 4);
          std::uint32_t blueRed = 0, green = 0;
          for (; p < chunkEnd; p += 4) {
            std::uint32_t word;
            std::memcpy(&word, p, 4);  // B, G, R, A in memory: blue in the low byte
            blueRed += word & 0x00FF00FFu;
            green += (word >> 8) & 0x000000FFu;
          }
          b += blueRed & 0xFFFFu;
          r += blueRed >> 16;
          g += green;
        }
        red += static_cast<float>(r) + last[2] * span.lastWeight;
        green += static_cast<float>(g) + last[1] * span.lastWeight;
        blue += static_cast<float>(b) + last[0] * span.lastWeight;
      }
      reduced[sx * 3] = red;
      reduced[sx * 3 + 1] = green;
      reduced[sx * 3 + 2] = blue;
    }
    reducedRow = sourceRow;
  };
  const auto add = [&](int sourceRow, float weight) {
    reduce(sourceRow);
    for (std::size_t i = 0; i < w * 3; ++i) sums[i] += reduced[i] * weight;
  };

  for (int sy = firstRow; sy <= lastRow; ++sy) {
    const Span& span = rows[static_cast<std::size_t>(sy)];
    std::fill(sums.begin(), sums.end(), 0.0f);
    add(span.first, span.firstWeight);
    if (span.last != span.first) {
      for (int row = span.first + 1; row < span.last; ++row) add(row, 1.0f);
      add(span.last, span.lastWeight);
    }
    std::uint8_t* out = raster.rgba.data() + static_cast<std::size_t>(sy - firstRow) * w * 4;
    for (std::size_t sx = 0; sx < w; ++sx) {
      for (std::size_t c = 0; c < 3; ++c) {
        // Halves away from zero; the sums are never negative.
        out[sx * 4 + c] = static_cast<std::uint8_t>(std::min(sums[sx * 3 + c] * scale + 0.5f, 255.0f));
      }
    }
  }
  return raster;
}

}  // namespace

std::optional<Raster> rasterize(const Image& image, PixelRect source, int maxWidth, int maxHeight) {
  const int x0 = std::max(source.x, 0);
  const int y0 = std::max(source.y, 0);
  const int x1 = static_cast<int>(std::min<long long>(static_cast<long long>(source.x) + source.width, image.width()));
  const int y1 =
      static_cast<int>(std::min<long long>(static_cast<long long>(source.y) + source.height, image.height()));
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  const auto size = rasterSize(x1 - x0, y1 - y0, maxWidth, maxHeight);
  if (!size) return std::nullopt;
  return averageRows(image, x0, y0, x1, y1, *size, 0, size->height - 1);
}

std::optional<Raster> rasterize(const Image& image, int maxWidth, int maxHeight) {
  return rasterize(image, PixelRect{0, 0, image.width(), image.height()}, maxWidth, maxHeight);
}

std::optional<Raster> rasterizeRows(const Image& image, RasterSize size, int firstRow, int lastRow) {
  if (image.empty() || size.width <= 0 || size.height <= 0 || firstRow < 0 || lastRow < firstRow ||
      lastRow >= size.height) {
    return std::nullopt;
  }
  return averageRows(image, 0, 0, image.width(), image.height(), size, firstRow, lastRow);
}

std::optional<CGRect> clippedToUnitSquare(const CGRect& rect) {
  if (!std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y) || !std::isfinite(rect.size.width) ||
      !std::isfinite(rect.size.height)) {
    return std::nullopt;
  }
  const double x0 = std::max(rect.minX(), 0.0);
  const double y0 = std::max(rect.minY(), 0.0);
  const double x1 = std::min(rect.maxX(), 1.0);
  const double y1 = std::min(rect.maxY(), 1.0);
  if (x1 < x0 || y1 < y0) return std::nullopt;
  return CGRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace tarnwick::measurement
