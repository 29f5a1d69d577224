#pragma once
// How far a manual zoom (scale about a focus) may go: held to 1...4 and, unless unclamped, to a safe cap per
// aspect ratio above which the device is cropped hard on that canvas.
#include "TarnwickCore/model/style_enums.h"

#include <functional>
#include <string>

namespace tarnwick {

struct ManualZoomPolicy {
  static constexpr double minimumScale = 1;
  static constexpr double maximumScale = 4;
  static constexpr double reportableRelativeDivergence = 0.05;

  struct Resolution {
    double requestedScale = 1;
    double appliedScale = 1;
    bool clampedByRange = false;
    bool clampedBySafeComposition = false;

    bool isReportable() const { return divergenceIsReportable(requestedScale, appliedScale); }
    bool operator==(const Resolution&) const = default;
  };

  static Resolution resolve(double requestedScale, double safeCompositionCap, bool unclamped);
  static double safeCompositionCap(AspectRatioPreset ratio);
  static bool divergenceIsReportable(double requested, double applied);
  // "1.45 on 9:16/App Store, 1.55 on 3:4/4:5, ..." with the caller's label for each ratio.
  static std::string capSummary(const std::function<std::string(AspectRatioPreset)>& label);
};

}  // namespace tarnwick
