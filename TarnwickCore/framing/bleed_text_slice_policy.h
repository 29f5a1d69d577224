#pragma once
// Tells whether the horizontal line along which a bleeding device is cut runs through a row of text, and suggests a
// nearby cleaner row. A row's ink density is how often brightness jumps between neighbouring pixels (text does that
// a lot, flat backgrounds do not); the cut row is compared with the rows of a window around it. Positions are
// fractions of the height from the top. Pure functions; an input that cannot be measured gives no assessment.
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

class Image;

namespace BleedTextSlicePolicy {

// The side of the cut on which the device's interior lies; the clean-row search tries that side first.
enum class SearchDirection { interiorAbove, interiorBelow };

// Fraction of the height searched on each side of the cut.
inline constexpr double defaultSearchWindow = 0.05;

// The raster the image is shrunk to before measuring.
inline constexpr int rasterMaxWidth = 128;
inline constexpr int rasterMaxHeight = 512;

struct Assessment {
  double cutDensity = 0;     // ink density of the cut row
  double medianDensity = 0;  // median ink density of the rows in the search window
  double cutFraction = 0;    // the cut position used, 0...1
  std::optional<double> suggestedFraction;  // a cleaner row nearby, 0...1

  bool crossesText() const;
  bool operator==(const Assessment&) const = default;
};

// Shrinks the image to at most 128 x 512 pixels, then assesses that raster. A cut position that is not a number
// gives nothing; a search window that is not a number counts as the default.
std::optional<Assessment> assessHorizontalCut(const Image& image, double cutFraction,
                                              double searchWindow = defaultSearchWindow,
                                              SearchDirection interiorDirection = SearchDirection::interiorAbove);

// The same on a raster of four bytes per pixel (red, green, blue, ignored), rows top first, width x 4 bytes per
// row. Nothing when the raster is narrower than 2 pixels, has no rows, or the buffer is too short.
std::optional<Assessment> assessHorizontalCut(std::span<const std::uint8_t> rgba, std::int64_t width,
                                              std::int64_t height, double cutFraction,
                                              double searchWindow = defaultSearchWindow,
                                              SearchDirection interiorDirection = SearchDirection::interiorAbove);

}  // namespace BleedTextSlicePolicy
}  // namespace tarnwick
