/*
 * Measures how light, how busy and how colourful a picture is. The image overload of analyze
 * shrinks the picture by area averaging into a small RGBA buffer and hands that to the span
 * overload, which does all the measuring. There, one pass over the pixels collects luminance and
 * hue sums per bin, a second pass over the stored luminances compares neighbours, and the bins are
 * then filtered, sorted and cut down to the accents. Nothing is kept between calls.
 */
#include "TarnwickCore/model/screen_content_analyzer.h"

#include "platform/image/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace tarnwick::ScreenContentAnalyzer {
namespace {

struct HueBin {
  std::string_view name;
  double lower;  // on the bin scale, where hues below 15 are counted as h + 360
  double upper;
};

// The ranges are half-open and together cover 15 to 375 without gaps or overlaps, so each scaled
// hue has exactly one bin. The order matters too: it breaks ties between equally large accents.
constexpr std::array<HueBin, 8> kHueBins{{
    {"red", 345, 375},
    {"orange", 15, 45},
    {"yellow", 45, 75},
    {"green", 75, 160},
    {"teal", 160, 200},
    {"blue", 200, 255},
    {"violet", 255, 290},
    {"pink", 290, 345},
}};
// Must stay the index of "red" in the table above, since the summing of hues across 0 degrees
// depends on it.
constexpr std::size_t kRedBin = 0;

std::size_t binIndex(double hue) {
  // A hue of 5 becomes 365 and lands in red, 350 stays as it is and is red too, and 15 is the
  // first orange hue.
  const double scaled = hue < 15 ? hue + 360 : hue;
  for (std::size_t i = 0; i < kHueBins.size(); ++i) {
    if (kHueBins[i].lower <= scaled && scaled < kHueBins[i].upper) return i;
  }
  return kRedBin;  // unreachable for 0 <= hue < 360
}

// One source index and how much of it falls into a sample cell.
struct Tap {
  int index;
  double weight;
};

// Area coverage of `sourceCount` cells by `sampleCount` equal cells: each sample cell averages what it covers.
std::vector<std::vector<Tap>> coverage(int sourceCount, int sampleCount) {
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(sampleCount));
  // For 3 source cells and 2 samples the step is 1.5: sample 0 takes cell 0 with weight 0.667 and
  // cell 1 with 0.333, sample 1 takes the rest of cell 1 and all of cell 2. The weights of a
  // sample add up to about 1, so averaging keeps the brightness.
  const double step = static_cast<double>(sourceCount) / sampleCount;
  for (int s = 0; s < sampleCount; ++s) {
    const double begin = s * step;
    // The cap keeps rounding in the product from reaching past the last source cell.
    const double end = std::min<double>((s + 1) * step, sourceCount);
    for (int i = static_cast<int>(std::floor(begin)); i < sourceCount && i < end; ++i) {
      const double overlap = std::min<double>(i + 1, end) - std::max<double>(i, begin);
      if (overlap > 0) taps[static_cast<std::size_t>(s)].push_back({i, overlap / step});
    }
  }
  return taps;
}

}  // namespace

std::string Analysis::tone() const {
  // Both thresholds are inclusive, so "mid" lies strictly between 0.35 and 0.65.
  if (isLight()) return "light";
  if (isDark()) return "dark";
  return "mid";
}

std::optional<SampleSize> sampleSize(int imageWidth, int imageHeight) {
  if (imageWidth <= 0 || imageHeight <= 0) return std::nullopt;
  const int width = std::min(imageWidth, 64);
  // 2560 x 1600 gives 64 x 40. A 100 x 1000 image would need 640 rows and is squeezed into 128,
  // not cropped; a 6400 x 10 one rounds to 0 rows and is raised to 1.
  const double scaled = std::round(static_cast<double>(imageHeight) / imageWidth * width);
  return SampleSize{width, static_cast<int>(std::clamp(scaled, 1.0, 128.0))};
}

std::optional<Analysis> analyze(const Image& image) {
  const auto size = sampleSize(image.width(), image.height());
  if (!size) return std::nullopt;
  const auto columns = coverage(image.width(), size->width);
  const auto rows = coverage(image.height(), size->height);

  // The image is premultiplied, so its colour channels are already the image drawn over black.
  std::vector<std::uint8_t> sample(static_cast<std::size_t>(size->width) * size->height * 4, 0);
  // Holds one output row as doubles, so each channel is rounded once, after all its source pixels
  // are in.
  std::vector<std::array<double, 3>> rowSums(static_cast<std::size_t>(size->width));
  for (int sy = 0; sy < size->height; ++sy) {
    std::fill(rowSums.begin(), rowSums.end(), std::array<double, 3>{0, 0, 0});
    for (const Tap& row : rows[static_cast<std::size_t>(sy)]) {
      const std::uint8_t* source = image.row(row.index);
      for (int sx = 0; sx < size->width; ++sx) {
        auto& sum = rowSums[static_cast<std::size_t>(sx)];
        for (const Tap& column : columns[static_cast<std::size_t>(sx)]) {
          const std::uint8_t* bgra = source + static_cast<std::size_t>(column.index) * 4;
          // The product of the row and column shares is the part of the sample cell's area that
          // this source pixel covers.
          const double weight = row.weight * column.weight;
          // The source stores blue first and the sample red first, hence the swapped indices. The
          // sample's fourth byte stays 0, which the other overload ignores.
          sum[0] += bgra[2] * weight;
          sum[1] += bgra[1] * weight;
          sum[2] += bgra[0] * weight;
        }
      }
    }
    for (int sx = 0; sx < size->width; ++sx) {
      std::uint8_t* out = sample.data() + (static_cast<std::size_t>(sy) * size->width + sx) * 4;
      for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<std::uint8_t>(std::clamp(std::lround(rowSums[static_cast<std::size_t>(sx)][c]), 0L, 255L));
      }
    }
  }
  return analyze(sample, size->width, size->height);
}

