#pragma once
// The device's drop shadow as two layers, from a style's one radius and opacity: a tight, dark contact shadow
// close under the device and a wide, faint ambient one further down. Lengths are in the units of the radius; the
// renderer scales them to its canvas. Pure.
#include <optional>

namespace tarnwick::ShadowLayerPolicy {

struct Layer {
  double blurRadius = 0;
  double opacity = 0;         // 0...1
  double downwardOffset = 0;  // positive is down on the screen
  bool operator==(const Layer&) const = default;
};

struct Layers {
  Layer contact;
  Layer ambient;
  bool operator==(const Layers&) const = default;
};

// Nothing unless both are above 0 (NaN gives nothing); the opacity is capped at 1 before the factors apply.
std::optional<Layers> derive(double shadowRadius, double shadowOpacity);

}  // namespace tarnwick::ShadowLayerPolicy
