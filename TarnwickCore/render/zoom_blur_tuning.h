#pragma once
// The six numbers that shape the zoom blur, persisted in the standard user defaults under
// "TarnwickZoomBlurTuning_" keys. One shared instance per process (`shared()`); tests make their own over another
// defaults store. Every assignment writes that one key at once, changed or not; observers hear only of real
// changes. The renderer reads `radiusK` and `maskStops`. Thread-safe.
#include <array>
#include <mutex>
#include <string_view>

#include "TarnwickCore/render/tuning_observers.h"

namespace tarnwick::settings {
class UserDefaults;
}

namespace tarnwick {

class ZoomBlurTuning {
 public:
  enum class Setting { curveExponent, maxScale, baseMultiplier, radiusK, clearRadius, featherWidth };
  static constexpr std::array<Setting, 6> allSettings{Setting::curveExponent,  Setting::maxScale,
                                                      Setting::baseMultiplier, Setting::radiusK,
                                                      Setting::clearRadius,    Setting::featherWidth};

  static constexpr double defaultCurveExponent = 2.0;
  static constexpr double defaultMaxScale = 5.0;
  static constexpr double defaultBaseMultiplier = 1.0;
  static constexpr double defaultRadiusK = 0.0222;
  static constexpr double defaultClearRadius = 0.6;
  static constexpr double defaultFeatherWidth = 1.0;

  // "TarnwickZoomBlurTuning_curveExponent", ...
  static std::string_view key(Setting setting);
  static double defaultValue(Setting setting);

  static ZoomBlurTuning& shared();
  // `defaults` must outlive the object.
  explicit ZoomBlurTuning(settings::UserDefaults& defaults);
  ZoomBlurTuning(const ZoomBlurTuning&) = delete;
  ZoomBlurTuning& operator=(const ZoomBlurTuning&) = delete;

  double value(Setting setting) const;
  void setValue(Setting setting, double value);

  double curveExponent() const { return value(Setting::curveExponent); }
  double maxScale() const { return value(Setting::maxScale); }
  double baseMultiplier() const { return value(Setting::baseMultiplier); }
  double radiusK() const { return value(Setting::radiusK); }
  double clearRadius() const { return value(Setting::clearRadius); }
  double featherWidth() const { return value(Setting::featherWidth); }
  void setCurveExponent(double v) { setValue(Setting::curveExponent, v); }
  void setMaxScale(double v) { setValue(Setting::maxScale, v); }
  void setBaseMultiplier(double v) { setValue(Setting::baseMultiplier, v); }
  void setRadiusK(double v) { setValue(Setting::radiusK, v); }
  void setClearRadius(double v) { setValue(Setting::clearRadius, v); }
  void setFeatherWidth(double v) { setValue(Setting::featherWidth, v); }

  struct MaskStops {
    double clearEnd = 0, featherEnd = 0;  // fractions of the mask radius
    bool operator==(const MaskStops&) const = default;
  };
  MaskStops maskStops() const;
  double deltaFactor(double targetScale) const;
  void reset();

  using Observers = TuningObservers<Setting>;
  [[nodiscard]] Observers::Observation observe(Observers::Observer observer) { return observers_.add(observer); }

 private:
  settings::UserDefaults& defaults_;
  mutable std::mutex mutex_;  // guards values_
  std::array<double, 6> values_{};
  Observers observers_;
};

}  // namespace tarnwick
