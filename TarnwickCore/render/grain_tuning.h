#pragma once
// The nine film-grain settings, persisted in the standard user defaults under "GrainTuning." keys, and the fixed
// table of grain blend modes. One shared instance per process (`shared()`); tests make their own over another
// defaults store. Assigning a different value tells observers before and after; the first change after arming
// starts one background save of all nine values, which re-arms the tracking, so a burst of changes is saved by
// one write. The renderer reads only the blend-mode table (index 0). Thread-safe.
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "TarnwickCore/render/tuning_observers.h"

namespace tarnwick::settings {
class UserDefaults;
}

namespace tarnwick {

class GrainTuning {
 public:
  enum class Setting {
    grainScale, opacityMultiplier, contrast, brightness, tintHue, tintSaturation, tintLightness, tintStrength,
    blendModeIndex,
  };
  static constexpr std::array<Setting, 9> allSettings{
      Setting::grainScale,     Setting::opacityMultiplier, Setting::contrast,
      Setting::brightness,     Setting::tintHue,           Setting::tintSaturation,
      Setting::tintLightness,  Setting::tintStrength,      Setting::blendModeIndex};

  static constexpr double defaultGrainScale = 1.25;
  static constexpr double defaultOpacityMultiplier = 1;
  static constexpr double defaultContrast = 1;
  static constexpr double defaultBrightness = 0;
  static constexpr double defaultTintHue = 0;
  static constexpr double defaultTintSaturation = 0;
  static constexpr double defaultTintLightness = 100;
  static constexpr double defaultTintStrength = 0;
  static constexpr double defaultBlendModeIndex = 0;
  static constexpr int blendModeCount = 9;

  // "GrainTuning.grainScale", ...
  static std::string_view key(Setting setting);
  static double defaultValue(Setting setting);

  static GrainTuning& shared();
  // Loads every setting from `defaults` (a value that is not a number gives the default) and arms the tracking.
  // `defaults` must outlive the object.
  explicit GrainTuning(settings::UserDefaults& defaults);
  ~GrainTuning();  // finishes a save that has started; later changes are not saved
  GrainTuning(const GrainTuning&) = delete;
  GrainTuning& operator=(const GrainTuning&) = delete;

  double value(Setting setting) const;
  void setValue(Setting setting, double value);

  double grainScale() const { return value(Setting::grainScale); }
  double opacityMultiplier() const { return value(Setting::opacityMultiplier); }
  double contrast() const { return value(Setting::contrast); }
  double brightness() const { return value(Setting::brightness); }
  double tintHue() const { return value(Setting::tintHue); }
  double tintSaturation() const { return value(Setting::tintSaturation); }
  double tintLightness() const { return value(Setting::tintLightness); }
  double tintStrength() const { return value(Setting::tintStrength); }
  double blendModeIndex() const { return value(Setting::blendModeIndex); }
  void setGrainScale(double v) { setValue(Setting::grainScale, v); }
  void setOpacityMultiplier(double v) { setValue(Setting::opacityMultiplier, v); }
  void setContrast(double v) { setValue(Setting::contrast, v); }
  void setBrightness(double v) { setValue(Setting::brightness, v); }
  void setTintHue(double v) { setValue(Setting::tintHue, v); }
  void setTintSaturation(double v) { setValue(Setting::tintSaturation, v); }
  void setTintLightness(double v) { setValue(Setting::tintLightness, v); }
  void setTintStrength(double v) { setValue(Setting::tintStrength, v); }
  void setBlendModeIndex(double v) { setValue(Setting::blendModeIndex, v); }

  struct RGB {
    double red = 0, green = 0, blue = 0;
    bool operator==(const RGB&) const = default;
  };
  // rgb(hue:saturation:lightness:) of the three tint settings.
  RGB tintRGB() const;
  void resetToDefaults();

  // HSL (hue in degrees, saturation and lightness in percent) to RGB 0...1, the CSS conversion.
  static RGB rgb(double hue, double saturation, double lightness);
  // The blend-mode table, by an index rounded half away from zero; outside 0...8 (or not finite): the last row,
  // "Soft Light".
  static std::string_view blendModeName(double index);
  // The Core Image filter name of the row; nothing for "Normal" (plain source-over).
  static std::optional<std::string_view> ciBlendFilterName(double index);

  using Observers = TuningObservers<Setting>;
  [[nodiscard]] Observers::Observation observe(Observers::Observer observer) { return observers_.add(observer); }

  // Waits until no save is pending or running; false when the deadline passed first.
  bool waitForPendingSave(std::chrono::milliseconds timeout);

 private:
  void saverLoop(std::stop_token stop);

  settings::UserDefaults& defaults_;
  mutable std::mutex mutex_;               // guards values_, armed_, saveRequested_, saving_
  std::condition_variable_any changed_;    // a save was requested, or one finished
  std::array<double, 9> values_{};
  bool armed_ = false;                     // the next change requests a save
  bool saveRequested_ = false;
  bool saving_ = false;
  Observers observers_;
  std::jthread saver_;                     // started on the first change; last member, stopped first
};

}  // namespace tarnwick
