#pragma once
// Picks the colour of arrows and highlights so that an annotation contrasts with the screen instead of echoing its
// palette: the first of three signal colours whose hue keeps at least 60 degrees from every accent the screen
// content analyzer found, with one sentence saying why. Measures no pixels. Pure functions.
#include "TarnwickCore/model/screen_content_analyzer.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::AnnotationColorPolicy {

struct Candidate {
  std::string_view name;
  std::string_view hex;  // "#RRGGBB"
  double hueDegrees = 0;
  bool measured = false;  // its preference was measured directly rather than inferred
};

// In order of preference.
inline constexpr std::array<Candidate, 3> candidates{{
    {"signal red", "#FF3B30", 3, true},
    {"signal blue", "#0A84FF", 210, false},
    {"signal green", "#30D158", 135, false},
}};

// A hue closer than this to an accent counts as near it; this far or farther counts as clear.
inline constexpr double accentProximityDegrees = 60;

struct Suggestion {
  std::string hex;
  std::string name;
  std::string reason;
  bool operator==(const Suggestion&) const = default;
};

// Always suggests a colour. Accents whose hue is not a finite number are passed over.
Suggestion suggest(std::span<const ScreenContentAnalyzer::Accent> accents);

// The distance between two hues around the colour wheel, 0...180 degrees.
double hueDistance(double a, double b);

}  // namespace tarnwick::AnnotationColorPolicy
