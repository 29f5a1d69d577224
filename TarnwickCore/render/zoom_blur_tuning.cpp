/*
 * Holds six numbers in memory, writes each assignment through to a user defaults store and tells
 * observers about changes. The constructor loads them, later writes go through setValue, and
 * maskStops and deltaFactor derive bounded results from them. The mutex is held only while the
 * array is read or written, so callbacks and store writes run without it.
 */
#include "TarnwickCore/render/zoom_blur_tuning.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/settings/user_defaults.h"

namespace tarnwick {
namespace {

std::size_t indexOf(ZoomBlurTuning::Setting s) { return static_cast<std::size_t>(s); }

}  // namespace

// The tables here and in defaultValue, like values_, are indexed by the enum's order, so a Setting
// that is added or moved must change them too.
std::string_view ZoomBlurTuning::key(Setting setting) {
  static constexpr std::array<std::string_view, 6> keys{
      "TarnwickZoomBlurTuning_curveExponent", "TarnwickZoomBlurTuning_maxScale",
      "TarnwickZoomBlurTuning_baseMultiplier", "TarnwickZoomBlurTuning_radiusK",
      "TarnwickZoomBlurTuning_clearRadius",    "TarnwickZoomBlurTuning_featherWidth"};
  return keys[indexOf(setting)];
}

double ZoomBlurTuning::defaultValue(Setting setting) {
  static constexpr std::array<double, 6> defaults{defaultCurveExponent, defaultMaxScale,    defaultBaseMultiplier,
                                                  defaultRadiusK,       defaultClearRadius, defaultFeatherWidth};
  return defaults[indexOf(setting)];
}

ZoomBlurTuning& ZoomBlurTuning::shared() {
  static ZoomBlurTuning instance(settings::UserDefaults::standard());
  return instance;
}

ZoomBlurTuning::ZoomBlurTuning(settings::UserDefaults& defaults) : defaults_(defaults) {
  for (Setting s : allSettings) {
    const auto stored = defaults_.object(std::string(key(s)));
    // A missing or non-numeric entry falls back to the default.
    values_[indexOf(s)] = stored && stored->is_number() ? stored->get<double>() : defaultValue(s);
  }
}

double ZoomBlurTuning::value(Setting setting) const {
  std::lock_guard lock(mutex_);
  return values_[indexOf(setting)];
}

// Observers of willChange can still read the old number through value(); didChange comes after
// both memory and store hold the new one.
void ZoomBlurTuning::setValue(Setting setting, double value) {
  double old;
  {
    std::lock_guard lock(mutex_);
    old = values_[indexOf(setting)];
  }
  // NaN on either side counts as a change, even NaN replacing NaN.
  const bool changed = std::isnan(old) || std::isnan(value) || old != value;
  if (changed) observers_.notify(setting, ChangePhase::willChange);
  {
    std::lock_guard lock(mutex_);
    values_[indexOf(setting)] = value;
  }
  defaults_.setDouble(std::string(key(setting)), value);
  if (changed) observers_.notify(setting, ChangePhase::didChange);
}

ZoomBlurTuning::MaskStops ZoomBlurTuning::maskStops() const {
  double clear, feather;
  {
    std::lock_guard lock(mutex_);
    clear = values_[indexOf(Setting::clearRadius)];
    feather = values_[indexOf(Setting::featherWidth)];
  }
  const double clearEnd = std::clamp(clear, 0.0, 1.0);
  // The defaults 0.6 and 1.0 give stops 0.6 and 1.0. A clear radius of 1 gives 1 and 1.001, so the
  // stops never coincide.
  return {clearEnd, std::max(clearEnd + 0.001, std::min(clearEnd + feather, 1.0))};
}

double ZoomBlurTuning::deltaFactor(double targetScale) const {
  double maxScale, exponent;
  {
    std::lock_guard lock(mutex_);
    maxScale = values_[indexOf(Setting::maxScale)];
    exponent = values_[indexOf(Setting::curveExponent)];
  }
  // With maximum 5 and exponent 2, scale 3 gives t = 0.5 and a factor of 0.25. The floor of 1.01
  // keeps the divisor above zero.
  const double t = std::clamp((std::max(targetScale, 1.0) - 1) / (std::max(maxScale, 1.01) - 1), 0.0, 1.0);
  return std::pow(t, std::max(exponent, 0.01));
}

// Goes through setValue, so every default is also stored and observers hear of the settings that
// differ. Other threads may see a partly reset set.
void ZoomBlurTuning::reset() {
  for (Setting s : allSettings) setValue(s, defaultValue(s));
}

}  // namespace tarnwick
