#pragma once
// Measures a screenshot before presets are recommended: mean luminance, busyness (neighbouring-pixel contrast) and
// up to three accent hues named after eight hue bins. The image is first shrunk to at most 64 x 128 pixels, so the
// measuring cost does not grow with the screenshot. Pure functions; safe from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick {

class Image;

namespace ScreenContentAnalyzer {

inline constexpr double lightLuminanceThreshold = 0.65;
inline constexpr double darkLuminanceThreshold = 0.35;
inline constexpr double busyThreshold = 0.25;
inline constexpr double accentMinimumFraction = 0.01;

struct Accent {
  std::string hueName;    // one of the eight bins: "red", "orange", ... "pink"
  double hueDegrees = 0;  // mean hue of the bin's pixels, 0 <= h < 360
  double fraction = 0;    // the bin's share of all sampled pixels

  bool operator==(const Accent&) const = default;
};

struct Analysis {
  double meanLuminance = 0;     // 0...1
  double busyness = 0;          // 0...1
  std::vector<Accent> accents;  // at most three, largest fraction first

  bool operator==(const Analysis&) const = default;

  bool isLight() const { return meanLuminance >= lightLuminanceThreshold; }
  bool isDark() const { return meanLuminance <= darkLuminanceThreshold; }
  bool isBusy() const { return busyness >= busyThreshold; }
  // "light", "dark" or "mid".
  std::string tone() const;
};

// Shrinks the image (transparent parts over black) and analyses the sample; nothing for an empty image.
std::optional<Analysis> analyze(const Image& image);

// Four bytes per pixel (red, green, blue, ignored), `width` pixels a row, `height` rows. Nothing when a size is not
// positive or `rgba` holds fewer than 4 x width x height bytes; bytes beyond that are ignored.
std::optional<Analysis> analyze(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height);

// The sample size analyze(image) uses for a W x H image: width min(W, 64), height H / W scaled, rounded, in 1...128.
struct SampleSize {
  int width = 0;
  int height = 0;
  bool operator==(const SampleSize&) const = default;
};
std::optional<SampleSize> sampleSize(int imageWidth, int imageHeight);

}  // namespace ScreenContentAnalyzer
}  // namespace tarnwick