std::optional<Analysis> analyze(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  std::int64_t pixelCount = 0;
  std::int64_t byteCount = 0;
  // The sizes come from the caller, so the products are checked before the byte count is compared
  // with the buffer; a wrapped product could pass that comparison.
  if (__builtin_mul_overflow(width, height, &pixelCount) || __builtin_mul_overflow(pixelCount, 4, &byteCount)) {
    return std::nullopt;  // no list can hold that many bytes
  }
  if (static_cast<std::uint64_t>(byteCount) > rgba.size()) return std::nullopt;

  const auto n = static_cast<std::size_t>(pixelCount);
  std::array<std::int64_t, kHueBins.size()> binCounts{};
  std::array<double, kHueBins.size()> hueSums{};
  std::vector<double> luminance(n);
  double luminanceSum = 0;

  for (std::size_t i = 0; i < n; ++i) {
    const double r = rgba[4 * i] / 255.0;
    const double g = rgba[4 * i + 1] / 255.0;
    const double b = rgba[4 * i + 2] / 255.0;
    // The weights add up to 1 and are applied to the stored channel values as they are, so white
    // gives 1 and black 0.
    const double lum = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    luminance[i] = lum;
    luminanceSum += lum;

    const double maxValue = std::max({r, g, b});
    const double minValue = std::min({r, g, b});
    const double delta = maxValue - minValue;
    const double saturation = maxValue > 0 ? delta / maxValue : 0;
    // Greys, very dark and pale pixels have no meaningful hue: (200, 180, 180) has a saturation of
    // 0.1 and is skipped. Skipped pixels still count in the luminance and in the total that
    // fractions are taken from. The delta test also prevents a division by zero below.
    if (!(delta > 0 && maxValue >= 0.15 && saturation >= 0.25)) continue;

    double sector;
    // Exact comparison works because maxValue is a copy of one of the three channels.
    if (maxValue == r) {
      sector = (g - b) / delta;
    } else if (maxValue == g) {
      sector = (b - r) / delta + 2;
    } else {
      sector = (r - g) / delta + 4;
    }
    double hue = sector * 60;
    // Red with more blue than green gives a negative sector: (1, 0, 0.5) yields -30 degrees, which
    // becomes 330 and counts as pink.
    if (hue < 0) hue += 360;

    const std::size_t bin = binIndex(hue);
    ++binCounts[bin];
    // Red straddles 0 degrees: sum it on the 345...375 scale so both sides average near 0, not near 180.
    hueSums[bin] += (bin == kRedBin && hue < 345) ? hue + 360 : hue;
  }

  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  double contrastSum = 0;
  std::size_t pairs = 0;
  for (std::size_t y = 0; y < h; ++y) {
    const double* row = luminance.data() + y * w;
    for (std::size_t x = 0; x + 1 < w; ++x) contrastSum += std::fabs(row[x] - row[x + 1]);
    // Each pixel is compared with its right and lower neighbour only, so each adjoining pair
    // counts once: a 2 x 2 sample has 4 pairs, a 1 x 1 sample none.
    pairs += w - 1;
    if (y + 1 < h) {
      const double* next = row + w;
      for (std::size_t x = 0; x < w; ++x) contrastSum += std::fabs(row[x] - next[x]);
      pairs += w;
    }
  }
  // An average step of 0.25 between neighbours already gives the full 1, and busyThreshold is
  // reached at an average step of 0.0625.
  const double busyness = pairs == 0 ? 0.0 : std::min(1.0, 4 * (contrastSum / static_cast<double>(pairs)));

  std::vector<Accent> accents;
  for (std::size_t bin = 0; bin < kHueBins.size(); ++bin) {
    if (binCounts[bin] == 0) continue;
    const double fraction = static_cast<double>(binCounts[bin]) / static_cast<double>(n);
    // In a 64 x 40 sample of 2560 pixels, a bin needs at least 26 pixels to count as an accent.
    if (fraction < accentMinimumFraction) continue;
    // The red bin's mean can reach 360 or more: hues 350 and 10 are summed as 350 + 370, average
    // 360 and come back as 0.
    const double meanHue = std::fmod(hueSums[bin] / static_cast<double>(binCounts[bin]), 360.0);
    accents.push_back({std::string(kHueBins[bin].name), meanHue, fraction});
  }
  // The stable sort keeps table order between equal fractions, so the same picture gives the same
  // accents.
  std::stable_sort(accents.begin(), accents.end(),
                   [](const Accent& a, const Accent& b) { return a.fraction > b.fraction; });
  if (accents.size() > 3) accents.resize(3);

  return Analysis{luminanceSum / static_cast<double>(n), busyness, std::move(accents)};
}

}  // namespace tarnwick::ScreenContentAnalyzer
