/*
 * Keeps nine grain settings in memory, tells observers about changes and saves them from a
 * background thread. Construction loads the values; setValue changes one and, if tracking is
 * armed, wakes saverLoop, which copies the array under the mutex and writes the copy without
 * holding it. One condition variable serves both the saver and waitForPendingSave. The blend-mode
 * lookups and the HSL conversion use none of this shared state.
 */
#include "TarnwickCore/render/grain_tuning.h"

#include <cmath>
#include <cstdint>

#include "platform/settings/user_defaults.h"

namespace tarnwick {
namespace {

std::size_t indexOf(GrainTuning::Setting s) { return static_cast<std::size_t>(s); }

struct BlendRow {
  std::string_view name;
  std::optional<std::string_view> filter;
};

// The grain blend modes, by index; any index outside them reads as the last row.
constexpr std::array<BlendRow, 10> kBlendModes{{
    {"Soft Light", "CISoftLightBlendMode"},
    {"Overlay", "CIOverlayBlendMode"},
    {"Multiply", "CIMultiplyBlendMode"},
    {"Screen", "CIScreenBlendMode"},
    {"Normal", std::nullopt},
    {"Hard Light", "CIHardLightBlendMode"},
    {"Color Burn", "CIColorBurnBlendMode"},
    {"Color Dodge", "CIColorDodgeBlendMode"},
    {"Plus Lighter", "CIAdditionCompositing"},
    {"Soft Light", "CISoftLightBlendMode"},
}};

// The finite check must come before the cast, since NaN passes both range comparisons. 3.5 rounds
// to 4 (Normal) and -0.4 to row 0, while -0.5 rounds to -1 and 8.5 to 9, so both of those read as
// the last row.
const BlendRow& blendRow(double index) {
  if (!std::isfinite(index)) return kBlendModes.back();
  const double rounded = std::round(index);  // halves away from zero
  if (rounded < 0 || rounded > 8) return kBlendModes.back();
  return kBlendModes[static_cast<std::size_t>(rounded)];
}

bool differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

}  // namespace

std::string_view GrainTuning::key(Setting setting) {
  static constexpr std::array<std::string_view, 9> keys{
      "GrainTuning.grainScale",     "GrainTuning.opacityMultiplier", "GrainTuning.contrast",
      "GrainTuning.brightness",     "GrainTuning.tintHue",           "GrainTuning.tintSaturation",
      "GrainTuning.tintLightness",  "GrainTuning.tintStrength",      "GrainTuning.blendModeIndex"};
  return keys[indexOf(setting)];
}

double GrainTuning::defaultValue(Setting setting) {
  static constexpr std::array<double, 9> defaults{
      defaultGrainScale, defaultOpacityMultiplier, defaultContrast,      defaultBrightness,    defaultTintHue,
      defaultTintSaturation, defaultTintLightness, defaultTintStrength, defaultBlendModeIndex};
  return defaults[indexOf(setting)];
}

GrainTuning& GrainTuning::shared() {
  static GrainTuning instance(settings::UserDefaults::standard());
  return instance;
}

GrainTuning::GrainTuning(settings::UserDefaults& defaults) : defaults_(defaults) {
  for (Setting s : allSettings) {
    const auto stored = defaults_.object(std::string(key(s)));
    values_[indexOf(s)] = stored && stored->is_number() ? stored->get<double>() : defaultValue(s);
  }
  armed_ = true;
}

GrainTuning::~GrainTuning() {
  if (saver_.joinable()) {
    saver_.request_stop();
    changed_.notify_all();
    saver_.join();
  }
}

double GrainTuning::value(Setting setting) const {
  std::lock_guard lock(mutex_);
  return values_[indexOf(setting)];
}

void GrainTuning::setValue(Setting setting, double value) {
  {
    std::lock_guard lock(mutex_);
    // An equal value is stored without notice or save; the store still matters for 0.0 and -0.0,
    // which compare equal.
    if (!differs(values_[indexOf(setting)], value)) {
      values_[indexOf(setting)] = value;
      return;
    }
  }
  // Observers are called with the mutex released: it is not recursive, so an observer that calls
  // value() would otherwise deadlock.
  observers_.notify(setting, ChangePhase::willChange);
  {
    std::lock_guard lock(mutex_);
    if (armed_) {
      armed_ = false;
      // The request is raised before the value is stored, but under the same lock, so the saver
      // cannot take its snapshot until the new value is in.
      saveRequested_ = true;
      if (!saver_.joinable()) saver_ = std::jthread([this](std::stop_token stop) { saverLoop(stop); });
      changed_.notify_all();
    }
    values_[indexOf(setting)] = value;
  }
  observers_.notify(setting, ChangePhase::didChange);
}

void GrainTuning::saverLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    // Waits with no deadline on purpose: this thread idles until a change or the object's end wakes it.
    changed_.wait(lock, stop, [this] { return saveRequested_; });
    if (stop.stop_requested()) return;
    saveRequested_ = false;
    saving_ = true;
    armed_ = true;  // re-armed before reading, so a change after this read requests the next save
    // A change made while this copy is being written sets saveRequested_ again, so the next wait
    // returns at once and another pass saves it.
    const std::array<double, 9> snapshot = values_;
    lock.unlock();
    for (Setting s : allSettings) defaults_.setDouble(std::string(key(s)), snapshot[indexOf(s)]);
    lock.lock();
    saving_ = false;
    changed_.notify_all();
  }
}

bool GrainTuning::waitForPendingSave(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Both flags are needed: saveRequested_ is cleared when a save begins, so alone it would report
  // completion while values are still being written.
  return changed_.wait_for(lock, timeout, [this] { return !saveRequested_ && !saving_; });
}

GrainTuning::RGB GrainTuning::tintRGB() const {
  double hue, saturation, lightness;
  {
    std::lock_guard lock(mutex_);
    hue = values_[indexOf(Setting::tintHue)];
    saturation = values_[indexOf(Setting::tintSaturation)];
    lightness = values_[indexOf(Setting::tintLightness)];
  }
  return rgb(hue, saturation, lightness);
}

void GrainTuning::resetToDefaults() {
  for (Setting s : allSettings) setValue(s, defaultValue(s));
}

GrainTuning::RGB GrainTuning::rgb(double hue, double saturation, double lightness) {
  // h counts sixths of the colour circle. Hue 30, saturation 100, lightness 50 give h = 0.5, C =
  // 1, X = 0.5 and m = 0, so the result is (1, 0.5, 0). At lightness 100, C is 0 and m is 1:
  // white, whatever the hue.
  const double L = lightness / 100, S = saturation / 100, h = hue / 360 * 6;
  const double C = (1 - std::fabs(2 * L - 1)) * S;
  const double X = C * (1 - std::fabs(std::fmod(h, 2.0) - 1));
  double r = C, g = 0, b = X;  // every other h, below 0 or from 6 on
  if (h >= 0 && h < 1) r = C, g = X, b = 0;
  else if (h >= 1 && h < 2) r = X, g = C, b = 0;
  else if (h >= 2 && h < 3) r = 0, g = C, b = X;
  else if (h >= 3 && h < 4) r = 0, g = X, b = C;
  else if (h >= 4 && h < 5) r = X, g = 0, b = C;
  const double m = L - C / 2;
  return {r + m, g + m, b + m};
}

std::string_view GrainTuning::blendModeName(double index) { return blendRow(index).name; }

std::optional<std::string_view> GrainTuning::ciBlendFilterName(double index) { return blendRow(index).filter; }

}  // namespace tarnwick
