/*
 * Limits a requested zoom to the allowed range and a cap, decides whether the change is large
 * enough to report, and words the caps as text. resolve takes the cap as an argument, while
 * capSummary reads it from safeCompositionCap for each ratio.
 */
#include "TarnwickCore/framing/manual_zoom_policy.h"

#include "platform/util/number_format.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnwick {

ManualZoomPolicy::Resolution ManualZoomPolicy::resolve(double r, double c, bool unclamped) {
  const double rr = std::min(maximumScale, std::max(minimumScale, r));
  // The cap is held to the same range, so a cap below 1 cannot push the applied scale under
  // minimumScale.
  const double cc = std::min(maximumScale, std::max(minimumScale, c));
  // For r = 5 and c = 1.45, rr is 4 and applied 1.45, setting both flags; unclamped keeps 4 and
  // sets only clampedByRange.
  const double applied = unclamped ? rr : std::min(cc, rr);
  return {r, applied, rr != r, applied != rr};
}

double ManualZoomPolicy::safeCompositionCap(AspectRatioPreset ratio) {
  switch (ratio) {
    case AspectRatioPreset::sixteenNine: return 2.0;
    case AspectRatioPreset::square: return 1.65;
    case AspectRatioPreset::fourThree: return 1.8;
    case AspectRatioPreset::nineSixteen: return 1.45;
    case AspectRatioPreset::appStoreIPhone: return 1.45;
    case AspectRatioPreset::tall: return 1.55;
    case AspectRatioPreset::portrait: return 1.55;
  }
  return 1;
}

bool ManualZoomPolicy::divergenceIsReportable(double requested, double applied) {
  // Requesting 2 and getting 1.45 diverges by 0.275 and is reported; 1.5 to 1.45 is about 0.033
  // and is not.
  if (requested > 0) return std::abs(applied - requested) / requested > reportableRelativeDivergence;
  return applied != requested;
}

std::string ManualZoomPolicy::capSummary(const std::function<std::string(AspectRatioPreset)>& label) {
  struct Group {
    double cap;
    std::vector<std::string> labels;
  };
  std::vector<Group> groups;
  for (AspectRatioPreset ratio : allAspectRatioPresets) {
    const double cap = safeCompositionCap(ratio);
    // Exact comparison is enough here, since equal caps come from identical literals.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.cap == cap; });
    if (it != groups.end()) it->labels.push_back(label(ratio));
    else groups.push_back({cap, {label(ratio)}});
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.cap < b.cap; });
  std::string out;
  for (size_t i = 0; i < groups.size(); ++i) {
    std::string capText = fixedNumberText(groups[i].cap, 2);
    // Trailing zeros go but one decimal stays: "1.80" becomes "1.8", "2.00" stops at "2.0".
    while (capText.size() >= 2 && capText.back() == '0' && capText.compare(capText.size() - 2, 2, ".0") != 0)
      capText.pop_back();
    if (i) out += ", ";
    out += capText + " on ";
    for (size_t j = 0; j < groups[i].labels.size(); ++j) {
      if (j) out += "/";
      out += groups[i].labels[j];
    }
  }
  return out;
}

}  // namespace tarnwick
